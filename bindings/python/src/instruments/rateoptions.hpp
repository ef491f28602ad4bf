// The rate option and futures products: their records and native trade builds.
#pragma once

#include <optional>
#include <string>

#include "core/extension.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/products.hpp"
#include "instruments/rates/capfloor.hpp"
#include "instruments/rates/capletfloorlet.hpp"
#include "instruments/rates/europeanswaption.hpp"
#include "instruments/rates/ratefutures.hpp"
#include "rates/compounding.hpp"
#include "time/calendar.hpp"
#include "time/daycounter.hpp"
#include "ad/dual.hpp"
#include "time/date.hpp"
#include "time/enums.hpp"
#include "utils/errors.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::bindings::pricing::products {

struct CapFloorRecord {
  std::string identifier;
  ::kestrix::time::Date start_date;
  ::kestrix::time::Date maturity_date;
  double strike = 0.0;
  double notional = 0.0;
  currencies::Currency currency;
  indices::MarketIndex market_index = indices::MarketIndex::SOFR;
  instruments::CapFloorType cap_floor_type = instruments::CapFloorType::Cap;
  ::kestrix::time::Frequency frequency = ::kestrix::time::Frequency::Quarterly;
};

struct CapletFloorletRecord {
  std::string identifier;
  ::kestrix::time::Date fixing_date;
  ::kestrix::time::Date start_accrual_date;
  ::kestrix::time::Date end_accrual_date;
  ::kestrix::time::Date payment_date;
  volatility::Strike strike;
  currencies::Currency currency;
  indices::MarketIndex market_index = indices::MarketIndex::SOFR;
  instruments::CapletFloorletType payoff_type = instruments::CapletFloorletType::Caplet;
};

struct RateFuturesRecord {
  std::string identifier;
  ::kestrix::time::Date start_date;
  ::kestrix::time::Date end_date;
  double futures_price = 0.0;
  indices::MarketIndex market_index = indices::MarketIndex::SOFR;
  std::optional<double> contract_size;
};

struct EuropeanSwaptionRecord {
  std::string identifier;
  ::kestrix::time::Date expiry_date;
  ::kestrix::time::Date maturity_date;
  double strike = 0.0;
  double notional = 0.0;
  currencies::Currency currency;
  indices::MarketIndex market_index = indices::MarketIndex::SOFR;
  instruments::SwaptionType swaption_type = instruments::SwaptionType::Payer;
  ::kestrix::time::DayCounter day_counter = ::kestrix::time::DayCounter::Actual360;
  rates::Compounding compounding = rates::Compounding::Simple;
  ::kestrix::time::Frequency rate_frequency = ::kestrix::time::Frequency::Annual;
  ::kestrix::time::Frequency fixed_leg_frequency = ::kestrix::time::Frequency::Annual;
  ::kestrix::time::Frequency floating_leg_frequency = ::kestrix::time::Frequency::Quarterly;
  std::optional<::kestrix::time::Calendar> calendar;
};

// The cap takes the trade's notional when it has one, else its own; the caplet the trade's
// notional, else 1.0. Neither reads the number of contracts.
utils::Result<instruments::CapFloorTrade> build_trade(const CapFloorRecord& cap,
                                                      const extension::Position& position);
utils::Result<instruments::CapletFloorletTrade> build_trade(const CapletFloorletRecord& caplet,
                                                            const extension::Position& position);
// The position size is the trade's number of contracts; its notional is not read.
utils::Result<instruments::RateFuturesTrade> build_trade(const RateFuturesRecord& futures,
                                                         const extension::Position& position);
// The underlying swap has unit notional; the trade carries the trade's notional, else the
// product's.
utils::Result<instruments::EuropeanSwaptionTrade<ad::Dual>> build_trade_dual(
    const EuropeanSwaptionRecord& swaption, const extension::Position& position);

}  // namespace kestrix::bindings::pricing::products
