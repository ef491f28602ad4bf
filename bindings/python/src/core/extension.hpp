// The extension protocol: kestrix.Instrument, kestrix.Pricer, kestrix.MarketDataProvider,
// kestrix.Trade, the pricer registry and kestrix.Evaluator.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/binding.hpp"
#include "core/request.hpp"
#include "core/trade.hpp"
#include "instruments/fixedincome/bondpricinganchor.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"

namespace kestrix::bindings::pricing::extension {

namespace nb = nanobind;

struct Instrument {
  common::binding::Binding binding;
  std::string identifier;
};

// The position amounts that the native trade of a product class reads: a notional, the two
// legs' notionals of a cross-currency swap, or a number of contracts.
enum class PositionAmounts { Notional, LegNotionals, Contracts };

// What the native trade of a product class reads of a position besides its date and side: its
// amounts, and whether it reads the bond fields (pricing_anchor, settlement_date and
// spread_day_counter).
struct PositionFields {
  PositionAmounts amounts = PositionAmounts::Notional;
  bool bond = false;
};

// Files the position fields that trades in `product_class` (subclasses included) read, under the
// class name `name`. A Trade of such a product refuses a given amount or bond field its product
// does not read, which would otherwise price as though it were absent.
void declare_position_fields(nb::handle product_class, const char* name, PositionFields fields);

// The position fields of a kestrix.Trade, copied out for a native build.
struct Position {
  ::kestrix::time::Date trade_date;
  ::kestrix::core::Side side = ::kestrix::core::Side::LongReceive;
  std::optional<double> notional;
  std::optional<double> domestic_notional;
  std::optional<double> foreign_notional;
  double num_contracts = 1.0;
  std::optional<::kestrix::instruments::BondPricingAnchor> pricing_anchor;
  std::optional<::kestrix::time::Date> settlement_date;
  std::optional<::kestrix::time::DayCounter> spread_day_counter;
};

struct Trade {
  common::binding::Binding binding;
  nb::object instrument;
  Position position;
  // Lives as long as the trade: a market cache files the native trade built for it under this
  // token, so that later evaluations on that cache build nothing.
  std::shared_ptr<const void> token = std::make_shared<char>();
};

int gc_visit(const Trade& trade, visitproc visit, void* arg);
void gc_clear(Trade& trade);

// Ordered (class, pricer) pairs; one per class object, compared by identity.
class PricerRegistry {
 public:
  // Checks the pricer's callable `evaluate`; replaces the pricer of an identical class in place.
  void register_pricer(nb::handle trade_type, nb::handle pricer);
  // Removes the registrations of exactly this class; whether any was removed.
  bool unregister(nb::handle trade_type);
  // The pricer for a trade: its classes along the method resolution order (latest registration
  // first), then instance tests (latest first); none when nothing matches.
  [[nodiscard]] std::optional<nb::object> resolve(nb::handle trade) const;
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

  int visit(visitproc visit, void* arg) const;
  void clear() noexcept { entries_.clear(); }

 private:
  std::vector<std::pair<nb::object, nb::object>> entries_;
};

// Calls pricer.evaluate(trade, [Request...], context) and checks for an EvaluationResults.
nb::object call_pricer(nb::handle pricer, nb::handle trade,
                       const std::vector<::kestrix::core::Request>& requests, nb::handle context);

// The type's __name__, decoded with replacement; "<unknown>" when unreadable.
std::string python_type_name(nb::handle type);

}  // namespace kestrix::bindings::pricing::extension
