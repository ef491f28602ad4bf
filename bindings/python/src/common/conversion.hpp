// Reading native records from Python objects and writing them back, on top of the record library
// (utils/record.hpp), with the module's failure report.
//
//   auto rate = conversion::from_py<FxRateRecord>(obj, "fx rates");   // raises on failure
//   nb::object d = conversion::to_python(utils::record::write(rate));  // field order
//   nb::object d = representation::to_dict(rate);                      // sorted keys (to_dict)
//
// Module classes whose objects may appear inside record inputs register their plain form once,
// when the class is created: conversion::add_plain_form(cls, &conversion::text_form) for
// enumerations, dates and periods (their str()), or a function returning the serialised form.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/errors.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"
#include "utils/threadlocal.hpp"

namespace kestrix::bindings::common::conversion {

namespace nb = nanobind;

using PlainForm = nb::object (*)(nb::handle object);

// Objects of `cls` (subclasses included) become `form(object)` when normalised. Tested in
// registration order, which is the order of class creation.
void add_plain_form(nb::handle cls, PlainForm form);
// The plain form of enumerations, dates, periods and date-times: str(object).
nb::object text_form(nb::handle object);
// Registers the text form of the module's enumeration, date, period and date-time classes that
// exist in `module` (once per process; the module function calls it after adding the classes).
void add_text_forms(nb::module_ module);

// One level of a walk over nested Python containers on this thread. Inputs nested deeper than
// kMaxDepth are refused, with RecursionError "maximum nesting depth exceeded while reading
// input", before they exhaust the native stack; every walker of Python input holds one per level.
// The bound leaves room for a payoff expression at its own bound (1000 levels of a dict holding
// a list) inside the record that carries it.
class DepthGuard {
 public:
  static constexpr int kMaxDepth = 2048;

  DepthGuard();
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  KX_THREAD_LOCAL static constinit int depth_;
};

// A copy of `object` with module objects inside dicts, lists and tuples replaced by their plain
// forms (tuples become lists); every other object is carried over as is.
nb::object serde_input(nb::handle object);

// The value tree of a (normalised) Python object, and a tree written back as Python objects.
utils::record::Value to_tree(nb::handle object);
nb::object to_python(const utils::record::Value& value);

// Normalises `object` into its tree; a failure is raised with `label` as its operation.
std::pair<nb::object, utils::record::Value> normalised_tree(nb::handle object,
                                                            std::string_view label);
// The tree of a list of records as normalised_tree makes it. A list or tuple (a subclass's
// included) has each item normalised and walked before the next: only one item's copy lives at a
// time, so that a long list's copy is never made whole, collected by the interpreter and freed
// while the caller waits. Whatever was made is freed asking whether the run was stopped, so that
// a stop during the walk is heard at once.
utils::record::Value items_tree(nb::handle object, std::string_view label);
// Raises the failure report of a record read: a KestrixValueError "invalid {label}: ..." with the
// field path and the type of the value found there (and what its hook raised, HookFailures).
[[noreturn]] void raise_read_failure(nb::handle normalised, const utils::record::Error& error,
                                     std::string_view label);

// Spans a record read on this thread, from the walk of its input to its failure report: the
// exceptions that the hooks of the input's values raised where the walk read them as opaque (a
// failing __float__, __index__ or attribute lookup) are kept, so that a value refused for its type
// is reported with that exception as its cause.
class HookFailures {
 public:
  HookFailures() : outer_(current_) { current_ = this; }
  ~HookFailures() { current_ = outer_; }
  HookFailures(const HookFailures&) = delete;
  HookFailures& operator=(const HookFailures&) = delete;

  // Keeps what a hook of `value` raised, in the innermost read in progress (dropped when none).
  static void note(nb::handle value, nb::object exception);
  // What a hook of `value` raised in the innermost read in progress, or an unset object.
  static nb::object of(nb::handle value);
  // What a hook of the value that `error` refused for its type raised in the innermost read in
  // progress, that value found at the error's path inside `input` (what was read, or its
  // normalised copy); an unset object when none. The input is walked only when a hook failed.
  static nb::object cause_of(nb::handle input, const utils::record::Error& error);

 private:
  std::vector<std::pair<nb::object, nb::object>> failures_;
  HookFailures* outer_;
  KX_THREAD_LOCAL static constinit HookFailures* current_;
};

// Reads one native record (or list of records) from a dict, another mapping or a dataclass.
template <class T>
T from_py(nb::handle object, std::string_view label) {
  HookFailures failures;
  auto [normalised, tree] = normalised_tree(object, label);
  auto result = utils::record::read<T>(tree, utils::record::Origin::Python);
  if (!result) raise_read_failure(normalised, result.error(), label);
  return std::move(*result);
}

// The JSON-value form: plain data of any shape, read into a JSON value (sorted keys). Callers
// include <nlohmann/json.hpp>.
nlohmann::json from_py_json(nb::handle object, std::string_view label);

// Whether `object`, a value of the caller's, is an instance of `cls`, as isinstance() answers.
// What the caller's code raised to answer (its __class__) fails the call; a value that Python
// itself refuses to answer for (a weak proxy whose object is gone) is an instance of nothing.
bool is_instance(nb::handle object, nb::handle cls);

// `object` itself when it is a dict (or a subclass); raises a KestrixTypeError otherwise.
nb::handle expect_dict(nb::handle object, std::string_view operation);

// `error` re-rooted at `location` ("Loan.coupons[2]": operation Loan, path prefix coupons[2]).
nb::object at_path(std::string_view location, nb::object error);

// One value of a record's field read as `T` from `location` ("FixedRateBond.end_of_month":
// operation FixedRateBond, path end_of_month); a failure is the record read's, raised at that path.
template <class T>
T field_from_py(nb::handle object, std::string_view location) {
  try {
    return from_py<T>(object, location.substr(0, location.find('.')));
  } catch (nb::python_error& e) {
    nb::object caught = nb::borrow(e.value());
    errors::raise(at_path(location, caught));
  }
}

// An error of the JSON reader or writer.
struct JsonError {
  std::string text;
};

// The Python exception for a converter error or a JSON error (code "serialization") or for a
// native error (through the bridge).
nb::object kx_err(const utils::record::Error& error);
nb::object kx_err(const JsonError& error);
nb::object kx_err(const utils::KXError& error);

// The pandas module, imported at each call. Raises the not-found error "pandas is required for
// DataFrame results" when pandas itself cannot be found; any other failure of the import passes
// through unchanged.
nb::object import_pandas();

// A pandas DataFrame from columns in order; pandas is imported at each call.
nb::object dataframe(const std::vector<std::pair<std::string, nb::object>>& columns);

}  // namespace kestrix::bindings::common::conversion
