// The floating-rate note: one leg of index-linked coupons with its quotation base, and its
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
struct FloatingRateNote final : core::Instrument, core::Discountable {
  // Each argument is stored as given. Nothing checks forward_index against the indices of the
  // leg's coupons.
  FloatingRateNote(Leg<Num> leg, std::string identifier,
                   std::optional<indices::MarketIndex> discount_index,
                   indices::MarketIndex forward_index, double units, currencies::Currency currency)
      : leg(std::move(leg)),
        identifier_(std::move(identifier)),
        discount_index_(std::move(discount_index)),
        forward_index(std::move(forward_index)),
        units(units),
        currency_(currency) {}

  [[nodiscard]] std::string identifier() const override { return identifier_; }
  [[nodiscard]] core::AssetClass asset_class() const override {
    return core::AssetClass::FixedIncome;
  }
  [[nodiscard]] std::optional<indices::MarketIndex> discount_index() const override {
    return discount_index_;
  }
  [[nodiscard]] currencies::Currency currency() const override { return currency_; }

  Leg<Num> leg;
  std::string identifier_;
  std::optional<indices::MarketIndex> discount_index_;
  // Required, unlike discount_index_, which may be empty.
  indices::MarketIndex forward_index;
  double units = 100.0;  // the quotation base of prices
  currencies::Currency currency_;
};

// A plain aggregate. The note is held by value, the notional defaults to zero and the side to
// LongReceive; nothing validates them.
template <class Num>
struct FloatingRateNoteTrade {
  FloatingRateNote<Num> note;
  double notional = 0.0;
  time::Date trade_date;
  core::Side side = core::Side::LongReceive;
};

}  // namespace kestrix::instruments
