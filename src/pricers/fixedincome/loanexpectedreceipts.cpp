// The loan's value from its expected receipts, period by period: coupon, scheduled principal and
// prepayment while the borrower survives and has not prepaid, recovery on default.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ad/scope.hpp"
#include "core/elements/creditcurveelement.hpp"
#include "core/elements/curveelement.hpp"
#include "core/pricer.hpp"
#include "models/prepaymentmodelconfiguration.hpp"
#include "pricers/fixedincome/loanmarketreads.hpp"
#include "pricers/fixedincome/loanpricer.hpp"
#include "pricers/fixedincome/loanvaluerecording.hpp"

namespace kestrix::pricers {
namespace {

using ad::Dual;
using detail::variant_of;
using instruments::CashflowType;
using instruments::CashflowVariant;
using instruments::FixedRateCoupon;
using instruments::FloatingRateCoupon;
using instruments::OptionEmbeddedCoupon;
using utils::KXError;

// An AD number as the number type of the computation: its value on doubles.
template <class Num>
Num num(const Dual& x) {
  if constexpr (std::is_same_v<Num, double>) {
    return x.value();
  } else {
    return x;
  }
}

// The contractual principal repaid on each date, sorted by date.
class PrincipalTable {
 public:
  explicit PrincipalTable(const LoanCashflows& cashflows) {
    rows_.reserve(cashflows.size());
    for (const auto& cf : cashflows) {
      if (const auto* r = std::get_if<instruments::Redemption>(&variant_of(cf)))
        rows_.emplace_back(r->payment_date, r->amount);
    }
    // A schedule lists its repayments in date order already; other lists are sorted.
    if (!std::ranges::is_sorted(rows_, {}, &Row::first))
      std::ranges::stable_sort(rows_, {}, &Row::first);
    std::size_t merged = 0;
    for (const auto& row : rows_) {
      if (merged > 0 && rows_[merged - 1].first == row.first) {
        rows_[merged - 1].second += row.second;
      } else {
        rows_[merged++] = row;
      }
    }
    rows_.resize(merged);
  }
  // The periods ask in date order, so the search goes on from the last answer; an earlier date
  // searches again from the start.
  [[nodiscard]] double on(time::Date date) {
    if (next_ > 0 && rows_[next_ - 1].first >= date) {
      next_ = static_cast<std::size_t>(std::ranges::lower_bound(rows_, date, {}, &Row::first) -
                                       rows_.begin());
    }
    while (next_ < rows_.size() && rows_[next_].first < date) ++next_;
    return next_ < rows_.size() && rows_[next_].first == date ? rows_[next_].second : 0.0;
  }

 private:
  using Row = std::pair<time::Date, double>;
  std::vector<Row> rows_;
  std::size_t next_ = 0;
};

// A fixed coupon's amount; without recording when its rate is a constant, since the nodes it
// would record could have no children.
Dual fixed_amount(const FixedRateCoupon<Dual>& fixed) {
  if (fixed.rate.rate.on_tape()) return fixed.amount();
  const ad::PausedRecording constant;
  return fixed.amount();
}

// A coupon's payment date: the field of its own kind, read in line since every period asks.
time::Date coupon_payment_date(const CashflowVariant<Dual>& v) {
  if (const auto* fixed = std::get_if<FixedRateCoupon<Dual>>(&v)) return fixed->payment_date;
  if (const auto* floating = std::get_if<FloatingRateCoupon<Dual>>(&v))
    return floating->payment_date;
  return std::get<OptionEmbeddedCoupon<Dual>>(v).payment_date;
}

// What a period reads of its coupon: the all-in rate Rcpn, the amount C, the contractual
// notional B and the accrual dates.
struct CouponTerms {
  Dual rate;
  Dual amount;
  double notional = 0.0;
  time::Date accrual_start;
  time::Date accrual_end;
};

// In line, so that each period's terms need not pass through a returned result.
[[gnu::always_inline]] inline utils::Result<CouponTerms> coupon_terms(
    const CashflowVariant<Dual>& v) {
  if (const auto* fixed = std::get_if<FixedRateCoupon<Dual>>(&v)) {
    return CouponTerms{fixed->rate.rate, fixed_amount(*fixed), fixed->notional,
                       fixed->accrual_start_date, fixed->accrual_end_date};
  }
  if (const auto* floating = std::get_if<FloatingRateCoupon<Dual>>(&v)) {
    std::optional<Dual> fixing = floating->fixing();
    if (!fixing) return std::unexpected(KXError::value_not_set("Loan fixing"));
    Dual rate = *fixing + floating->spread;
    KX_TRY(accrued, floating->amount());
    return CouponTerms{rate, accrued, floating->notional, floating->accrual_start_date,
                       floating->accrual_end_date};
  }
  const auto& bounded = std::get<OptionEmbeddedCoupon<Dual>>(v);
  if (!bounded.fixing) return std::unexpected(KXError::value_not_set("Loan fixing"));
  KX_TRY(payoff, bounded.payoff.eval(*bounded.fixing));
  Dual rate = payoff + bounded.spread;
  KX_TRY(accrued, bounded.accrued_amount(bounded.accrual_start_date, bounded.accrual_end_date));
  return CouponTerms{rate, accrued, bounded.notional, bounded.accrual_start_date,
                     bounded.accrual_end_date};
}

// S(evaluation date) and S(max(start, evaluation date)), from which Qprev starts; both 1
// without a credit index.
struct SurvivalAnchor {
  Dual s_evaluation = 1.0;
  Dual s_start = 1.0;
};

utils::Result<SurvivalAnchor> survival_anchor(const instruments::LoanTrade& loan,
                                              const LoanValuationState& state,
                                              LoanMarketReads& reads) {
  SurvivalAnchor anchor;
  if (!loan.loan.credit_index) return anchor;
  KX_TRY(credit, state.get_credit_curve_element(*loan.loan.credit_index));
  reads.read_survival_from(credit->curve());
  KX_ASSIGN(anchor.s_evaluation, reads.survival(state.evaluation_date));
  const double s_evaluation = anchor.s_evaluation.value();
  if (!std::isfinite(s_evaluation) || s_evaluation <= 0.0) {
    return std::unexpected(KXError::invalid_value("Invalid loan survival anchor"));
  }
  KX_ASSIGN(anchor.s_start,
            reads.survival(std::max(loan.loan.leg.first_date, state.evaluation_date)));
  return anchor;
}

// What the model reads besides the coupon: the refinancing benchmark, and the interval's length
// unless it never prepays (its probability is then 0 over any valid interval).
struct PrepaymentNeeds {
  bool benchmark = false;
  bool never_prepays = false;

  // Whether the model must be asked about the coupon's interval: an invalid interval still goes
  // to a model that never prepays, which refuses it.
  [[nodiscard]] bool asked(const CouponTerms& terms, time::Date evaluation_date) const {
    return !never_prepays || !(std::max(terms.accrual_start, evaluation_date) < terms.accrual_end);
  }

  explicit PrepaymentNeeds(const models::PrepaymentModel& model)
      : benchmark(model.requires_refinancing_benchmark()) {
    const auto* configuration = dynamic_cast<const models::PrepaymentModelConfiguration*>(&model);
    never_prepays = configuration != nullptr &&
                    std::holds_alternative<models::PrepaymentModelConfiguration::None>(
                        configuration->variant());
  }
};

// p: the model's probability of prepayment over [max(accrual start, evaluation date), accrual
// end], with the refinancing benchmark observed at the interval's start when the model needs it.
utils::Result<Dual> prepayment_probability(const models::PrepaymentModel& model,
                                           const PrepaymentNeeds& needs, LoanMarketReads& reads,
                                           const CouponTerms& terms, time::Date evaluation_date) {
  const time::Date t0 = std::max(terms.accrual_start, evaluation_date);
  Dual benchmark = 0.0;
  if (needs.benchmark) KX_ASSIGN(benchmark, reads.benchmark(t0));
  double year_fraction = 0.0;
  if (!needs.never_prepays)
    KX_ASSIGN(year_fraction, reads.interval_length(t0, terms.accrual_end));
  KX_TRY(probability, model.conditional_prepayment_probability(
                          {year_fraction, terms.rate, benchmark, t0, terms.accrual_end}));
  const double p = probability.value();
  if (!std::isfinite(p) || p < 0.0 || p > 1.0) {
    return std::unexpected(
        KXError::invalid_value("Loan prepayment function must return a probability in [0, 1]"));
  }
  return probability;
}

// The period loop. Over doubles it is the value computation of the fair-rate search and, with
// `kept`, of a recorded value; over AD numbers it records every operation.
template <class Num>
utils::Result<Num> expected_receipts(const LoanPricer& pricer, const instruments::LoanTrade& loan,
                                     const LoanValuationState& state,
                                     const LoanCashflows& cashflows,
                                     std::vector<LoanExpectedPeriod>* periods,
                                     LoanMarketMemo* memo, detail::LoanValueTerms* kept) {
  const time::Date evaluation_date = state.evaluation_date;
  KX_TRY(index, pricer.select_discount_curve_index(loan));
  KX_TRY(element, state.get_discount_curve_element(index));
  LoanMarketReads reads(pricer.refinancing_benchmark_index(), state, element->curve(), memo);
  KX_TRY(df_evaluation_ad, reads.discount(evaluation_date));
  const Num df_evaluation = num<Num>(df_evaluation_ad);
  KX_TRY(anchor, survival_anchor(loan, state, reads));
  const Num s_evaluation = num<Num>(anchor.s_evaluation);
  Num q_previous = 1.0;
  if (reads.reads_survival()) q_previous = num<Num>(anchor.s_start) / s_evaluation;
  if (kept != nullptr) {
    kept->df_evaluation = kept->read(df_evaluation_ad);
    kept->df_evaluation_value = ad::value(df_evaluation);
    kept->s_evaluation = kept->read(anchor.s_evaluation);
    kept->s_start = kept->read(anchor.s_start);
    kept->s_evaluation_value = ad::value(s_evaluation);
    kept->q_start = ad::value(q_previous);
  }

  PrincipalTable principal(cashflows);
  const models::PrepaymentModel* model = loan.loan.prepayment.get();
  const std::optional<PrepaymentNeeds> needs =
      model != nullptr ? std::optional<PrepaymentNeeds>(*model) : std::nullopt;
  const double recovery = loan.loan.recovery;

  Num unprepaid = 1.0;  // F
  Num pv = 0.0;

  for (std::size_t position = 0; position < cashflows.size(); ++position) {
    const CashflowType<Dual>& cf = cashflows[position];
    if (!cf.is_coupon()) continue;
    const time::Date payment = coupon_payment_date(variant_of(cf));
    if (payment <= evaluation_date) continue;
    if (ad::value(unprepaid) == 0.0) break;

    KX_TRY(terms, coupon_terms(variant_of(cf)));
    const Num amount = num<Num>(terms.amount);
    const double notional = terms.notional;
    const double repaid = principal.on(payment);
    const double scheduled_left = std::max(notional - repaid, 0.0);

    Dual s_payment = 1.0;
    Num survival_ratio = 1.0;  // Q
    if (reads.reads_survival()) {
      KX_ASSIGN(s_payment, reads.survival(payment));
      survival_ratio = num<Num>(s_payment) / s_evaluation;
      const double q = ad::value(survival_ratio);
      if (!std::isfinite(q) || q < 0.0 || q > ad::value(q_previous) + 1e-10) {
        return std::unexpected(
            KXError::invalid_value("Loan survival must be nonnegative and nonincreasing"));
      }
    }

    Dual probability = 0.0;
    const bool prepays = terms.accrual_end > evaluation_date && scheduled_left != 0.0 &&
                         model != nullptr && needs->asked(terms, evaluation_date);
    if (prepays) {
      KX_ASSIGN(probability,
                prepayment_probability(*model, *needs, reads, terms, evaluation_date));
    }
    const Num prepaid = num<Num>(probability);  // p

    // W = F × Q; the receipts Ei + Es + Ep + Er discounted.
    KX_TRY(df_payment, reads.discount(payment));
    const Num weight = unprepaid * survival_ratio;
    const Num df = num<Num>(df_payment) / df_evaluation;
    pv = pv + ((((amount * weight) + (repaid * weight)) + ((scheduled_left * prepaid) * weight)) +
               (((q_previous - survival_ratio) * (recovery * notional)) * unprepaid)) *
                  df;

    if (kept != nullptr) {
      // What the period read; the constants it made itself carry nothing. Every field is
      // written once, without clearing the record first.
      kept->periods.push_back({
          .amount = kept->read(terms.amount),
          .survival = reads.reads_survival() ? kept->read(s_payment) : detail::LoanTapeInput{},
          .probability = prepays ? kept->read(probability) : detail::LoanTapeInput{},
          .discount = kept->read(df_payment),
          .amount_value = ad::value(amount),
          .probability_value = ad::value(prepaid),
          .repaid = repaid,
          .scheduled_left = scheduled_left,
          .recovery_notional = recovery * notional,
          .unprepaid = ad::value(unprepaid),
          .q = ad::value(survival_ratio),
          .q_previous = ad::value(q_previous),
          .df = ad::value(df),
      });
    }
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

}  // namespace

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

utils::Result<std::pair<Dual, std::vector<instruments::Leg<Dual>>>>
LoanPricer::calculate_expected_receipts_and_present_value(const instruments::LoanTrade& loan,
                                                          const LoanValuationState& state,
                                                          const LoanCashflows& cashflows) const {
  std::vector<LoanExpectedPeriod> periods;
  KX_TRY(value, expected_present_value(loan, state, cashflows, &periods, nullptr));
  return std::pair{value, expected_legs(loan, cashflows, periods)};
}

utils::Result<Dual> LoanPricer::expected_present_value(const instruments::LoanTrade& loan,
                                                       const LoanValuationState& state,
                                                       const LoanCashflows& cashflows,
                                                       std::vector<LoanExpectedPeriod>* periods,
                                                       LoanMarketMemo* memo) const {
  if (!ad::Tape::is_recording_fwd()) {
    KX_TRY(value, expected_receipts<double>(*this, loan, state, cashflows, periods, memo, nullptr));
    return Dual(value);
  }
  detail::LoanValueTerms terms;
  terms.periods.reserve(static_cast<std::size_t>(
      std::ranges::count_if(cashflows, [](const auto& cf) { return cf.is_coupon(); })));
  KX_TRY(value, expected_receipts<double>(*this, loan, state, cashflows, periods, memo, &terms));
  // Forward-mode directions need their second order: the loop recorded operation by operation.
  if (terms.directions) {
    return expected_receipts<Dual>(*this, loan, state, cashflows, nullptr, memo, nullptr);
  }
  return detail::record_loan_value(terms, value, core::sign(loan.side));
}

utils::Result<double> LoanPricer::expected_present_value_on_doubles(
    const instruments::LoanTrade& loan, const LoanValuationState& state,
    const LoanCashflows& cashflows, LoanMarketMemo* memo) const {
  return expected_receipts<double>(*this, loan, state, cashflows, nullptr, memo, nullptr);
}

}  // namespace kestrix::pricers
