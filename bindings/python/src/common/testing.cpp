// Probes of the private submodule `kestrix._testing`, used only by the Python tests.
#include "common/testing.hpp"

#include <string>
#include <vector>

#include <nanobind/stl/string.h>
#include <nlohmann/json.hpp>

#include <nanobind/stl/optional.h>
#include <nanobind/stl/vector.h>

#include "common/conversion.hpp"
#include "common/errors.hpp"
#include "common/market_enums.hpp"
#include "common/representation.hpp"
#include "common/strike.hpp"
#include "quotes/quote.hpp"
#include "support/records.hpp"
#include "time/calendar_binding.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::bindings::common::conversion {
// Defined with the quote enumerations, whose header clashes with the calendar enumerations here.
::kestrix::quotes::Level extract_level(nanobind::handle object);
}  // namespace kestrix::bindings::common::conversion

namespace kestrix::bindings::common::testing {

// Probes of the cashflow conversions and the overnight coupon rate (cashflow_probes.cpp).
void add_cashflow_probes(nanobind::module_& testing);
// Each of these adds its own probes to the submodule it is given; make_testing calls all of them,
// in the order they are declared, after the probes defined in this file.
void add_instrument_probes(nanobind::module_& testing);
void add_pricing_probes(nanobind::module_& testing);
// Probes of the option, cap/floor, caplet/floorlet and swaption converters (option_enums.cpp).
void add_option_enum_probes(nanobind::module_& testing);
// The native stepped-coupon bond build of the peer benchmark (steppedbond_probes.cpp).
void add_stepped_bond_probes(nanobind::module_& testing);
// The native two-curve bootstrap of the peer benchmark (bootstrap_probes.cpp).
void add_bootstrap_probes(nanobind::module_& testing);
// The calling thread's tape (tape_probes.cpp) and the evaluation road (context_probes.cpp).
void add_tape_probes(nanobind::module_& testing);
// Adds the probes of the evaluation road to `testing`; like the others, it is called once, while
// the submodule is built.
void add_context_probes(nanobind::module_& testing);
void add_product_probes(nanobind::module_& testing);
void add_option_value_probes(nanobind::module_& testing);
void add_script_probes(nanobind::module_& testing);
void add_callable_bond_probes(nanobind::module_& testing);
// The native fixed-rate bond analytics of the peer agreement checks (fixedbond_probes.cpp).
void add_fixed_bond_probes(nanobind::module_& testing);
// The native XVA engine timed alone (xva_probes.cpp).
void add_xva_probes(nanobind::module_& testing);
// Runs that receive SIGINT and then fail (interrupt_probes.cpp).
void add_interrupt_probes(nanobind::module_& testing);
// Chosen Python allocations made to fail (allocation_probes.cpp).
void add_allocation_probes(nanobind::module_& testing);
// The crashing stack of a process, named (crash_probes.cpp).
void add_crash_probes(nanobind::module_& testing);

namespace {

using test_support::Sample;
using test_support::Units;
using utils::KXError;

// The native error of a kind given by its code, for exercising the bridge.
KXError error_of(const std::string& code, std::string text) {
  // Maps a code onto the KXError factory of that kind. Most codes pass `text` through, but
  // "date_parsing" always gives a TooShort parse failure and "node_not_indexed" takes no text.
  // "invalid_type" names "str" as the expected type.
  if (code == "invalid_type") return KXError::invalid_type(std::move(text), "str");
  if (code == "io") return KXError::io(std::move(text));
  if (code == "not_found") return KXError::not_found(std::move(text));
  if (code == "date_parsing") return KXError::date_parsing(utils::DateParseFailure::TooShort);
  if (code == "period_parsing") return KXError::period_parsing(std::move(text));
  if (code == "parsing") return KXError::parsing(std::move(text));
  if (code == "period_operation") return KXError::period_operation(std::move(text));
  if (code == "schedule") return KXError::make_schedule(std::move(text));
  if (code == "evaluation") return KXError::evaluation(std::move(text));
  if (code == "serialization") return KXError::serialization(std::move(text));
  if (code == "deserialization") return KXError::deserialization(std::move(text));
  if (code == "missing_value") return KXError::value_not_set(std::move(text));
  if (code == "invalid_value") return KXError::invalid_value(std::move(text));
  if (code == "solver") return KXError::solver(std::move(text));
  if (code == "not_implemented") return KXError::not_implemented(std::move(text));
  if (code == "interpolation") return KXError::interpolation(std::move(text));
  if (code == "node") return KXError::node(std::move(text));
  if (code == "tape") return KXError::tape(std::move(text));
  if (code == "dual_forward") return KXError::dual_fwd(std::move(text));
  if (code == "node_not_indexed") return KXError::node_not_indexed();
  if (code == "quote_parsing") return KXError::quote_parsing(std::move(text));
  if (code == "unresolved_product") return KXError::unresolved_product(std::move(text));
  if (code == "instrument_resolution") return KXError::instrument_resolution(std::move(text));
  // Any code not matched above, the empty code included, falls through to the unexpected kind, so
  // a wrong code in a test still yields an error rather than failing here.
  return KXError::unexpected(std::move(text));
}

// `contexts` are applied innermost first, so the list reads outermost first like the error's.
KXError error_with(const std::string& code, std::string text,
                   const std::vector<std::string>& contexts) {
  // The base error is built first; its context lines are added around it afterwards.
  KXError e = error_of(code, std::move(text));
  // Walking the list backwards puts the last entry on first. For contexts ["pricing", "curve"],
  // "curve" wraps the error first and "pricing" wraps that, so "pricing" ends up outermost, as the
  // list reads.
  for (auto it = contexts.rbegin(); it != contexts.rend(); ++it) e = std::move(e).context(*it);
  return e;
}

// A small native class whose constructor, methods and properties can fail on demand, so tests can
// see how each kind of call surfaces a native error.
struct Probe {
  double value = 0;
};

// Only a negative value is refused: 0 builds a Probe, and -1 gives an invalid_value error inside
// the Result rather than throwing.
utils::Result<Probe> make_probe(double value) {
  if (value < 0) return std::unexpected(KXError::invalid_value("Probe value must be non-negative"));
  return Probe{value};
}

nb::object define_probe(nb::module_& scope) {
  // The class is bound on whatever scope is passed in; make_testing passes the `_testing`
  // submodule.
  nb::class_<Probe> c(scope, "Probe");
  // The placement new runs only after unwrap succeeds. A refused value raises before any Probe is
  // built in `self`, so the instance stays uninitialised.
  c.def(
      "__init__",
      [](Probe* self, double value) { new (self) Probe(errors::unwrap(make_probe(value))); },
      nb::arg("value"));
  // Raises the native error that error_with builds from the code, text and contexts, as a method
  // failure. This differs from `native_error`, which returns the converted error without raising
  // it.
  c.def(
      "fail",
      [](const Probe&, const std::string& code, const std::string& text,
         const std::vector<std::string>& contexts) {
        errors::raise(errors::native(error_with(code, text, contexts)));
      },
      nb::arg("code"), nb::arg("text") = "", nb::arg("contexts") = std::vector<std::string>{});
  // Calls utils::fatal with a fixed message, so tests can observe what that path produces through
  // a bound method.
  c.def("internal", [](const Probe&) { utils::fatal("mark 3 exceeds len 2"); });
  c.def("imports", [](const Probe&, const std::string& name) {
    // PyImport_ImportModule returns a new reference, or null with the Python exception set.
    // python_error picks that exception up, and steal takes ownership of the new reference without
    // adding another.
    PyObject* module = PyImport_ImportModule(name.c_str());
    if (!module) throw nb::python_error();
    return nb::steal(module);
  });
  // Calls `function` with no arguments and returns its result. Whatever it raises comes back out
  // through the binding layer.
  c.def(
      "call", [](const Probe&, nb::object function) { return function(); }, nb::arg("function"));
  // A static method that goes through the same make_probe check as the constructor, so a refused
  // value raises and an accepted one returns unchanged.
  c.def_static(
      "check", [](double value) { return errors::unwrap(make_probe(value)).value; },
      nb::arg("value"));
  // The getter never returns. Its declared double return type gives the binding layer a property
  // type.
  c.def_prop_ro("broken", [](const Probe&) -> double {
    errors::raise(errors::invalid_value("broken getter"));
  });
  c.def_prop_ro("value", [](const Probe& p) { return p.value; });
  // `with Probe(...)` binds the probe itself; leaving the block always raises a state error,
  // whether or not the block raised.
  c.def("__enter__", [](nb::object self) { return self; });
  c.def("__exit__",
        [](const Probe&, nb::args) { errors::raise(errors::state_error("leaving failed")); });
  // Setting `__module__` makes the class report `kestrix` as its module instead of the submodule
  // it is bound on.
  nb::setattr(c, "__module__", nb::str("kestrix"));
  return c;
}

nb::module_ make_testing(nb::module_& module) {
  // The submodule is created here; install is what attaches it to the package.
  nb::module_ testing = module.def_submodule("_testing");
  define_probe(testing);
  testing.def(
      "native_error",
      [](const std::string& code, const std::string& text,
         const std::vector<std::string>& contexts) {
        return errors::native(error_with(code, text, contexts));
      },
      nb::arg("code"), nb::arg("text") = "", nb::arg("contexts") = std::vector<std::string>{});
  testing.def(
      "invalid_type",
      [](nb::handle object, const std::string& expected, std::optional<std::string> path) {
        // The optional string_view points into `path`, which lives until this call returns. That
        // is as long as invalid_type needs it.
        return errors::invalid_type(object, expected,
                                    path ? std::optional<std::string_view>(*path) : std::nullopt);
      },
      nb::arg("object"), nb::arg("expected"), nb::arg("path") = nb::none());
  testing.def(
      "context",
      [](nb::object error, std::optional<std::string> operation, std::optional<std::string> path) {
        // Same conversion as above, shared by both optional arguments. Each view refers to the
        // argument it was made from, so it is valid only during this call.
        auto view = [](const std::optional<std::string>& s) {
          return s ? std::optional<std::string_view>(*s) : std::nullopt;
        };
        return errors::context(error, view(operation), view(path));
      },
      nb::arg("error"), nb::arg("operation") = nb::none(), nb::arg("path") = nb::none());
  // `.none()` lets None reach extract_calendar, so the converter's own error for None is what the
  // test sees.
  testing.def(
      "extract_calendar",
      [](nb::handle obj) { return bindings::time::to_python(conversion::extract_calendar(obj)); },
      nb::arg("obj").none());
  // Round-trips a Python value through the native Sample record and back, exercising from_py and
  // record::write together.
  testing.def(
      "read_sample",
      [](nb::handle obj) {
        return conversion::to_python(
            utils::record::write(conversion::from_py<Sample>(obj, "sample")));
      },
      nb::arg("obj").none());
  testing.def(
      "read_samples",
      [](nb::handle obj) {
        return conversion::to_python(
            utils::record::write(conversion::from_py<std::vector<Sample>>(obj, "samples")));
      },
      nb::arg("obj").none());
  // On failure this returns the error's text and path as a tuple instead of raising, so tests can
  // compare where in the JSON a read stopped.
  testing.def("read_sample_json", [](const std::string& text) -> nb::object {
    auto sample = utils::record::read_json_text<Sample>(text);
    if (!sample) return nb::make_tuple(sample.error().text, sample.error().path);
    return conversion::to_python(utils::record::write(*sample));
  });
  testing.def(
      "sample_json_text",
      [](nb::handle obj) {
        return utils::record::write_json_text(conversion::from_py<Sample>(obj, "sample"));
      },
      nb::arg("obj").none());
  testing.def(
      "sample_to_dict",
      [](nb::handle obj) {
        return representation::to_dict(conversion::from_py<Sample>(obj, "sample"));
      },
      nb::arg("obj").none());
  // Reads `name` as a JSON-origin record value of Units. A read failure is turned into an
  // invalid_value KXError and unwrapped, so it raises as the module's error.
  testing.def("units_to_dict", [](const std::string& name) {
    auto units =
        utils::record::read<Units>(utils::record::Value::of(name), utils::record::Origin::Json);
    return representation::to_dict(
        errors::unwrap(units ? utils::Result<Units>(*units)
                             : std::unexpected(utils::KXError::invalid_value(units.error().text))));
  });
  testing.def(
      "read_json_value",
      [](nb::handle obj) -> std::string {
        // dump() with no arguments gives compact JSON text, so tests compare the parsed value by
        // its string.
        return conversion::from_py_json(obj, "json value").dump();
      },
      nb::arg("obj").none());
  testing.def(
      "serde_input", [](nb::handle obj) { return conversion::serde_input(obj); },
      nb::arg("obj").none());
  testing.def(
      "extract_market_index",
      [](nb::handle obj) {
        return conversion::market_index_to_python(conversion::extract_market_index(obj));
      },
      nb::arg("obj").none());
  testing.def(
      "extract_level",
      [](nb::handle obj) { return std::string(quotes::name(conversion::extract_level(obj))); },
      nb::arg("obj").none());
  testing.def(
      "extract_strike",
      [](nb::handle obj) { return conversion::strike_to_python(conversion::extract_strike(obj)); },
      nb::arg("obj").none());
  testing.def(
      "expect_dict",
      [](nb::handle obj, const std::string& operation) {
        // expect_dict hands back a handle without a reference of its own; borrow adds one so the
        // returned object owns its reference.
        return nb::borrow(conversion::expect_dict(obj, operation));
      },
      nb::arg("obj").none(), nb::arg("operation"));
  testing.def("at_path", [](const std::string& location, nb::object error) {
    return conversion::at_path(location, std::move(error));
  });
  // Each item must be indexable as (name, column). A name that is not a str fails in nb::cast, and
  // each column is borrowed so the pairs keep it alive.
  testing.def("dataframe", [](nb::list columns) {
    std::vector<std::pair<std::string, nb::object>> pairs;
    for (nb::handle item : columns)
      pairs.emplace_back(nb::cast<std::string>(item[0]), nb::borrow(item[1]));
    return conversion::dataframe(pairs);
  });
  testing.def("class_repr", [](nb::handle obj) { return representation::class_repr(obj); });
  testing.def("state_error", [](const std::string& m) { return errors::state_error(m); });
  testing.def("invalid_value", [](const std::string& m) { return errors::invalid_value(m); });
  testing.def("not_found", [](const std::string& m) { return errors::not_found(m); });
  // These add their probes after the ones above; a probe name defined twice would be bound again
  // by the later call.
  add_cashflow_probes(testing);
  add_instrument_probes(testing);
  add_pricing_probes(testing);
  add_option_enum_probes(testing);
  add_stepped_bond_probes(testing);
  add_bootstrap_probes(testing);
  add_tape_probes(testing);
  add_context_probes(testing);
  add_product_probes(testing);
  add_option_value_probes(testing);
  add_script_probes(testing);
  add_callable_bond_probes(testing);
  add_fixed_bond_probes(testing);
  add_xva_probes(testing);
  add_interrupt_probes(testing);
  add_allocation_probes(testing);
  add_crash_probes(testing);
  return testing;
}

}  // namespace

// The submodule is built once per process and then reused: later calls attach the same object
// instead of building a second one.
void install(nb::module_ module) {
  static PyObject* testing = nullptr;
  if (!testing) {
    // Error constructors are installed first, then the support namespace wraps the submodule's
    // namespace in error boundaries, so the wrapping covers every probe added above.
    nb::module_ made = make_testing(module);
    errors::install_constructors(made);
    nb::object namespace_ = made.attr("__dict__");
    errors::support("_support_namespace")["_install_error_boundaries"](namespace_);
    // release() hands the reference to the static pointer without decrementing it, so the
    // submodule is never freed and stays valid for every later install call.
    testing = made.release().ptr();
  }
  // Attached on every call, so a module object that reaches install again also gets `_testing`.
  nb::setattr(module, "_testing", testing);
}

}  // namespace kestrix::bindings::common::testing
