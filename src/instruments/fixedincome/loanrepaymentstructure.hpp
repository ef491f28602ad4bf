// How a loan's contractual principal is repaid: all at maturity, in level instalments to zero,
// or in level instalments down to a balloon kept for the last payment.
//
// Record form: "Bullet", "French", or {"Balloon": {"residual_fraction": 0.25}}.
#pragma once

#include <cstdint>
#include <string>

#include "utils/record.hpp"

namespace kestrix::instruments {

struct LoanRepaymentStructure {
  enum class Kind : std::uint8_t { Bullet, French, Balloon };

  Kind kind = Kind::French;
  // Of a balloon: the fraction of the notional outstanding for the last payment. Any number is
  // held; the loan maker checks it.
  double residual_fraction = 0.0;

  [[nodiscard]] static constexpr LoanRepaymentStructure bullet() noexcept {
    return {Kind::Bullet, 0.0};
  }
  [[nodiscard]] static constexpr LoanRepaymentStructure french() noexcept {
    return {Kind::French, 0.0};
  }
  [[nodiscard]] static constexpr LoanRepaymentStructure balloon(double residual_fraction) noexcept {
    return {Kind::Balloon, residual_fraction};
  }

  friend bool operator==(const LoanRepaymentStructure&, const LoanRepaymentStructure&) = default;
};

}  // namespace kestrix::instruments

template <>
struct kestrix::utils::record::Codec<kestrix::instruments::LoanRepaymentStructure> {
  static bool read(Reader& r, const Value& v, kestrix::instruments::LoanRepaymentStructure& out);
  static Value write(const kestrix::instruments::LoanRepaymentStructure& x);
};
