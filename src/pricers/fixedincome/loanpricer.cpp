// The loan pricer: market request and state, expected receipts, fair rates, sensitivities and the
// answers of one evaluation.
#include "pricers/fixedincome/loanpricer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "ad/tape.hpp"
#include "core/cashflowaggregation.hpp"
#include "core/marketdatahandling/constructedelementrequest.hpp"
#include "core/marketdatahandling/fixingrequest.hpp"
#include "core/marketdatahandling/fxrequest.hpp"
#include "core/pricer.hpp"
#include "indices/rateindex.hpp"
#include "instruments/fixedincome/makeloan.hpp"
#include "math/solvers/bisection.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"

namespace kestrix::pricers {
namespace {

using ad::Dual;
using instruments::CashflowType;
using instruments::CashflowVariant;
using instruments::FixedRateCoupon;
using instruments::FloatingRateCoupon;
using instruments::Leg;
using instruments::OptionEmbeddedCoupon;
using utils::KXError;

const CashflowVariant<Dual>& variant_of(const CashflowType<Dual>& cf) { return cf; }

// The bracket of every segment's search starts at −5 %.
constexpr double kLowerRate = -0.05;
constexpr double kUpperRate = 0.5;

// (index, fixing date) of an observation, and the whole observation, as hash keys.
struct FixingKey {
  indices::MarketIndex index;
  time::Date date;
  bool operator==(const FixingKey&) const = default;
};
struct FixingKeyHash {
  std::size_t operator()(const FixingKey& k) const noexcept {
    return k.index.hash() ^
           (std::hash<std::int64_t>{}(k.date.days_since_epoch()) * 0x9E3779B97F4A7C15ULL);
  }
};
struct ObservationHash {
  std::size_t operator()(const core::ForwardRateRequest& r) const noexcept {
    std::size_t h = r.market_index.hash();
    auto mix = [&h](std::int64_t v) {
      h ^= std::hash<std::int64_t>{}(v) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    };
    mix(r.fixing_date.days_since_epoch());
    mix(r.observation_start ? r.observation_start->days_since_epoch() : INT64_MIN);
    mix(r.observation_end ? r.observation_end->days_since_epoch() : INT64_MIN);
    return h;
  }
};

// The contractual principal repaid on each date, sorted by date.
class PrincipalTable {
 public:
  explicit PrincipalTable(const LoanCashflows& cashflows) {
    for (const auto& cf : cashflows) {
      if (const auto* r = std::get_if<instruments::Redemption>(&variant_of(cf)))
        rows_.emplace_back(r->payment_date, r->amount);
    }
    std::ranges::stable_sort(rows_, {}, &Row::first);
    std::vector<Row> merged;
    for (const auto& row : rows_) {
      if (!merged.empty() && merged.back().first == row.first) {
        merged.back().second += row.second;
      } else {
        merged.push_back(row);
      }
    }
    rows_ = std::move(merged);
  }
  [[nodiscard]] double on(time::Date date) const {
    auto it = std::ranges::lower_bound(rows_, date, {}, &Row::first);
    return it != rows_.end() && it->first == date ? it->second : 0.0;
  }

 private:
  using Row = std::pair<time::Date, double>;
  std::vector<Row> rows_;
};

Leg<Dual> expected_leg(const instruments::LoanTrade& loan, std::uint64_t position) {
  Leg<Dual> leg;
  leg.currency_ = loan.loan.leg.currency();
  leg.asset_class_ = core::AssetClass::FixedIncome;
  leg.first_date = loan.loan.leg.first_date;
  leg.last_date = loan.loan.leg.last_date;
  leg.side = loan.side;
  leg.leg_id = position;
  return leg;
}

// Elements of one map in the order of their index's text.
template <class Element>
std::vector<const Element*> by_text(const core::ElementMap<Element>& map) {
  std::vector<std::pair<std::string, const Element*>> keyed;
  keyed.reserve(map.size());
  for (const auto& [index, element] : map) keyed.emplace_back(index.to_string(), &element);
  std::ranges::sort(keyed, {}, &std::pair<std::string, const Element*>::first);
  std::vector<const Element*> out;
  out.reserve(keyed.size());
  for (auto& entry : keyed) out.push_back(entry.second);
  return out;
}

utils::Result<time::Period> benchmark_tenor(time::Frequency frequency) {
  using time::Frequency;
  using time::TimeUnit;
  switch (frequency) {
    case Frequency::NoFrequency: return time::Period(0, TimeUnit::Days);
    case Frequency::Once: return time::Period(0, TimeUnit::Years);
    case Frequency::Annual: return time::Period(1, TimeUnit::Years);
    case Frequency::Semiannual:
    case Frequency::EveryFourthMonth:
    case Frequency::Quarterly:
    case Frequency::Bimonthly:
    case Frequency::Monthly:
      return time::Period(12 / static_cast<int>(frequency), TimeUnit::Months);
    case Frequency::EveryFourthWeek:
    case Frequency::Biweekly:
    case Frequency::Weekly: return time::Period(52 / static_cast<int>(frequency), TimeUnit::Weeks);
    case Frequency::Daily: return time::Period(1, TimeUnit::Days);
    case Frequency::OtherFrequency: break;
  }
  return std::unexpected(KXError::invalid_value("Refinancing benchmark index frequency"));
}

bool is_fixed_or_floating(const CashflowType<Dual>& cf) { return cf.index() <= 1; }

// A fixed coupon at rate x, or a floating coupon at spread x carrying the replaced one's fixing.
utils::Result<CashflowType<Dual>> trial_coupon(const CashflowType<Dual>& cf, double x) {
  if (const auto* fixed = std::get_if<FixedRateCoupon<Dual>>(&variant_of(cf))) {
    FixedRateCoupon<Dual> trial = *fixed;
    trial.rate.rate = Dual(x);
    return CashflowType<Dual>(std::move(trial));
  }
  const auto& floating = std::get<FloatingRateCoupon<Dual>>(variant_of(cf));
  std::optional<Dual> fixing = floating.fixing();
  if (!fixing) return std::unexpected(KXError::value_not_set("Loan fair-rate fixing"));
  FloatingRateCoupon<Dual> trial(floating.index, floating.notional, Dual(x),
                                 floating.accrual_start_date, floating.accrual_end_date,
                                 floating.payment_date);
  trial.day_counter = floating.day_counter;
  trial.set_fixing(*fixing);
  return CashflowType<Dual>(std::move(trial));
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Whether `next` continues the segment whose last coupon is `last`.
bool joins(const CashflowType<Dual>& last, const CashflowType<Dual>& next) {
  if (const auto* a = std::get_if<FixedRateCoupon<Dual>>(&variant_of(last))) {
    const auto* b = std::get_if<FixedRateCoupon<Dual>>(&variant_of(next));
    return b != nullptr && bits(a->rate.rate.value()) == bits(b->rate.rate.value());
  }
  const auto* a = std::get_if<FloatingRateCoupon<Dual>>(&variant_of(last));
  const auto* b = std::get_if<FloatingRateCoupon<Dual>>(&variant_of(next));
  return a != nullptr && b != nullptr && a->index == b->index &&
         bits(a->spread.value()) == bits(b->spread.value());
}

}  // namespace

// ---- Frame and state ---------------------------------------------------------------------------

utils::Result<LoanPricer> LoanPricer::from_configuration(
    const core::PricerConfiguration& configuration) {
  KX_CHECK(configuration.validate());
  const core::LoanPricerParameters* parameters = configuration.pricer.loan();
  if (configuration.instrument_type != core::InstrumentType::Loan || parameters == nullptr) {
    return std::unexpected(
        KXError::invalid_value("LoanPricer requires a Loan pricer configuration"));
  }
  LoanPricer pricer;
  pricer.refinancing_benchmark_index_ = parameters->refinancing_benchmark_index;
  pricer.rebuild_amortization_for_fair_rate_ = parameters->rebuild_amortization_for_fair_rate;
  return pricer;
}

utils::Result<indices::MarketIndex> LoanPricer::select_discount_curve_index(
    const instruments::LoanTrade& loan) const {
  if (!discount_policy_) return std::unexpected(KXError::value_not_set("Loan discount policy"));
  return discount_policy_->accept(loan.loan);
}

std::optional<core::MarketDataRequest> LoanPricer::market_data_request(
    const instruments::LoanTrade& loan) const {
  if (!discount_policy_) return std::nullopt;
  auto discount = discount_policy_->accept(loan.loan);
  if (!discount) return std::nullopt;
  std::vector<indices::MarketIndex> curves{*discount};
  auto add_curve = [&curves](const indices::MarketIndex& index) {
    if (std::ranges::find(curves, index) == curves.end()) curves.push_back(index);
  };
  for (const auto& observation : loan.loan.coupon_observations) {
    if (observation) add_curve(observation->market_index);
  }
  if (loan.loan.prepayment && loan.loan.prepayment->requires_refinancing_benchmark()) {
    if (!refinancing_benchmark_index_) return std::nullopt;
    add_curve(*refinancing_benchmark_index_);
  }
  std::vector<core::ConstructedElementRequest> elements;
  elements.reserve(curves.size() + 1);
  for (const auto& index : curves)
    elements.push_back(core::ConstructedElementRequest::discount_curve(index));
  if (loan.loan.credit_index)
    elements.push_back(core::ConstructedElementRequest::credit_curve(*loan.loan.credit_index));

  std::vector<core::FixingRequest> fixings;
  std::unordered_set<FixingKey, FixingKeyHash> seen;
  for (const auto& observation : loan.loan.coupon_observations) {
    if (!observation) continue;
    if (seen.insert({observation->market_index, observation->fixing_date}).second) {
      fixings.push_back({observation->market_index, observation->fixing_date, true});
    }
  }
  return core::MarketDataRequest{}
      .with_constructed_elements_request(std::move(elements))
      .with_fixings_request(std::move(fixings))
      .with_fx_request({core::FxRequest{loan.loan.currency(), std::nullopt, std::nullopt}});
}

utils::Result<LoanValuationState> LoanPricer::load_loan_valuation_state(
    const instruments::LoanTrade& loan, const core::MarketDataProvider& provider) const {
  std::optional<core::MarketDataRequest> request = market_data_request(loan);
  if (!request)
    return std::unexpected(KXError::value_not_set("Loan refinancing benchmark or discount policy"));
  const time::Date evaluation_date = provider.evaluation_date();
  const bool anchor = provider.anchor_fixings();

  // Only fixings of coupons still to be paid matter, and only when stored fixings anchor them.
  std::unordered_set<FixingKey, FixingKeyHash> unpaid;
  const auto& observations = loan.loan.coupon_observations;
  std::size_t coupon = 0;
  for (const auto& cf : loan.loan.leg.cashflows) {
    if (!cf.is_coupon()) continue;
    if (coupon >= observations.size()) break;
    const auto& observation = observations[coupon++];
    if (observation && *cf.payment_date() > evaluation_date) {
      unpaid.insert({observation->market_index, observation->fixing_date});
    }
  }
  std::vector<core::FixingRequest> required;
  if (anchor && request->fixings_request) {
    for (const auto& fixing : *request->fixings_request) {
      if (fixing.date < evaluation_date && unpaid.contains({fixing.market_index, fixing.date})) {
        required.push_back({fixing.market_index, fixing.date, false});
      }
    }
  }
  request->fixings_request = std::move(required);
  KX_TRY(data, provider.handle_request(*request));

  LoanValuationState state;
  state.market_data = std::move(data);
  state.anchor_fixings = anchor;
  state.evaluation_date = evaluation_date;
  return state;
}

// ---- Expected receipts -------------------------------------------------------------------------

utils::Result<double> LoanPricer::handle_value(const instruments::LoanTrade& loan,
                                               LoanValuationState& state) const {
  if (state.value) return state.value->value();
  std::optional<LoanCashflows> resolved;
  std::vector<LoanExpectedPeriod> periods;
  auto compute = [&](LoanValuationState& s) -> utils::Result<Dual> {
    // Only index-linked coupons take resolved fixings; without any, the loan's own list serves.
    const bool linked = std::ranges::any_of(loan.loan.leg.cashflows, [](const auto& cf) {
      return cf.is_coupon() && !std::holds_alternative<FixedRateCoupon<Dual>>(variant_of(cf));
    });
    if (linked) KX_ASSIGN(resolved, clone_cashflows_with_resolved_fixings(loan, s));
    const LoanCashflows& cashflows = resolved ? *resolved : loan.loan.leg.cashflows;
    periods.reserve(cashflows.size() / 2 + 1);
    KX_TRY(value, expected_present_value(loan, s, cashflows, &periods, nullptr));
    const currencies::Currency currency = loan.loan.currency();
    if (s.market_data && currency != s.market_data->base_currency) {
      if (!s.market_data->fx_store)
        return std::unexpected(KXError::not_found("FxStore not available."));
      KX_TRY(rate, s.market_data->fx_store->get_fx_rate(currency, s.market_data->base_currency));
      value = value * rate;
    }
    return value;
  };
  KX_TRY(value, core::record_value(state, compute));
  state.resolved_cashflows = std::move(resolved);
  state.expected_periods = std::move(periods);
  state.expected_legs.clear();
  state.sensitivities.reset();
  return value;
}

utils::Result<LoanCashflows> LoanPricer::clone_cashflows_with_resolved_fixings(
    const instruments::LoanTrade& loan, const LoanValuationState& state) const {
  LoanCashflows cashflows = loan.loan.leg.cashflows;
  const auto& observations = loan.loan.coupon_observations;
  std::unordered_map<core::ForwardRateRequest, Dual, ObservationHash> resolved;
  std::size_t cursor = 0;

  auto resolve = [&](const core::ForwardRateRequest& observation) -> utils::Result<Dual> {
    if (!state.market_data) return std::unexpected(KXError::value_not_set("Loan market data"));
    if (auto it = resolved.find(observation); it != resolved.end()) return it->second;
    KX_TRY(rate, observation.resolve_index_rate(*state.market_data, state.evaluation_date,
                                                state.anchor_fixings));
    resolved.emplace(observation, rate);
    return rate;
  };
  auto observation_at_cursor = [&]() -> utils::Result<const core::ForwardRateRequest*> {
    if (cursor >= observations.size() || !observations[cursor]) {
      return std::unexpected(KXError::value_not_set("Loan coupon observation"));
    }
    return &*observations[cursor++];
  };

  for (auto& cf : cashflows) {
    CashflowVariant<Dual>& v = cf;
    if (std::holds_alternative<FixedRateCoupon<Dual>>(v)) {
      if (cursor < observations.size()) ++cursor;
    } else if (auto* floating = std::get_if<FloatingRateCoupon<Dual>>(&v)) {
      KX_TRY(observation, observation_at_cursor());
      if (floating->payment_date <= state.evaluation_date) continue;
      KX_TRY(rate, resolve(*observation));
      floating->set_fixing(rate);
    } else if (auto* bounded = std::get_if<OptionEmbeddedCoupon<Dual>>(&v)) {
      KX_TRY(observation, observation_at_cursor());
      if (bounded->payment_date <= state.evaluation_date) continue;
      KX_TRY(rate, resolve(*observation));
      bounded->fixing = rate;
    }
  }
  return cashflows;
}

utils::Result<Dual> LoanPricer::observe_refinancing_benchmark_rate(const LoanValuationState& state,
                                                                   time::Date date) const {
  if (!refinancing_benchmark_index_)
    return std::unexpected(KXError::value_not_set("Loan refinancing benchmark index"));
  KX_TRY(details, refinancing_benchmark_index_->rate_index_details());
  KX_TRY(tenor, benchmark_tenor(details.frequency()));
  KX_TRY(end, date.advance(tenor.length, tenor.units));
  const core::ForwardRateRequest observation{*refinancing_benchmark_index_, date, date, end};
  if (!state.market_data) return std::unexpected(KXError::value_not_set("Loan market data"));
  return observation.resolve_index_rate(*state.market_data, state.evaluation_date,
                                        state.anchor_fixings);
}

utils::Result<std::pair<Dual, std::vector<Leg<Dual>>>>
LoanPricer::calculate_expected_receipts_and_present_value(const instruments::LoanTrade& loan,
                                                          const LoanValuationState& state,
                                                          const LoanCashflows& cashflows) const {
  std::vector<LoanExpectedPeriod> periods;
  KX_TRY(value, expected_present_value(loan, state, cashflows, &periods, nullptr));
  return std::pair{value, expected_legs(loan, cashflows, periods)};
}

std::vector<Leg<Dual>> LoanPricer::expected_legs(const instruments::LoanTrade& loan,
                                                 const LoanCashflows& cashflows,
                                                 std::span<const LoanExpectedPeriod> periods) {
  std::vector<Leg<Dual>> legs{expected_leg(loan, 0), expected_leg(loan, 1), expected_leg(loan, 2)};
  legs[0].cashflows.reserve(2 * periods.size());
  legs[1].cashflows.reserve(periods.size());
  legs[2].cashflows.reserve(periods.size());
  for (const LoanExpectedPeriod& period : periods) {
    CashflowType<Dual> expected = cashflows[period.cashflow];
    const time::Date payment = *expected.payment_date();
    std::visit(
        [&](auto& c) {
          if constexpr (requires { c.accrual_end_date; }) c.notional = c.notional * period.weight;
        },
        static_cast<CashflowVariant<Dual>&>(expected));
    legs[0].cashflows.push_back(std::move(expected));
    if (period.scheduled != 0.0)
      legs[0].cashflows.push_back(instruments::Redemption{period.scheduled, payment});
    if (period.prepayment != 0.0)
      legs[1].cashflows.push_back(instruments::Redemption{period.prepayment, payment});
    if (period.recovery != 0.0)
      legs[2].cashflows.push_back(instruments::ConstantAmount{period.recovery, payment});
  }
  return legs;
}

utils::Result<Dual> LoanPricer::expected_present_value(const instruments::LoanTrade& loan,
                                                       const LoanValuationState& state,
                                                       const LoanCashflows& cashflows,
                                                       std::vector<LoanExpectedPeriod>* periods,
                                                       LoanMarketMemo* memo) const {
  return expected_present_value_as<Dual>(loan, state, cashflows, periods, memo);
}

// Over AD numbers for the value, over doubles for the fair-rate search: the same operations,
// hence the same values.
template <class Num>
utils::Result<Num> LoanPricer::expected_present_value_as(const instruments::LoanTrade& loan,
                                                         const LoanValuationState& state,
                                                         const LoanCashflows& cashflows,
                                                         std::vector<LoanExpectedPeriod>* periods,
                                                         LoanMarketMemo* memo) const {
  auto num = [](const Dual& x) -> Num {
    if constexpr (std::is_same_v<Num, double>) {
      return x.value();
    } else {
      return x;
    }
  };
  const time::Date evaluation_date = state.evaluation_date;
  KX_TRY(index, select_discount_curve_index(loan));
  KX_TRY(element, state.get_discount_curve_element(index));
  const auto discount = element->curve();
  // A lookup through the memo when there is one.
  auto remembered = [memo](std::unordered_map<std::int64_t, Dual> LoanMarketMemo::*table,
                           time::Date date, auto&& lookup) -> utils::Result<Dual> {
    if (memo == nullptr) return lookup(date);
    auto& entries = memo->*table;
    if (auto it = entries.find(date.days_since_epoch()); it != entries.end()) return it->second;
    KX_TRY(found, lookup(date));
    entries.emplace(date.days_since_epoch(), found);
    return found;
  };
  auto discount_at = [&](time::Date date) {
    return remembered(&LoanMarketMemo::discount, date,
                      [&](time::Date x) { return discount->discount_factor(x); });
  };
  KX_TRY(df_evaluation_ad, discount_at(evaluation_date));
  const Num df_evaluation = num(df_evaluation_ad);

  std::optional<core::CurveHandle::Read> survival;
  auto survival_at = [&](time::Date date) {
    return remembered(&LoanMarketMemo::survival, date,
                      [&](time::Date x) { return (*survival)->discount_factor(x); });
  };
  Num s_evaluation = 1.0;
  Num q_previous = 1.0;
  if (loan.loan.credit_index) {
    KX_TRY(credit, state.get_credit_curve_element(*loan.loan.credit_index));
    survival.emplace(credit->curve());
    KX_TRY(s_evaluation_ad, survival_at(evaluation_date));
    s_evaluation = num(s_evaluation_ad);
    if (!std::isfinite(ad::value(s_evaluation)) || ad::value(s_evaluation) <= 0.0) {
      return std::unexpected(KXError::invalid_value("Invalid loan survival anchor"));
    }
    KX_TRY(s_start, survival_at(std::max(loan.loan.leg.first_date, evaluation_date)));
    q_previous = num(s_start) / s_evaluation;
  }

  const PrincipalTable principal(cashflows);
  const models::PrepaymentModel* model = loan.loan.prepayment.get();
  const bool needs_benchmark = model != nullptr && model->requires_refinancing_benchmark();
  const double recovery = loan.loan.recovery;

  Num unprepaid = 1.0;  // F
  Num pv = 0.0;

  for (std::size_t position = 0; position < cashflows.size(); ++position) {
    const CashflowType<Dual>& cf = cashflows[position];
    if (!cf.is_coupon()) continue;
    const time::Date payment = *cf.payment_date();
    if (payment <= evaluation_date) continue;
    if (ad::value(unprepaid) == 0.0) break;

    // Rate, amount, contractual notional and accrual of the coupon.
    Dual rate;
    Num amount;
    double notional = 0.0;
    time::Date accrual_start;
    time::Date accrual_end;
    const CashflowVariant<Dual>& v = cf;
    if (const auto* fixed = std::get_if<FixedRateCoupon<Dual>>(&v)) {
      rate = fixed->rate.rate;
      amount = num(fixed->amount());
      notional = fixed->notional;
      accrual_start = fixed->accrual_start_date;
      accrual_end = fixed->accrual_end_date;
    } else if (const auto* floating = std::get_if<FloatingRateCoupon<Dual>>(&v)) {
      std::optional<Dual> fixing = floating->fixing();
      if (!fixing) return std::unexpected(KXError::value_not_set("Loan fixing"));
      rate = *fixing + floating->spread;
      KX_TRY(accrued, floating->amount());
      amount = num(accrued);
      notional = floating->notional;
      accrual_start = floating->accrual_start_date;
      accrual_end = floating->accrual_end_date;
    } else {
      const auto& bounded = std::get<OptionEmbeddedCoupon<Dual>>(v);
      if (!bounded.fixing) return std::unexpected(KXError::value_not_set("Loan fixing"));
      KX_TRY(payoff, bounded.payoff.eval(*bounded.fixing));
      rate = payoff + bounded.spread;
      KX_TRY(accrued, bounded.accrued_amount(bounded.accrual_start_date, bounded.accrual_end_date));
      amount = num(accrued);
      notional = bounded.notional;
      accrual_start = bounded.accrual_start_date;
      accrual_end = bounded.accrual_end_date;
    }
    const double repaid = principal.on(payment);
    const double scheduled_left = std::max(notional - repaid, 0.0);

    Num survival_ratio = 1.0;  // Q
    if (survival) {
      KX_TRY(s_payment, survival_at(payment));
      survival_ratio = num(s_payment) / s_evaluation;
      const double q = ad::value(survival_ratio);
      if (!std::isfinite(q) || q < 0.0 || q > ad::value(q_previous) + 1e-10) {
        return std::unexpected(
            KXError::invalid_value("Loan survival must be nonnegative and nonincreasing"));
      }
    }

    Num prepaid = 0.0;  // p
    if (accrual_end > evaluation_date && scheduled_left != 0.0 && model != nullptr) {
      const time::Date t0 = std::max(accrual_start, evaluation_date);
      Dual benchmark = 0.0;
      if (needs_benchmark) {
        KX_ASSIGN(benchmark, remembered(&LoanMarketMemo::benchmark, t0, [&](time::Date x) {
                    return observe_refinancing_benchmark_rate(state, x);
                  }));
      }
      double year_fraction = 0.0;
      // The start widened before it is scaled, the end kept whole: one key per pair of dates.
      const std::int64_t interval_key =
          static_cast<std::int64_t>(t0.days_since_epoch()) * (std::int64_t{1} << 32) +
          static_cast<std::uint32_t>(accrual_end.days_since_epoch());
      bool known = false;
      if (memo != nullptr) {
        if (auto it = memo->interval.find(interval_key); it != memo->interval.end()) {
          year_fraction = it->second;
          known = true;
        }
      }
      if (!known) {
        KX_TRY(one_month_on, t0.advance(1, time::TimeUnit::Months));
        year_fraction =
            one_month_on == accrual_end
                ? 1.0 / 12.0
                : time::DayCounter(time::DayCounter::Actual365).year_fraction(t0, accrual_end);
        if (memo != nullptr) memo->interval.emplace(interval_key, year_fraction);
      }
      KX_TRY(probability, model->conditional_prepayment_probability(
                              {year_fraction, rate, benchmark, t0, accrual_end}));
      prepaid = num(probability);
      const double p = ad::value(prepaid);
      if (!std::isfinite(p) || p < 0.0 || p > 1.0) {
        return std::unexpected(
            KXError::invalid_value("Loan prepayment function must return a probability in [0, 1]"));
      }
    }

    // W = F × Q; the receipts Ei + Es + Ep + Er discounted, added as one tape node.
    KX_TRY(df_payment, discount_at(payment));
    const Num weight = unprepaid * survival_ratio;
    const Num df = num(df_payment) / df_evaluation;
    pv = pv + ((((amount * weight) + (repaid * weight)) + ((scheduled_left * prepaid) * weight)) +
               (((q_previous - survival_ratio) * (recovery * notional)) * unprepaid)) *
                  df;

    if (periods != nullptr) {
      // The same numbers' values, for the expected legs.
      const double w = ad::value(unprepaid) * ad::value(survival_ratio);
      periods->push_back(
          {position, w, repaid * w, (scheduled_left * ad::value(prepaid)) * w,
           ((ad::value(q_previous) - ad::value(survival_ratio)) * (recovery * notional)) *
               ad::value(unprepaid)});
    }
    unprepaid = unprepaid * (1.0 - prepaid);
    q_previous = survival_ratio;
  }
  if (!std::isfinite(ad::value(pv)))
    return std::unexpected(KXError::invalid_value("Nonfinite loan value"));
  return pv * core::sign(loan.side);
}

// ---- Fair rate ---------------------------------------------------------------------------------

utils::Result<LoanCashflows> LoanFairRateObjective::build_cashflows_for_trial_coupon_or_spread(
    double x) const {
  LoanCashflows result;
  result.reserve(cashflows.size());
  std::uint64_t count = 0;
  std::vector<std::size_t> coupon_positions;  // of the trial coupons in `result`
  for (const auto& cf : cashflows) {
    if (!is_fixed_or_floating(cf)) {
      result.push_back(cf);
      continue;
    }
    const bool inside = count >= segment.first_coupon && count < segment.end_coupon;
    ++count;
    coupon_positions.push_back(result.size());
    if (!inside) {
      result.push_back(cf);
    } else {
      KX_TRY(coupon, trial_coupon(cf, x));
      result.push_back(std::move(coupon));
    }
  }
  if (!pricer.rebuild_amortization_for_fair_rate()) return result;

  const instruments::LoanRepaymentStructure* repayment = loan.repayment_structure();
  if (repayment == nullptr) {
    return std::unexpected(KXError::invalid_value(
        "Custom loan schedules require repayment metadata to recompute amortization"));
  }
  if (coupon_positions.empty())
    return std::unexpected(KXError::value_not_set("Loan trial coupons"));

  // The first trial coupon's all-in rate drives the whole principal schedule.
  double initial_rate = 0.0;
  const CashflowVariant<Dual>& first = result[coupon_positions.front()];
  if (const auto* fixed = std::get_if<FixedRateCoupon<Dual>>(&first)) {
    initial_rate = fixed->rate.rate.value();
  } else {
    const auto& floating = std::get<FloatingRateCoupon<Dual>>(first);
    std::optional<Dual> fixing = floating.fixing();
    if (!fixing) return std::unexpected(KXError::value_not_set("Loan initial fixing"));
    initial_rate = fixing->value() + floating.spread.value();
  }
  std::vector<double> period_rates;
  period_rates.reserve(coupon_positions.size());
  for (std::size_t position : coupon_positions) {
    const CashflowVariant<Dual>& c = result[position];
    if (const auto* fixed = std::get_if<FixedRateCoupon<Dual>>(&c)) {
      period_rates.push_back(initial_rate *
                             fixed->rate.rate_definition.day_counter().year_fraction(
                                 fixed->accrual_start_date, fixed->accrual_end_date));
    } else {
      const auto& floating = std::get<FloatingRateCoupon<Dual>>(c);
      period_rates.push_back(initial_rate *
                             floating.day_counter.year_fraction(floating.accrual_start_date,
                                                                floating.accrual_end_date));
    }
  }
  KX_TRY(balances, instruments::calculate_contractual_opening_balances(period_rates, *repayment,
                                                                       loan.loan.notional));

  LoanCashflows rebuilt;
  rebuilt.reserve(2 * coupon_positions.size() + 1);
  rebuilt.emplace_back(instruments::Disbursement{loan.loan.notional, loan.loan.leg.first_date});
  for (std::size_t i = 0; i < coupon_positions.size(); ++i) {
    const double opening = balances[i];
    const double next = i + 1 < balances.size() ? balances[i + 1] : 0.0;
    const CashflowVariant<Dual>& c = result[coupon_positions[i]];
    time::Date payment;
    if (const auto* fixed = std::get_if<FixedRateCoupon<Dual>>(&c)) {
      FixedRateCoupon<Dual> coupon = *fixed;
      coupon.notional = opening;
      payment = coupon.payment_date;
      rebuilt.emplace_back(std::move(coupon));
    } else if (const auto* floating = std::get_if<FloatingRateCoupon<Dual>>(&c)) {
      std::optional<Dual> fixing = floating->fixing();
      if (!fixing) return std::unexpected(KXError::value_not_set("Loan trial fixing"));
      FloatingRateCoupon<Dual> coupon(floating->index, opening, floating->spread,
                                      floating->accrual_start_date, floating->accrual_end_date,
                                      floating->payment_date);
      coupon.day_counter = floating->day_counter;
      coupon.set_fixing(*fixing);
      payment = coupon.payment_date;
      rebuilt.emplace_back(std::move(coupon));
    } else {
      return std::unexpected(KXError::invalid_value("Expected loan coupon"));
    }
    if (opening - next > 0.0)
      rebuilt.emplace_back(instruments::Redemption{opening - next, payment});
  }
  return rebuilt;
}

utils::Result<double> LoanFairRateObjective::call(double x) const {
  // The loan truncated at the segment's end repays its outstanding principal there. Without
  // re-amortisation the trial coupons are made straight into the truncated list.
  const time::Date end = segment.last_payment_date;
  buffer.clear();
  double repaid = 0.0;
  auto keep_plain = [&](const CashflowType<Dual>& cf) {
    const CashflowVariant<Dual>& v = cf;
    if (const auto* r = std::get_if<instruments::Redemption>(&v)) {
      if (r->payment_date <= end) {
        repaid += r->amount;
        buffer.push_back(cf);
      }
    } else if (const auto* d = std::get_if<instruments::Disbursement>(&v)) {
      if (d->payment_date <= end) buffer.push_back(cf);
    }
  };
  if (pricer.rebuild_amortization_for_fair_rate()) {
    KX_TRY(trial, build_cashflows_for_trial_coupon_or_spread(x));
    for (auto& cf : trial) {
      if (is_fixed_or_floating(cf)) {
        if (*cf.payment_date() <= end) buffer.push_back(std::move(cf));
      } else {
        keep_plain(cf);
      }
    }
  } else {
    std::uint64_t count = 0;
    for (const auto& cf : cashflows) {
      if (!is_fixed_or_floating(cf)) {
        keep_plain(cf);
        continue;
      }
      const bool inside = count >= segment.first_coupon && count < segment.end_coupon;
      ++count;
      if (*cf.payment_date() > end) continue;
      if (!inside) {
        buffer.push_back(cf);
        continue;
      }
      KX_TRY(coupon, trial_coupon(cf, x));
      buffer.push_back(std::move(coupon));
    }
  }
  const double residual = std::max(loan.loan.notional - repaid, 0.0);
  if (residual > 0.0) buffer.emplace_back(instruments::Redemption{residual, end});
  KX_TRY(value, pricer.expected_present_value_as<double>(loan, state, buffer, nullptr, memo));
  return value * core::sign(loan.side) / target_value - 1.0;
}

utils::Result<double> LoanPricer::handle_segment_fair_rate(
    const LoanFairRateObjective& objective) const {
  double upper = kUpperRate;
  if (rebuild_amortization_for_fair_rate_) {
    KX_CHECK(objective.build_cashflows_for_trial_coupon_or_spread(kLowerRate));
    if (!objective.build_cashflows_for_trial_coupon_or_spread(kUpperRate)) {
      // The highest trial value whose principal schedule can still be built.
      double lo = kLowerRate;
      double hi = kUpperRate;
      for (int step = 0; step < 48; ++step) {
        const double mid = (lo + hi) / 2.0;
        if (objective.build_cashflows_for_trial_coupon_or_spread(mid)) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
      upper = lo;
    }
  }
  KX_TRY(f_upper, objective.call(upper));
  KX_TRY(f_lower, objective.call(kLowerRate));
  if (std::fabs(f_upper - f_lower) < 1e-14) {
    return std::unexpected(KXError::solver("Loan segment has no identifiable rate exposure"));
  }
  const math::Bisection bisection{kLowerRate, upper, 1e-11, 100};
  KX_TRY(solution, bisection.solve(objective));
  if (solution.max_iterations_reached) {
    return std::unexpected(KXError::solver("Loan fair rate did not converge in [-5%, 50%]"));
  }
  return solution.x;
}

utils::Result<double> LoanPricer::handle_fair_rate(const instruments::LoanTrade& loan,
                                                   LoanValuationState& state,
                                                   std::uint64_t target) const {
  if (state.evaluation_date > loan.loan.leg.first_date) {
    return std::unexpected(
        KXError::invalid_value("Loan fair rate requires valuation at or before origination"));
  }
  // The search carries no sensitivities; recording resumes with the next value computation.
  ad::Tape::stop_recording_fwd();
  KX_TRY(cashflows, clone_cashflows_with_resolved_fixings(loan, state));
  for (const auto& cf : cashflows) {
    if (std::holds_alternative<OptionEmbeddedCoupon<Dual>>(variant_of(cf))) {
      return std::unexpected(
          KXError::invalid_value("Loan fair rate does not support bounded coupons"));
    }
  }
  std::vector<LoanCouponSegment> segments;
  const CashflowType<Dual>* last = nullptr;
  std::uint64_t count = 0;
  for (const auto& cf : cashflows) {
    if (!is_fixed_or_floating(cf)) continue;
    if (last != nullptr && joins(*last, cf)) {
      segments.back().end_coupon = count + 1;
      segments.back().last_payment_date = *cf.payment_date();
    } else {
      segments.push_back({count, count + 1, *cf.payment_date()});
    }
    last = &cf;
    ++count;
  }
  if (segments.empty()) return std::unexpected(KXError::value_not_set("Loan fair-rate coupons"));

  KX_TRY(index, select_discount_curve_index(loan));
  KX_TRY(element, state.get_discount_curve_element(index));
  double df_start = 0.0;
  double df_evaluation = 0.0;
  {
    const auto curve = element->curve();
    KX_TRY(at_start, curve->discount_factor(loan.loan.leg.first_date));
    KX_TRY(at_evaluation, curve->discount_factor(state.evaluation_date));
    df_start = at_start.value();
    df_evaluation = at_evaluation.value();
  }
  if (target >= segments.size()) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("Loan fair-rate target {} is out of range for {} segments (zero-based)", target,
                    segments.size())));
  }
  const double target_value = (loan.loan.notional * df_start) / df_evaluation;

  LoanCashflows current = std::move(cashflows);
  LoanMarketMemo memo;
  for (std::uint64_t k = 0; k < segments.size(); ++k) {
    const LoanFairRateObjective objective{*this,       loan,         state, current,
                                          segments[k], target_value, &memo, {}};
    auto rate = handle_segment_fair_rate(objective);
    if (!rate) {
      return std::unexpected(KXError::solver(
          fmt::format("Loan fair-rate segment {}: {}", k + 1, rate.error().to_string())));
    }
    KX_TRY(next, objective.build_cashflows_for_trial_coupon_or_spread(*rate));
    if (k == target) return *rate;
    current = std::move(next);
  }
  return std::unexpected(KXError::unexpected("Loan fair-rate target not reached"));
}

// ---- Sensitivities -----------------------------------------------------------------------------

utils::Result<core::SensitivityMap> LoanPricer::handle_sensitivities(
    const instruments::LoanTrade& loan, LoanValuationState& state) const {
  KX_CHECK(handle_value(loan, state));
  if (state.sensitivities) return *state.sensitivities;
  if (!state.value) return std::unexpected(KXError::value_not_set("Loan value"));
  if (!state.value->has_node()) return std::unexpected(KXError::node_not_indexed());
  KX_CHECK(state.value->backward_to_mark());
  if (!state.market_data) return std::unexpected(KXError::value_not_set("Loan market data"));

  std::vector<std::string> labels;
  std::vector<double> exposure;
  std::unordered_map<std::string, std::size_t> position;
  std::set<std::pair<std::string, const ad::TapeNode*>> taken;
  auto collect = [&](const core::PillarRefs& pillars) -> utils::Result<void> {
    for (const auto& [label, input] : pillars) {
      if (!taken.emplace(label, input->node()).second) continue;
      if (!input->has_node()) return std::unexpected(KXError::node_not_indexed());
      KX_TRY(adjoint, input->adjoint());
      auto [it, fresh] = position.try_emplace(label, labels.size());
      if (fresh) {
        labels.push_back(label);
        exposure.push_back(adjoint.val.val);
      } else {
        exposure[it->second] += adjoint.val.val;
      }
    }
    return {};
  };
  const core::ConstructedElementStore& elements = state.market_data->elements;
  for (const auto* element : by_text(elements.discount_curves)) {
    auto pillars = element->curve()->pillars();
    if (pillars) KX_CHECK(collect(*pillars));
  }
  for (const auto* element : by_text(elements.credit_curves)) {
    auto pillars = element->curve()->pillars();
    if (pillars) KX_CHECK(collect(*pillars));
  }
  KX_TRY(fx, state.get_fx_sensitivities());
  for (auto& [label, value] : fx) {
    labels.push_back(std::move(label));
    exposure.push_back(value);
  }
  state.sensitivities = core::SensitivityMap{}.with_instrument_keys(labels).with_exposure(exposure);
  return *state.sensitivities;
}

// ---- Answers -----------------------------------------------------------------------------------

utils::Result<core::CashflowsTable> loan_cashflows_table(std::span<const Leg<Dual>> legs) {
  core::CashflowsTable table;
  for (std::size_t leg_index = 0; leg_index < legs.size(); ++leg_index) {
    const Leg<Dual>& leg = legs[leg_index];
    const double sign = core::sign(leg.side);
    const currencies::Currency currency = leg.currency();
    for (const auto& cf : leg.cashflows) {
      const CashflowVariant<Dual>& v = cf;
      if (const auto* fixed = std::get_if<FixedRateCoupon<Dual>>(&v)) {
        const time::DayCounter dc = fixed->rate.rate_definition.day_counter();
        table.add_cashflow(fixed->payment_date, core::CashflowKind::Named::FixedRateCoupon,
                           fixed->amount().value() * sign, std::nullopt,
                           dc.year_fraction(fixed->accrual_start_date, fixed->accrual_end_date),
                           currency, std::nullopt, std::nullopt, leg_index);
        core::CouponDetails details;
        details.accrual_start = fixed->accrual_start_date;
        details.accrual_end = fixed->accrual_end_date;
        details.notional = fixed->notional * sign;
        details.rate = fixed->rate.rate.value();
        details.day_counter = dc;
        details.rate_definition = fixed->rate.rate_definition;
        table.set_last_coupon_details(std::move(details));
      } else if (const auto* floating = std::get_if<FloatingRateCoupon<Dual>>(&v)) {
        KX_TRY(amount, floating->amount());
        std::optional<Dual> fixing = floating->fixing();
        table.add_cashflow(floating->payment_date, core::CashflowKind::Named::FloatingRateCoupon,
                           amount.value() * sign,
                           fixing ? std::optional(fixing->value()) : std::nullopt,
                           floating->day_counter.year_fraction(floating->accrual_start_date,
                                                               floating->accrual_end_date),
                           currency, std::nullopt, std::nullopt, leg_index);
        core::CouponDetails details;
        details.accrual_start = floating->accrual_start_date;
        details.accrual_end = floating->accrual_end_date;
        details.notional = floating->notional * sign;
        details.day_counter = floating->day_counter;
        details.overnight_conventions = floating->overnight_conventions();
        details = std::move(details).with_floating_rate(floating->index, floating->spread.value());
        if (leg.market_index) details = std::move(details).with_forward_index(*leg.market_index);
        table.set_last_coupon_details(std::move(details));
      } else if (const auto* bounded = std::get_if<OptionEmbeddedCoupon<Dual>>(&v)) {
        KX_TRY(amount, bounded->amount());
        KX_TRY(dc, bounded->resolved_day_counter());
        table.add_cashflow(bounded->payment_date, core::CashflowKind::Named::OptionEmbeddedCoupon,
                           amount.value() * sign,
                           bounded->fixing ? std::optional(bounded->fixing->value()) : std::nullopt,
                           dc.year_fraction(bounded->accrual_start_date, bounded->accrual_end_date),
                           currency, std::nullopt, std::nullopt, leg_index);
        core::CouponDetails details;
        details.accrual_start = bounded->accrual_start_date;
        details.accrual_end = bounded->accrual_end_date;
        details.notional = bounded->notional * sign;
        details.day_counter = dc;
        details = std::move(details).with_floating_rate(bounded->index, bounded->spread.value());
        if (leg.market_index) details = std::move(details).with_forward_index(*leg.market_index);
        details = std::move(details).with_payoff(bounded->payoff);
        table.set_last_coupon_details(std::move(details));
      } else if (const auto* r = std::get_if<instruments::Redemption>(&v)) {
        table.add_cashflow(r->payment_date, core::CashflowKind::Named::Redemption, r->amount * sign,
                           std::nullopt, 0.0, currency, std::nullopt, std::nullopt, leg_index);
      } else if (const auto* c = std::get_if<instruments::ConstantAmount>(&v)) {
        table.add_cashflow(c->payment_date, core::CashflowKind::Named::ConstantAmount,
                           c->amount * sign, std::nullopt, 0.0, currency, std::nullopt,
                           std::nullopt, leg_index);
      } else if (const auto* d = std::get_if<instruments::Disbursement>(&v)) {
        table.add_cashflow(d->payment_date, core::CashflowKind::Named::Disbursement,
                           -d->amount * sign, std::nullopt, 0.0, currency, std::nullopt,
                           std::nullopt, leg_index);
      } else {
        return std::unexpected(KXError::not_implemented("OptionEmbeddedCashflow is not supported"));
      }
    }
  }
  return table;
}

utils::Result<core::CashflowsTable> LoanPricer::handle_cashflows(const instruments::LoanTrade& loan,
                                                                 LoanValuationState& state) const {
  KX_CHECK(handle_value(loan, state));
  if (state.expected_legs.empty()) {
    state.expected_legs = expected_legs(
        loan, state.resolved_cashflows ? *state.resolved_cashflows : loan.loan.leg.cashflows,
        state.expected_periods);
  }
  return loan_cashflows_table(state.expected_legs);
}

utils::Result<core::EvaluationResults> LoanPricer::evaluate(
    const instruments::LoanTrade& loan, std::span<const core::Request> requests,
    const core::MarketDataProvider& provider) const {
  KX_CHECK(core::Request::validate(requests));
  KX_CHECK(select_discount_curve_index(loan));
  KX_TRY(state, load_loan_valuation_state(loan, provider));
  core::EvaluationResults results;
  results.identifier = loan.identifier();
  results.evaluation_date = provider.evaluation_date();
  return core::answer_requests(*this, loan, requests, state, std::move(results),
                               "Unsupported loan result request");
}

}  // namespace kestrix::pricers
