// The Python half of the error support, run once per process in the module's namespace so that
// the exception classes live in the extension module itself.
#include "common/errors.hpp"

namespace kestrix::bindings::common::errors {

// Run by initialize only on the first execution in a process, in the module's namespace, after
// _interned_keywords and _chain_argument_cause are put there, because the guards look both up as
// globals. Its _initialize(base) must return a dict, which initialize merges into the namespace.
// Five of its functions become static methods of the base class, which support reads, and the
// namespace is kept on the base as _support_namespace for a later execution to reuse. The codes
// that _make_error maps to subclasses are the code strings that native passes; any other code
// gives the base class itself.
const char* const kErrorSupportSource = R"PY(
import functools as _functools
import inspect as _inspect
import types as _types


def _initialize(base):
    # Memory running out, and the interpreter's own failure (Python 3.11 reports a MemoryError that
    # it lost while the exception passed a frame of Python code as a SystemError): no fault of the
    # call or of what it was given, so never labelled, replaced or stood in for.
    not_the_calls = (MemoryError, SystemError)

    def text_of(error):
        # An exception whose __str__ fails is still reported, as the interpreter does; memory
        # running out says nothing of the exception, and is raised.
        try:
            return str(error)
        except not_the_calls:
            raise
        except Exception:
            return "<exception str() failed>"

    # An exception of the module is always made and printed: a field that is not text is
    # shown by its repr, and one whose text cannot be had by a placeholder naming its type.
    def represented(value, convert=repr):
        try:
            text = convert(value)
            if isinstance(text, str):
                return text
        except not_the_calls:
            raise
        except Exception:
            pass
        return f"<unprintable {type(value).__name__}>"

    def shown(value, convert=repr):
        return value if isinstance(value, str) else represented(value, convert)

    def __init__(self, message, code="unexpected", operation=None, path=None,
                 expected=None, actual=None, contexts=(), details=None, native_type=None):
        text = shown(message, str)
        Exception.__init__(self, text)
        self.message = text
        self.code = code
        self.native_type = native_type
        self.operation = operation
        self.path = path
        self.expected = expected
        self.actual = actual
        try:
            self.contexts = tuple(contexts)
        except not_the_calls:
            raise
        except Exception:
            self.contexts = (shown(contexts),)
        try:
            self.details = dict(details) if details else {}
        except not_the_calls:
            raise
        except Exception:
            self.details = {"value": details}

    def __str__(self):
        location = shown(self.operation) if self.operation else ""
        if self.path:
            path = shown(self.path)
            location = f"{location}.{path}" if location else path
        return f"[{shown(self.code)}] {location + ': ' if location else ''}{shown(self.message)}"

    def __repr__(self):
        return (f"{type(self).__name__}(message={represented(self.message)}, "
                f"code={represented(self.code)}, operation={represented(self.operation)}, "
                f"path={represented(self.path)})")

    def to_dict(self):
        seen = set()

        def serialise(error):
            if id(error) in seen:
                return {"type": type(error).__name__, "message": "cyclic exception cause"}
            seen.add(id(error))
            if not isinstance(error, base):
                return {"type": type(error).__name__, "message": text_of(error)}
            cause = error.__cause__
            return {
                "code": error.code,
                "native_type": error.native_type,
                "message": error.message,
                "operation": error.operation,
                "path": error.path,
                "expected": error.expected,
                "actual": error.actual,
                "contexts": list(error.contexts),
                "details": dict(error.details),
                "cause": None if cause is None else serialise(cause),
            }

        return serialise(self)

    base.__init__ = __init__
    base.__str__ = __str__
    base.__repr__ = __repr__
    base.to_dict = to_dict

    class KestrixTypeError(base, TypeError):
        """An input has an incompatible type; also catchable as TypeError."""

    class KestrixValueError(base, ValueError):
        """An input has an invalid value; also catchable as ValueError."""

    class KestrixStateError(base, RuntimeError):
        """An operation cannot run in the current state; also a RuntimeError."""

    class UnresolvedProductErr(KestrixStateError):
        """Construction requires an explicit reference date or market observation."""

    class KestrixIOError(base, OSError):
        """An I/O operation failed; also catchable as OSError."""

    class KestrixNotImplementedError(base, NotImplementedError):
        """The requested operation is not implemented; also a NotImplementedError."""

    subclasses = (KestrixTypeError, KestrixValueError, KestrixStateError,
                  UnresolvedProductErr, KestrixIOError, KestrixNotImplementedError)
    for cls in subclasses:
        cls.__qualname__ = cls.__name__

    value_codes = ("invalid_value", "missing_value", "date_parsing", "period_parsing",
                   "parsing", "quote_parsing", "deserialization", "schedule")
    state_codes = ("evaluation", "node", "tape", "node_not_indexed", "dual_forward")

    def _make_error(message, code="unexpected", operation=None, path=None, expected=None,
                    actual=None, contexts=(), details=None, native_type=None):
        if code == "unresolved_product":
            cls = UnresolvedProductErr
        elif code == "invalid_type":
            cls = KestrixTypeError
        elif code in value_codes:
            cls = KestrixValueError
        elif code == "io":
            cls = KestrixIOError
        elif code == "not_implemented":
            cls = KestrixNotImplementedError
        elif code in state_codes:
            cls = KestrixStateError
        else:
            cls = base
        return cls(message, code, operation, path, expected, actual, contexts, details,
                   native_type)

    def _with_context(error, operation=None, path=None, expected=None, actual=None):
        if isinstance(error, base):
            contexts = error.contexts
            if error.operation and error.operation != operation:
                contexts = (error.operation,) + tuple(contexts)
            return _make_error(error.message, error.code, operation or error.operation,
                               path or error.path, expected or error.expected,
                               actual or error.actual, contexts, error.details,
                               error.native_type)
        # NotImplementedError is a RuntimeError: test it first.
        if isinstance(error, NotImplementedError):
            code, native_type = "not_implemented", "NotImplementedErr"
        elif isinstance(error, TypeError):
            code, native_type = "invalid_type", "InvalidTypeErr"
        elif isinstance(error, ValueError):
            code, native_type = "invalid_value", "InvalidValueErr"
        elif isinstance(error, OSError):
            code, native_type = "io", "IoErr"
        elif isinstance(error, (LookupError, AttributeError)):
            code, native_type = "not_found", "NotFoundErr"
        elif isinstance(error, RuntimeError):
            code, native_type = "evaluation", "EvaluationErr"
        else:
            code, native_type = "unexpected", "UnexpectedErr"
        return _make_error(text_of(error), code, operation, path, expected, actual, (),
                           {"python_type": type(error).__name__}, native_type)

    # What failed an import that the module made for the caller (pandas, for a table) is no fault
    # of the call: the next guard raises it as it came, unlabelled.
    passed_on = []

    def _pass_on(error):
        passed_on[:] = [error]

    def _guard(function, operation, protocol_errors=()):
        if getattr(function, "_kestrix_guard", False):
            return function

        @_functools.wraps(function)
        def guarded(*args, **kwargs):
            try:
                if kwargs:
                    # Interned here, where a failure is MemoryError: the binding layer would keep
                    # copies of the names in a list whose growth stops the process if it fails.
                    kwargs = _interned_keywords(kwargs)
                return function(*args, **kwargs)
            except base as error:
                if error.operation == operation:
                    raise
                raise _with_context(error, operation) from error
            except (StopIteration, *not_the_calls):
                # Running out of memory is no fault of the call; relabelling it would allocate.
                raise
            except protocol_errors:
                raise
            except Exception as error:
                if passed_on and passed_on[0] is error:
                    passed_on.clear()
                    raise
                _chain_argument_cause(error)
                raise _with_context(error, operation) from error

        guarded._kestrix_guard = True
        return guarded

    def _guard_assignment(function, operation):
        # An assignment fails as the attribute assigned does (a property's setter, a refused
        # name), unchanged; a call of __setattr__ that is no assignment is guarded as any other.
        guarded = _guard(function, operation, AttributeError)

        @_functools.wraps(function)
        def assign(*args, **kwargs):
            if len(args) == 3 and not kwargs:
                return function(*args)
            return guarded(*args, **kwargs)

        assign._kestrix_guard = True
        return assign

    def _guard_classmethod(descriptor, operation):
        def guarded(cls, *args, **kwargs):
            return descriptor.__get__(None, cls)(*args, **kwargs)

        try:
            guarded.__signature__ = _inspect.signature(descriptor)
        except (TypeError, ValueError):
            pass
        guarded.__doc__ = descriptor.__doc__
        return classmethod(_guard(guarded, operation))

    class _ConstructorSignature:
        """Preserve native signatures without hiding Python subclass constructors."""

        def __init__(self, owner, signature):
            self.owner = owner
            self.signature = signature

        def __get__(self, instance, cls=None):
            if cls is None:
                cls = type(instance)
            for klass in cls.__mro__:
                if klass is self.owner:
                    return self.signature
                own = vars(klass)
                if "__new__" in own or "__init__" in own:
                    return None
            return None

    def _constructor_signature(owner, signature):
        return _ConstructorSignature(owner, signature)

    def _constructor(allocator, original):
        def construct(cls, *args, **kwargs):
            return allocator(cls, args, kwargs)

        _functools.update_wrapper(construct, original)
        # The allocator labels every failure with the class name already.
        construct._kestrix_guard = True
        return construct

    def _is_native_static(value):
        # The binding layer stores static methods as plain callables that do not bind; they
        # are wrapped as staticmethod so that they are guarded like any other method.
        kind = type(value)
        return (kind.__module__ == "nanobind" and kind.__name__ == "nb_func"
                and not hasattr(kind, "__get__"))

    # Special methods run inside the boundary like the named ones, except the signature, which is
    # no method.
    unguarded_dunders = frozenset(("__signature__",))
    # The exceptions by which the data model's protocols answer (the end of an index, a missing
    # key or attribute) pass through these unchanged, so that iteration, dict() and hasattr()
    # still work.
    protocol_errors = {
        "__getitem__": LookupError,
        "__getattr__": AttributeError,
        "__getattribute__": AttributeError,
        "__delattr__": AttributeError,
    }

    def _is_special(name):
        return name.startswith("__") and name.endswith("__")

    def _is_guarded_name(name):
        if _is_special(name):
            return name not in unguarded_dunders
        return not name.startswith("_")

    def _constructor_operation(cls):
        # A constructor of Python's own (a named maker's) runs the wrapped constructor of a base:
        # its failures, its argument errors among them, carry that base's name.
        for klass in cls.__mro__[1:]:
            new = vars(klass).get("__new__")
            if isinstance(new, staticmethod) and getattr(new.__func__, "_kestrix_guard", False):
                return klass.__name__
        return cls.__name__

    def _install_error_boundaries(namespace):
        for cls in list(namespace.values()):
            if not isinstance(cls, type) or getattr(cls, "__module__", None) != "kestrix":
                continue
            if issubclass(cls, Exception):
                continue
            for name, attribute in list(vars(cls).items()):
                if not _is_guarded_name(name):
                    continue
                # A constructor failure is labelled with the class name alone.
                if name == "__new__":
                    operation = _constructor_operation(cls)
                elif name == "__init__":
                    operation = cls.__name__
                else:
                    operation = f"{cls.__name__}.{name}"
                passed = protocol_errors.get(name, ())
                if isinstance(attribute, (staticmethod, classmethod)):
                    guarded = _guard(attribute.__func__, operation)
                    if guarded is attribute.__func__:
                        # Guarded already (a wrapped constructor, or a second execution): setting
                        # __new__ again would put back the interpreter's constructor slot.
                        continue
                    replacement = type(attribute)(guarded)
                elif isinstance(attribute, _types.ClassMethodDescriptorType):
                    replacement = _guard_classmethod(attribute, operation)
                elif _is_native_static(attribute):
                    replacement = staticmethod(_guard(attribute, operation))
                elif name == "__setattr__" and _inspect.ismethoddescriptor(attribute):
                    replacement = _guard_assignment(attribute, operation)
                elif _inspect.ismethoddescriptor(attribute) or (
                        _is_special(name) and _inspect.isfunction(attribute)):
                    replacement = _guard(attribute, operation, passed)
                else:
                    continue
                setattr(cls, name, replacement)

    return {
        "UnresolvedProductErr": UnresolvedProductErr,
        "KestrixTypeError": KestrixTypeError,
        "KestrixValueError": KestrixValueError,
        "KestrixStateError": KestrixStateError,
        "KestrixIOError": KestrixIOError,
        "KestrixNotImplementedError": KestrixNotImplementedError,
        "_make_error": _make_error,
        "_with_context": _with_context,
        "_pass_on": _pass_on,
        "_constructor_signature": _constructor_signature,
        "_constructor": _constructor,
        "_install_error_boundaries": _install_error_boundaries,
    }
)PY";

}  // namespace kestrix::bindings::common::errors
