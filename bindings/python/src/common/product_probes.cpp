// Probes of `kestrix._testing` for the product rows: the native trade a Trade's product builds,
// read back as a dict of its position fields and the parts tests check.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "common/errors.hpp"
#include "core/extension.hpp"
#include "instruments/credit.hpp"
#include "instruments/fxequity.hpp"
#include "instruments/rateoptions.hpp"
#include "instruments/swaps.hpp"
#include "time/types.hpp"

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;
namespace products = pricing::products;

namespace {

// The position fields shared by every description; any side other than LongReceive is written as
// "PayShort".
nb::dict position_of(double notional, const ::kestrix::time::Date& trade_date,
                     ::kestrix::core::Side side) {
  nb::dict d;
  d["notional"] = notional;
  d["trade_date"] = time::to_python(trade_date);
  d["side"] = side == ::kestrix::core::Side::LongReceive ? "LongReceive" : "PayShort";
  return d;
}

// Returns false, leaving `out` untouched, when the instrument is not a Record; otherwise it
// replaces `out` with the native trade's position and adds only the fields whose members the
// native type has, each picked by a requires test.
template <class Record>
bool describe(const pricing::extension::Trade& trade, nb::dict& out) {
  auto record = products::extract<Record>(trade.instrument);
  if (!record) return false;
  // Chosen at compile time: build_trade when it accepts this record, otherwise build_trade_dual.
  if constexpr (requires { products::build_trade(*record, trade.position); }) {
    auto native = errors::unwrap(products::build_trade(*record, trade.position));
    out = position_of(native.notional, native.trade_date, native.side);
    // Each caplet becomes a tuple of identifier, fixing date, accrual start, accrual end and
    // payment date.
    if constexpr (requires { native.cap.caplets; }) {
      nb::list caplets;
      for (const auto& c : native.cap.caplets) {
        caplets.append(nb::make_tuple(
            c.identifier(), time::to_python(c.fixing_date), time::to_python(c.start_accrual_date),
            time::to_python(c.end_accrual_date), time::to_python(c.payment_date)));
      }
      out["caplets"] = caplets;
    }
    if constexpr (requires { native.futures.contract_size; })
      out["contract_size"] = native.futures.contract_size;
    // "deliverable" is true when settlement holds Deliverable; the fixing date and settlement
    // currency are written only for the NonDeliverable case.
    if constexpr (requires { native.forward.settlement; }) {
      out["deliverable"] =
          std::holds_alternative<instruments::Deliverable>(native.forward.settlement);
      out["forward_price"] = native.forward.forward_price;
      out["forward_points"] = native.forward.forward_points;
      if (const auto* cash = std::get_if<instruments::NonDeliverable>(&native.forward.settlement)) {
        out["fixing_date"] = time::to_python(cash->fixing_date);
        out["settlement_currency"] = std::string(cash->settlement_currency.as_str());
      }
    }
    if constexpr (requires { native.cds.recovery; }) out["recovery"] = native.cds.recovery;
  } else {
    auto native = errors::unwrap(products::build_trade_dual(*record, trade.position));
    // Two-notional trades write 0.0 as "notional" and give the two amounts under their own keys.
    if constexpr (requires { native.domestic_notional; }) {
      out = position_of(0.0, native.trade_date, native.side);
      out["domestic_notional"] = native.domestic_notional;
      out["foreign_notional"] = native.foreign_notional;
    } else {
      out = position_of(native.notional, native.trade_date, native.side);
    }
    // Only the number of legs is reported, not their content.
    if constexpr (requires { native.swap.legs; }) out["legs"] = native.swap.legs.size();
    if constexpr (requires { native.swaption.swap; }) {
      out["underlying"] = native.swaption.swap.identifier();
    }
  }
  return true;
}

}  // namespace

void add_product_probes(nb::module_& testing) {
  testing.def(
      "native_trade",
      [](nb::handle trade) -> nb::object {
        const auto& t = nb::cast<const pricing::extension::Trade&>(trade);
        nb::dict out;
        // The || stops at the first record type that matches, so the order decides which describe
        // fills `out`; a trade holding a CapFloorRecord fails the first three tests and is
        // described by the fourth.
        if (describe<products::BasisSwapRecord>(t, out) ||
            describe<products::CrossCurrencySwapRecord>(t, out) ||
            describe<products::FixFloatCrossCurrencySwapRecord>(t, out) ||
            describe<products::CapFloorRecord>(t, out) ||
            describe<products::CapletFloorletRecord>(t, out) ||
            describe<products::RateFuturesRecord>(t, out) ||
            describe<products::EuropeanSwaptionRecord>(t, out) ||
            describe<products::FxForwardRecord>(t, out) ||
            describe<products::FxOptionRecord>(t, out) ||
            describe<products::EquityForwardRecord>(t, out) ||
            describe<products::EquityOptionRecord>(t, out) ||
            describe<products::CreditDefaultSwapRecord>(t, out)) {
          return out;
        }
        // None when the instrument is none of the twelve record types listed.
        return nb::none();
      },
      nb::arg("trade"));
}

}  // namespace kestrix::bindings::common::testing
