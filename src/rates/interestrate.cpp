// An interest rate with the conventions that give it meaning: day counter, compounding and
// compounding frequency.
#include "rates/interestrate.hpp"

#include <ostream>

#include "ad/scalar.hpp"
#include "utils/format.hpp"

namespace kestrix::rates {

utils::Result<RateDefinition> RateDefinition::make(time::DayCounter day_counter, Compounding compounding,
                                                   time::Frequency frequency) {
  if (!is_valid_definition(compounding, frequency)) {
    return std::unexpected(utils::KXError::invalid_value(fmt::format(
        "{} compounding needs a frequency with periods per year, got {}", compounding, time::name(frequency))));
  }
  return RateDefinition(Checked{}, day_counter, compounding, frequency);
}

std::string RateDefinition::debug() const {
  return utils::DebugStruct("RateDefinition")
      .field("day_counter", day_counter_.name())
      .field("compounding", name(compounding_))
      .field("frequency", time::name(frequency_))
      .finish();
}

std::ostream& operator<<(std::ostream& out, const RateDefinition& definition) { return out << definition.debug(); }

template <class Num>
Num InterestRate<Num>::compound_factor_from_yf(double t) const {
  return compound_factor_of(rate, rate_definition.compounding(), rate_definition.periods_per_year(), t);
}

template <class Num>
Num InterestRate<Num>::compound_factor(time::Date start, time::Date end) const {
  return compound_factor_from_yf(rate_definition.day_counter().year_fraction(start, end));
}

template <class Num>
Num InterestRate<Num>::discount_factor(time::Date start, time::Date end) const {
  return Num(1.0 / compound_factor(start, end));
}

template <class Num>
utils::Result<InterestRate<Num>> InterestRate<Num>::implied_rate(const Num& c, time::DayCounter day_counter,
                                                                 Compounding compounding, time::Frequency frequency,
                                                                 double t) {
  auto definition = RateDefinition::make(day_counter, compounding, frequency);
  if (!definition) return std::unexpected(std::move(definition.error()));
  auto rate = implied_rate_of(c, compounding, definition->periods_per_year(), t);
  if (!rate) return std::unexpected(std::move(rate.error()));
  return InterestRate{std::move(*rate), *definition};
}

template struct InterestRate<double>;
template struct InterestRate<ad::Dual>;

}  // namespace kestrix::rates
