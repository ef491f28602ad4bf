// kestrix.FixedRateDeposit: the record of its terms and the build of its native trade.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/extension.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/fixedincome/fixedratedeposit.hpp"
#include "instruments/products.hpp"
#include "rates/compounding.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "utils/errors.hpp"
#include "xva/contigentclaim.hpp"

namespace kestrix::bindings::pricing::products {

struct FixedRateDepositRecord {
  std::string identifier;
  ::kestrix::time::Date start_date;
  ::kestrix::time::Date maturity_date;
  double notional = 0.0;
  double rate = 0.0;
  currencies::Currency currency;
  std::optional<indices::MarketIndex> discount_index;
  ::kestrix::time::DayCounter day_counter = ::kestrix::time::DayCounter::Actual360;
  rates::Compounding compounding = rates::Compounding::Simple;
  ::kestrix::time::Frequency rate_frequency = ::kestrix::time::Frequency::Annual;
};

// The deposit's native trade on the AD number: the Trade's notional when it has one.
utils::Result<instruments::FixedRateDepositTrade<ad::Dual>> build_trade_dual(
    const FixedRateDepositRecord& deposit, const extension::Position& position);

// The same trade on plain doubles, turned into XVA claims leg by leg under the product's
// identifier.
utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const FixedRateDepositRecord& product, const extension::Position& position);

}  // namespace kestrix::bindings::pricing::products
