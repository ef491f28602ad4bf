// The collateral agreement (CSA) of one netting set with the counterparty's credit and funding
// terms, and the collateral account that variation margin moves along one path.
#pragma once

#include <optional>

#include "ad/dual.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::xva {

struct CsaTerms {
  indices::MarketIndex collateral_index;
  currencies::Currency collateral_currency;
  bool variation_margin = false;
  double counterparty_threshold = 0.0;
  double own_threshold = 0.0;
  double minimum_transfer_amount = 0.0;
  double credit_spread = 0.0;
  double recovery = 0.0;
  double funding_spread = 0.0;
  std::optional<rates::ZeroRateTermStructure<double>> funding_spread_curve;
  std::optional<indices::MarketIndex> funding_index;
  std::optional<indices::MarketIndex> credit_index;

  // The three collateral amounts must be finite and non-negative; the credit and funding terms
  // finite (a recovery of 1 would make every survival probability NaN).
  [[nodiscard]] utils::Result<void> validate() const;
  // The margin amounts alone, as each path re-checks them.
  [[nodiscard]] utils::Result<void> validate_amounts() const;
  [[nodiscard]] CsaTerms clone() const { return *this; }
};

// The collateral held under a CSA on one path: positive when the counterparty has posted.
template <class Num>
struct VariationMarginAccount {
  Num balance{0.0};
  double counterparty_threshold = 0.0;
  double own_threshold = 0.0;
  double minimum_transfer_amount = 0.0;

  // Grows the balance, calls margin towards the thresholds when the move reaches the minimum
  // transfer amount, and returns the NPV net of the collateral (all in the collateral currency).
  Num exposure_after_call(const Num& npv, const Num& growth);
};

extern template struct VariationMarginAccount<double>;
extern template struct VariationMarginAccount<ad::Dual>;

}  // namespace kestrix::xva

namespace kestrix::utils::record {

// Unknown keys are skipped; the funding spread curve is read in its record form.
template <>
struct RecordTraits<xva::CsaTerms> {
  using C = xva::CsaTerms;
  static constexpr std::string_view name = "CsaTerms";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("collateral_index", &C::collateral_index),
                 field("collateral_currency", &C::collateral_currency),
                 defaulted("variation_margin", &C::variation_margin),
                 defaulted("counterparty_threshold", &C::counterparty_threshold),
                 defaulted("own_threshold", &C::own_threshold),
                 defaulted("minimum_transfer_amount", &C::minimum_transfer_amount),
                 field("credit_spread", &C::credit_spread),
                 field("recovery", &C::recovery),
                 defaulted("funding_spread", &C::funding_spread),
                 field("funding_spread_curve", &C::funding_spread_curve),
                 field("funding_index", &C::funding_index),
                 field("credit_index", &C::credit_index)};
};

}  // namespace kestrix::utils::record
