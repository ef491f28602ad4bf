// kestrix.FixedRateBond: the record of its terms and the build of its native trade.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/extension.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/makeleg.hpp"
#include "instruments/fixedincome/fixedratebond.hpp"
#include "instruments/products.hpp"
#include "rates/compounding.hpp"
#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "utils/errors.hpp"
#include "xva/contigentclaim.hpp"

namespace kestrix::bindings::pricing::products {

struct FixedRateBondRecord {
  std::string identifier;
  ::kestrix::time::Date start_date;
  ::kestrix::time::Date maturity_date;
  double notional = 0.0;
  double rate = 0.0;
  currencies::Currency currency;
  std::optional<indices::MarketIndex> discount_index;
  ::kestrix::time::DayCounter day_counter = ::kestrix::time::DayCounter::Actual360;
  rates::Compounding compounding = rates::Compounding::Simple;
  ::kestrix::time::Frequency rate_frequency = ::kestrix::time::Frequency::Semiannual;
  ::kestrix::time::Frequency payment_frequency = ::kestrix::time::Frequency::Semiannual;
  ::kestrix::instruments::PaymentStructure payment_structure =
      ::kestrix::instruments::PaymentStructure::Bullet;
  std::optional<::kestrix::time::Calendar> calendar;
  std::optional<::kestrix::time::BusinessDayConvention> business_day_convention;
  std::optional<::kestrix::time::DateGenerationRule> date_generation_rule;
  std::optional<bool> end_of_month;
  std::optional<::kestrix::time::Date> first_coupon_date;
};

// The bond's native trade on the AD number: the Trade's notional when it has one; the Trade must
// carry a pricing anchor (checked after the bond is built).
utils::Result<instruments::FixedRateBondTrade<ad::Dual>> build_trade_dual(
    const FixedRateBondRecord& bond, const extension::Position& position);

// The same trade on plain doubles, turned into XVA claims leg by leg under the product's
// identifier.
utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const FixedRateBondRecord& product, const extension::Position& position);

}  // namespace kestrix::bindings::pricing::products
