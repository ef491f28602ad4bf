// An interest rate with the conventions that give it meaning: day counter, compounding and
// compounding frequency.
#include "rates/interestrate.hpp"

#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "rates/compoundingformat.hpp"
#include "utils/format.hpp"

namespace kestrix::rates {

utils::Result<RateDefinition> RateDefinition::make(time::DayCounter day_counter,
                                                   Compounding compounding,
                                                   time::Frequency frequency) {
  if (!is_valid_definition(compounding, frequency)) {
    return std::unexpected(utils::KXError::invalid_value(
        fmt::format("{} compounding needs a frequency with periods per year, got {}", compounding,
                    time::name(frequency))));
  }
  // The check comes before any value is built, so a compounding that reads the frequency paired
  // with a frequency lacking periods per year never yields a RateDefinition; the message names
  // both, the compounding through its fmt formatter and the frequency through time::name.
  return RateDefinition(Checked{}, day_counter, compounding, frequency);
}

std::string RateDefinition::debug() const {
  return utils::DebugStruct("RateDefinition")
      .field("day_counter", day_counter_.name())
      .field("compounding", name(compounding_))
      .field("frequency", time::name(frequency_))
      .finish();
}

std::ostream& operator<<(std::ostream& out, const RateDefinition& definition) {
  return out << definition.debug();
}

// The definition's periods per year is passed as f even for Simple and Continuous, whose rules do
// not read it.
template <class Num>
Num InterestRate<Num>::compound_factor_from_yf(double t) const {
  return compound_factor_of(rate, rate_definition.compounding(), rate_definition.periods_per_year(),
                            t);
}

template <class Num>
Num InterestRate<Num>::compound_factor(time::Date start, time::Date end) const {
  // The year fraction comes from the rate's own day counter, so the same dates can give different
  // factors under different definitions.
  return compound_factor_from_yf(rate_definition.day_counter().year_fraction(start, end));
}

template <class Num>
Num InterestRate<Num>::discount_factor(time::Date start, time::Date end) const {
  // The explicit Num conversion turns the quotient into a Num; on ad::Dual this is where a formula
  // built by the division is recorded.
  return Num(1.0 / compound_factor(start, end));
}

template <class Num>
utils::Result<InterestRate<Num>> InterestRate<Num>::implied_rate(const Num& c,
                                                                 time::DayCounter day_counter,
                                                                 Compounding compounding,
                                                                 time::Frequency frequency,
                                                                 double t) {
  // The definition is checked first, so an invalid combination fails with make's text before
  // implied_rate_of sees c or t; its periods per year then gives the f of the rule.
  KX_TRY(definition, RateDefinition::make(day_counter, compounding, frequency));
  KX_TRY(rate, implied_rate_of(c, compounding, definition.periods_per_year(), t));
  return InterestRate{std::move(rate), definition};
}

// These are the two instantiations that the header's extern template declarations point every
// other translation unit to.
template struct InterestRate<double>;
template struct InterestRate<ad::Dual>;

namespace {

// Whether the simple forward over the factors, of value growth P_s / P_e, can be one node: not
// where the step-by-step road refuses or snaps, or a factor carries forward directions.
bool simple_forward_fits(const ad::Dual& p_start, const ad::Dual& p_end, double growth,
                         double tau) {
  // A single node over two factors carries only their partials, so any forward-mode direction on
  // either factor sends the rate down the general road, which keeps it.
  if (ad::has_directions(p_start) || ad::has_directions(p_end)) return false;
  // These match the cases where implied_rate_of fails; leaving them to the general road keeps its
  // error text. The AD form does not snap a growth near 1 to zero, so no snap case is needed here.
  return growth > 0.0 && tau > 0.0;
}

// The simple forward (P_s / P_e - 1) / tau as one node over the two factors, with the value of
// the step-by-step road to the bit.
ad::Dual simple_forward_node(const ad::Dual& p_start, const ad::Dual& p_end, double growth,
                             double tau) {
  // The value uses the same formula as simple_rate on doubles. Example: P_s = 1, P_e = 0.98, tau =
  // 0.5 gives growth 1.020408 and rate 0.040816.
  const double rate = (growth - 1.0) / tau;
  // Two constants give a constant.
  if (p_start.node() == nullptr && p_end.node() == nullptr) return ad::Dual(rate);
  // The partials of (P_s / P_e - 1) / tau are 1 / (P_e tau) in P_s and -P_s / (P_e^2 tau) =
  // -growth / (P_e tau) in P_e; with the numbers above, 2.0408 and -2.0825.
  return ad::Dual::with_partials(rate, p_start, 1.0 / (p_end.value() * tau), p_end,
                                 -growth / (p_end.value() * tau));
}

}  // namespace

template <class Num>
utils::Result<Num> forward_rate_of(const Num& p_start, const Num& p_end,
                                   time::DayCounter day_counter, time::Date start, time::Date end,
                                   Compounding compounding, time::Frequency frequency) {
  // Only Simple compounding on the AD number takes the one-node road; every other rule, and every
  // plain double, builds the rate through implied_rate.
  if constexpr (ad::is_dual_v<Num>) {
    if (compounding == Compounding::Simple) {
      const double tau = day_counter.year_fraction(start, end);
      const double growth = p_start.value() / p_end.value();
      if (simple_forward_fits(p_start, p_end, growth, tau))
        return simple_forward_node(p_start, p_end, growth, tau);
    }
  }
  // On the AD number the ratio is itself recorded, and implied_rate_of then builds the rate on it.
  const Num growth = p_start / p_end;
  const double tau = day_counter.year_fraction(start, end);
  // implied_rate validates the definition; for Simple the frequency is not read, so any frequency
  // passes.
  KX_TRY(rate, InterestRate<Num>::implied_rate(growth, day_counter, compounding, frequency, tau));
  return std::move(rate.rate);
}

template <class Num>
utils::Result<double> forward_rate_value_of(double p_start, double p_end,
                                            time::DayCounter day_counter, time::Date start,
                                            time::Date end, Compounding compounding,
                                            time::Frequency frequency) {
  // On plain doubles the value road and the ordinary road coincide.
  if constexpr (!ad::is_dual_v<Num>) {
    return forward_rate_of<double>(p_start, p_end, day_counter, start, end, compounding,
                                   frequency);
  } else {
    // The AD road neither snaps a growth near 1 to a zero rate nor takes powers directly.
    const double tau = day_counter.year_fraction(start, end);
    // The definition is made only to refuse the same combinations as the AD road and to supply its
    // periods per year.
    KX_TRY(definition, RateDefinition::make(day_counter, compounding, frequency));
    return implied_rate_value_of(p_start / p_end, compounding, definition.periods_per_year(), tau);
  }
}

// Both number types of forward_rate_value_of are instantiated because the template argument picks
// whose road's value is reproduced, not the type of the factors.
template utils::Result<double> forward_rate_of<double>(const double&, const double&,
                                                       time::DayCounter, time::Date, time::Date,
                                                       Compounding, time::Frequency);
template utils::Result<ad::Dual> forward_rate_of<ad::Dual>(const ad::Dual&, const ad::Dual&,
                                                           time::DayCounter, time::Date,
                                                           time::Date, Compounding,
                                                           time::Frequency);
template utils::Result<double> forward_rate_value_of<double>(double, double, time::DayCounter,
                                                             time::Date, time::Date, Compounding,
                                                             time::Frequency);
template utils::Result<double> forward_rate_value_of<ad::Dual>(double, double, time::DayCounter,
                                                               time::Date, time::Date,
                                                               Compounding, time::Frequency);

}  // namespace kestrix::rates

namespace kestrix::rates::detail {

// The three keys as read, before the combination is checked.
struct RateDefinitionFields {
  // These defaults equal those of a default-constructed RateDefinition, the placeholder of a
  // record not read yet.
  time::DayCounter day_counter = time::DayCounter::Actual360;
  Compounding compounding = Compounding::Simple;
  time::Frequency frequency = time::Frequency::Annual;
};

}  // namespace kestrix::rates::detail

namespace kestrix::utils::record {

template <>
struct RecordTraits<rates::detail::RateDefinitionFields> {
  using F = rates::detail::RateDefinitionFields;
  static constexpr std::string_view name = "RateDefinition";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("day_counter", &F::day_counter), field("compounding", &F::compounding),
                 field("frequency", &F::frequency)};
};

// The three keys are read as plain fields first, and only then is the combination put through
// make, so a record is refused by the same rule and with the same text as a call to make.
bool Codec<rates::RateDefinition>::read(Reader& r, const Value& v, rates::RateDefinition& out) {
  rates::detail::RateDefinitionFields fields;
  if (!Codec<rates::detail::RateDefinitionFields>::read(r, v, fields)) return false;
  auto definition =
      rates::RateDefinition::make(fields.day_counter, fields.compounding, fields.frequency);
  // On failure out is left untouched and the error is reported as a ValueError.
  if (!definition) return r.fail(definition.error().text(), ErrorClass::ValueError);
  out = *definition;
  return true;
}

Value Codec<rates::RateDefinition>::write(const rates::RateDefinition& definition) {
  // Each key is written through its own type's codec, in the same order as the fields are read.
  Value out = Value::object();
  out.add("day_counter", Codec<time::DayCounter>::write(definition.day_counter()));
  out.add("compounding", Codec<rates::Compounding>::write(definition.compounding()));
  out.add("frequency", Codec<time::Frequency>::write(definition.frequency()));
  return out;
}

}  // namespace kestrix::utils::record
