// The FX forward: exchange of the base currency for the quote currency on the delivery date, at
// an outright price or at spot plus forward points, delivered or cash-settled.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/instrument.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"

namespace kestrix::instruments {

struct Deliverable {
  friend bool operator==(const Deliverable&, const Deliverable&) = default;
};
// Cash-settled in `settlement_currency` at the rate fixed on `fixing_date`.
struct NonDeliverable {
  currencies::Currency settlement_currency;
  time::Date fixing_date;
  friend bool operator==(const NonDeliverable&, const NonDeliverable&) = default;
};
using FxSettlement = std::variant<Deliverable, NonDeliverable>;

struct FxForward final : core::Instrument {
  FxForward(std::optional<double> forward_price, std::optional<double> forward_points,
            std::string identifier, FxSettlement settlement, time::Date delivery_date,
            time::DayCounter day_counter, currencies::Currency base_currency,
            currencies::Currency quote_currency)
      : forward_price(forward_price),
        forward_points(forward_points),
        identifier_(std::move(identifier)),
        settlement(settlement),
        delivery_date(delivery_date),
        day_counter(day_counter),
        base_currency(base_currency),
        quote_currency(quote_currency) {}

  [[nodiscard]] std::string identifier() const override { return identifier_; }

  std::optional<double> forward_price;   // outright
  std::optional<double> forward_points;  // added to spot
  std::string identifier_;
  FxSettlement settlement;
  time::Date delivery_date;
  time::DayCounter day_counter = time::DayCounter::Actual360;
  currencies::Currency base_currency;
  currencies::Currency quote_currency;
};

struct FxForwardTrade {
  [[nodiscard]] std::string identifier() const { return forward.identifier(); }

  FxForward forward;
  double notional = 1.0;  // when the trade gives none
  time::Date trade_date;
  core::Side side = core::Side::LongReceive;
};

}  // namespace kestrix::instruments
