// Probes of `kestrix._testing` for the evaluation road: the native part of one evaluation (trade
// build and pricer on the context's current view) timed alone, so a benchmark can tell the
// Python road's own cost from the pricer's; the curves cached where the next evaluation looks.
#include <algorithm>
#include <chrono>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "ad/tape.hpp"
#include "common/errors.hpp"
#include "core/context.hpp"
#include "core/dispatch.hpp"
#include "core/requests.hpp"
#include "core/results.hpp"
#include "quotes/scenarios.hpp"

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;

// Registers three probes on the given testing module; each one reads a PricingContext handed in
// from Python.
void add_context_probes(nb::module_& testing) {
  testing.def(
      "native_evaluation_us",
      [](nb::handle context, nb::handle trade, nb::handle requests, int repeats) {
        const auto& ctx = nb::cast<const pricing::context::PricingContext&>(context);
        const auto& t = nb::cast<const pricing::extension::Trade&>(trade);
        const auto list = conversion::extract_requests(requests);
        // The view is built once, outside the timed span, so every repeat prices against the same
        // view and its construction cost is not counted.
        const ::kestrix::core::MarketView view = market::scenario::market_view(ctx);
        std::vector<double> times;
        for (int i = 0; i < repeats; ++i) {
          const auto start = std::chrono::steady_clock::now();
          // Called inside the timed span at the start of each repeat, so its cost is part of every
          // sample.
          ad::Tape::stop_recording_fwd();
          auto result = pricing::context::evaluate_native(ctx, t, list, view);
          const auto end = std::chrono::steady_clock::now();
          // The end time is taken before this check, and a missing native route raises on the
          // first repeat.
          if (!result) errors::raise(errors::invalid_value("no native route for the trade"));
          times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
        // Returns the median: for four samples {3, 5, 8, 9} the index is 4 / 2 = 2, giving 8, the
        // upper middle; a repeats of zero or less leaves no samples and returns 0.0.
        std::ranges::sort(times);
        return times.empty() ? 0.0 : times[times.size() / 2];
      },
      nb::arg("context"), nb::arg("trade"), nb::arg("requests").none(), nb::arg("repeats"));
  testing.def(
      "cached_curves",
      [](nb::handle context) {
        const auto& ctx = nb::cast<const pricing::context::PricingContext&>(context);
        const ::kestrix::core::MarketView view = market::scenario::market_view(ctx);
        // Builds a new view of the context and counts the bootstrapped curves in the cache that
        // view reads.
        return view.cache().read()->bootstrapped_curves.size();
      },
      nb::arg("context"));
  testing.def(
      "results_from_native",
      [](std::vector<std::string> keys, std::vector<double> values) {
        ::kestrix::core::EvaluationResults native;
        native.identifier = "native";
        native.sensitivities = ::kestrix::core::SensitivityMap{std::move(keys), std::move(values)};
        // errors::unwrap raises if from_kx fails; otherwise the converted results are cast to a
        // Python object.
        return nb::cast(errors::unwrap(pricing::results::EvaluationResults::from_kx(native)));
      },
      nb::arg("keys"), nb::arg("values"));
}

}  // namespace kestrix::bindings::common::testing
