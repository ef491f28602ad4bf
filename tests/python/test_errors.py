"""The exception hierarchy, the native error bridge and the error boundaries of methods."""
import pytest

import kestrix
from kestrix import _testing as t

CLASS_BY_CODE = {
    "invalid_type": kestrix.KestrixTypeError,
    "invalid_value": kestrix.KestrixValueError,
    "missing_value": kestrix.KestrixValueError,
    "date_parsing": kestrix.KestrixValueError,
    "period_parsing": kestrix.KestrixValueError,
    "parsing": kestrix.KestrixValueError,
    "quote_parsing": kestrix.KestrixValueError,
    "deserialization": kestrix.KestrixValueError,
    "schedule": kestrix.KestrixValueError,
    "io": kestrix.KestrixIOError,
    "not_implemented": kestrix.KestrixNotImplementedError,
    "evaluation": kestrix.KestrixStateError,
    "node": kestrix.KestrixStateError,
    "tape": kestrix.KestrixStateError,
    "node_not_indexed": kestrix.KestrixStateError,
    "dual_forward": kestrix.KestrixStateError,
    "unresolved_product": kestrix.UnresolvedProductErr,
    "not_found": kestrix.KestrixError,
    "period_operation": kestrix.KestrixError,
    "serialization": kestrix.KestrixError,
    "solver": kestrix.KestrixError,
    "interpolation": kestrix.KestrixError,
    "unexpected": kestrix.KestrixError,
    "instrument_resolution": kestrix.KestrixError,
}


@pytest.mark.parametrize("code", sorted(CLASS_BY_CODE))
def test_native_error_class_follows_its_code(code):
    error = t.native_error(code, "m")
    assert type(error) is CLASS_BY_CODE[code]
    assert error.code == code
    assert type(kestrix.KestrixError._make_error("m", code)) is CLASS_BY_CODE[code]


def test_base_class_defaults():
    e = kestrix.KestrixError("M")
    assert (e.code, e.args, e.contexts, e.details, str(e)) == ("unexpected", ("M",), (), {}, "[unexpected] M")
    assert type(kestrix.KestrixError._make_error("M", "some_other_code")) is kestrix.KestrixError
    assert kestrix.KestrixError.__module__ == "kestrix"
    assert kestrix.KestrixError.__doc__ == "Raised when a kestrix operation fails."


def test_subclasses_are_also_builtin_exceptions():
    assert issubclass(kestrix.KestrixValueError, ValueError)
    assert issubclass(kestrix.KestrixTypeError, TypeError)
    assert issubclass(kestrix.KestrixIOError, OSError)
    assert issubclass(kestrix.KestrixNotImplementedError, NotImplementedError)
    assert issubclass(kestrix.UnresolvedProductErr, RuntimeError)
    assert kestrix.KestrixStateError.__qualname__ == "KestrixStateError"
    assert kestrix.KestrixIOError.__module__ == "kestrix"


@pytest.mark.parametrize(
    "operation, path, text",
    [("O", "P", "[invalid_value] O.P: M"), ("", "P", "[invalid_value] P: M"),
     ("O", "", "[invalid_value] O: M"), (None, None, "[invalid_value] M")],
)
def test_text_form(operation, path, text):
    e = kestrix.KestrixError._make_error("M", "invalid_value", operation, path)
    assert str(e) == text
    assert repr(e) == f"KestrixValueError(message='M', code='invalid_value', operation={operation!r}, path={path!r})"


def test_context_chain_becomes_cause_chain():
    e = t.native_error("solver", "s", ["A", "B"])
    assert (e.code, e.native_type, e.contexts) == ("solver", "SolverErr", ("A", "B"))
    assert e.message == "A: B: Solver error: s"
    inner = e.__cause__
    assert (inner.contexts, inner.message) == (("B",), "B: Solver error: s")
    assert inner.__cause__.contexts == () and inner.__cause__.__cause__ is None


def test_invalid_type_carries_expected_and_actual():
    e = t.invalid_type(5, "Period or string like '5Y'")
    assert (type(e), e.expected, e.actual, e.__cause__) == (kestrix.KestrixTypeError, "Period or string like '5Y'", "int", None)
    assert e.message == "Invalid type error: expected Period or string like '5Y', got int"
    labelled = t.invalid_type(5, "Period or string like '5Y'", "currency")
    assert labelled.path == "currency" and labelled.__cause__.path is None
    assert str(labelled) == "[invalid_type] currency: Invalid type error: expected Period or string like '5Y', got int"


def test_io_and_date_parsing_errors_have_foreign_causes():
    io = t.native_error("io", "disk gone")
    assert type(io.__cause__) is OSError and str(io.__cause__) == "disk gone"
    date = t.native_error("date_parsing")
    assert type(date.__cause__) is ValueError and str(date.__cause__) == "premature end of input"


@pytest.mark.parametrize(
    "make, cls, code, message",
    [(t.state_error, kestrix.KestrixStateError, "evaluation", "Evaluation error: m"),
     (t.invalid_value, kestrix.KestrixValueError, "invalid_value", "Invalid value error: m"),
     (t.not_found, kestrix.KestrixError, "not_found", "Not found error: m")],
)
def test_small_constructors(make, cls, code, message):
    e = make("m")
    assert (type(e), e.code, e.message) == (cls, code, message)


class UnprintableError(Exception):
    def __str__(self):
        raise RuntimeError("no text")


@pytest.mark.parametrize(
    "foreign, cls, code, native_type, message",
    [(KeyError("k"), kestrix.KestrixError, "not_found", "NotFoundErr", "'k'"),
     (NotImplementedError("n"), kestrix.KestrixNotImplementedError, "not_implemented", "NotImplementedErr", "n"),
     (ZeroDivisionError("z"), kestrix.KestrixError, "unexpected", "UnexpectedErr", "z"),
     (RuntimeError("r"), kestrix.KestrixStateError, "evaluation", "EvaluationErr", "r"),
     (AttributeError("a"), kestrix.KestrixError, "not_found", "NotFoundErr", "a"),
     (UnprintableError(), kestrix.KestrixError, "unexpected", "UnexpectedErr", "<exception str() failed>")],
)
def test_with_context_maps_foreign_exceptions(foreign, cls, code, native_type, message):
    e = kestrix.KestrixError._with_context(foreign, "Op")
    assert (type(e), e.code, e.native_type, e.operation, e.message) == (cls, code, native_type, "Op", message)
    assert e.details == {"python_type": type(foreign).__name__}


def test_relabelling_moves_the_old_operation_into_contexts():
    e = kestrix.KestrixError._make_error("M", "invalid_value", "A", contexts=("x",))
    assert kestrix.KestrixError._with_context(e, "B").contexts == ("A", "x")
    assert kestrix.KestrixError._with_context(e, "A").contexts == ("x",)
    same = t.context(e, "A")
    assert same is e
    other = t.context(e, "B", "p")
    assert (other.operation, other.path, other.__cause__) == ("B", "p", e)


def test_to_dict_follows_causes_and_stops_at_cycles():
    e = t.native_error("solver", "s", ["A"])
    d = e.to_dict()
    assert list(d) == ["code", "native_type", "message", "operation", "path", "expected", "actual",
                       "contexts", "details", "cause"]
    assert d["cause"]["cause"] is None and d["contexts"] == ["A"]
    io = t.native_error("io", "x").to_dict()
    assert io["cause"] == {"type": "OSError", "message": "x"}
    unprintable = kestrix.KestrixError("U")
    unprintable.__cause__ = UnprintableError()
    assert unprintable.to_dict()["cause"] == {"type": "UnprintableError", "message": "<exception str() failed>"}
    loop = kestrix.KestrixError("L")
    loop.__cause__ = loop
    assert loop.to_dict()["cause"] == {"type": "KestrixError", "message": "cyclic exception cause"}


# Error boundaries of constructors and methods.

def test_constructor_argument_error_is_labelled_with_the_class():
    with pytest.raises(kestrix.KestrixTypeError) as info:
        t.Probe()
    e = info.value
    assert e.operation == "Probe" and e.details == {"python_type": "TypeError"}
    assert type(e.__cause__) is TypeError


def test_constructor_native_failure_is_labelled_with_the_class():
    with pytest.raises(kestrix.KestrixValueError) as info:
        t.Probe(-1)
    assert str(info.value) == "[invalid_value] Probe: Invalid value error: Probe value must be non-negative"
    assert info.value.__cause__.operation is None


def test_method_failure_names_class_and_method():
    with pytest.raises(kestrix.KestrixValueError) as info:
        t.Probe(1).fail("invalid_value", "bad")
    e = info.value
    assert (e.operation, e.native_type, e.message) == ("Probe.fail", "InvalidValueErr", "Invalid value error: bad")
    assert e.__cause__.operation is None and e.__cause__.code == "invalid_value"


def test_static_method_is_guarded():
    with pytest.raises(kestrix.KestrixValueError) as info:
        t.Probe.check(-1)
    assert info.value.operation == "Probe.check"
    assert t.Probe.check(2) == 2


def test_native_code_can_import_from_a_guarded_call():
    assert t.Probe(1).imports("json").__name__ == "json"


def test_internal_error_becomes_unexpected():
    with pytest.raises(kestrix.KestrixError) as info:
        t.Probe(1).internal()
    assert str(info.value) == "[unexpected] Probe.internal: Unexpected error: mark 3 exceeds len 2"


def test_property_failure_is_not_labelled():
    with pytest.raises(kestrix.KestrixValueError) as info:
        t.Probe(1).broken
    assert info.value.operation is None


def test_exit_is_guarded():
    with pytest.raises(kestrix.KestrixStateError) as info:
        with t.Probe(1):
            pass
    assert info.value.operation == "Probe.__exit__"


def test_stop_iteration_and_interrupts_pass_through():
    def stop():
        raise StopIteration

    def interrupt():
        raise KeyboardInterrupt

    with pytest.raises(StopIteration):
        t.Probe(1).call(stop)
    with pytest.raises(KeyboardInterrupt):
        t.Probe(1).call(interrupt)


def test_nested_guards_record_the_inner_operation():
    inner = t.Probe(1)
    with pytest.raises(kestrix.KestrixValueError) as info:
        t.Probe(2).call(lambda: inner.fail("invalid_value", "x"))
    assert info.value.operation == "Probe.call"
    assert info.value.contexts[0] == "Probe.fail"


def test_wrapped_new_refuses_unrelated_class():
    with pytest.raises(kestrix.KestrixTypeError) as info:
        t.Probe.__new__(int)
    e = info.value
    assert (e.operation, e.expected, e.actual) == ("Probe", "Probe", "type")
    assert e.__cause__.operation is None


def test_native_signature_is_kept_and_python_subclass_shows_its_own():
    import inspect

    assert list(inspect.signature(t.Probe).parameters) == ["value"]

    class Sub(t.Probe):
        def __init__(self, a, b):
            super().__init__(a + b)

    assert list(inspect.signature(Sub).parameters) == ["a", "b"]
    assert Sub(1, 2).value == 3.0


def test_python_static_and_class_methods_of_module_classes_are_guarded():
    class Maker:
        @staticmethod
        def build(x):
            raise ValueError(f"bad {x}")

        @classmethod
        def from_dict(cls, obj):
            return {}[obj]

        def helper(self):
            raise ValueError("plain functions stay unguarded")

    Maker.__module__ = "kestrix"
    install = kestrix.KestrixError._support_namespace["_install_error_boundaries"]
    install({"Maker": Maker})
    install({"Maker": Maker})  # a second pass wraps nothing twice
    with pytest.raises(kestrix.KestrixValueError) as info:
        Maker.build(1)
    assert (info.value.operation, info.value.message, info.value.contexts) == ("Maker.build", "bad 1", ())
    with pytest.raises(kestrix.KestrixError) as info:
        Maker.from_dict("k")
    assert (info.value.operation, info.value.code) == ("Maker.from_dict", "not_found")
    with pytest.raises(ValueError) as info:
        Maker().helper()
    assert not isinstance(info.value, kestrix.KestrixError)
