// The loan's index-linked coupons fixed at their resolved index rates.
#include <cstdint>
#include <unordered_map>
#include <variant>

#include "pricers/fixedincome/loanpricer.hpp"

namespace kestrix::pricers {
namespace {

using ad::Dual;
using utils::KXError;

// The whole observation (index, fixing date, observation start and end) as a hash key.
struct ObservationHash {
  std::size_t operator()(const core::ForwardRateRequest& r) const noexcept {
    // The index hash is mixed with the fixing date, then the observation start and end. An absent
    // start or end is mixed as INT64_MIN.
    std::size_t h = r.market_index.hash();
    auto mix = [&h](std::int64_t v) {
      // Each value is folded in with an xor, a fixed constant and shifts of the running hash, so
      // that the order of the dates matters.
      h ^= std::hash<std::int64_t>{}(v) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    };
    mix(r.fixing_date.days_since_epoch());
    mix(r.observation_start ? r.observation_start->days_since_epoch() : INT64_MIN);
    mix(r.observation_end ? r.observation_end->days_since_epoch() : INT64_MIN);
    return h;
  }
};

}  // namespace

utils::Result<LoanCashflows> LoanPricer::clone_cashflows_with_resolved_fixings(
    const instruments::LoanTrade& loan, const LoanValuationState& state) const {
  // The fixings are set on a copy, and the loan's own leg is left unchanged.
  LoanCashflows cashflows = loan.loan.leg.cashflows;
  const auto& observations = loan.loan.coupon_observations;
  std::unordered_map<core::ForwardRateRequest, Dual, ObservationHash> resolved;
  // Observations are matched to coupons in order, one slot per coupon, through this cursor.
  std::size_t cursor = 0;

  auto resolve = [&](const core::ForwardRateRequest& observation) -> utils::Result<Dual> {
    if (!state.market_data) return std::unexpected(KXError::value_not_set("Loan market data"));
    // Resolved rates are memoised by the whole observation, so coupons that share one are resolved
    // only once.
    if (auto it = resolved.find(observation); it != resolved.end()) return it->second;
    KX_TRY(rate, observation.resolve_index_rate(*state.market_data, state.evaluation_date,
                                                state.anchor_fixings));
    resolved.emplace(observation, rate);
    return rate;
  };
  auto observation_at_cursor = [&]() -> utils::Result<const core::ForwardRateRequest*> {
    // A missing or empty slot for a floating or bounded coupon is an error.
    if (cursor >= observations.size() || !observations[cursor]) {
      return std::unexpected(KXError::value_not_set("Loan coupon observation"));
    }
    return &*observations[cursor++];
  };

  for (auto& cf : cashflows) {
    instruments::CashflowVariant<Dual>& v = cf;
    if (std::holds_alternative<instruments::FixedRateCoupon<Dual>>(v)) {
      // A fixed coupon uses up its slot when one exists, which keeps the later coupons aligned.
      if (cursor < observations.size()) ++cursor;
    } else if (auto* floating = std::get_if<instruments::FloatingRateCoupon<Dual>>(&v)) {
      KX_TRY(observation, observation_at_cursor());
      // The observation is taken even for a paid coupon, which keeps the cursor aligned. The
      // coupon itself gets no new fixing.
      if (floating->payment_date <= state.evaluation_date) continue;
      KX_TRY(rate, resolve(*observation));
      floating->set_fixing(rate);
    } else if (auto* bounded = std::get_if<instruments::OptionEmbeddedCoupon<Dual>>(&v)) {
      KX_TRY(observation, observation_at_cursor());
      if (bounded->payment_date <= state.evaluation_date) continue;
      KX_TRY(rate, resolve(*observation));
      bounded->fixing = rate;
    }
  }
  return cashflows;
}

}  // namespace kestrix::pricers
