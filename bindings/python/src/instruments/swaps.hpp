// The basis and cross-currency swap products: their records and native trade builds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/extension.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/products.hpp"
#include "instruments/rates/basisswap.hpp"
#include "instruments/rates/fixfloatcrosscurrencyswap.hpp"
#include "instruments/rates/floatfloatcrosscurrencyswap.hpp"
#include "rates/compounding.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "utils/errors.hpp"
#include "xva/contigentclaim.hpp"

namespace kestrix::bindings::pricing::products {

// Plain record of a single-currency basis swap, read by build_trade_dual and claims below. When a
// caller sets nothing, both legs default to SOFR with quarterly payments, and the notional
// defaults to zero.
struct BasisSwapRecord {
  std::string identifier;
  ::kestrix::time::Date start_date;
  ::kestrix::time::Date maturity_date;
  double notional = 0.0;
  currencies::Currency currency;
  indices::MarketIndex pay_market_index = indices::MarketIndex::SOFR;
  indices::MarketIndex receive_market_index = indices::MarketIndex::SOFR;
  // Optional, unlike the plain double spreads of CrossCurrencySwapRecord, so this record can tell
  // an unset spread apart from a spread of zero.
  std::optional<double> pay_spread;
  std::optional<double> receive_spread;
  ::kestrix::time::Frequency pay_leg_frequency = ::kestrix::time::Frequency::Quarterly;
  ::kestrix::time::Frequency receive_leg_frequency = ::kestrix::time::Frequency::Quarterly;
};

// Record of a float-float cross-currency swap, with its own notional, currency, index, spread and
// frequency for each leg. When a caller sets nothing, both legs default to SOFR with semiannual
// payments, and the spreads and notionals default to zero.
struct CrossCurrencySwapRecord {
  std::string identifier;
  ::kestrix::time::Date start_date;
  ::kestrix::time::Date maturity_date;
  // The two notionals are stored independently; nothing in the record links one to the other
  // through an exchange rate.
  double domestic_notional = 0.0;
  double foreign_notional = 0.0;
  currencies::Currency domestic_currency;
  currencies::Currency foreign_currency;
  indices::MarketIndex domestic_market_index = indices::MarketIndex::SOFR;
  indices::MarketIndex foreign_market_index = indices::MarketIndex::SOFR;
  // Plain doubles, so an unset spread cannot be told apart from a spread of zero here.
  double domestic_spread = 0.0;
  double foreign_spread = 0.0;
  ::kestrix::time::Frequency domestic_leg_frequency = ::kestrix::time::Frequency::Semiannual;
  ::kestrix::time::Frequency foreign_leg_frequency = ::kestrix::time::Frequency::Semiannual;
};

// Record of a fixed-against-floating cross-currency swap. The fixed leg has one rate for the whole
// trade, and day_counter, compounding and rate_frequency default to Actual/360, simple and
// semiannual.
struct FixFloatCrossCurrencySwapRecord {
  std::string identifier;
  ::kestrix::time::Date start_date;
  ::kestrix::time::Date maturity_date;
  double domestic_notional = 0.0;
  double foreign_notional = 0.0;
  double fixed_rate = 0.0;
  currencies::Currency domestic_currency;
  currencies::Currency foreign_currency;
  // There is a single floating index here, where the float-float record has one index per leg; its
  // spread is optional, as in the basis swap.
  indices::MarketIndex floating_index = indices::MarketIndex::SOFR;
  std::optional<double> spread;
  ::kestrix::time::DayCounter day_counter = ::kestrix::time::DayCounter::Actual360;
  rates::Compounding compounding = rates::Compounding::Simple;
  ::kestrix::time::Frequency rate_frequency = ::kestrix::time::Frequency::Semiannual;
  ::kestrix::time::Frequency domestic_leg_frequency = ::kestrix::time::Frequency::Semiannual;
  ::kestrix::time::Frequency foreign_leg_frequency = ::kestrix::time::Frequency::Semiannual;
};

// The native trades on the AD number. The basis swap takes the trade's notional when it has
// one; the cross-currency swaps take the trade's domestic and foreign notionals, each on its own,
// and never its notional.
utils::Result<instruments::BasisSwapTrade<ad::Dual>> build_trade_dual(
    const BasisSwapRecord& swap, const extension::Position& position);
// The overload is picked by the record's type: a CrossCurrencySwapRecord always yields the
// float-float trade.
utils::Result<instruments::FloatFloatCrossCurrencySwapTrade<ad::Dual>> build_trade_dual(
    const CrossCurrencySwapRecord& swap, const extension::Position& position);
// A FixFloatCrossCurrencySwapRecord yields the fix-float trade, built on the same AD number as the
// other two overloads.
utils::Result<instruments::FixFloatCrossCurrencySwapTrade<ad::Dual>> build_trade_dual(
    const FixFloatCrossCurrencySwapRecord& swap, const extension::Position& position);

// The same trade on plain doubles, turned into XVA claims leg by leg under the product's
// identifier.
utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const BasisSwapRecord& product, const extension::Position& position);
// Overloaded on the record type in the same way as build_trade_dual, one overload per swap record.
utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const CrossCurrencySwapRecord& product, const extension::Position& position);
utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const FixFloatCrossCurrencySwapRecord& product, const extension::Position& position);

}  // namespace kestrix::bindings::pricing::products
