// The credit default swap product: its record and native trade build.
#pragma once

#include <string>

#include "core/extension.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/credit/creditdefaultswap.hpp"
#include "instruments/products.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "utils/errors.hpp"

namespace kestrix::bindings::pricing::products {

struct CreditDefaultSwapRecord {
  std::string identifier;
  ::kestrix::time::Date start_date;
  ::kestrix::time::Date maturity_date;
  double spread = 0.0;
  currencies::Currency currency;
  indices::MarketIndex credit_index = indices::MarketIndex::credit("");
  indices::MarketIndex discount_index = indices::MarketIndex::SOFR;
  double recovery = 0.4;
  ::kestrix::time::Frequency premium_frequency = ::kestrix::time::Frequency::Quarterly;
  ::kestrix::time::DayCounter day_counter = ::kestrix::time::DayCounter::Actual360;
};

// The native constructor checks, in order: the credit index, start before maturity, recovery in
// [0, 1). The position is the trade's notional, 1.0 when it has none.
utils::Result<instruments::CdsTrade> build_trade(const CreditDefaultSwapRecord& cds,
                                                 const extension::Position& position);

}  // namespace kestrix::bindings::pricing::products
