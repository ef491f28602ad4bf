// The fixed-rate deposit: one fixed leg with a single period from start to maturity, and its
// position record.
#pragma once

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "core/collateral.hpp"
#include "core/instrument.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/leg.hpp"
#include "time/date.hpp"

namespace kestrix::instruments {

template <class Num>
struct FixedRateDeposit final : core::Instrument, core::Discountable {
  // Each argument is stored as given. Nothing compares start_date and maturity_date with the leg's
  // own dates, and nothing checks units.
  FixedRateDeposit(Leg<Num> leg, std::string identifier,
                   std::optional<indices::MarketIndex> discount_index, double units,
                   time::Date start_date, time::Date maturity_date, currencies::Currency currency)
      : leg(std::move(leg)),
        identifier_(std::move(identifier)),
        discount_index_(std::move(discount_index)),
        units(units),
        start_date(start_date),
        maturity_date(maturity_date),
        currency_(currency) {}

  [[nodiscard]] std::string identifier() const override { return identifier_; }
  [[nodiscard]] core::AssetClass asset_class() const override {
    return core::AssetClass::FixedIncome;
  }
  // Returns the stored optional as it is; an empty one passes through unchanged.
  [[nodiscard]] std::optional<indices::MarketIndex> discount_index() const override {
    return discount_index_;
  }
  [[nodiscard]] currencies::Currency currency() const override { return currency_; }

  Leg<Num> leg;  // its rate definition is the deposit's rate convention
  std::string identifier_;
  std::optional<indices::MarketIndex> discount_index_;
  double units = 100.0;  // the quotation base of prices
  // Kept beside the leg's schedule as separate fields. The constructor does not tie the two
  // together.
  time::Date start_date;
  time::Date maturity_date;
  currencies::Currency currency_;
};

// A plain aggregate with no constructor or checks. The notional defaults to zero and the side to
// LongReceive until they are set.
template <class Num>
struct FixedRateDepositTrade {
  FixedRateDeposit<Num> deposit;
  double notional = 0.0;
  time::Date trade_date;
  core::Side side = core::Side::LongReceive;
};

}  // namespace kestrix::instruments
