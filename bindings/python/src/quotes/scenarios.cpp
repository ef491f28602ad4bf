// Shocks, scenarios and the per-thread scopes of contexts and scenarios.
#include "quotes/scenarios.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/conversion.hpp"
#include "common/errors.hpp"
#include "common/memory.hpp"
#include "common/text.hpp"
#include "market/quote_enums.hpp"
#include "utils/format.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;

namespace errors = common::errors;
using market::scenario::Scenario;
using market::scenario::Shock;
using pricing::context::PricingContext;

namespace {

// One scope of the scenario stack. Contexts and scenarios are named by their never-reused ids,
// so an entry can never be taken for a later object at the same address.
struct ActiveScenario {
  // The composed list: the shocks of the newest outer entry for the same context, followed by this
  // scenario's own shocks.
  std::vector<quotes::Shock> shocks;
  ::kestrix::core::MarketCache cache;
  // Identity of the PricingContext this entry applies to; market_view matches entries on it.
  std::uint64_t context = 0;
  // Identity of the Scenario that pushed this entry; __exit__ and drop_scope find entries by it.
  std::uint64_t scenario = 0;
  // The context's market_version when the shocks were last validated. A mismatch makes market_view
  // validate again and clear the cache.
  std::uint64_t version = 0;
};

using ScenarioStack = std::vector<ActiveScenario>;

// Key of the per-thread list of entered contexts in the Python thread state dict.
constexpr const char* kContextsKey = "kestrix.active_contexts";
// Key of the capsule that holds this thread's ScenarioStack in the same dict.
constexpr const char* kScenariosKey = "kestrix.active_scenarios";

// Borrowed, not owned. Without a Python thread state there is no place to keep the stacks, so the
// call raises.
nb::dict thread_dict() {
  PyObject* d = PyThreadState_GetDict();
  if (!d) errors::raise(errors::state_error("no thread state"));
  return nb::borrow<nb::dict>(d);
}

// Created on first use, so a thread that never enters a context never gets the key.
nb::list active_contexts() {
  nb::dict d = thread_dict();
  if (!d.contains(kContextsKey)) d[kContextsKey] = common::memory::new_list();
  return nb::borrow<nb::list>(d[kContextsKey]);
}

// The stack when the thread has one, without creating it (the destructor path). Every
// evaluation asks, so the key is made once, interned, rather than per lookup.
ScenarioStack* existing_scenarios() noexcept {
  // Interned once per process. If interning failed, the key is null and the function reports no
  // stack rather than raising.
  static PyObject* const key = PyUnicode_InternFromString(kScenariosKey);
  PyObject* d = PyThreadState_GetDict();
  if (!d || !key) return nullptr;
  // PyDict_GetItem returns a borrowed reference and sets no exception, which is what lets this
  // path stay noexcept.
  PyObject* c = PyDict_GetItem(d, key);
  if (!c) return nullptr;
  return static_cast<ScenarioStack*>(PyCapsule_GetPointer(c, nullptr));
}

// The capsule's deleter frees the stack, so the stack lives exactly as long as its entry in the
// thread dict.
ScenarioStack& active_scenarios() {
  if (ScenarioStack* stack = existing_scenarios()) return *stack;
  nb::dict d = thread_dict();
  if (!d.contains(kScenariosKey)) {
    auto* stack = new ScenarioStack();
    d[kScenariosKey] =
        nb::capsule(stack, [](void* p) noexcept { delete static_cast<ScenarioStack*>(p); });
  }
  // The stack is reached again through the dict, so a stack created just above is found the same
  // way as an existing one.
  nb::capsule c = nb::borrow<nb::capsule>(d[kScenariosKey]);
  return *static_cast<ScenarioStack*>(c.data());
}

// nb::cast throws if the object does not hold a PricingContext.
PricingContext& context_of(nb::handle object) { return nb::cast<PricingContext&>(object); }

}  // namespace

namespace market::scenario {

// Removes every entry of this scenario, not only the top one, and uses existing_scenarios so that
// it never creates a stack while tearing down.
void Scenario::drop_scope() noexcept {
  // An inactive scenario has no entries to remove.
  if (!active_context.is_valid()) return;
  if (ScenarioStack* stack = existing_scenarios()) {
    std::erase_if(*stack, [this](const ActiveScenario& e) { return e.scenario == identity; });
  }
  active_context = nb::object();
}

// Returns true only when this is the thread's first open context, before any other.
bool enter_context(nb::handle context) {
  nb::list stack = active_contexts();
  const bool was_empty = nb::len(stack) == 0;
  stack.append(context);
  return was_empty;
}

// An empty stack gives false, matching exit_context, which then returns {false, false} without
// raising.
bool exit_would_fail(nb::handle context) {
  nb::list stack = active_contexts();
  const std::size_t n = nb::len(stack);
  return n != 0 && !stack[n - 1].is(context);
}

// Returns {the context is still entered lower down, the stack held more than this one entry}. For
// example, exiting A from [A, B, A] leaves [A, B] and returns {true, true}, while exiting A from
// [A] returns {false, false}.
std::pair<bool, bool> exit_context(nb::handle context) {
  nb::list stack = active_contexts();
  const std::size_t n = nb::len(stack);
  if (n == 0) return {false, false};
  if (!stack[n - 1].is(context))
    common::binding::raise_runtime_error("Pricing contexts must exit in reverse entry order");
  // PySequence_DelItem sets a Python error when it fails, and throwing python_error passes that
  // error on.
  if (PySequence_DelItem(stack.ptr(), static_cast<Py_ssize_t>(n - 1)) != 0)
    throw nb::python_error();
  bool deeper = false;
  for (nb::handle entry : stack) deeper = deeper || entry.is(context);
  return {deeper, n > 1};
}

::kestrix::core::MarketView market_view(const PricingContext& context) {
  // Searches from the top down, so the newest entry for this context wins; its shocks already
  // include those of any outer scenarios.
  ScenarioStack& stack = active_scenarios();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (it->context != context.identity) continue;
    // The market changed after the entry was pushed, so the shocks are validated again against the
    // current quotes and the cached values are dropped. A failed check raises and leaves both the
    // cache and the version as they were.
    if (it->version != context.market_version) {
      quotes::Scenario check{it->shocks};
      errors::unwrap(check.validate(context.native.quote_store()));
      it->cache = ::kestrix::core::MarketCache();
      it->version = context.market_version;
    }
    // The view shares the entry's cache, so values computed through it are kept until the market
    // version changes.
    return ::kestrix::core::MarketView(context.native, quotes::Scenario{it->shocks})
        .with_cache(it->cache);
  }
  // With no scenario active for this context, the unshocked view is returned.
  return ::kestrix::core::MarketView::base(context.native);
}

}  // namespace market::scenario

nb::object define_shock(nb::module_& scope) {
  nb::class_<Shock> c(scope, "Shock", "A market shock selecting market quote identifiers.");
  c.def(
      "__init__",
      [](Shock* self, nb::handle target, nb::handle value, nb::handle shock_type) {
        // The type checks on target, value and shock_type run before the value check, so a wrong
        // type is reported as a type error even if the value is also bad.
        if (!PyUnicode_Check(target.ptr()))
          common::binding::raise_type_error("argument 'target': expected str");
        const double x = common::binding::extract_float(value, "value");
        // Both the class and inst_ready are checked, so a ScenarioType instance that was never
        // initialised is refused as well.
        if (!nb::isinstance<common::enums::Value<common::enums::ScenarioType>>(shock_type) ||
            !nb::inst_ready(shock_type)) {
          common::binding::raise_type_error("argument 'shock_type': expected ScenarioType");
        }
        const auto type = common::enums::ScenarioType::to_native(
            nb::cast<common::enums::Value<common::enums::ScenarioType>>(shock_type).position);
        std::string t = common::utf8(target);
        // An empty target, NaN or an infinite value is refused. For example, Shock("X",
        // float("inf"), t) raises a value error.
        if (t.empty() || !std::isfinite(x)) {
          common::binding::raise_value_error(
              "Market shocks require a nonempty target and a finite value");
        }
        // Placement new into the storage nanobind provides, which only happens once every check
        // has passed.
        new (self) Shock{quotes::Shock{std::move(t), x, type}};
      },
      nb::arg("target").none(), nb::arg("value").none(), nb::arg("shock_type").none());
  c.def_prop_ro("target", [](const Shock& s) { return s.value.target; });
  c.def_prop_ro("value", [](const Shock& s) { return s.value.value; });
  c.def_prop_ro("shock_type", [](const Shock& s) {
    return common::enums::to_python<common::enums::ScenarioType>(s.value.shock_type);
  });
  c.def("__repr__", [](const Shock& s) {
    return fmt::format("Shock(target={}, value={}, shock_type=ScenarioType.{})",
                       utils::debug_str(s.value.target), utils::display(s.value.value),
                       quotes::name(s.value.shock_type));
  });
  return c;
}

nb::object define_scenario(nb::module_& scope) {
  // Passed to check_thread so that its error can name the class.
  constexpr const char* kFull = "kestrix::market::scenario::Scenario";
  // The GC slots let Python's cycle collector look inside Scenario objects.
  nb::class_<Scenario> c(
      scope, "Scenario", nb::type_slots(common::binding::gc_slots<Scenario>()),
      "A combination of temporary market shocks used in ``with context, scenario:``.");
  c.def(
      "__init__",
      [](Scenario* self, nb::handle shocks) {
        std::vector<quotes::Shock> list;
        for (const nb::object& item : common::binding::sequence_items(shocks, "shocks")) {
          if (!nb::isinstance<Shock>(item) || !nb::inst_ready(item)) {
            common::binding::raise_type_error("argument 'shocks': expected Shock items");
          }
          // Each Shock's native value is copied, so changes to the Python list later have no
          // effect on this Scenario.
          list.push_back(nb::cast<const Shock&>(item).value);
        }
        new (self) Scenario();
        self->shocks = std::move(list);
      },
      nb::arg("shocks").none());
  // Each read builds new Shock objects from the stored values, so two reads never return the same
  // objects.
  c.def_prop_ro("shocks", [kFull](const Scenario& s) {
    common::binding::check_thread(s.binding, kFull);
    return common::memory::object_list(
        s.shocks, [](const quotes::Shock& shock) { return nb::cast(Shock{shock}); });
  });
  // With its handle, which it keeps: the binding layer refuses a self that holds no scenario (an
  // instance never initialised, an object of another class) as an argument of the wrong type.
  c.def("__enter__", [kFull](nb::pointer_and_handle<Scenario> self_and_handle) {
    Scenario& self = *self_and_handle.p;
    common::binding::check_thread(self.binding, kFull);
    common::binding::Write borrow(self.binding);
    // One Scenario object can be active only once at a time, even when nested inside itself.
    if (self.active_context.is_valid())
      common::binding::raise_runtime_error("This Scenario object is already active");
    nb::list contexts = active_contexts();
    const std::size_t n = nb::len(contexts);
    if (n == 0) {
      common::binding::raise_runtime_error(
          "Scenario requires an active PricingContext; use `with context, scenario:`");
    }
    // The scenario attaches to the innermost open context on this thread.
    nb::object context_object = contexts[n - 1];
    PricingContext& context = context_of(context_object);
    if (!context.initialized) errors::raise(errors::state_error(pricing::context::kNotInitialized));
    ScenarioStack& stack = active_scenarios();
    std::vector<quotes::Shock> composed;
    // Only the newest entry for the same context is taken, since that entry already includes every
    // outer scenario's shocks. For example, an outer [s1] followed by an inner [s2] pushes [s1,
    // s2].
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      if (it->context == context.identity) {
        composed = it->shocks;
        break;
      }
    }
    composed.insert(composed.end(), self.shocks.begin(), self.shocks.end());
    quotes::Scenario check{composed};
    // Validated before anything is pushed, so a failure leaves the stack and active_context as
    // they were.
    errors::unwrap(check.validate(context.native.quote_store()));
    stack.push_back(ActiveScenario{std::move(composed), ::kestrix::core::MarketCache(),
                                   context.identity, self.identity, context.market_version});
    // Setting active_context marks the scenario as active; __exit__ and drop_scope clear it.
    self.active_context = context_object;
    return self_and_handle.h;
  });
  c.def(
      "__exit__",
      [kFull](Scenario& self, nb::handle, nb::handle, nb::handle) {
        common::binding::check_thread(self.binding, kFull);
        common::binding::Write borrow(self.binding);
        if (!self.active_context.is_valid())
          common::binding::raise_runtime_error("Scenario is not active");
        ScenarioStack& stack = active_scenarios();
        // Only the top entry may be popped; exiting an outer scenario first raises and leaves the
        // stack unchanged.
        if (stack.empty() || stack.back().scenario != self.identity) {
          common::binding::raise_runtime_error("Scenario scopes must exit in reverse entry order");
        }
        stack.pop_back();
        self.active_context = nb::object();
        // Returning false lets an exception raised inside the with block propagate.
        return false;
      },
      nb::arg("_exc_type").none() = nb::none(), nb::arg("_exc_value").none() = nb::none(),
      nb::arg("_traceback").none() = nb::none());
  // Reads the runtime type's __name__, so a subclass shows its own name followed by "()".
  c.def("__repr__",
        [](nb::handle self) { return common::cast_text(self.type().attr("__name__")) + "()"; });
  return c;
}

}  // namespace kestrix::bindings
