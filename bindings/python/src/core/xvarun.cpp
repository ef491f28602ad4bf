// PricingContext.run_xva.
#include "core/xvarun.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ad/scope.hpp"
#include "common/binding.hpp"
#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "core/marketdatahandling/views.hpp"
#include "quotes/scenarios.hpp"
#include "xva/engine.hpp"
#include "xva/inputs.hpp"
#include "xva/results.hpp"

namespace kestrix::bindings::pricing::context {

namespace nb = nanobind;
namespace errors = common::errors;
namespace binding = common::binding;

namespace {

// The netting sets of a list or tuple, in order; a text or any other item is a type error.
std::vector<nb::object> netting_sets_of(nb::handle value) {
  std::vector<nb::object> items = binding::sequence_items(value, "netting_sets");
  for (const nb::object& item : items) {
    if (!nb::isinstance<xva::NettingSet>(item) || !nb::inst_ready(item)) {
      const std::string text =
          fmt::format("argument 'netting_sets': '{}' object cannot be converted to 'NettingSet'",
                      Py_TYPE(item.ptr())->tp_name);
      binding::raise_type_error(text.c_str());
    }
  }
  return items;
}

nb::object run_xva(PricingContext& ctx, nb::handle config, nb::handle netting_sets) {
  binding::check_thread(ctx.binding, kFullName);
  binding::Read borrow(ctx.binding);
  ::kestrix::xva::XvaEngineConfig configuration = xva::extract_config(config, "config");
  // Held for the whole call, so the netting sets outlive it.
  const std::vector<nb::object> sets = netting_sets_of(netting_sets);
  if (!ctx.initialized) errors::raise(errors::state_error(kNotInitialized));
  // What the engine makes the view build is kept in the cache: built as constants, and the
  // caller's tape neither grows nor changes state.
  ad::PausedRecording paused;
  const ::kestrix::core::MarketView view = market::scenario::market_view(ctx);
  std::map<std::string, ::kestrix::xva::NettingSet> by_name;
  for (const nb::object& item : sets) {
    const auto& set = nb::cast<const xva::NettingSet&>(item);
    if (by_name.contains(set.name)) {
      errors::raise(
          errors::invalid_value(fmt::format("duplicate netting set name '{}'", set.name)));
    }
    by_name.emplace(set.name, set.build());
  }
  return common::interrupt::interruptible([&] {
    auto engine = errors::unwrap(::kestrix::xva::XvaEngine::with_market_provider(
        ctx.native, view, std::move(configuration)));
    const ::kestrix::xva::ExposureResult result = errors::unwrap(engine.run(by_name));
    return nb::cast(xva::XvaResult::from_kx(result));
  });
}

}  // namespace

void define_run_xva(nb::class_<PricingContext>& cls) {
  cls.def(
      "run_xva",
      [](PricingContext& ctx, nb::handle config, nb::handle netting_sets) {
        return run_xva(ctx, config, netting_sets);
      },
      nb::arg("config").none(), nb::arg("netting_sets").none(),
      "CVA, FVA, exposure profiles and sensitivities of netting sets on this context's market.");
}

}  // namespace kestrix::bindings::pricing::context
