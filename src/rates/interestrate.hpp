// An interest rate with the conventions that give it meaning: day counter, compounding and
// compounding frequency.
#pragma once

#include <iosfwd>
#include <string>

#include "ad/dual.hpp"
#include "rates/compounding.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::rates {

// A compounding that reads the frequency needs a frequency with periods per year: Once and
// NoFrequency would silently give a factor of 1 or (1 - r)^(-t) and a NaN implied rate, and
// OtherFrequency's 999 is a marker, not a number of periods.
[[nodiscard]] constexpr bool is_valid_definition(Compounding compounding,
                                                 time::Frequency frequency) noexcept {
  return !needs_frequency(compounding) ||
         (time::value(frequency) > 0 && frequency != time::Frequency::OtherFrequency);
}

class RateDefinition {
 public:
  // Actual360, Simple, Annual: the placeholder of records that have not been read yet.
  constexpr RateDefinition() noexcept = default;
  // A constant definition: an invalid combination does not compile.
  consteval RateDefinition(time::DayCounter day_counter, Compounding compounding,
                           time::Frequency frequency)
      : day_counter_(day_counter), compounding_(compounding), frequency_(frequency) {
    if (!is_valid_definition(compounding, frequency))
      throw "compounding needs a frequency with periods per year";
  }

  // Refuses a compounding that needs a frequency together with a frequency without periods per
  // year.
  [[nodiscard]] static utils::Result<RateDefinition> make(time::DayCounter day_counter,
                                                          Compounding compounding,
                                                          time::Frequency frequency);

  [[nodiscard]] constexpr time::DayCounter day_counter() const noexcept { return day_counter_; }
  [[nodiscard]] constexpr Compounding compounding() const noexcept { return compounding_; }
  [[nodiscard]] constexpr time::Frequency frequency() const noexcept { return frequency_; }
  // The periods per year as a number, the f of the compounding rules.
  [[nodiscard]] constexpr double periods_per_year() const noexcept {
    return time::value(frequency_);
  }

  // RateDefinition { day_counter: Actual360, compounding: Simple, frequency: Annual }
  [[nodiscard]] std::string debug() const;

  friend constexpr bool operator==(const RateDefinition& a, const RateDefinition& b) noexcept {
    return a.day_counter_ == b.day_counter_ && a.compounding_ == b.compounding_ &&
           a.frequency_ == b.frequency_;
  }

 private:
  struct Checked {};
  constexpr RateDefinition(Checked, time::DayCounter day_counter, Compounding compounding,
                           time::Frequency frequency) noexcept
      : day_counter_(day_counter), compounding_(compounding), frequency_(frequency) {}

  time::DayCounter day_counter_ = time::DayCounter::Actual360;
  Compounding compounding_ = Compounding::Simple;
  time::Frequency frequency_ = time::Frequency::Annual;
};

std::ostream& operator<<(std::ostream& out, const RateDefinition& definition);

// A rate with its definition; Num is double or ad::Dual. The operations allocate nothing but the
// text of an error; on the AD number they record on the calling thread's tape.
template <class Num>
struct InterestRate {
  Num rate;  // annual, as a decimal fraction
  RateDefinition rate_definition;

  // The growth from `start` to `end` over the year fraction of the rate's own day counter.
  [[nodiscard]] Num compound_factor(time::Date start, time::Date end) const;
  // 1 / compound_factor over the same dates.
  [[nodiscard]] Num discount_factor(time::Date start, time::Date end) const;
  // The growth over a given year fraction; the day counter is not used.
  [[nodiscard]] Num compound_factor_from_yf(double t) const;

  // The rate that grows to `c` over the year fraction t under the given conventions; the day
  // counter is only stored. Fails for an invalid definition, c <= 0, or t outside its domain.
  [[nodiscard]] static utils::Result<InterestRate> implied_rate(const Num& c,
                                                                time::DayCounter day_counter,
                                                                Compounding compounding,
                                                                time::Frequency frequency,
                                                                double t);
};

extern template struct InterestRate<double>;
extern template struct InterestRate<ad::Dual>;

// A curve's forward rate over [start, end] from its discount factors at both dates: the rate of
// their ratio over the day counter's year fraction. Fails as `InterestRate::implied_rate`.
template <class Num>
[[nodiscard]] utils::Result<Num> forward_rate_of(const Num& p_start, const Num& p_end,
                                                 time::DayCounter day_counter, time::Date start,
                                                 time::Date end, Compounding compounding,
                                                 time::Frequency frequency);
// The value of `forward_rate_of<Num>` from the factors' values, on plain doubles.
template <class Num>
[[nodiscard]] utils::Result<double> forward_rate_value_of(double p_start, double p_end,
                                                          time::DayCounter day_counter,
                                                          time::Date start, time::Date end,
                                                          Compounding compounding,
                                                          time::Frequency frequency);

}  // namespace kestrix::rates

// Record forms. RateDefinition: {"day_counter", "compounding", "frequency"}, all required, other
// keys skipped, and refused like `RateDefinition::make` when the compounding needs periods per
// year that the frequency lacks. InterestRate (plain doubles): {"rate", "rate_definition"}.
template <>
struct kestrix::utils::record::Codec<kestrix::rates::RateDefinition> {
  static bool read(Reader& r, const Value& v, kestrix::rates::RateDefinition& out);
  static Value write(const kestrix::rates::RateDefinition& definition);
};

template <>
struct kestrix::utils::record::RecordTraits<kestrix::rates::InterestRate<double>> {
  static constexpr std::string_view name = "InterestRate";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("rate", &kestrix::rates::InterestRate<double>::rate),
                 field("rate_definition", &kestrix::rates::InterestRate<double>::rate_definition)};
};
