// CSA amount checks and the variation-margin call along a path.
#include "xva/csa.hpp"

#include <cmath>
#include <string>

#include "ad/scalar.hpp"

namespace kestrix::xva {

namespace {

utils::Result<void> check_amount(double value, std::string_view field) {
  // NaN and infinities fail the isfinite test; zero passes.
  if (!std::isfinite(value) || value < 0.0) {
    return std::unexpected(utils::KXError::invalid_value("CSA " + std::string(field) +
                                                         " must be finite and non-negative"));
  }
  return {};
}

}  // namespace

utils::Result<void> CsaTerms::validate_amounts() const {
  KX_CHECK(check_amount(counterparty_threshold, "counterparty_threshold"));
  KX_CHECK(check_amount(own_threshold, "own_threshold"));
  KX_CHECK(check_amount(minimum_transfer_amount, "minimum_transfer_amount"));
  return {};
}

// The margin amounts are checked first, and the first failure is returned. The funding spread may
// be negative.
utils::Result<void> CsaTerms::validate() const {
  KX_CHECK(validate_amounts());
  KX_CHECK(check_amount(credit_spread, "credit_spread"));
  if (!std::isfinite(recovery) || recovery < 0.0 || recovery >= 1.0) {
    return std::unexpected(
        utils::KXError::invalid_value("CSA recovery must be finite and in [0, 1)"));
  }
  if (!std::isfinite(funding_spread)) {
    return std::unexpected(utils::KXError::invalid_value("CSA funding_spread must be finite"));
  }
  return {};
}

template <class Num>
Num VariationMarginAccount<Num>::exposure_after_call(const Num& npv, const Num& growth) {
  // The balance accrues its remuneration growth before it is compared with the new target.
  balance = Num(balance * growth);
  // The branch is chosen on the plain value, so derivatives never change which threshold applies.
  const double v = ad::value(npv);
  Num target{0.0};
  // For example, with an NPV of 150, a threshold of 100 and a minimum transfer amount of 10, the
  // target is 50. A grown balance of 45 is a move of 5, so 45 stays and the exposure is 105.
  if (v > counterparty_threshold) {
    target = Num(npv - counterparty_threshold);
  } else if (v < -own_threshold) {
    target = Num(npv + own_threshold);
  }
  // A NaN move fails the comparison and leaves the balance as it is.
  if (std::fabs(ad::value(target) - ad::value(balance)) >= minimum_transfer_amount)
    balance = target;
  return Num(npv - balance);
}

template struct VariationMarginAccount<double>;
template struct VariationMarginAccount<ad::Dual>;

}  // namespace kestrix::xva
