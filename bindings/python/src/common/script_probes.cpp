// Probe of `kestrix._testing` for the script benchmarks: the wall time of the script engine's own
// run on the market model that `PricingContext.evaluate_script` builds for the same arguments.
#include <chrono>
#include <cstdint>

#include <nanobind/nanobind.h>

#include "ad/scope.hpp"
#include "common/errors.hpp"
#include "core/scriptevaluation.hpp"
#include "quotes/scenarios.hpp"

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;

void add_script_probes(nb::module_& testing) {
  testing.def(
      "script_engine_seconds",
      [](nb::handle context, nb::handle script, std::size_t n_paths, std::uint64_t seed) {
        const auto& ctx = nb::cast<const pricing::context::PricingContext&>(context);
        if (!ctx.initialized) errors::raise(errors::state_error(pricing::context::kNotInitialized));
        ad::PausedRecording paused;
        const ::kestrix::core::MarketView view = market::scenario::market_view(ctx);
        const auto prepared = errors::unwrap(::kestrix::scripting::PreparedScript::make(
            ctx.native, view, pricing::context::script_valuation(script), n_paths, seed));
        const auto start = std::chrono::steady_clock::now();
        (void)errors::unwrap(prepared.evaluate());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      },
      nb::arg("context"), nb::arg("script"), nb::arg("n_paths"), nb::arg("seed"));
}

}  // namespace kestrix::bindings::common::testing
