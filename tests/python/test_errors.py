"""The exception hierarchy, the native error bridge and the error boundaries of methods."""
import collections.abc
import os
import signal
import types
import weakref

import numpy as np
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


# What the caller's own code raises to stop a call, a BaseException that is no Exception, comes out
# of the module as the very object raised: never cleared, relabelled or read as a wrong input, and
# with nothing left changed.

class Halt(BaseException):
    """A stop of the caller's own that is no Exception."""


RAISED = {"KeyboardInterrupt": lambda: KeyboardInterrupt("in the hook"), "SystemExit": lambda: SystemExit(3),
          "Halt": Halt, "ValueError": lambda: ValueError("in the hook"), "MemoryError": MemoryError}


class Stopper:
    """Stops the call from inside a hook as `kind` says, keeping each object raised."""

    def __init__(self, kind):
        self.kind, self.raised = kind, []

    def __call__(self):
        try:
            if self.kind == "SIGINT":
                # The default handler raises KeyboardInterrupt in this frame, at its next check.
                os.kill(os.getpid(), signal.SIGINT)
                for _ in range(10**6):
                    pass
                raise AssertionError("the SIGINT handler did not run in the hook")
            raise RAISED[self.kind]()
        except BaseException as error:
            self.raised.append(error)
            raise


def hooks(stop):
    """The caller's objects, each with a hook that calls `stop`."""

    class Number:
        def __float__(self):
            stop()

    class Whole:
        def __index__(self):
            stop()

    class Stamp(kestrix.DateTime):
        def __str__(self):
            stop()

    class Unprintable(Exception):
        def __str__(self):
            stop()

    class Refusing(kestrix.DateTime):
        """Fails with an exception whose text the module reads to label it."""

        def __str__(self):
            raise Unprintable()

    class Record(collections.abc.Mapping):
        def __getitem__(self, key):
            raise KeyError(key)

        def __iter__(self):
            return iter(())

        def __len__(self):
            return 0

        def items(self):
            stop()

    class Looked:
        def __getattr__(self, name):
            stop()

    class DateLike:
        @property
        def year(self):
            stop()

    class Sized:
        def __len__(self):
            stop()

        def __getitem__(self, index):
            raise IndexError(index)

    class Tenors(list):
        def __len__(self):
            stop()

    class Named(type):
        @property
        def __name__(cls):
            stop()

    class Unnamed(metaclass=Named):
        pass

    class Key(str):
        """A parameter name that compares itself by its own code."""

        __hash__ = str.__hash__

        def __eq__(self, other):
            stop()

    class Evaluating:
        @property
        def evaluate(self):
            stop()

    class Rows(collections.abc.Mapping):
        """Quote records whose quotes are no list: the failure report looks them up."""

        def __getitem__(self, key):
            stop()

        def __iter__(self):
            return iter(("reference_date", "quotes"))

        def __len__(self):
            return 2

        def items(self):
            return [("reference_date", DATE), ("quotes", 5)]

    return types.SimpleNamespace(**locals())


DATE = "2024-01-02"
SWAP = ("S", "2025-01-14", "2030-01-14", 1e6, 0.04, "USD", "SOFR")


def quotes(mid):
    return {"reference_date": DATE, "quotes": [{"identifier": "ois_USD_SOFR_1Y", "mid": mid}]}


def snapshots(timestamp=None, mid=None):
    """An archive of one snapshot as to_dict writes it, with its timestamp or a level replaced."""
    context = kestrix.PricingContext(kestrix.QuoteStore.from_dict(quotes(0.04)), [])
    store = kestrix.MarketSnapshotStore()
    store.insert(kestrix.MarketSnapshot.from_context(f"{DATE}T10:00:00Z", context))
    archive = store.to_dict()["snapshots"]
    if timestamp is not None:
        archive[0]["timestamp"] = timestamp
    if mid is not None:
        archive[0]["quotes"]["quotes"]["ois_USD_SOFR_1Y"]["levels"]["mid"] = mid
    return archive


def fixing_row(call):
    """A call on a store holding one fixing; its state is that fixing and the one the call adds."""
    def row(h):
        store = kestrix.FixingStore()
        store.add("SOFR", DATE, 0.05)

        def state():
            with pytest.raises(kestrix.KestrixError, match="for date 2024-01-03 not found"):
                store.fixing("SOFR", "2024-01-03")
            return store.fixing("SOFR", DATE)
        return lambda: call(h, store), state
    return row


def pricer_row(pricer):
    """A pricer registered on a context that has one: its state is the pricer a swap resolves to."""
    def row(h):
        context = kestrix.PricingContext(kestrix.QuoteStore.from_dict(quotes(0.04)), [])
        context.register_pricer(kestrix.Swap, kestrix.Pricer())
        swap = kestrix.Swap(*SWAP)
        return lambda: context.register_pricer(kestrix.Swap, pricer(h)), lambda: type(context.pricer_for(swap))
    return row


def open_row(h):
    maker = kestrix.MakeInstrument(kestrix.Swap, {"call_schedule_tenors": h.Sized()})
    return maker.is_resolved, maker.to_dict


def entries_row(h):
    context = kestrix.PricingContext(kestrix.QuoteStore.from_dict(quotes(0.04)), [])
    maker = kestrix.MakeInstrument(kestrix.Swap, {"start_date": DATE, "maturity_date": "2029-01-02",
                                                  "market_index": "SOFR", "call_schedule_tenors": [h.Sized()]})

    def build():
        with context:
            maker.build_using(context)
    return build, maker.to_dict


def keyed_build_row(h):
    context = kestrix.PricingContext(kestrix.QuoteStore.from_dict(quotes(0.04)), [])
    maker = kestrix.MakeInstrument(kestrix.Swap, {"start_date": DATE, "maturity_date": "2029-01-02",
                                                  h.Key("market_index"): "SOFR"})

    def build():
        with context:
            maker.build_using(context)
    return build, maker.to_dict


def loan(coupons):
    return kestrix.Loan("L", DATE, "2029-01-02", 1e6, coupons, "USD")


def stateless(call):
    return lambda h: (lambda: call(h), None)


BOND = {"identifier": "FRB", "start_date": "2024-01-15", "maturity_date": "2034-01-15", "notional": 1e6,
        "rate": 0.045, "currency": "USD"}
STEPPED_BOND = {"identifier": "SCB", "start_date": "2024-01-15", "maturity_date": "2029-01-15", "notional": 1e6,
                "currency": "USD", "coupons": [{"Fixed": {"rate": 0.05}}], "notional_percentages": [1.0]}


def built_using(maker):
    context = kestrix.PricingContext(kestrix.QuoteStore.from_dict(quotes(0.04)), [])
    with context:
        return maker.build_using(context)


def snapshot_flag(value):
    archive = snapshots()
    archive[0]["curves"] = [dict(kestrix.CurveConfiguration("SOFR").to_dict(), enable_extrapolation=value)]
    return kestrix.MarketSnapshotStore.from_dict(archive)


# Each kind of place that reads a flag of a record, given the flag's value, and the refusal of a value that is no
# flag ({} the value's class): a record read from Python, a product's from_dict and a maker's record (the
# constructor's flags read by the record's rule), a maker's own end_of_month, from_dict_list (read as JSON is) and
# a snapshot archive.
FLAG = "invalid type: {}, expected a boolean: True, False, 0 or 1"
FLAG_READERS = {
    "configuration": (
        lambda v: kestrix.CurveConfiguration.from_dict({"market_index": "SOFR", "enable_extrapolation": v}),
        "CurveConfiguration.from_dict.enable_extrapolation: Deserialization error: invalid curve configuration: "
        "Exception: " + FLAG),
    "csa": (
        lambda v: kestrix.CsaTerms.from_dict({"collateral_index": "SOFR", "collateral_currency": "USD",
                                              "credit_spread": 0.01, "recovery": 0.4, "variation_margin": v}),
        "CsaTerms.from_dict.variation_margin: Deserialization error: invalid csa terms: Exception: " + FLAG),
    "zero-curve": (
        lambda v: kestrix.ZeroRateTermStructure.from_dict(
            dict(kestrix.ZeroRateTermStructure(DATE, ["2025-01-02"], [0.03]).to_dict(), enable_extrapolation=v)),
        "ZeroRateTermStructure.from_dict.enable_extrapolation: Deserialization error: invalid zero-rate curve: "
        "Exception: " + FLAG),
    "product": (
        lambda v: kestrix.FixedRateBond.from_dict(dict(BOND, end_of_month=v)),
        "FixedRateBond.from_dict.end_of_month: Deserialization error: invalid FixedRateBond: Exception: " + FLAG),
    "maker-record": (
        lambda v: kestrix.MakeInstrument(kestrix.FixedRateBond, dict(BOND, end_of_month=v)).build(),
        "MakeInstrument.build.end_of_month: Deserialization error: invalid FixedRateBond: Exception: " + FLAG),
    "named-maker-record": (
        lambda v: kestrix.MakeFixedRateBond.from_dict(dict(BOND, end_of_month=v)).build(),
        "MakeInstrument.build.end_of_month: Deserialization error: invalid FixedRateBond: Exception: " + FLAG),
    "maker-own": (
        lambda v: built_using(kestrix.MakeFixedRateBond(**dict(BOND, end_of_month=v))),
        "MakeInstrument.build_using.end_of_month: Deserialization error: invalid FixedRateBond: Exception: " + FLAG),
    "from-dict-list": (
        lambda v: kestrix.CurveConfiguration.from_dict_list([{"market_index": "SOFR", "enable_extrapolation": v}]),
        "CurveConfiguration.from_dict_list.[0].enable_extrapolation: Deserialization error: invalid curve "
        "configuration: Exception: invalid type: {}, expected a boolean"),
    "snapshot": (
        snapshot_flag,
        "MarketSnapshotStore.from_dict: Deserialization error: invalid market snapshot archive: "
        "[0].curves[0].enable_extrapolation: " + FLAG),
}
# A flag's value whose __index__ or __float__ raises, at each reader.
FLAG_SITES = {f"flag-{reader}-{hook}": stateless(lambda h, read=read, hook=hook: read(getattr(h, hook)()))
              for reader, (read, _) in FLAG_READERS.items() for hook in ("Whole", "Number")}


# Each kind of place where the module runs the caller's code and answers its failure its own way: a
# row makes the call and what must read the same after it (None where nothing outlives the call).
SITES = {
    "snapshot-timestamp-str": stateless(
        lambda h: kestrix.MarketSnapshotStore.from_dict(snapshots(timestamp=h.Stamp(2024, 1, 2, 10)))),
    "snapshot-failure-text": stateless(
        lambda h: kestrix.MarketSnapshotStore.from_dict(snapshots(timestamp=h.Refusing(2024, 1, 2, 10)))),
    "snapshot-mapping-items": stateless(lambda h: kestrix.MarketSnapshotStore.from_dict([h.Record()])),
    "snapshot-level-float": stateless(lambda h: kestrix.MarketSnapshotStore.from_dict(snapshots(mid=h.Number()))),
    "snapshot-archive-float": stateless(lambda h: kestrix.MarketSnapshotStore.from_dict(h.Number())),
    "snapshot-entry-float": stateless(lambda h: kestrix.MarketSnapshotStore.from_dict([h.Number()])),
    "quote-store-level-float": stateless(lambda h: kestrix.QuoteStore.from_dict(quotes(h.Number()))),
    "record-attribute": stateless(lambda h: kestrix.QuoteStore.from_dict(quotes(h.Looked()))),
    "record-type-name": stateless(lambda h: kestrix.QuoteStore.from_dict(quotes(h.Unnamed()))),
    "record-failure-lookup": stateless(lambda h: kestrix.QuoteStore.from_dict(h.Rows())),
    "constructor-float": stateless(lambda h: kestrix.Swap(*SWAP[:3], h.Number(), *SWAP[4:])),
    "from-dict-float": stateless(
        lambda h: kestrix.Swap.from_dict(dict(kestrix.Swap(*SWAP).to_dict(), fixed_rate=h.Number()))),
    "coupon-rate-float": stateless(lambda h: kestrix.FixedRateCoupon(h.Number())),
    "payoff-float": stateless(lambda h: kestrix.PayoffOps.Max(h.Number(), 1.0)),
    "strike-float": stateless(lambda h: kestrix.CapletFloorlet(
        "CL", "2026-01-15", "2026-01-15", "2026-04-15", "2026-04-15", h.Number(), "USD", "SOFR", "Caplet")),
    "sensitivities-len": stateless(lambda h: kestrix.EvaluationResults(DATE, "T", sensitivities=h.Sized())),
    "coupons-len": stateless(lambda h: loan(h.Sized())),
    "coupon-item": stateless(lambda h: loan([{"Fixed": {"rate": h.Number()}}])),
    "argument-index": stateless(lambda h: kestrix.Date(2024, h.Whole(), 2)),
    "operand-index": stateless(lambda h: kestrix.Date(2024, 1, 2) + h.Whole()),
    "maker-copy-len": stateless(lambda h: kestrix.MakeInstrument(kestrix.Swap, {"call_schedule_tenors": h.Tenors()})),
    "maker-open-len": open_row,
    "maker-entry-len": entries_row,
    "maker-key-new": stateless(
        lambda h: kestrix.MakeInstrument(kestrix.Swap, {h.Key("start_date"): DATE, "start_tenor": "1M"})),
    "maker-key-build": keyed_build_row,
    "store-value-float": fixing_row(lambda h, store: store.add("SOFR", "2024-01-03", h.Number())),
    "store-value-type-name": fixing_row(lambda h, store: store.add("SOFR", "2024-01-03", h.Unnamed())),
    "store-date-attribute": fixing_row(lambda h, store: store.add("SOFR", h.DateLike(), 0.05)),
    "pricer-attribute": pricer_row(lambda h: h.Looked()),
    "pricer-type-name": pricer_row(lambda h: h.Unnamed()),
    **FLAG_SITES,
}


@pytest.fixture
def default_sigint():
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("kind", ["KeyboardInterrupt", "SystemExit", "Halt", "SIGINT"])
@pytest.mark.parametrize("site", sorted(SITES))
def test_a_stop_raised_in_the_callers_code_comes_out_as_raised(default_sigint, site, kind):
    stop = Stopper(kind)
    call, state = SITES[site](hooks(stop))
    before = state() if state else None
    with pytest.raises(BaseException) as caught:
        call()
    # The first stop ends the call: a hook run again after it was lost would raise another.
    assert stop.raised and caught.value is stop.raised[0]
    assert (state() if state else None) == before


# An Exception from the same hooks is reported as it always was.
AS_BEFORE = [
    ("snapshot-timestamp-str", "ValueError", kestrix.KestrixValueError,
     "[invalid_value] MarketSnapshotStore.from_dict: in the hook"),
    ("snapshot-level-float", "ValueError", kestrix.KestrixValueError,
     "[deserialization] MarketSnapshotStore.from_dict: Deserialization error: invalid market snapshot archive: "
     "[0].quotes.quotes.ois_USD_SOFR_1Y.levels.mid: must be real number, not Number"),
    ("argument-index", "ValueError", kestrix.KestrixTypeError,
     "[invalid_type] Date: __init__(): incompatible function arguments. The following argument types are "
     "supported:\n    1. __init__(self, year: int, month: int, day: int) -> None\n\n"
     f"Invoked with types: kestrix.Date, int, {__name__}.Whole, int"),
]


@pytest.mark.parametrize("site, kind, cls, text", AS_BEFORE, ids=[f"{row[0]}-{row[1]}" for row in AS_BEFORE])
def test_an_exception_raised_in_the_callers_code_is_reported_as_before(site, kind, cls, text):
    stop = Stopper(kind)
    call, _ = SITES[site](hooks(stop))
    with pytest.raises(kestrix.KestrixError) as caught:
        call()
    assert stop.raised
    assert (type(caught.value), str(caught.value)) == (cls, text)


def last_cause(error):
    while error.__cause__ is not None:
        error = error.__cause__
    return error


# Where the caller's code answers a question the module asks (is this the key, how long is this list,
# what is the pricer's evaluate, is there an item "snapshots"), an Exception raised there is the
# call's failure, with that exception as its cause: never a missing parameter, a list that may hold
# entries, a pricer without evaluate or an archive without the item. As for hasattr(), only an
# AttributeError says that evaluate is absent.
AS_THE_CALLS_FAILURE = [
    ("maker-key-new", "[invalid_value] MakeInstrument: in the hook"),
    ("maker-key-build", "[invalid_value] MakeInstrument.build_using: in the hook"),
    ("maker-open-len", "[invalid_value] MakeInstrument.is_resolved: in the hook"),
    ("pricer-evaluate", "[invalid_value] PricingContext.register_pricer: in the hook"),
    ("snapshot-item", "[invalid_value] MarketSnapshotStore.from_dict: in the hook"),
]
# Two more such places, where a stop already came out as raised.
ANSWERS = {"pricer-evaluate": pricer_row(lambda h: h.Evaluating()),
           "snapshot-item": stateless(lambda h: kestrix.MarketSnapshotStore.from_dict(h.Rows()))}


@pytest.mark.parametrize("site, text", AS_THE_CALLS_FAILURE, ids=[row[0] for row in AS_THE_CALLS_FAILURE])
def test_an_exception_raised_in_the_callers_answer_is_the_calls_failure(site, text):
    stop = Stopper("ValueError")
    call, state = {**SITES, **ANSWERS}[site](hooks(stop))
    before = state() if state else None
    with pytest.raises(kestrix.KestrixValueError) as caught:
        call()
    assert str(caught.value) == text and caught.value.__cause__ is stop.raised[0]
    assert (state() if state else None) == before


# A value refused because the caller's hook raised an Exception (a number's __float__ or __index__, a
# date's attribute, a __getattr__, a __len__) is refused as it always was, and the exception ends the
# error's chain of causes. Where a hook is tried twice, the last one raised is the refusal's.
REFUSED_AFTER_THE_HOOK = [
    ("constructor-float", kestrix.KestrixTypeError,
     "[invalid_type] Swap: argument 'notional': 'Number' object cannot be converted to 'float'"),
    ("strike-float", kestrix.KestrixTypeError,
     "[invalid_type] CapletFloorlet.strike: Invalid type error: expected float, 'ATM', or native tagged dict, "
     "got Number"),
    ("store-value-float", kestrix.KestrixTypeError,
     "[invalid_type] FixingStore.add.value: Invalid type error: expected float, got Number"),
    ("snapshot-level-float", kestrix.KestrixValueError,
     next(row[3] for row in AS_BEFORE if row[0] == "snapshot-level-float")),
    ("snapshot-archive-float", kestrix.KestrixValueError,
     "[deserialization] MarketSnapshotStore.from_dict: Deserialization error: invalid market snapshot archive: "
     "unexpected type: 'Number' object is not an instance of 'Sequence'"),
    ("snapshot-entry-float", kestrix.KestrixValueError,
     "[deserialization] MarketSnapshotStore.from_dict: Deserialization error: invalid market snapshot archive: "
     "[0]: unexpected type: 'Number' object is not an instance of 'Mapping'"),
    ("quote-store-level-float", kestrix.KestrixValueError,
     "[deserialization] QuoteStore.from_dict.quotes[0].mid: Deserialization error: invalid quotes: TypeError: "
     "must be real number, not Number"),
    ("record-attribute", kestrix.KestrixValueError,
     "[deserialization] QuoteStore.from_dict.quotes[0].mid: Deserialization error: invalid quotes: TypeError: "
     "must be real number, not Looked"),
    ("coupon-rate-float", kestrix.KestrixValueError,
     "[deserialization] FixedRateCoupon: Deserialization error: invalid interest rate: TypeError: unexpected "
     "type: 'Number' object is not an instance of 'Mapping'"),
    ("coupon-item", kestrix.KestrixValueError,
     "[deserialization] Loan.coupons[0]: Deserialization error: invalid interest rate: TypeError: unexpected "
     "type: 'Number' object is not an instance of 'Mapping'"),
    ("payoff-float", kestrix.KestrixValueError,
     "[deserialization] PayoffOps.Max: Deserialization error: invalid payoff operations: TypeError: expected "
     "either a str or dict for enum"),
    ("argument-index", kestrix.KestrixTypeError, next(row[3] for row in AS_BEFORE if row[0] == "argument-index")),
    ("operand-index", kestrix.KestrixTypeError,
     "[invalid_type] Date.__add__: Invalid type error: expected Period or string like '5Y', got Whole"),
    ("store-date-attribute", kestrix.KestrixTypeError,
     "[invalid_type] FixingStore.add: Invalid type error: expected Date, 'YYYY-MM-DD' string or datetime.date, "
     "got DateLike"),
    ("sensitivities-len", kestrix.KestrixValueError,
     "[invalid_value] EvaluationResults: Invalid value error: sensitivities must be a mapping or an iterable "
     "of (pillar, value) pairs"),
    ("maker-entry-len", kestrix.KestrixValueError,
     "[invalid_value] MakeInstrument.build_using: call entries require (tenor, strike) or (start_tenor, "
     "end_tenor, strike)"),
    ("constructor-float-proxy", kestrix.KestrixTypeError,
     "[invalid_type] Swap: argument 'notional': 'weakref.ProxyType' object cannot be converted to 'float'"),
    ("store-value-float-proxy", kestrix.KestrixTypeError,
     "[invalid_type] FixingStore.add.value: Invalid type error: expected float, got ProxyType"),
    ("argument-index-proxy", kestrix.KestrixTypeError,
     next(row[3] for row in AS_BEFORE if row[0] == "argument-index").replace(f"{__name__}.Whole", "ProxyType")),
    *((f"flag-{reader}-{hook}", kestrix.KestrixValueError, "[deserialization] " + text.format(hook))
      for reader, (_, text) in FLAG_READERS.items() for hook in ("Whole", "Number")),
]


def through_proxies(row):
    """A row of SITES whose numbers reach the module through weak proxies: a built-in running the caller's hook."""
    def proxied_row(h):
        kept = []

        def through_proxy(cls):
            def make():
                kept.append(cls())
                return weakref.proxy(kept[-1])
            return make
        return row(types.SimpleNamespace(**{**vars(h), "Number": through_proxy(h.Number),
                                            "Whole": through_proxy(h.Whole)}))
    return proxied_row


PROXIED = {f"{site}-proxy": through_proxies(SITES[site])
           for site in ("constructor-float", "store-value-float", "argument-index")}


@pytest.mark.parametrize("site, cls, text", REFUSED_AFTER_THE_HOOK, ids=[row[0] for row in REFUSED_AFTER_THE_HOOK])
def test_a_value_refused_after_the_callers_hook_failed_is_caused_by_its_exception(site, cls, text):
    stop = Stopper("ValueError")
    call, _ = {**SITES, **PROXIED}[site](hooks(stop))
    with pytest.raises(kestrix.KestrixError) as caught:
        call()
    assert (type(caught.value), str(caught.value)) == (cls, text)
    assert last_cause(caught.value) is stop.raised[-1]


# Python's own refusal of a built-in value is no exception of the caller's: the argument's error keeps the
# causes it had, with no OverflowError at their end.
def test_a_built_in_value_refused_by_python_itself_has_no_callers_cause():
    with pytest.raises(kestrix.KestrixTypeError) as caught:
        kestrix.Swap(*SWAP[:3], 10 ** 400, *SWAP[4:])
    assert not isinstance(last_cause(caught.value), OverflowError)


def counted_as(length):
    """A list of one tenor whose __len__ gives `length`: Python takes neither 2**100 nor -1; 5 is beyond its items."""
    return type("Counted", (list,), {"__len__": lambda self: length})(["2Y"])


def dead_proxy():
    """A weak proxy whose object is gone: Python refuses every question asked of it (ReferenceError)."""
    gone = type("Gone", (), {})()
    proxy = weakref.proxy(gone)
    del gone
    return proxy


# Values that Python itself cannot count or read whole, made anew for each use.
UNCOUNTABLE = {"long-range": lambda: range(2 ** 100), "numpy-scalar-array": lambda: np.array(1.0),
               "len-2**100": lambda: counted_as(2 ** 100), "len--1": lambda: counted_as(-1),
               "len-beyond-items": lambda: counted_as(5)}


# Where the module asks how long a tenor list is, Python's own refusal of a built-in value (a range too long to
# count), of a library type's (a NumPy scalar array, which has no length) or of what a __len__ of the caller's
# class gave says nothing of the caller's code: the list reads as one of no length (an iterator), open until the
# context resolves it, as a value without the hook would; the maker keeps it as given when it copies its
# parameters. A failing __len__ of the caller's class fails the call with its exception (the stop tables above).
UNCOUNTED_TENORS = [("SteppedCouponBond", "call_schedule_tenors"), ("Loan", "prepayment_tenors"),
                    ("ScriptedProduct", "event_tenors")]


@pytest.mark.parametrize("value", UNCOUNTABLE)
@pytest.mark.parametrize("product, tenors", UNCOUNTED_TENORS, ids=[row[1] for row in UNCOUNTED_TENORS])
def test_a_tenor_list_python_cannot_count_reads_as_open(product, tenors, value):
    assert kestrix.MakeInstrument(getattr(kestrix, product), {tenors: UNCOUNTABLE[value]()}).is_resolved() is False


# A call entry that Python cannot read whole (its __len__ gives 2, beyond its one item) has neither shape of an entry.
def test_a_call_entry_python_cannot_read_whole_has_neither_shape():
    with pytest.raises(kestrix.KestrixValueError) as caught:
        built_using(kestrix.MakeSteppedCouponBond(**STEPPED_BOND, call_schedule_tenors=[counted_as(2)]))
    shapes = "call entries require (tenor, strike) or (start_tenor, end_tenor, strike)"
    assert (str(caught.value), str(last_cause(caught.value))) == (
        f"[invalid_value] MakeInstrument.build_using: {shapes}", shapes)


# Behind a built-in that forwards to it (a weak proxy), the list is still counted by the caller's code: what its
# __len__ raised fails the call, and a list that counts reads as itself, here as one of no entries.
@pytest.mark.parametrize("product, tenors", UNCOUNTED_TENORS, ids=[row[1] for row in UNCOUNTED_TENORS])
def test_a_tenor_list_behind_a_proxy_is_counted_by_the_callers_code(product, tenors):
    stop = Stopper("ValueError")
    mine = hooks(stop).Tenors(["2Y"])
    with pytest.raises(kestrix.KestrixValueError) as caught:
        kestrix.MakeInstrument(getattr(kestrix, product), {tenors: weakref.proxy(mine)}).is_resolved()
    assert last_cause(caught.value) is stop.raised[0]
    counted = type("Counted", (list,), {})()
    maker = kestrix.MakeInstrument(getattr(kestrix, product), {tenors: weakref.proxy(counted)})
    assert maker.is_resolved() is kestrix.MakeInstrument(getattr(kestrix, product), {tenors: counted}).is_resolved()


# A list argument that Python itself cannot count or read whole is refused as one that is no sequence, with nothing
# of Python's refusal in its chain: never an unexpected failure of the module. What the caller's own __len__ raises
# still fails the call with that exception.
UNCOUNTED_LISTS = [
    ("Scenario", "shocks", lambda v: kestrix.Scenario(shocks=v)),
    ("ZeroRateTermStructure", "dates", lambda v: kestrix.ZeroRateTermStructure(DATE, v, [0.03])),
    ("ZeroRateTermStructure", "rates", lambda v: kestrix.ZeroRateTermStructure(DATE, ["2025-01-02"], v)),
    ("Portfolio", "trades", lambda v: kestrix.Portfolio("P", v)),
    ("SteppedCouponBond", "notional_percentages", lambda v: kestrix.SteppedCouponBond(
        identifier="B", start_date=DATE, maturity_date="2029-01-02", notional=1e6, currency="USD",
        coupons=[kestrix.FixedRateCoupon(0.05)], notional_percentages=v)),
    ("PricingContext.evaluate", "requests", lambda v: kestrix.PricingContext(
        kestrix.QuoteStore.from_dict(quotes(0.04)), []).evaluate(kestrix.Trade(kestrix.Swap(*SWAP), DATE), v)),
]


@pytest.mark.parametrize("operation, argument, call", UNCOUNTED_LISTS, ids=[row[1] for row in UNCOUNTED_LISTS])
def test_a_list_argument_python_cannot_count_is_no_sequence(operation, argument, call):
    for make in UNCOUNTABLE.values():
        with pytest.raises(kestrix.KestrixTypeError) as caught:
            call(make())
        refusal = f"argument '{argument}': expected a sequence"
        assert (str(caught.value), str(last_cause(caught.value))) == (f"[invalid_type] {operation}: {refusal}",
                                                                    refusal)
    stop = Stopper("ValueError")
    with pytest.raises(kestrix.KestrixValueError) as caught:
        call(hooks(stop).Sized())
    assert last_cause(caught.value) is stop.raised[0]


# What Python itself refuses of a caller's value, even of the caller's class (a weak proxy whose object is gone, a
# __len__ giving 2**100 or -1), is no failure of the module's: each reader of such values (a maker's parameters,
# record trees, constructor arguments, from_dict_list) takes the value or refuses it as of the wrong type or value,
# never as an unexpected failure, and with nothing of Python's refusal in its chain. A __len__ of the caller's that
# raises fails the call with that exception as the cause, where the reader asks it.
PYTHONS_REFUSALS = {"weakly-referenced object no longer exists", "cannot fit 'int' into an index-sized integer",
                    "__len__() should return >= 0"}
READERS = {
    "maker-tenors": lambda v: kestrix.MakeInstrument(kestrix.SteppedCouponBond,
                                                     {"call_schedule_tenors": v}).is_resolved(),
    "maker-tenors-built": lambda v: built_using(kestrix.MakeSteppedCouponBond(**STEPPED_BOND,
                                                                             call_schedule_tenors=v)),
    "maker-prepayment-tenors": lambda v: kestrix.MakeInstrument(kestrix.Loan, {"prepayment_tenors": v}).is_resolved(),
    "maker-parameter": lambda v: kestrix.MakeSwap(identifier=v).to_dict(),
    "maker-nested-parameter": lambda v: kestrix.MakeInstrument(kestrix.Swap, {"events": [v]}).to_dict(),
    "named-maker-record": kestrix.MakeSwap.from_dict,
    "quotes": lambda v: kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": v}),
    "quote-record": lambda v: kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [v]}),
    "snapshot-archive": kestrix.MarketSnapshotStore.from_dict,
    "timestamp": kestrix.DateTime.from_datetime,
    "coupon-rate": kestrix.FixedRateCoupon,
    "product-flag": lambda v: kestrix.FixedRateBond.from_dict(dict(BOND, end_of_month=v)),
    "pricer": lambda v: kestrix.PricingContext(kestrix.QuoteStore.from_dict(quotes(0.04)), []).register_pricer(
        kestrix.Swap, v),
    "from-dict-list": kestrix.CurveConfiguration.from_dict_list,
    "from-dict-list-item": lambda v: kestrix.CurveConfiguration.from_dict_list([v]),
}


def causes(error):
    chain = [error]
    while chain[-1].__cause__ is not None:
        chain.append(chain[-1].__cause__)
    return chain


@pytest.mark.parametrize("reader", READERS)
def test_what_python_refuses_of_a_callers_value_is_no_failure_of_the_module(reader):
    stop = Stopper("ValueError")
    for value in (dead_proxy(), counted_as(2 ** 100), counted_as(-1), hooks(stop).Tenors(["2Y"])):
        try:
            READERS[reader](value)
        except kestrix.KestrixError as error:
            assert error.code != "unexpected"
            chain = causes(error)
            if stop.raised:
                assert chain[-1] is stop.raised[-1]
            else:
                assert not PYTHONS_REFUSALS & {str(link) for link in chain}
        else:
            assert not stop.raised


# A named maker's from_dict hands its record to the maker as keywords: a value that is no mapping (None, a number,
# a weak proxy whose object is gone) is refused as `**` refuses it, in Python's words.
@pytest.mark.parametrize("value, name", [(None, "NoneType"), (5, "int"), (dead_proxy, "weakref.ProxyType")],
                         ids=["none", "int", "dead-proxy"])
def test_a_named_makers_record_that_is_no_mapping_is_refused_as_keywords_are(value, name):
    with pytest.raises(kestrix.KestrixTypeError) as caught:
        kestrix.MakeSwap.from_dict(value() if callable(value) else value)
    assert str(caught.value) == (
        f"[invalid_type] MakeSwap.from_dict: kestrix.MakeSwap() argument after ** must be a mapping, not {name}")


# The rest of the caller's values that once came out as the module's own failure ([unexpected]). A self that is no
# instance of the class (an int, an object of another class, a weak proxy whose object is gone) is refused as any
# such self is: by the binding layer for a maker's methods, as for every class's that read their self; as a value
# without to_dict (or __eq__, __name__) where the method reads the self's own (the mapping protocol and repr, a
# rule's !=) or the class's name (a product's from_dict given its class), and as a value without isoformat where
# DateTime.from_datetime reads it. A list Python cannot iterate is one that is not iterable, and an integer out of
# range is a value out of range, in the reader's own words.
NO_SELF = "incompatible function arguments"
OUT_OF_RANGE = "out of range integral type conversion attempted"
LOAN = ("L", DATE, "2029-01-02", 1e6, [kestrix.FixedRateCoupon(0.05)], "USD")


def script_context():
    return kestrix.PricingContext(kestrix.QuoteStore.from_dict(quotes(0.04)), [])


CALLERS_VALUES = {
    "maker-to_dict-of-an-int": (lambda: kestrix.MakeInstrument.to_dict(5), kestrix.KestrixTypeError, "invalid_type",
                                NO_SELF),
    "maker-build-of-an-int": (lambda: kestrix.MakeInstrument.build(5), kestrix.KestrixTypeError, "invalid_type",
                              NO_SELF),
    "maker-build-of-a-swap": (lambda: kestrix.MakeInstrument.build(kestrix.Swap.__new__(kestrix.Swap)),
                              kestrix.KestrixTypeError, "invalid_type", NO_SELF),
    "maker-keys-of-a-dead-proxy": (lambda: kestrix.MakeSwap.keys(dead_proxy()), kestrix.KestrixTypeError,
                                   "invalid_type", NO_SELF),
    "product-keys-of-a-dead-proxy": (lambda: kestrix.Swap.keys(dead_proxy()), kestrix.KestrixError, "not_found",
                                     "object has no attribute 'to_dict'"),
    "product-item-of-a-dead-proxy": (lambda: kestrix.Swap.__getitem__(dead_proxy(), "notional"), kestrix.KestrixError,
                                     "not_found", "object has no attribute 'to_dict'"),
    "loan-repr-of-a-dead-proxy": (lambda: kestrix.Loan.__repr__(dead_proxy()), kestrix.KestrixError, "not_found",
                                  "object has no attribute 'to_dict'"),
    "curve-keys-of-a-dead-proxy": (lambda: kestrix.ZeroRateTermStructure.keys(dead_proxy()), kestrix.KestrixError,
                                   "not_found", "object has no attribute 'to_dict'"),
    "timestamp-of-a-dead-proxy": (lambda: kestrix.DateTime.from_datetime(dead_proxy()), kestrix.KestrixError,
                                  "not_found", "object has no attribute 'isoformat'"),
    "rule-ne-of-a-dead-proxy": (lambda: kestrix.SnapshotSelectionRule.__ne__(dead_proxy(), 1), kestrix.KestrixError,
                                "not_found", "object has no attribute '__eq__'"),
    "product-from_dict-of-a-dead-class": (lambda: kestrix.Swap.from_dict.__func__(dead_proxy(), {}),
                                          kestrix.KestrixError, "not_found", "object has no attribute '__name__'"),
    "netting-set-trades-dead-proxy": (lambda: kestrix.NettingSet("A", dead_proxy(), kestrix.CsaTerms(
        "SOFR", "USD", 0.01, 0.4, 0.005)), kestrix.KestrixTypeError, "invalid_type", "object is not iterable"),
    "fair-rate-negative": (lambda: kestrix.Request.FairRate(-1), kestrix.KestrixValueError, "invalid_value",
                           f"argument 'index': {OUT_OF_RANGE}"),
    "fair-rate-beyond-64-bits": (lambda: kestrix.Request.FairRate(2 ** 100), kestrix.KestrixValueError,
                                 "invalid_value", f"argument 'index': {OUT_OF_RANGE}"),
    "script-paths-negative": (lambda: script_context().evaluate_script(None, -1), kestrix.KestrixValueError,
                              "invalid_value", f"argument 'n_paths': {OUT_OF_RANGE}"),
    "script-seed-beyond-64-bits": (lambda: script_context().evaluate_script(None, 16, 2 ** 64),
                                   kestrix.KestrixValueError, "invalid_value", f"argument 'seed': {OUT_OF_RANGE}"),
    "loan-fixing-lag": (lambda: kestrix.Loan(*LOAN, fixing_lag=2 ** 40), kestrix.KestrixValueError, "invalid_value",
                        "argument 'fixing_lag': out of range for a 32-bit integer"),
    "loan-from_dict-fixing-lag": (lambda: kestrix.Loan.from_dict(dict(kestrix.Loan(*LOAN).to_dict(),
                                                                      fixing_lag=-2 ** 100)),
                                  kestrix.KestrixValueError, "invalid_value",
                                  "argument 'fixing_lag': out of range for a 32-bit integer"),
}


@pytest.mark.parametrize("call, cls, code, text", CALLERS_VALUES.values(), ids=CALLERS_VALUES)
def test_a_callers_value_is_refused_as_such_never_as_the_modules_failure(call, cls, code, text):
    with pytest.raises(kestrix.KestrixError) as caught:
        call()
    assert (type(caught.value), caught.value.code) == (cls, code)
    assert text in str(caught.value)
    chain = causes(caught.value)
    assert not [link for link in chain if getattr(link, "code", None) == "unexpected"
                or isinstance(link, (ReferenceError, OverflowError))]


# A weak proxy whose object is gone is, like any object that is no maker, taken as a trade's instrument; it is
# refused when the trade is priced.
def test_a_dead_proxy_is_a_trades_instrument_as_any_object_is():
    proxy = dead_proxy()
    assert kestrix.Trade(proxy, DATE).instrument is proxy
    assert kestrix.MakeTrade(instrument=proxy, trade_date=DATE).build().instrument is proxy


# Where the module labels a failure of the input it walks with the call's name, or reads a failed hook as
# a value of the wrong type, a MemoryError is no such failure: it comes out as raised, not as an unexpected
# error with an empty message or an argument that "cannot be converted".
@pytest.mark.parametrize("site", ["snapshot-mapping-items", "snapshot-timestamp-str", "maker-copy-len",
                                  "constructor-float"])
def test_a_memory_error_raised_in_the_callers_code_is_not_labelled(site):
    stop = Stopper("MemoryError")
    call, _ = SITES[site](hooks(stop))
    with pytest.raises(MemoryError) as caught:
        call()
    assert caught.value is stop.raised[0]
