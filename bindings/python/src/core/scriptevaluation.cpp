// PricingContext.evaluate_script: reads its arguments and the product, then values the product on
// the context's current market view (the active scenario's, else the base one).
#include "core/scriptevaluation.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/binding.hpp"
#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/memory.hpp"
#include "quotes/scenarios.hpp"
#include "scripting/scriptedproduct.hpp"
#include "scripting/scriptvaluation.hpp"

namespace kestrix::bindings::pricing::context {

namespace nb = nanobind;
namespace binding = common::binding;
namespace errors = common::errors;
namespace interrupt = common::interrupt;
using instruments::scripting::ScriptedProduct;
using instruments::scripting::ScriptedProductRecord;

namespace {

ScriptedProductRecord product_record(nb::handle script) {
  if (nb::isinstance<ScriptedProduct>(script) && nb::inst_ready(script)) {
    const ScriptedProduct& product = nb::cast<const ScriptedProduct&>(script);
    binding::check_thread(product.binding, "kestrix::instruments::scripting::ScriptedProduct");
    return product.record;
  }
  return instruments::scripting::read_scripted_product(script);
}

// The means as a dict whose keys come in byte order, whatever the order of the engine's map.
nb::dict to_dict(const ::kestrix::scripting::VariableMeans& means) {
  std::vector<std::pair<std::string, double>> rows(means.begin(), means.end());
  std::sort(rows.begin(), rows.end());
  nb::dict out = common::memory::new_dict();
  for (const auto& [name, value] : rows) out[errors::py_text(name)] = value;
  return out;
}

}  // namespace

::kestrix::scripting::ScriptValuation script_valuation(nb::handle script) {
  ScriptedProductRecord record = product_record(script);
  return {errors::unwrap(instruments::scripting::event_stream(record)), record.currency,
          record.discount_index, record.result_variable, std::move(record.models)};
}

void define_evaluate_script(nb::class_<PricingContext>& c) {
  c.def(
      "evaluate_script",
      [](PricingContext& ctx, nb::handle script, nb::handle n_paths_arg, nb::handle seed_arg) {
        binding::check_thread(ctx.binding, kFullName);
        const std::size_t n_paths = binding::extract_unsigned(
            n_paths_arg, "n_paths", std::numeric_limits<std::size_t>::max());
        const std::uint64_t seed =
            binding::extract_unsigned(seed_arg, "seed", std::numeric_limits<std::uint64_t>::max());
        binding::Read borrow(ctx.binding);
        if (!ctx.initialized) errors::raise(errors::state_error(kNotInitialized));
        if (n_paths == 0) binding::raise_value_error("n_paths must be positive");
        // Reading the script parses it, which takes as long as the script is.
        return interrupt::interruptible([&] {
          ::kestrix::scripting::ScriptValuation valuation = script_valuation(script);
          // The discount index and its model are checked before the market is read.
          (void)errors::unwrap(::kestrix::scripting::script_models(ctx.native, valuation));
          const ::kestrix::core::MarketView view = market::scenario::market_view(ctx);
          return to_dict(errors::unwrap(::kestrix::scripting::evaluate_script(
              ctx.native, view, std::move(valuation), n_paths, seed)));
        });
      },
      nb::arg("script").none(), nb::arg("n_paths").none() = 1000, nb::arg("seed").none() = 42,
      nb::sig("def evaluate_script(self, script, n_paths=1000, seed=42)"),
      "Values a scripted product on simulated LGM paths; returns {variable name: path mean}.");
}

}  // namespace kestrix::bindings::pricing::context
