// Valuation, sensitivities, fair rates and cashflow tables of linear legs.
#include "pricers/cashflows/discountedcashflowpricer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ad/tape.hpp"
#include "core/pricer.hpp"
#include "indices/rateindex.hpp"
#include "instruments/cashflows/overnightrate.hpp"
#include "pricers/cashflows/curvereader.hpp"
#include "pricers/cashflows/flowgather.hpp"
#include "pricers/cashflows/flowterms.hpp"
#include "rates/compounding.hpp"
#include "rates/interestrate.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"

namespace kestrix::pricers {

std::span<const DcfLeg> trade_legs(const instruments::FixedRateDepositTrade<ad::Dual>& trade) {
  return {&trade.deposit.leg, 1};
}
std::span<const DcfLeg> trade_legs(const instruments::FloatingRateNoteTrade<ad::Dual>& trade) {
  return {&trade.note.leg, 1};
}
std::span<const DcfLeg> trade_legs(const instruments::SwapTrade<ad::Dual>& trade) {
  return trade.swap.legs;
}
std::span<const DcfLeg> trade_legs(const instruments::BasisSwapTrade<ad::Dual>& trade) {
  return trade.swap.legs;
}
std::span<const DcfLeg> trade_legs(
    const instruments::FixFloatCrossCurrencySwapTrade<ad::Dual>& trade) {
  return trade.swap.legs;
}
std::span<const DcfLeg> trade_legs(
    const instruments::FloatFloatCrossCurrencySwapTrade<ad::Dual>& trade) {
  return trade.swap.legs;
}
std::string trade_identifier(const instruments::FixedRateDepositTrade<ad::Dual>& trade) {
  return trade.deposit.identifier();
}
std::string trade_identifier(const instruments::FloatingRateNoteTrade<ad::Dual>& trade) {
  return trade.note.identifier();
}
std::string trade_identifier(const instruments::SwapTrade<ad::Dual>& trade) {
  return trade.swap.identifier();
}
std::string trade_identifier(const instruments::BasisSwapTrade<ad::Dual>& trade) {
  return trade.swap.identifier();
}
std::string trade_identifier(const instruments::FixFloatCrossCurrencySwapTrade<ad::Dual>& trade) {
  return trade.swap.identifier();
}
std::string trade_identifier(const instruments::FloatFloatCrossCurrencySwapTrade<ad::Dual>& trade) {
  return trade.swap.identifier();
}

namespace detail {
namespace {

using indices::MarketIndex;
using utils::KXError;
using Fixed = instruments::FixedRateCoupon<ad::Dual>;
using Floating = instruments::FloatingRateCoupon<ad::Dual>;

// The legs' market then discount indices, then (with a policy) the policy's index of each leg,
// each with the leg it came from (none for the legs' own indices). `strict` returns a failing
// `accept`; otherwise that leg adds nothing.
template <class Visit>
utils::Result<void> visit_curve_indices(std::span<const DcfLeg> legs,
                                        const core::DiscountPolicy* policy, bool strict,
                                        Visit&& visit) {
  for (const DcfLeg& leg : legs) {
    if (leg.market_index) visit(*leg.market_index, nullptr);
    if (leg.discount_index_) visit(*leg.discount_index_, nullptr);
  }
  if (policy != nullptr) {
    for (const DcfLeg& leg : legs) {
      auto index = policy->accept(leg);
      if (!index && !strict) continue;
      KX_TRY(accepted, std::move(index));
      visit(accepted, &leg);
    }
  }
  return {};
}

// The curve indices of `visit_curve_indices`, each once, in first-seen order, into `out`.
utils::Result<void> curve_indices(std::span<const DcfLeg> legs, const core::DiscountPolicy* policy,
                                  bool strict, std::pmr::vector<MarketIndex>& out) {
  return visit_curve_indices(legs, policy, strict, [&](const MarketIndex& index, const DcfLeg*) {
    if (std::ranges::find(out, index) == out.end()) out.push_back(index);
  });
}

bool is_derivative_leg(const DcfLeg& leg) {
  for (const auto& cashflow : leg.cashflows) {
    if (std::holds_alternative<Floating>(cashflow)) return true;
  }
  return false;
}

// A flow paid before the evaluation date has left the trade; one paid on that date still counts.
// An option cashflow has no payment date of its own and never counts as paid; valuation refuses
// it, like every unsupported kind, whatever its date.
template <class Flow>
bool is_paid(const Flow& flow, time::Date evaluation_date) {
  if constexpr (requires { flow.payment_date < evaluation_date; }) {
    return flow.payment_date < evaluation_date;
  } else {
    return false;
  }
}
bool is_paid(const instruments::CashflowType<ad::Dual>& cashflow, time::Date evaluation_date) {
  return std::visit([&](const auto& flow) { return is_paid(flow, evaluation_date); },
                    static_cast<const instruments::CashflowVariant<ad::Dual>&>(cashflow));
}

// The fixings of the floating coupons that have started and are not yet paid at the evaluation
// date. `strict` returns the failure of the first overnight coupon that cannot list its fixing
// dates; otherwise that coupon asks for nothing and its failure surfaces when it is valued.
utils::Result<std::vector<core::FixingRequest>> fixing_requests(std::span<const DcfLeg> legs,
                                                                time::Date evaluation_date,
                                                                bool strict) {
  std::vector<core::FixingRequest> fixings;
  // A coupon that lists no fixing date has its first fixing on or after the evaluation date, and
  // so has every coupon on its index and lookback that starts no earlier: the first fixing moves
  // with the accrual start.
  const Floating* unfixed = nullptr;
  for (const DcfLeg& leg : legs) {
    for (const auto& cashflow : leg.cashflows) {
      const auto* coupon = std::get_if<Floating>(&cashflow);
      if (coupon == nullptr || is_paid(*coupon, evaluation_date)) continue;
      const MarketIndex& index = leg.market_index ? *leg.market_index : coupon->index;
      if (!coupon->overnight_conventions()) {
        if (coupon->accrual_start_date < evaluation_date)
          fixings.push_back({index, coupon->accrual_start_date, false});
        continue;
      }
      const std::int32_t lookback = coupon->overnight_conventions()->lookback_days;
      const bool same_terms = unfixed != nullptr && coupon->index == unfixed->index &&
                              lookback == unfixed->overnight_conventions()->lookback_days;
      if (same_terms && !(coupon->accrual_start_date < unfixed->accrual_start_date)) continue;
      // A missing fixing is not a failure here: the coupon names the first observation it lacks.
      auto listed = coupon->overnight_fixing_dates(evaluation_date);
      if (!listed && !strict) continue;
      KX_TRY_REF(dates, listed);
      if (dates.empty() && (unfixed == nullptr || same_terms)) unfixed = coupon;
      for (time::Date date : dates) fixings.push_back({index, date, true});
    }
  }
  return fixings;
}

utils::Result<MarketIndex> currency_search(const DcfLeg& leg, const DCFState& state,
                                           bool derivative) {
  if (!state.market_data)
    return std::unexpected(KXError::not_found("MarketDataResponse not available."));
  const currencies::Currency currency = leg.currency();
  const MarketIndex* match = nullptr;
  std::size_t matches = 0;
  for (const auto& [index, element] : state.market_data->elements.discount_curves) {
    auto details = index.rate_index_details();
    if (!details || details->currency() != currency) continue;
    ++matches;
    match = &index;
  }
  if (matches == 1) return *match;
  if (matches == 0) {
    return std::unexpected(KXError::not_found(
        derivative
            ? fmt::format("No discount curve found for currency {}. For derivative legs without "
                          "CSA this curve "
                          "is required as risk-free discounting curve.",
                          currency.as_str())
            : fmt::format(
                  "No discount curve found for currency {}. Provide a leg market index or load a "
                  "risk-free curve for this currency.",
                  currency.as_str())));
  }
  return std::unexpected(KXError::invalid_value(
      derivative
          ? fmt::format("Multiple discount curves found for currency {}. Set a leg market index or "
                        "a discount "
                        "policy to disambiguate discounting.",
                        currency.as_str())
          : fmt::format(
                "Multiple discount curves found for currency {}. Set leg market index to select "
                "discount curve explicitly.",
                currency.as_str())));
}

// The constant 1 for a leg in the base currency, else the stored rate into it (an input).
utils::Result<ad::Dual> fx_factor(const DcfLeg& leg, const DCFState& state) {
  if (!state.market_data)
    return std::unexpected(KXError::not_found("MarketDataResponse not available."));
  if (leg.currency() == state.market_data->base_currency) return ad::Dual(1.0);
  return state.get_exchange_rate(leg.currency(), state.market_data->base_currency);
}

KXError option_embedded(std::uint64_t leg) {
  return KXError::invalid_value(
      fmt::format("Option-embedded coupon found in leg {}. DiscountedCashflowPricer does not "
                  "support non-linear payoffs",
                  leg));
}
KXError unsupported(std::uint64_t leg) {
  return KXError::invalid_value(
      fmt::format("Unsupported cashflow type in leg {}. DiscountedCashflowPricer only supports "
                  "FixedRateCoupon, "
                  "FloatingRateCoupon, Redemption and Disbursement cashflows.",
                  leg));
}

// The period a term coupon's forward is read over: its accrual period, or from the curve's
// reference date on when it started before. One that ended by then takes the rate of the curve's
// first business day.
utils::Result<std::pair<time::Date, time::Date>> projection_window(
    const Floating& coupon, const indices::RateIndexDetails& details, time::Date curve_start) {
  if (!(coupon.accrual_start_date < curve_start))
    return std::pair{coupon.accrual_start_date, coupon.accrual_end_date};
  if (curve_start < coupon.accrual_end_date) return std::pair{curve_start, coupon.accrual_end_date};
  return instruments::detail::first_observation(details.calendar(), curve_start);
}

using FixingSeries = std::map<time::Date, double>;

// The stored fixings of the index, or none.
const FixingSeries* fixing_series(const MarketIndex& index, const DCFState& state) {
  if (!state.market_data) return nullptr;
  auto it = state.market_data->fixings.find(index);
  return it == state.market_data->fixings.end() ? nullptr : &it->second;
}

// A started term coupon's stored fixing, as an input of the recording.
utils::Result<ad::Dual> stored_fixing(const Floating& coupon, const MarketIndex& projection,
                                      const DCFState& state) {
  KX_TRY(stored, state.get_fixing(projection, coupon.accrual_start_date));
  return ad::Tape::new_leaf(stored);
}

// The terms of a leg's coupon index, looked up when a coupon first needs them and kept for the
// leg's other coupons, which share the index. They depend on the index's kind alone.
class LegIndexDetails {
 public:
  [[nodiscard, gnu::always_inline]] utils::Result<instruments::LegIndexTerms*> of(
      const MarketIndex& index) {
    if (!terms_ || kind_ != index.kind()) {
      KX_TRY(found, index.rate_index_details());
      terms_.emplace(found);
      kind_ = index.kind();
    }
    return &*terms_;
  }

 private:
  MarketIndex::Kind kind_{};
  std::optional<instruments::LegIndexTerms> terms_;
};

// The coupon's fixing: a stored fixing once its term has started (anchored), else the forward of
// its index over its projection window; an overnight coupon by its own compounding (`series`: the
// projection index's stored fixings, looked up once per leg).
utils::Result<ad::Dual> fix_coupon(const Floating& coupon, const MarketIndex& projection,
                                   const FixingSeries* series, LegIndexDetails& index_details,
                                   const DCFState& state, CurveReader& curve) {
  if (!coupon.overnight_conventions()) {
    if (state.anchor_fixings && coupon.accrual_start_date < state.evaluation_date)
      return stored_fixing(coupon, projection, state);
    KX_TRY(found, index_details.of(coupon.index));
    const indices::RateIndexDetails& details = found->details();
    const rates::RateDefinition definition = details.rate_definition();
    KX_TRY(window, projection_window(coupon, details, curve.reference_date()));
    const auto [from, to] = window;
    KX_TRY(start_df, curve.discount_factor(from));
    KX_TRY(end_df, curve.discount_factor(to));
    const ad::Dual growth = start_df / end_df;
    const double t = definition.day_counter().year_fraction(from, to);
    KX_TRY(rate, rates::InterestRate<ad::Dual>::implied_rate(growth, definition.day_counter(),
                                                             definition.compounding(),
                                                             definition.frequency(), t));
    return std::move(rate.rate);
  }
  KX_TRY(terms, index_details.of(coupon.index));
  return coupon.overnight_rate_with_fixing_policy(
      *terms, state.evaluation_date, state.anchor_fixings,
      [&](time::Date date) { return curve.discount_factor(date); },
      [&](time::Date date) -> std::optional<double> {
        if (series == nullptr) return std::nullopt;
        auto found = series->find(date);
        if (found == series->end()) return std::nullopt;
        return found->second;
      },
      curve.reference_date());
}

// ---- One walk of a leg's flows, for the recorded valuation and the gathered one.
//
// The walk takes each flow in the leg's order, skips those paid, refuses those the pricer does not
// value, reads their factors (a telescoped rate's before its payment's) and hands each flow to its
// receiver, which records it (RecordedFlows) or gathers it (GatheredFlows). A receiver has:
//   Read                           how it holds a discount factor
//   read(curve, date)              the factor at the date, or the failure
//   value(read)                    its value
//   folds_rates()                  whether a telescoped rate may be folded into its flow
//   add(s, x, amount, df, folded)  the flow V + s × ((x × A) × P)
//   kTelescopedOnly                whether a coupon whose rate does not telescope is refused

// Each flow a node of its own, added into the running value.
struct RecordedFlows {
  using Read = ad::Dual;
  static constexpr bool kTelescopedOnly = false;

  [[gnu::always_inline]] static utils::Result<ad::Dual> read(CurveReader& curve, time::Date date) {
    return curve.discount_factor(date);
  }
  static double value(const ad::Dual& read) { return read.value(); }
  // On the four-component path a rate records a node of its own.
  static bool folds_rates() { return !ad::on_four_component_path(); }
  template <class Amount>
  void add(double s, const ad::Dual& x, const Amount& amount, const ad::Dual& df,
           const FoldedRate<ad::Dual>* folded) {
    v = record_flow(v, s, x, amount, df, folded);
  }

  ad::Dual& v;
};

// The gather's refusal of a flow it cannot hold. Never reported: the trade is then recorded,
// which reports any real failure.
[[gnu::cold, gnu::noinline]] KXError not_gathered() {
  return KXError::not_implemented("not gathered");
}

// A gathered read's position, or none; read as a Result is, its refusal made only when asked.
struct ReadPosition {
  std::uint32_t position;

  explicit operator bool() const noexcept { return position != FlowGather::kNoRead; }
  std::uint32_t& operator*() noexcept { return position; }
  [[nodiscard]] static KXError error() { return not_gathered(); }
};

// Every flow gathered into the one node of the trade.
struct GatheredFlows {
  using Read = std::uint32_t;
  static constexpr bool kTelescopedOnly = true;

  [[gnu::always_inline]] ReadPosition read(CurveReader& curve, time::Date date) const {
    return {curve.gathered(date, gather)};
  }
  [[nodiscard]] double value(std::uint32_t read) const { return gather.value(read); }
  static bool folds_rates() { return true; }
  template <class Amount>
  void add(double s, const ad::Dual& x, const Amount& amount, std::uint32_t df,
           const FoldedRate<std::uint32_t>* folded) const {
    gather.add_flow(s, x, amount, df, folded);
  }

  FlowGather& gather;
};

// The walk of one leg into its receiver, in the base currency with the leg's sign.
template <class Flows>
struct LegWalk {
  using Read = typename Flows::Read;

  // A flow of the leg: skipped once paid; refused, whatever its date, where not linear.
  template <class Flow>
  utils::Result<void> operator()(const Flow& flow) {
    if constexpr (std::is_same_v<Flow, Floating>) {
      if (!leg.market_index) {
        return std::unexpected(
            KXError::not_found("A market index must be set to price floating rate coupons."));
      }
    }
    if constexpr (std::is_same_v<Flow, Fixed> || std::is_same_v<Flow, Floating> ||
                  std::is_same_v<Flow, instruments::Redemption> ||
                  std::is_same_v<Flow, instruments::Disbursement>) {
      if (is_paid(flow, state.evaluation_date)) return {};
      return add(flow);
    } else if constexpr (std::is_same_v<Flow, instruments::OptionEmbeddedCoupon<ad::Dual>>) {
      return std::unexpected(option_embedded(leg.leg_id));
    } else {
      return std::unexpected(unsupported(leg.leg_id));
    }
  }

  utils::Result<void> add(const Fixed& coupon) {
    return add(coupon.amount_formula(), coupon.payment_date);
  }
  utils::Result<void> add(const instruments::Redemption& redemption) {
    return add(ad::Const(redemption.amount), redemption.payment_date);
  }
  utils::Result<void> add(const instruments::Disbursement& disbursement) {
    return add(ad::Const(-disbursement.amount), disbursement.payment_date);
  }

  // A floating coupon: an overnight rate that telescopes folded into its flow where the receiver
  // folds rates, else the coupon's fixing (which the gather refuses).
  utils::Result<void> add(const Floating& coupon) {
    if (projection == nullptr &&
        !(state.anchor_fixings && !coupon.overnight_conventions() &&
          coupon.accrual_start_date < state.evaluation_date)) {
      KX_TRY(element, state.get_discount_curve_element(*leg.market_index));
      projection = &readers.reader(*element);
      if constexpr (!Flows::kTelescopedOnly) series = fixing_series(*leg.market_index, state);
    }
    if (projection != nullptr && coupon.overnight_conventions() && flows.folds_rates()) {
      KX_TRY(terms, index_details.of(coupon.index));
      const std::optional<instruments::TelescopedPeriod> period =
          instruments::telescoped_period(coupon, *terms, state.evaluation_date,
                                         state.anchor_fixings, projection->reference_date());
      if (period) return add_telescoped(coupon, *period);
    }
    if constexpr (Flows::kTelescopedOnly) {
      return std::unexpected(not_gathered());
    } else {
      KX_TRY_REF(fixing,
                 projection != nullptr
                     ? fix_coupon(coupon, *leg.market_index, series, index_details, state,
                                  *projection)
                     : stored_fixing(coupon, *leg.market_index, state));
      coupon.set_fixing(fixing);
      // Valued at the fixing in hand rather than read back from under the coupon's lock.
      return add(coupon.amount_formula(fixing), coupon.payment_date);
    }
  }

  // A coupon whose rate telescopes: the rate's factors read before the payment's, the rate folded
  // into the flow.
  utils::Result<void> add_telescoped(const Floating& coupon,
                                     const instruments::TelescopedPeriod& period) {
    KX_TRY_REF(from, flows.read(*projection, period.from));
    KX_TRY_REF(to, flows.read(*projection, period.to));
    const double p_from = flows.value(from);
    const double p_to = flows.value(to);
    // The value the rate's formula gives; the fixing written is a constant of it, made where the
    // coupon takes it: a number copied there would be read back before its halves are written.
    const double fixing = rates::telescoped_rate(p_from, p_to, period.year_fraction);
    coupon.set_fixing(ad::Dual(fixing));
    const ad::Dual rate(fixing);
    const FoldedRate<Read> folded{from, to, p_from, p_to, period.year_fraction,
                                  period.accrual_year_fraction * coupon.notional};
    return add(coupon.amount_formula(rate), coupon.payment_date, &folded);
  }

  template <class Amount>
  utils::Result<void> add(const Amount& amount, time::Date paid,
                          const FoldedRate<Read>* folded = nullptr) {
    KX_TRY_REF(df, flows.read(discount, paid));
    flows.add(s, x, amount, df, folded);
    return {};
  }

  const DcfLeg& leg;
  const DCFState& state;
  CurveReaders& readers;
  Flows& flows;
  const ad::Dual& x;
  CurveReader& discount;
  double s = core::sign(leg.side);
  // The projection curve and stored fixings, looked up once the first floating coupon needs them.
  CurveReader* projection = nullptr;
  const FixingSeries* series = nullptr;
  LegIndexDetails index_details{};
};

// The flows of one leg into `flows`, discounted on the curve of `discount`.
template <class Flows>
utils::Result<void> walk_leg(const DcfLeg& leg, const MarketIndex& discount, const DCFState& state,
                             CurveReaders& readers, Flows& flows) {
  KX_TRY_REF(x, fx_factor(leg, state));
  KX_TRY(discount_element, state.get_discount_curve_element(discount));
  LegWalk<Flows> walk{leg, state, readers, flows, x, readers.reader(*discount_element)};
  for (const auto& cashflow : leg.cashflows) {
    KX_CHECK(std::visit(walk, static_cast<const instruments::CashflowVariant<ad::Dual>&>(cashflow)));
  }
  return {};
}

// The trade's value gathered into one node (see FlowGather), or none where it must be recorded.
// Its readers live in its own frame, apart from those of the recorded valuation.
template <class SelectDiscount>
[[gnu::noinline]] std::optional<ad::Dual> gather_value(std::span<const DcfLeg> legs,
                                                       const DCFState& state,
                                                       const ad::Dual& start,
                                                       std::size_t cashflows,
                                                       const SelectDiscount& select_discount) {
  CurveReaders readers(legs.size(), cashflows);
  FlowGather gather(readers.arena(), cashflows, start);
  GatheredFlows flows{gather};
  for (const DcfLeg& leg : legs) {
    utils::Result<MarketIndex> discount = select_discount(leg);
    if (!discount || !walk_leg(leg, *discount, state, readers, flows)) return std::nullopt;
  }
  if (!gather.ok()) return std::nullopt;
  return gather.finish();
}

// The trade's value recorded with one node per flow: the sweep visits it rather than one each for
// the amount, the discounted amount and the sum.
template <class SelectDiscount>
utils::Result<ad::Dual> record_value(std::span<const DcfLeg> legs, const DCFState& state,
                                     const ad::Dual& start, std::size_t cashflows,
                                     const SelectDiscount& select_discount) {
  CurveReaders readers(legs.size(), cashflows);
  ad::Dual v = start;
  RecordedFlows flows{v};
  for (const DcfLeg& leg : legs) {
    KX_TRY(discount, select_discount(leg));
    KX_CHECK(walk_leg(leg, discount, state, readers, flows));
  }
  return v;
}

bool is_bond_measure(core::Request::Kind kind) {
  using K = core::Request::Kind;
  return kind == K::YieldToMaturity || kind == K::ModifiedDuration || kind == K::ZSpread ||
         kind == K::OAS;
}

// The pricer's answers over a value recorded before the first request: Value reads it, the
// others are the pricer's own. Offering no bond measure, the shared loop passes those over.
template <class Trade>
struct DcfAnswers {
  const DiscountedCashflowPricer<Trade>& pricer;
  // Present whenever a Value is asked for.
  const std::optional<double>& value;

  [[nodiscard]] utils::Result<double> handle_value(const Trade&, DCFState&) const { return *value; }
  [[nodiscard]] utils::Result<core::SensitivityMap> handle_sensitivities(const Trade& trade,
                                                                         DCFState& state) const {
    return pricer.handle_sensitivities(trade, state);
  }
  [[nodiscard]] utils::Result<double> handle_fair_rate(const Trade& trade, DCFState& state,
                                                       std::uint64_t leg) const {
    return pricer.handle_fair_rate(trade, state, leg);
  }
  [[nodiscard]] utils::Result<core::CashflowsTable> handle_cashflows(const Trade& trade,
                                                                     DCFState& state) const {
    return pricer.handle_cashflows(trade, state);
  }
};

}  // namespace
}  // namespace detail

template <class Trade>
utils::Result<indices::MarketIndex> DiscountedCashflowPricer<Trade>::select_discount_index(
    const DcfLeg& leg, const DCFState& state) const {
  if (policy_) return policy_->accept(leg);
  const bool derivative = detail::is_derivative_leg(leg);
  if (!derivative) {
    if (leg.discount_index_) return *leg.discount_index_;
    if (leg.market_index) return *leg.market_index;
  }
  return detail::currency_search(leg, state, derivative);
}

template <class Trade>
std::optional<core::MarketDataRequest> DiscountedCashflowPricer<Trade>::market_data_request(
    const Trade& trade) const {
  const std::span<const DcfLeg> legs = trade_legs(trade);
  // One walk over the legs: each policy answer serves the curve list and the collateral FX check.
  std::vector<core::ConstructedElementRequest> curves;
  curves.reserve(3 * legs.size());
  std::vector<core::FxRequest> fx;
  fx.reserve(2 * legs.size());
  for (const DcfLeg& leg : legs) fx.push_back({leg.currency(), std::nullopt, std::nullopt});
  // Not strict, so it never fails: a leg the policy refuses fails when it is valued.
  (void)detail::visit_curve_indices(
      legs, policy_.get(), false, [&](const indices::MarketIndex& index, const DcfLeg* leg) {
        if (std::ranges::none_of(curves, [&](const core::ConstructedElementRequest& seen) {
              return seen.market_index == index;
            })) {
          curves.push_back(core::ConstructedElementRequest::discount_curve(index));
        }
        if (leg != nullptr && index.kind() == indices::MarketIndex::Collateral)
          fx.push_back({leg->currency(), index.currencies().quote, std::nullopt});
      });
  // Filled in place, as the request is made once per evaluation.
  std::optional<core::MarketDataRequest> request(std::in_place);
  request->constructed_elements_request = std::move(curves);
  if (!legs.empty()) request->fx_request = std::move(fx);
  return request;
}

template <class Trade>
std::optional<core::MarketDataRequest> DiscountedCashflowPricer<Trade>::market_data_request(
    const Trade& trade, time::Date evaluation_date, bool anchor_fixings) const {
  std::optional<core::MarketDataRequest> request = market_data_request(trade);
  if (!request || !anchor_fixings) return request;
  auto fixings = detail::fixing_requests(trade_legs(trade), evaluation_date, false);
  if (!fixings->empty()) request->fixings_request = std::move(*fixings);
  return request;
}

template <class Trade>
utils::Result<core::EvaluationResults> DiscountedCashflowPricer<Trade>::evaluate(
    const Trade& trade, std::span<const core::Request> requests,
    const core::MarketDataProvider& provider) const {
  KX_CHECK(core::Request::validate(requests));
  core::EvaluationResults results;
  results.evaluation_date = provider.evaluation_date();
  results.identifier = trade_identifier(trade);
  const bool anchor = provider.anchor_fixings();
  // The overnight fixing dates can fail on a malformed coupon; that failure is the evaluation's.
  std::vector<core::FixingRequest> fixings;
  if (anchor) {
    KX_ASSIGN(fixings, detail::fixing_requests(trade_legs(trade), results.evaluation_date, true));
  }
  std::optional<core::MarketDataRequest> request = market_data_request(trade);
  if (!request)
    return std::unexpected(utils::KXError::invalid_value("Missing market data request"));
  if (!fixings.empty()) request->fixings_request = std::move(fixings);
  KX_TRY_REF(data, provider.handle_request(*request));
  DCFState state;
  state.market_data.emplace(std::move(data));
  state.anchor_fixings = anchor;
  state.evaluation_date = results.evaluation_date;

  // Valued once up front, as the cashflow table shows the fixings the valuation writes; the bond
  // measures alone ask for no value.
  const bool needs_value = std::ranges::any_of(requests, [](const core::Request& wanted) {
    return !detail::is_bond_measure(wanted.kind());
  });
  std::optional<double> value;
  if (needs_value) KX_ASSIGN(value, handle_value(trade, state));
  const detail::DcfAnswers<Trade> answers{*this, value};
  return core::answer_requests(answers, trade, requests, state, std::move(results));
}

template <class Trade>
utils::Result<double> DiscountedCashflowPricer<Trade>::handle_value(const Trade& trade,
                                                                    DCFState& state) const {
  state.sensitivities.reset();
  return core::record_value(state, [&](DCFState& s) -> utils::Result<ad::Dual> {
    const ad::Dual start = ad::Dual::new_leaf(0.0);
    std::size_t cashflows = 0;
    for (const DcfLeg& leg : trade_legs(trade)) cashflows += leg.cashflows.size();
    const auto select_discount = [&](const DcfLeg& leg) { return select_discount_index(leg, s); };
    if (!ad::on_four_component_path() && !detail::RecordEveryFlow::active()) {
      std::optional<ad::Dual> gathered =
          detail::gather_value(trade_legs(trade), s, start, cashflows, select_discount);
      if (gathered) return std::move(*gathered);
    }
    return detail::record_value(trade_legs(trade), s, start, cashflows, select_discount);
  });
}

template <class Trade>
utils::Result<core::SensitivityMap> DiscountedCashflowPricer<Trade>::handle_sensitivities(
    const Trade& trade, DCFState& state) const {
  if (state.sensitivities) return state.sensitivities->build();
  if (!state.value) KX_CHECK(handle_value(trade, state));
  // The few lists of one sweep live on the stack rather than in three heap blocks.
  std::array<std::byte, 2048> buffer;
  std::pmr::monotonic_buffer_resource arena(buffer.data(), buffer.size());
  std::pmr::vector<indices::MarketIndex> indices(&arena);
  KX_CHECK(detail::curve_indices(trade_legs(trade), policy_.get(), true, indices));
  std::pmr::vector<core::CurveHandle::Read> curves(&arena);
  curves.reserve(indices.size());
  for (const indices::MarketIndex& index : indices) {
    KX_TRY(element, state.get_discount_curve_element(index));
    curves.push_back(element->curve());
  }
  std::pmr::vector<const core::Pillars*> elements(&arena);
  elements.reserve(curves.size());
  for (const auto& curve : curves) elements.push_back(&*curve);
  KX_TRY(rows, core::sweep_rows(state, elements));
  state.sensitivities = std::move(rows);
  return state.sensitivities->build();
}

template <class Trade>
utils::Result<double> DiscountedCashflowPricer<Trade>::handle_fair_rate(
    const Trade& trade, DCFState& state, std::uint64_t target) const {
  const std::span<const DcfLeg> legs = trade_legs(trade);
  if (target >= legs.size()) {
    return std::unexpected(utils::KXError::invalid_value(fmt::format(
        "Fair-rate leg {} is out of range for {} legs (zero-based)", target, legs.size())));
  }
  if (!state.value) KX_CHECK(handle_value(trade, state));
  const double v = state.value->value();
  const DcfLeg& leg = legs[target];
  KX_TRY(discount, select_discount_index(leg, state));
  KX_TRY(element, state.get_discount_curve_element(discount));
  KX_TRY(fx, detail::fx_factor(leg, state));
  const double x = fx.value();
  const double s = core::sign(leg.side);
  auto curve = element->curve();

  enum class Kind { None, Fixed, Floating } kind = Kind::None;
  double srw = 0.0;
  double sw = 0.0;
  for (const auto& cashflow : leg.cashflows) {
    double r = 0.0;
    double y = 0.0;
    double notional = 0.0;
    time::Date paid;
    Kind this_kind = Kind::None;
    if (const auto* fixed = std::get_if<detail::Fixed>(&cashflow)) {
      r = fixed->rate.rate.value();
      y = fixed->rate.rate_definition.day_counter().year_fraction(fixed->accrual_start_date,
                                                                  fixed->accrual_end_date);
      notional = fixed->notional;
      paid = fixed->payment_date;
      this_kind = Kind::Fixed;
    } else if (const auto* floating = std::get_if<detail::Floating>(&cashflow)) {
      const auto& conventions = floating->overnight_conventions();
      if (conventions && conventions->compound_spread_daily) {
        return std::unexpected(utils::KXError::invalid_value(
            "Fair spread does not support daily spread compounding on the selected leg"));
      }
      r = floating->spread.value();
      y = floating->day_counter.year_fraction(floating->accrual_start_date,
                                              floating->accrual_end_date);
      notional = floating->notional;
      paid = floating->payment_date;
      this_kind = Kind::Floating;
    } else {
      continue;
    }
    if (detail::is_paid(cashflow, state.evaluation_date)) continue;
    if (kind == Kind::None) {
      kind = this_kind;
    } else if (kind != this_kind) {
      return std::unexpected(
          utils::KXError::invalid_value("Selected fair-rate leg mixes fixed and floating coupons"));
    }
    KX_TRY(df, curve->discount_factor(paid));
    const double w = s * (notional * y * df.value() * x);
    // The weighted rate sum is one fused multiply-add per coupon.
    srw = std::fma(r, w, srw);
    sw = sw + w;
  }
  if (std::fabs(sw) < 1e-16) {
    return std::unexpected(utils::KXError::invalid_value(
        "Selected fair-rate leg has no identifiable coupon exposure"));
  }
  return (srw - v) / sw;
}

template <class Trade>
utils::Result<core::CashflowsTable> DiscountedCashflowPricer<Trade>::handle_cashflows(
    const Trade& trade, DCFState& state) const {
  using Named = core::CashflowKind::Named;
  core::CashflowsTable table;
  std::size_t leg_index = 0;
  for (const DcfLeg& leg : trade_legs(trade)) {
    const double s = core::sign(leg.side);
    const currencies::Currency currency = leg.currency();
    for (const auto& cashflow : leg.cashflows) {
      if (detail::is_paid(cashflow, state.evaluation_date)) continue;
      if (const auto* fixed = std::get_if<detail::Fixed>(&cashflow)) {
        const rates::RateDefinition& definition = fixed->rate.rate_definition;
        const double period = definition.day_counter().year_fraction(fixed->accrual_start_date,
                                                                     fixed->accrual_end_date);
        table.add_cashflow(fixed->payment_date, Named::FixedRateCoupon, s * fixed->amount().value(),
                           std::nullopt, period, currency, std::nullopt, std::nullopt, leg_index);
        core::CouponDetails details;
        details.accrual_start = fixed->accrual_start_date;
        details.accrual_end = fixed->accrual_end_date;
        details.notional = s * fixed->notional;
        details.rate = fixed->rate.rate.value();
        details.day_counter = definition.day_counter();
        details.rate_definition = definition;
        table.set_last_coupon_details(std::move(details));
      } else if (const auto* floating = std::get_if<detail::Floating>(&cashflow)) {
        KX_TRY(amount, floating->amount());
        std::optional<double> fixing;
        if (auto set = floating->fixing()) fixing = set->value();
        const double period = floating->day_counter.year_fraction(floating->accrual_start_date,
                                                                  floating->accrual_end_date);
        table.add_cashflow(floating->payment_date, Named::FloatingRateCoupon, s * amount.value(),
                           fixing, period, currency, std::nullopt, std::nullopt, leg_index);
        core::CouponDetails details;
        details.accrual_start = floating->accrual_start_date;
        details.accrual_end = floating->accrual_end_date;
        details.notional = s * floating->notional;
        details.day_counter = floating->day_counter;
        details.overnight_conventions = floating->overnight_conventions();
        details = std::move(details).with_floating_rate(floating->index, floating->spread.value());
        if (leg.market_index) details = std::move(details).with_forward_index(*leg.market_index);
        table.set_last_coupon_details(std::move(details));
      } else if (const auto* redemption = std::get_if<instruments::Redemption>(&cashflow)) {
        table.add_cashflow(redemption->payment_date, Named::Redemption, s * redemption->amount,
                           std::nullopt, 0.0, currency, std::nullopt, std::nullopt, leg_index);
      } else if (const auto* disbursement = std::get_if<instruments::Disbursement>(&cashflow)) {
        table.add_cashflow(disbursement->payment_date, Named::Disbursement,
                           -s * disbursement->amount, std::nullopt, 0.0, currency, std::nullopt,
                           std::nullopt, leg_index);
      }
    }
    ++leg_index;
  }
  return table;
}

template class DiscountedCashflowPricer<instruments::FixedRateDepositTrade<ad::Dual>>;
template class DiscountedCashflowPricer<instruments::FloatingRateNoteTrade<ad::Dual>>;
template class DiscountedCashflowPricer<instruments::SwapTrade<ad::Dual>>;
template class DiscountedCashflowPricer<instruments::BasisSwapTrade<ad::Dual>>;
template class DiscountedCashflowPricer<instruments::FixFloatCrossCurrencySwapTrade<ad::Dual>>;
template class DiscountedCashflowPricer<instruments::FloatFloatCrossCurrencySwapTrade<ad::Dual>>;

}  // namespace kestrix::pricers
