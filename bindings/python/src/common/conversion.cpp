// Normalisation of Python inputs, the value tree of Python objects, the failure report of record
// reads and the small companions of record conversion.
#include "common/conversion.hpp"

#include <nlohmann/json.hpp>

#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/interrupt.hpp"
#include "common/memory.hpp"
#include "common/text.hpp"

namespace kestrix::bindings::common::conversion {

namespace record = utils::record;
using common::utf8;

namespace {

// Registered once per class and kept for the process.
std::vector<std::pair<PyObject*, PlainForm>>& plain_forms() {
  static std::vector<std::pair<PyObject*, PlainForm>> forms;
  return forms;
}

std::string python_type_name(nb::handle object) {
  PyTypeObject* type = Py_TYPE(object.ptr());
  if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) {
    // A static type's name is its last dotted component.
    std::string_view name = type->tp_name;
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    return std::string(name);
  }
  PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__");
  std::string out;
  if (name && PyUnicode_Check(name)) {
    if (const char* text = PyUnicode_AsUTF8(name)) out = text;
  }
  Py_XDECREF(name);
  // A metaclass's __name__ is the caller's code.
  errors::clear_exception();
  return out;
}

nb::handle abc(const char* name) {
  // Kept for the life of the process and never released: a static object would be released at
  // exit, after the interpreter is gone, and crash the process there.
  static nb::handle module = nb::module_::import_("collections.abc").release();
  return module.attr(name);
}

}  // namespace

bool is_instance(nb::handle object, nb::handle cls) {
  const int r = PyObject_IsInstance(object.ptr(), cls.ptr());
  if (r >= 0) return r == 1;
  errors::clear_python_refusal();
  return false;
}

namespace {

// As is_instance, for an abstract base class of collections.abc. Its test is Python code of its
// own, whose frame is in the traceback of any failure under it, Python's refusal too: the object's
// __class__, which the test reads, is looked up here first, where whose failure it is can still be
// told (a __class__ of the caller's that answers is asked again by the test).
bool is_abc_instance(nb::handle object, const char* name) {
  // Kept for the life of the process, as the module above.
  static nb::handle class_name = errors::py_text("__class__").release();
  nb::object cls;
  if (errors::lookup_attribute(object, class_name, cls) < 0) {
    errors::clear_python_refusal();
    return false;
  }
  return is_instance(object, abc(name));
}

bool is_dataclass_instance(nb::handle object) {
  if (PyType_Check(object.ptr())) return false;
  // Kept for the life of the process, as the module above.
  static nb::handle name = errors::py_text("__dataclass_fields__").release();
  nb::object fields;
  const int found = errors::lookup_attribute(object, name, fields);
  // A lookup that fails reads as no dataclass, unless it stops the call; what it raised is the
  // cause of a failure to read the value.
  if (found < 0) HookFailures::note(object, errors::hook_exception());
  return found == 1;
}

bool is_sequence(nb::handle object) {
  if (PyUnicode_Check(object.ptr()) || PyBytes_Check(object.ptr()) ||
      PyByteArray_Check(object.ptr()))
    return false;
  return is_abc_instance(object, "Sequence");
}

record::Value scalar(nb::handle object) {
  PyObject* o = object.ptr();
  if (o == Py_None) return record::Value::null();
  if (PyBool_Check(o)) return record::Value::of(o == Py_True);
  if (PyLong_Check(o)) {
    int overflow = 0;
    long long i = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (!overflow) return record::Value::of(static_cast<std::int64_t>(i));
    unsigned long long u = PyLong_AsUnsignedLongLong(o);
    if (!PyErr_Occurred()) return record::Value::of(static_cast<std::uint64_t>(u));
    PyErr_Clear();
    // Beyond 64 bits: a float where it fits, as Python converts it, carrying its digits so that
    // an integer field reports it as out of range.
    record::Value huge;
    double x = PyLong_AsDouble(o);
    if (!(x == -1.0 && PyErr_Occurred())) {
      huge = record::Value::of(x);
    } else {
      PyErr_Clear();
      huge.kind = record::Kind::Opaque;
    }
    if (PyObject* digits = PyObject_Str(o)) {
      nb::object text = nb::steal(digits);
      huge.text = utf8(text);
    } else {
      // More digits than the interpreter converts to text, or an int subclass's own __str__.
      errors::clear_exception();
    }
    return huge;
  } else if (PyFloat_Check(o)) {
    return record::Value::of(PyFloat_AsDouble(o));
  } else if (PyUnicode_Check(o)) {
    return record::Value::of(utf8(object));
  }
  // Numbers of other libraries (numpy's among them) read as Python reads them: through
  // __index__ as integers, through __float__ as floats. A hook that fails leaves an opaque value,
  // unless what it raised stops the call.
  if (PyIndex_Check(o)) {
    nb::object index = nb::steal(PyNumber_Index(o));
    if (index.is_valid()) return scalar(index);
    HookFailures::note(object, errors::hook_exception());
  } else if (Py_TYPE(o)->tp_as_number && Py_TYPE(o)->tp_as_number->nb_float) {
    double x = PyFloat_AsDouble(o);
    if (!(x == -1.0 && PyErr_Occurred())) {
      record::Value number = record::Value::of(x);
      // NumPy's boolean has no __index__: it stays the number it gives everywhere, and a flag
      // reads it as the boolean it is. Its truth comes from that number, not from a __bool__.
      if (binding::is_numpy_bool(object) && (x == 0.0 || x == 1.0)) {
        number.library_bool = true;
        number.boolean = x == 1.0;
      }
      return number;
    }
    HookFailures::note(object, errors::hook_exception());
  }
  record::Value v;
  v.kind = record::Kind::Opaque;
  return v;
}

void fill_tree(nb::handle object, record::Value& out);

// The members and items of a container are made in place: a frame of the walk holds no value
// of its own, so that input nested as deep as the readers take fits a small thread stack.
void add_member(record::Value& out, nb::handle key, nb::handle value) {
  record::Member& m = out.members.emplace_back();
  if (PyUnicode_Check(key.ptr())) {
    m.key = utf8(key);
  } else {
    m.key_is_text = false;
    m.key = python_type_name(key);
  }
  fill_tree(value, m.value);
}

void add_item(record::Value& out, nb::handle item) { fill_tree(item, out.items.emplace_back()); }

[[gnu::noinline]] void add_dataclass_fields(record::Value& out, nb::handle object) {
  // Declared fields in order, values from the instance's __dict__; an absent one is kept as
  // Missing and fails when it is read.
  out.from_dataclass = true;
  nb::object fields = nb::getattr(object, "__dataclass_fields__");
  nb::object values = nb::getattr(object, "__dict__");
  for (nb::handle name : fields) {
    if (values.attr("__contains__")(name).ptr() == Py_True) {
      add_member(out, name, values[name]);
    } else {
      record::Member& m = out.members.emplace_back();
      m.key = utf8(name);
      m.value.kind = record::Kind::Missing;
      m.value.text = m.key;
    }
  }
}

[[gnu::noinline]] void fill_scalar(nb::handle object, record::Value& out) { out = scalar(object); }

[[gnu::noinline]] void fill_type_name(nb::handle object, record::Value& out) {
  out.type_name = python_type_name(object);
}

void fill_tree(nb::handle object, record::Value& out) {
  DepthGuard guard;
  PyObject* o = object.ptr();
  // Dicts, lists and tuples are counted: the walk reads them without running Python code, which
  // would handle a signal itself.
  if (PyDict_Check(o)) {
    interrupt::tick(static_cast<std::size_t>(PyDict_GET_SIZE(o)));
    out.kind = record::Kind::Object;
    for (auto [k, item] : nb::borrow<nb::dict>(object)) {
      nb::object key = nb::borrow(k), value = nb::borrow(item);
      add_member(out, key, value);
    }
  } else if (PyList_Check(o) || PyTuple_Check(o)) {
    interrupt::tick(static_cast<std::size_t>(Py_SIZE(o)));
    out.kind = record::Kind::Array;
    for (nb::handle item : object) add_item(out, item);
  } else if (o == Py_None || PyBool_Check(o) || PyLong_Check(o) || PyFloat_Check(o) ||
             PyUnicode_Check(o)) {
    fill_scalar(object, out);
  } else if (is_dataclass_instance(object)) {
    out.kind = record::Kind::Object;
    add_dataclass_fields(out, object);
  } else if (is_abc_instance(object, "Mapping")) {
    out.kind = record::Kind::Object;
    nb::object items = object.attr("items")();
    for (nb::handle item : items) add_member(out, item[0], item[1]);
  } else if (is_sequence(object)) {
    out.kind = record::Kind::Array;
    for (nb::handle item : object) add_item(out, item);
  } else {
    fill_scalar(object, out);
  }
  fill_type_name(object, out);
}

}  // namespace

DepthGuard::DepthGuard() {
  if (++depth_ > kMaxDepth) {
    --depth_;
    PyErr_SetString(PyExc_RecursionError, "maximum nesting depth exceeded while reading input");
    throw nb::python_error();
  }
}

KX_THREAD_LOCAL constinit int DepthGuard::depth_ = 0;

KX_THREAD_LOCAL constinit HookFailures* HookFailures::current_ = nullptr;

void HookFailures::note(nb::handle value, nb::object exception) {
  if (current_ != nullptr && exception.is_valid())
    current_->failures_.emplace_back(nb::borrow(value), std::move(exception));
}

nb::object HookFailures::of(nb::handle value) {
  if (current_ == nullptr) return {};
  for (const auto& [failed, exception] : current_->failures_) {
    if (failed.is(value)) return exception;
  }
  return {};
}

void add_plain_form(nb::handle cls, PlainForm form) {
  plain_forms().emplace_back(cls.inc_ref().ptr(), form);
}

nb::object text_form(nb::handle object) { return nb::str(object); }

void add_text_forms(nb::module_ module) {
  static bool done = false;
  if (done) return;
  done = true;
  // The enumerations in the order of the normalisation rules, then the date-like classes. The
  // calendar market enumerations, JointCalendarRule and SwaptionType stay objects.
  static const char* const kTextClasses[] = {"Level",
                                             "Interpolator",
                                             "Currency",
                                             "Side",
                                             "Compounding",
                                             "Frequency",
                                             "DayCounter",
                                             "TimeUnit",
                                             "BusinessDayConvention",
                                             "DateGenerationRule",
                                             "Request",
                                             "VolatilityType",
                                             "SmileType",
                                             "ScenarioType",
                                             "OptionType",
                                             "CapFloorType",
                                             "CapletFloorletType",
                                             "PaymentStructure",
                                             "Date",
                                             "Period",
                                             "DateTime"};
  for (const char* name : kTextClasses) {
    if (nb::hasattr(module, name)) add_plain_form(module.attr(name), &text_form);
  }
}

namespace {

// The containers of serde_input, apart from it so that each level of the walk costs little stack.
nb::object normalised_dict(nb::handle object) {
  interrupt::tick(static_cast<std::size_t>(PyDict_GET_SIZE(object.ptr())));
  nb::dict out = memory::new_dict();
  for (auto [k, v] : nb::borrow<nb::dict>(object)) {
    // Owned while Python code runs: a hook of an entry may remove it from the dict.
    nb::object key = nb::borrow(k), value = nb::borrow(v);
    // A tuple key stays a tuple: as a list it could not be a key, and only text keys are read.
    nb::object normal_key = PyTuple_Check(key.ptr()) ? key : serde_input(key);
    nb::object normal_value = serde_input(value);
    if (PyDict_SetItem(out.ptr(), normal_key.ptr(), normal_value.ptr()) != 0)
      throw nb::python_error();
  }
  return out;
}

nb::object normalised_list(nb::handle object) {
  interrupt::tick(static_cast<std::size_t>(Py_SIZE(object.ptr())));
  nb::list out = memory::new_list();
  for (nb::handle item : object) {
    nb::object normal = serde_input(item);
    if (PyList_Append(out.ptr(), normal.ptr()) != 0) throw nb::python_error();
  }
  return out;
}

[[gnu::noinline]] nb::object plain_form(nb::handle object) {
  for (const auto& [cls, form] : plain_forms()) {
    if (is_instance(object, cls)) return form(object);
  }
  return {};
}

}  // namespace

nb::object serde_input(nb::handle object) {
  DepthGuard guard;
  PyObject* o = object.ptr();
  // Plain data of the built-in types is never a module object: skip the class tests.
  if (o == Py_None || PyUnicode_CheckExact(o) || PyLong_CheckExact(o) || PyFloat_CheckExact(o) ||
      PyBool_Check(o)) {
    return nb::borrow(object);
  }
  const bool container = PyDict_CheckExact(o) || PyList_CheckExact(o) || PyTuple_CheckExact(o);
  if (!container) {
    if (nb::object form = plain_form(object); form.is_valid()) return form;
  }
  if (PyDict_Check(o)) return normalised_dict(object);
  if (PyList_Check(o) || PyTuple_Check(o)) return normalised_list(object);
  return nb::borrow(object);
}

record::Value to_tree(nb::handle object) {
  record::Value v;
  fill_tree(object, v);
  return v;
}

nb::object to_python(const record::Value& value) {
  switch (value.kind) {
    case record::Kind::Bool: return nb::bool_(value.boolean);
    case record::Kind::Int: return nb::int_(value.integer);
    case record::Kind::UInt:
      return memory::owned(PyLong_FromUnsignedLongLong(value.unsigned_integer));
    case record::Kind::Float: return nb::float_(value.number);
    case record::Kind::String: return errors::py_text(value.text);
    case record::Kind::Array: {
      nb::list out = memory::new_list();
      for (const record::Value& item : value.items) out.append(to_python(item));
      return out;
    }
    case record::Kind::Object: {
      nb::dict out = memory::new_dict();
      for (const record::Member& m : value.members)
        out[errors::py_text(m.key)] = to_python(m.value);
      return out;
    }
    default: return nb::none();
  }
}

std::pair<nb::object, record::Value> normalised_tree(nb::handle object, std::string_view label) {
  try {
    nb::object normalised = serde_input(object);
    record::Value tree = to_tree(normalised);
    return {std::move(normalised), std::move(tree)};
  } catch (nb::python_error& e) {
    nb::object caught = nb::borrow(e.value());
    errors::raise(errors::context(caught, label));
  }
}

record::Value items_tree(nb::handle object, std::string_view label) {
  PyObject* o = object.ptr();
  record::Value tree;
  try {
    if (!PyList_Check(o) && !PyTuple_Check(o)) {
      // Mappings, other sequences and scalars: serde_input, then to_tree, as normalised_tree runs them.
      fill_tree(serde_input(object), tree);
      return tree;
    }
    // The levels, polls and Python calls of serde_input's list and of to_tree walking it, an
    // item at a time; a subclass is first asked for a plain form, as serde_input asks it, and is
    // iterated as it iterates itself.
    if (!PyList_CheckExact(o) && !PyTuple_CheckExact(o)) {
      if (nb::object form = plain_form(object); form.is_valid()) {
        fill_tree(form, tree);
        return tree;
      }
    }
    DepthGuard guard;
    interrupt::tick(static_cast<std::size_t>(Py_SIZE(o)));
    tree.kind = record::Kind::Array;
    for (nb::handle item : object) add_item(tree, serde_input(item));
    tree.type_name = "list";  // the type of serde_input's copy
  } catch (nb::python_error& e) {
    // Stopped or failed: what was made of the items before is not needed.
    record::release_polled(std::move(tree));
    nb::object caught = nb::borrow(e.value());
    errors::raise(errors::context(caught, label));
  } catch (...) {
    record::release_polled(std::move(tree));
    throw;
  }
  return tree;
}

namespace {

// The value at the failing path inside the normalised input, or nothing when the walk stops.
nb::object walk(nb::handle root, const std::vector<record::PathStep>& steps) {
  nb::object current = nb::borrow(root);
  for (const record::PathStep& step : steps) {
    try {
      if (step.index) {
        if (!PyList_Check(current.ptr()) && !PyTuple_Check(current.ptr())) return {};
        current = current[nb::int_(*step.index)];
      } else {
        if (step.key == "?") return {};
        if (is_dataclass_instance(current) || !is_abc_instance(current, "Mapping")) return {};
        current = current[errors::py_text(step.key)];
      }
    } catch (nb::python_error& e) {
      // A lookup the caller's code answered with an interruption ends the report too, and so
      // does memory running out.
      if (errors::passed_on(e.value())) throw;
      return {};
    }
  }
  return current;
}

nb::object converter_exception(const record::Error& error) {
  PyObject* cls = PyExc_Exception;
  std::string text = error.text;
  switch (error.cls) {
    case record::ErrorClass::Exception: break;
    case record::ErrorClass::TypeError: cls = PyExc_TypeError; break;
    case record::ErrorClass::ValueError: cls = PyExc_ValueError; break;
    case record::ErrorClass::OverflowError: cls = PyExc_OverflowError; break;
    case record::ErrorClass::KeyError:
      cls = PyExc_KeyError;
      // The text is the key as Python quotes it; the exception holds the key itself.
      if (text.size() >= 2) text = text.substr(1, text.size() - 2);
      break;
  }
  return memory::owned(PyObject_CallOneArg(cls, errors::py_text(text).ptr()));
}

// The text of an exception the module made; memory running out is MemoryError, not that text.
std::string exception_text(nb::handle exc) {
  PyObject* s = PyObject_Str(exc.ptr());
  if (!s) {
    errors::clear_exception();
    return "<exception str() failed>";
  }
  nb::object text = nb::steal(s);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!data) {
    errors::clear_exception();
    return "<exception str() failed>";
  }
  return std::string(data, static_cast<std::size_t>(size));
}

// What made a record read refuse `found`, the value at the failing path: the exception its
// hook raised, when that value was refused for its type (record::Error::wrong_type).
nb::object refusal_cause(nb::handle found, const record::Error& error) {
  if (!found.is_valid() || !error.wrong_type) return {};
  return HookFailures::of(found);
}

}  // namespace

nb::object HookFailures::cause_of(nb::handle input, const record::Error& error) {
  if (current_ == nullptr || current_->failures_.empty() || !error.wrong_type) return {};
  return refusal_cause(walk(input, error.steps), error);
}

void raise_read_failure(nb::handle normalised, const record::Error& error, std::string_view label) {
  if (error.native) {
    // A failure of its own kind (not a shape error) keeps that kind, at the failing path.
    nb::object exc = errors::native(error.native->clone());
    if (error.path != ".") exc = errors::context(exc, std::nullopt, error.path);
    errors::raise(exc);
  }
  nb::object found = walk(normalised, error.steps);
  nb::object cause = converter_exception(error);
  // A value of the wrong type because its hook raised: that exception is why.
  errors::caused_by(cause, refusal_cause(found, error));
  std::string qualname = utf8(nb::getattr(cause.type(), "__qualname__"));
  std::string text =
      "invalid " + std::string(label) + ": " + qualname + ": " + exception_text(cause);
  nb::object exc = errors::native(utils::KXError::deserialization(std::move(text)));
  if (found.is_valid()) {
    std::string actual = python_type_name(found);
    nb::setattr(exc, "actual", errors::py_text(actual));
  }
  PyException_SetCause(exc.ptr(), cause.release().ptr());
  if (error.path != ".") exc = errors::context(exc, std::nullopt, error.path);
  errors::raise(exc);
}

nlohmann::json from_py_json(nb::handle object, std::string_view label) {
  HookFailures failures;
  auto [normalised, tree] = normalised_tree(object, label);
  auto result = record::read_json_value(tree, record::Origin::Python);
  if (!result) raise_read_failure(normalised, result.error(), label);
  return std::move(*result);
}

nb::handle expect_dict(nb::handle object, std::string_view operation) {
  if (PyDict_Check(object.ptr())) return object;
  nb::object error = errors::invalid_type(object, "dict");
  std::string text = "'" + python_type_name(object) + "' object is not an instance of 'dict'";
  nb::object cause =
      memory::owned(PyObject_CallOneArg(PyExc_TypeError, errors::py_text(text).ptr()));
  PyException_SetCause(error.ptr(), cause.release().ptr());
  errors::raise(errors::context(error, operation));
}

nb::object at_path(std::string_view location, nb::object error) {
  std::optional<std::string_view> operation;
  std::string_view prefix = location;
  if (auto dot = location.find('.'); dot != std::string_view::npos) {
    operation = location.substr(0, dot);
    prefix = location.substr(dot + 1);
  }
  std::string current;
  PyObject* path = PyObject_GetAttrString(error.ptr(), "path");
  if (path && PyUnicode_Check(path)) {
    Py_ssize_t size = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(path, &size))
      current.assign(text, static_cast<std::size_t>(size));
  }
  Py_XDECREF(path);
  // The error may be the caller's own, with a `path` of its own.
  errors::clear_exception();
  std::string joined(prefix);
  if (!current.empty()) {
    if (current.front() != '[') joined += '.';
    joined += current;
  }
  return errors::context(std::move(error), operation, joined);
}

nb::object kx_err(const record::Error& error) {
  return errors::native(utils::KXError::serialization(error.display()));
}

nb::object kx_err(const JsonError& error) {
  return errors::native(utils::KXError::serialization(error.text));
}

nb::object kx_err(const utils::KXError& error) { return errors::native(error); }

nb::object import_pandas() {
  // Through the import machinery directly: guarded calls run in frames without __builtins__.
  PyObject* pandas = PyImport_ImportModuleLevel("pandas", nullptr, nullptr, nullptr, 0);
  if (pandas) return nb::steal(pandas);
  nb::python_error failure;
  // Only pandas itself being absent reads as a missing pandas: an interruption, a MemoryError or
  // a broken dependency inside pandas reaches the caller as it was raised.
  bool missing = false;
  if (failure.matches(PyExc_ImportError)) {
    PyObject* name = PyObject_GetAttrString(failure.value().ptr(), "name");
    if (!name) throw nb::python_error();
    missing = PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "pandas") == 0;
    Py_DECREF(name);
  }
  if (!missing) {
    // Past the guard of the call too, which would label an Exception as the call's failure.
    if (failure.matches(PyExc_Exception) && !errors::passed_on(failure.value()))
      errors::support("_pass_on")(failure.value());
    throw failure;
  }
  errors::raise(
      errors::not_found("pandas is required for DataFrame results (pip install pandas)"));
}

nb::object dataframe(const std::vector<std::pair<std::string, nb::object>>& columns) {
  nb::object module = import_pandas();
  nb::dict data = memory::new_dict();
  for (const auto& [name, values] : columns) data[errors::py_text(name)] = values;
  return module.attr("DataFrame")(data);
}

}  // namespace kestrix::bindings::common::conversion
