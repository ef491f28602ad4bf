// The contingent-claim builder's required fields, and legs and trades turned into claims.
#include "xva/makecontigentclaim.hpp"

namespace kestrix::xva {

namespace {

// Moves the value out of a set optional, leaving a moved-from value in the builder's field; an
// empty optional gives invalid_value with the given text.
template <class T>
utils::Result<T> required(std::optional<T>& field, const char* text) {
  if (!field) return std::unexpected(utils::KXError::invalid_value(text));
  return std::move(*field);
}

}  // namespace

// Called only on a builder being consumed. The seven required fields can fail; the optional ones
// are copied across as they are, and an empty one stays empty.
utils::Result<ContingentClaim> MakeContingentClaim::build() && {
  ContingentClaim claim;
  KX_ASSIGN(claim.trade_id, required(trade_id, "trade_id is required"));
  KX_ASSIGN(claim.leg_id, required(leg_id, "leg_id is required"));
  KX_ASSIGN(claim.payment_date, required(payment_date, "payment_date is required"));
  KX_ASSIGN(claim.currency_, required(currency, "currency is required"));
  KX_ASSIGN(claim.notional, required(notional, "notional is required"));
  KX_ASSIGN(claim.side, required(side, "side is required"));
  KX_ASSIGN(claim.evaluation_strategy,
            required(evaluation_strategy, "evaluation_strategy is required"));
  claim.counter_currency = counter_currency;
  claim.market_index = std::move(market_index);
  claim.fixing_date = fixing_date;
  claim.accrual_start = accrual_start;
  claim.accrual_end = accrual_end;
  return claim;
}

// All legs' claims are concatenated under one trade id, and each claim keeps its own leg's leg_id.
utils::Result<std::vector<ContingentClaim>> into_contingent_claims(
    const std::vector<instruments::Leg<double>>& legs, std::string_view trade_id) {
  std::vector<ContingentClaim> out;
  for (const instruments::Leg<double>& leg : legs) {
    KX_TRY(claims, leg.into_contingent_claims(trade_id));
    for (ContingentClaim& c : claims) out.push_back(std::move(c));
  }
  return out;
}

utils::Result<std::vector<ContingentClaim>> into_contingent_claims(
    const instruments::SwapTrade<double>& trade) {
  return into_contingent_claims(trade.swap.legs, trade.swap.identifier());
}

utils::Result<std::vector<ContingentClaim>> into_contingent_claims(
    const instruments::FixedRateBondTrade<double>& trade) {
  // The bond's single leg is copied into a one-element vector so that the generic conversion can
  // be reused.
  KX_TRY(out, into_contingent_claims(std::vector<instruments::Leg<double>>{trade.bond.leg},
                                     trade.identifier()));
  // The bond's leg is built received; a short position pays its flows.
  if (trade.side == core::Side::PayShort) {
    for (ContingentClaim& claim : out) {
      // Every claim's side is swapped, including disbursements that the leg conversion already
      // reversed, so they stay opposite to the other flows.
      claim.side =
          claim.side == core::Side::LongReceive ? core::Side::PayShort : core::Side::LongReceive;
    }
  }
  return out;
}

}  // namespace kestrix::xva
