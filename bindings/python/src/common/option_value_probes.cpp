// Probes of `kestrix._testing` for the option rows: the value of a Trade priced by a named native
// pricer directly, on the context's current view and CSA policy, so that tests can hold the
// evaluation road to the pricer it should reach.
#include <memory>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "ad/tape.hpp"
#include "common/errors.hpp"
#include "core/context.hpp"
#include "core/extension.hpp"
#include "instruments/fxequity.hpp"
#include "instruments/rateoptions.hpp"
#include "pricers/equity/blackeuropeanoptionpricer.hpp"
#include "pricers/fx/fxeuropeanoptionpricer.hpp"
#include "pricers/rates/closedformblackcapletpricer.hpp"
#include "pricers/rates/closedformblackcappricer.hpp"
#include "pricers/rates/closedformhullwhiteswaptionpricer.hpp"
#include "quotes/scenarios.hpp"

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;
namespace products = pricing::products;

namespace {

// The requested outputs passed to every evaluate call below: one request, for the value alone.
const ::kestrix::core::Request kValue[] = {::kestrix::core::Request::Kind::Value};

// Prices `trade` with `pricer` on the context's market view: it reads the instrument as Record,
// installs the context's CSA discounting, builds the native trade (through build_trade_dual when
// kDual is set) and evaluates the value alone.
template <class Record, class Pricer, bool kDual = false>
double priced(const pricing::context::PricingContext& ctx, const pricing::extension::Trade& trade,
              Pricer pricer) {
  auto record = products::extract<Record>(trade.instrument);
  // A trade whose instrument is not a Record fails here with invalid_value, before any market or
  // pricer work.
  if (!record) errors::raise(errors::invalid_value("the trade's instrument is not of this pricer"));
  const ::kestrix::core::MarketView view = market::scenario::market_view(ctx);
  // Forward recording on the AD tape is stopped before pricing; this function does not turn it
  // back on.
  ad::Tape::stop_recording_fwd();
  // The pricer owns a new single-curve CSA policy made from the context's csa_policy(), set before
  // evaluate so the price uses the context's CSA.
  pricer.set_discount_policy(
      std::make_unique<::kestrix::core::SingleCurveCSADiscountPolicy>(ctx.native.csa_policy()));
  ::kestrix::core::EvaluationResults result;
  if constexpr (!kDual) {
    result = errors::unwrap(pricer.evaluate(
        errors::unwrap(products::build_trade(*record, trade.position)), kValue, view));
  } else {
    result = errors::unwrap(pricer.evaluate(
        errors::unwrap(products::build_trade_dual(*record, trade.position)), kValue, view));
  }
  // An evaluation that returns no price reads as 0.0.
  return result.price.value_or(0.0);
}

}  // namespace

// Chooses the pricer by exact, case-sensitive name; five names are accepted and any other raises
// invalid_value naming it.
void add_option_value_probes(nb::module_& testing) {
  testing.def(
      "native_option_value",
      [](nb::handle context, nb::handle trade, const std::string& pricer) -> double {
        // A context or trade that is not of the bound class makes nb::cast throw, so the probe
        // fails before any pricing.
        const auto& ctx = nb::cast<const pricing::context::PricingContext&>(context);
        const auto& t = nb::cast<const pricing::extension::Trade&>(trade);
        if (pricer == "ClosedFormBlackCapPricer")
          return priced<products::CapFloorRecord>(ctx, t, pricers::ClosedFormBlackCapPricer{});
        if (pricer == "ClosedFormBlackCapletPricer") {
          return priced<products::CapletFloorletRecord>(ctx, t,
                                                        pricers::ClosedFormBlackCapletPricer{});
        }
        if (pricer == "FxEuropeanOptionPricer")
          return priced<products::FxOptionRecord>(ctx, t, pricers::FxEuropeanOptionPricer{});
        if (pricer == "BlackEuropeanOptionPricer") {
          return priced<products::EquityOptionRecord>(ctx, t, pricers::BlackEuropeanOptionPricer{});
        }
        // The Hull-White pricer is built from the context's EuropeanSwaption configuration and the
        // swaption's market index, so the record is read here as well, before priced reads it
        // again.
        if (pricer == "ClosedFormHullWhiteSwaptionPricer") {
          const auto* configuration =
              ctx.native.pricer_configuration(::kestrix::core::InstrumentType::EuropeanSwaption);
          // A context with no configuration for European swaptions cannot build this pricer.
          if (configuration == nullptr) errors::raise(errors::invalid_value("no configuration"));
          auto record = products::extract<products::EuropeanSwaptionRecord>(t.instrument);
          if (!record) errors::raise(errors::invalid_value("not a swaption"));
          return priced<products::EuropeanSwaptionRecord,
                        pricers::ClosedFormHullWhiteSwaptionPricer, true>(
              ctx, t,
              errors::unwrap(pricers::ClosedFormHullWhiteSwaptionPricer::from_configuration(
                  *configuration, record->market_index)));
        }
        errors::raise(errors::invalid_value("unknown pricer " + pricer));
      },
      nb::arg("context"), nb::arg("trade"), nb::arg("pricer"));
}

}  // namespace kestrix::bindings::common::testing
