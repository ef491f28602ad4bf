// One side of an instrument.
#include "instruments/cashflows/leg.hpp"

namespace kestrix::instruments {

// Builds the AD leg field by field, with cashflows converted one to one in their original order;
// any field added to Leg must also be copied here or it stays at its default.
template <class Num>
Leg<ad::Dual> Leg<Num>::from(const Leg<double>& leg) {
  Leg<ad::Dual> out;
  if (leg.spread) out.spread = ad::Dual(*leg.spread);
  out.cashflows.reserve(leg.cashflows.size());
  for (const CashflowType<double>& cashflow : leg.cashflows)
    out.cashflows.push_back(CashflowType<double>::from(cashflow));
  // The rate definition is carried over unchanged; only the numeric rate is rewrapped.
  if (leg.rate)
    out.rate = rates::InterestRate<ad::Dual>{ad::Dual(leg.rate->rate), leg.rate->rate_definition};
  out.discount_index_ = leg.discount_index_;
  out.market_index = leg.market_index;
  out.leg_id = leg.leg_id;
  out.first_date = leg.first_date;
  out.last_date = leg.last_date;
  out.side = leg.side;
  out.asset_class_ = leg.asset_class_;
  out.currency_ = leg.currency_;
  return out;
}

// Explicit instantiations matching the extern declarations in the header.
template struct Leg<double>;
template struct Leg<ad::Dual>;

}  // namespace kestrix::instruments
