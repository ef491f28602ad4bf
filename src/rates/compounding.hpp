// How interest compounds over a period.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <utility>

#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::rates {

// For a rate r, f periods per year and a year fraction t:
//   Simple                1 + r·t
//   Compounded            (1 + r/f)^(f·t)
//   Continuous            e^(r·t)
//   SimpleThenCompounded  simple while t <= 1/f, compounded beyond
//   CompoundedThenSimple  compounded while t <= 1/f, simple beyond
enum class Compounding : std::uint8_t {
  Simple,
  Compounded,
  Continuous,
  SimpleThenCompounded,
  CompoundedThenSimple,
};

inline constexpr std::size_t kCompoundingCount = 5;

// The variant name, which is also the debug and the record text.
[[nodiscard]] std::string_view name(Compounding compounding) noexcept;
// Any ASCII letter case, nothing trimmed; "Invalid compounding: {}" names the text as given.
[[nodiscard]] utils::Result<Compounding> parse_compounding(std::string_view text);
// The exact variant name (the record form).
[[nodiscard]] std::optional<Compounding> compounding_from_name(std::string_view name) noexcept;
// Whether the rule reads the frequency, so that a frequency without periods per year is refused.
[[nodiscard]] constexpr bool needs_frequency(Compounding compounding) noexcept {
  return compounding != Compounding::Simple && compounding != Compounding::Continuous;
}

std::ostream& operator<<(std::ostream& out, Compounding compounding);

// The growth factor of `rate` over the year fraction t under `compounding` with f periods per year
// (the table above). Neither t nor f is checked; t is a plain number in both number types.
// Defined for Num = double and ad::Dual.
template <class Num>
[[nodiscard]] Num compound_factor_of(const Num& rate, Compounding compounding, double f, double t);

// The AD form's value of `compound_factor_of` on a plain rate, to the bit, with its derivative
// in the rate: for a curve read recorded as one node.
struct CompoundFactor {
  double factor;
  double slope;
};
[[nodiscard]] CompoundFactor compound_factor_with_slope(double rate, Compounding compounding,
                                                        double f, double t);

// The simple rate of a growth over t years, (growth - 1) / t, on doubles and on AD formulas
// alike: a formula stays one, recorded where the caller converts it.
template <class Growth>
[[nodiscard]] auto simple_rate(Growth&& growth, double t) {
  return (std::forward<Growth>(growth) - 1.0) / t;
}

// The rate of a period whose daily growths telescope, from the discount factors at its ends:
// (P(from) / P(to) - 1) / t.
template <class Factor>
[[nodiscard]] auto telescoped_rate(const Factor& p_from, const Factor& p_to, double t) {
  return simple_rate(p_from / p_to, t);
}

// The rate that grows to the compound factor c over t: the inverse of `compound_factor_of`.
// Fails with "Positive compound factor required", "Non-negative time required" or
// "Positive time required". A factor within 1e-12 of 1 gives exactly 0 on plain doubles; the AD
// number keeps its derivatives whenever t > 0.
template <class Num>
[[nodiscard]] utils::Result<Num> implied_rate_of(const Num& c, Compounding compounding, double f,
                                                 double t);

// The value `implied_rate_of` gives on the AD number (no snap to 0 near a factor of 1, powers as
// the exponential of a logarithm), computed on plain doubles: for valuations that no sweep reads.
[[nodiscard]] utils::Result<double> implied_rate_value_of(double c, Compounding compounding,
                                                          double f, double t);

}  // namespace kestrix::rates

// Record form: the variant name, letter case exactly as declared.
template <>
struct kestrix::utils::record::EnumTraits<kestrix::rates::Compounding> {
  using C = kestrix::rates::Compounding;
  static constexpr std::array variants{
      std::pair{std::string_view("Simple"), C::Simple},
      std::pair{std::string_view("Compounded"), C::Compounded},
      std::pair{std::string_view("Continuous"), C::Continuous},
      std::pair{std::string_view("SimpleThenCompounded"), C::SimpleThenCompounded},
      std::pair{std::string_view("CompoundedThenSimple"), C::CompoundedThenSimple}};
};
