// The bridge from native errors to the module's exceptions, and the small constructors of common
// errors. Binding code never raises Python's own exceptions: it builds one of these and raises it
// with `raise`, or returns a Result through `unwrap`.
//
//   return unwrap(core_call(...));                          // a KXError becomes the exception
//   raise(invalid_type(obj, "Period or string like '5Y'", "tenor"));
#pragma once

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nanobind/nanobind.h>

#include "utils/errors.hpp"

namespace kestrix::bindings::common::errors {

namespace nb = nanobind;

// A Python str of UTF-8 text; invalid bytes are replaced rather than failing. Running out of
// memory raises MemoryError: never another text.
nb::object py_text(std::string_view text);

// The exception base class `kestrix.KestrixError`, created once per process.
nb::handle base_class();

// The Python exception for a native error (see the class table of the error support). Never
// fails; attaches to the interpreter by itself.
nb::object native(const utils::KXError& error) noexcept;

nb::object state_error(std::string_view message);
nb::object invalid_value(std::string_view message);
nb::object not_found(std::string message);
// A KestrixTypeError naming the type of `object` as actual; labelled with `path` when given.
nb::object invalid_type(nb::handle object, std::string_view expected,
                        std::optional<std::string_view> path = std::nullopt);

// `error` labelled with an operation and/or path (a new exception whose cause is `error`), or
// `error` itself when it already carries them or is passed on (passed_on). Never fails: running
// out of memory while labelling gives that MemoryError.
nb::object context(nb::object error, std::optional<std::string_view> operation,
                   std::optional<std::string_view> path = std::nullopt) noexcept;

// Whether `error` (an exception or its class) is a BaseException that is no Exception:
// KeyboardInterrupt (raised, or by a SIGINT handler that ran in the caller's code), SystemExit,
// GeneratorExit and their kin. The module never clears, relabels or replaces one: it reaches the
// caller as raised.
bool passes_through(nb::handle error) noexcept;

// Whether `error` (an exception or its class) is a MemoryError. Memory running out is no fault of
// the call's input: the module neither labels nor replaces one.
bool is_memory_error(nb::handle error) noexcept;

// Whether `error` (an exception or its class) is a SystemError: the interpreter's report of a
// failure of its own (Python 3.11 reports a MemoryError that it lost while the exception passed a
// frame of Python code as one). No fault of the call's input either: the module neither labels
// nor replaces one.
bool is_system_error(nb::handle error) noexcept;

// Whether `error` passes through, or is a MemoryError or a SystemError: what the module's answer,
// its label or its own error never stands in for.
bool passed_on(nb::handle error) noexcept;

// After a call into the caller's own code (a hook such as __float__, __index__, __str__ or an
// attribute lookup) failed where the module answers with its own result or error: clears the
// pending error when it is an Exception; one that is passed on (passed_on: a MemoryError or a
// SystemError says nothing of the object asked) is thrown on untouched as nb::python_error. Does
// nothing when no error is pending.
void clear_exception();

// As clear_exception, but hands over the Exception it clears (an unset object when none is
// pending), for the module's own answer to carry as its cause (caused_by).
nb::object take_exception();

// Whose is the failure pending after the module asked a hook of an object it was handed. Python
// code that raised it, or that it came through, left a frame in its traceback: the caller's code,
// whatever carried the call there (a weak proxy, a built-in's subclass, a NumPy object array). A
// refusal made in C and not yet out of the C call (by a built-in or a library type, or Python's
// own check of what a hook returned) has none.
enum class HookFailure {
  NoHook,   // the class defines no such hook: Python refused the object for want of one
  Python,   // Python's own refusal, of a built-in value (an int too large for a float, a range too
            // long to count) or of a library type's (a NumPy scalar array has no length)
  Callers,  // the caller's own code raised it
};
// `hooked`: the class of the object asked defines the hook. Leaves the pending error as it is:
// the caller takes or clears it.
HookFailure hook_failure(bool hooked) noexcept;

// As take_exception, after a hook failed: the exception when it is the caller's (hook_failure),
// else cleared and an unset object.
nb::object hook_exception(bool hooked = true);
// As clear_exception, after a hook failed where the module reads Python's own refusal as a value
// of the wrong type or as none: the caller's own exception (hook_failure) is thrown on untouched
// as nb::python_error instead, and fails the call.
void clear_python_refusal(bool hooked = true);

// Looks up the attribute `name` (a str) of `object` as hasattr() reads it: 1 with `value` set;
// 0 when it is absent, which only an AttributeError says (cleared); -1 with anything else the
// lookup raised (the caller's code) pending.
int lookup_attribute(nb::handle object, nb::handle name, nb::object& value);
// The attribute `name` of `object`, a value of the caller's that the call cannot do without, as
// getattr() gives it. A value that Python itself refuses to look it up on (a weak proxy whose
// object is gone) is refused as one without it, with Python's AttributeError; what the caller's
// own code raised fails the call as raised.
nb::object required_attribute(nb::handle object, const char* name);
// The iterator of `object`, a value of the caller's, as iter() gives it. Python's TypeError (no
// __iter__, or one that gave no iterator) comes as raised; a value that Python itself refuses to
// ask (a weak proxy whose object is gone) is refused as one that is not iterable, in Python's
// words; what the caller's own __iter__ raised fails the call as raised.
nb::object iterator_of(nb::handle object);

// `error` with `cause`, the caller's exception that made a conversion fail, as the cause at the
// end of its chain: the labels added on the way out keep it there. `error` itself when `cause` is
// unset. Never fails.
nb::object caused_by(nb::object error, nb::handle cause) noexcept;

// The caller's exception behind a refusal that the binding layer raises itself: an integer
// parameter whose __index__ raised (binding::Integer) reads as an argument of the wrong type. The
// error boundary of the call chains it to that TypeError (chain_argument_cause).
void keep_argument_cause(nb::object cause) noexcept;
// Gives `error` the kept cause when it is a TypeError of no cause yet; the kept cause is dropped
// either way. Installed into the module for the error boundaries.
void chain_argument_cause(nb::handle error) noexcept;

// An attribute of the base class (one of the error support's static methods).
nb::object support(const char* name);

// Installs the error support into the module: the last step of module initialisation.
void initialize(nb::module_ module);
// Wraps the constructors of the module's public classes (part of `initialize`).
void install_constructors(nb::module_ module);
// The inspect.Signature of a bound function of one overload, self included, as its text gives it;
// None when it has no such text.
nb::object function_signature(nb::handle function);

// Teaches the binding layer to report utils::InternalError (a violated internal invariant) and a
// failed conversion inside the binding as a KestrixError with code "unexpected" instead of
// aborting or raising a bare RuntimeError.
void install_translator();
// Makes a failure of the binding itself the current Python exception, as the translator does;
// MemoryError when memory runs out while its text is made.
void set_unexpected(const std::exception& failure) noexcept;

// The result of a slot of the interpreter's own (a constructor slot, a call slot) whose work is
// `body`, returning an object: a new reference, or null with what `body` threw made the current
// exception as the binding layer makes it.
template <class Body>
PyObject* slot_result(Body&& body) noexcept {
  try {
    return body().release().ptr();
  } catch (nb::python_error& failure) {
    failure.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& failure) {
    set_unexpected(failure);
  }
  return nullptr;
}

// Makes `error` the current exception and throws it to the binding layer.
[[noreturn]] void raise(nb::handle error);

// The value of a Result, or the native error raised as the module's exception.
template <class T>
T unwrap(utils::Result<T>&& result) {
  if (!result) raise(native(result.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The Python source of the error support.
extern const char* const kErrorSupportSource;

}  // namespace kestrix::bindings::common::errors
