// Probes of `kestrix._testing` for the XVA road: the native engine's set-up and run on netting
// sets already turned into claims, timed alone, so a benchmark can tell run_xva's own cost from
// the engine's.
#include <chrono>
#include <map>
#include <string>

#include <nanobind/nanobind.h>

#include "ad/scope.hpp"
#include "common/binding.hpp"
#include "common/errors.hpp"
#include "core/context.hpp"
#include "quotes/scenarios.hpp"
#include "xva/engine.hpp"
#include "xva/inputs.hpp"

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;

void add_xva_probes(nb::module_& testing) {
  testing.def(
      "native_xva_seconds",
      [](nb::handle context, nb::handle config, nb::handle netting_sets) {
        const auto& ctx = nb::cast<const pricing::context::PricingContext&>(context);
        ::kestrix::xva::XvaEngineConfig configuration = xva::extract_config(config, "config");
        std::map<std::string, ::kestrix::xva::NettingSet> sets;
        for (const nb::object& item : binding::sequence_items(netting_sets, "netting_sets")) {
          const auto& set = nb::cast<const xva::NettingSet&>(item);
          sets.emplace(set.name, set.build());
        }
        ad::PausedRecording paused;
        const auto start = std::chrono::steady_clock::now();
        const ::kestrix::core::MarketView view = market::scenario::market_view(ctx);
        auto engine = errors::unwrap(::kestrix::xva::XvaEngine::with_market_provider(
            ctx.native, view, std::move(configuration)));
        static_cast<void>(errors::unwrap(engine.run(sets)));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      },
      nb::arg("context"), nb::arg("config"), nb::arg("netting_sets"));
}

}  // namespace kestrix::bindings::common::testing
