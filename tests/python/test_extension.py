"""The extension base classes, the Trade class, the pricer registry and the Evaluator."""
import abc
import inspect
import math
import subprocess
import sys
import threading

import pytest

import kestrix

DATE = "2024-01-02"


def result(identifier="r"):
    return kestrix.EvaluationResults(DATE, identifier)


class Fixed:
    def __init__(self, name):
        self.name = name

    def evaluate(self, trade, requests, context):
        return result(self.name)


def test_instrument_base_takes_extra_arguments_and_keeps_its_repr():
    class Mine(kestrix.Instrument):
        pass

    i = Mine("X", 1, 2, flavour="y")
    assert i.identifier == "X" and repr(i) == "Instrument(identifier='X')"
    with pytest.raises(kestrix.KestrixTypeError):
        kestrix.Instrument(5)


def test_instrument_subclass_init_need_not_call_the_base():
    class Own(kestrix.Instrument):
        def __init__(self, identifier, desk):
            self.desk = desk

    class Renamed(kestrix.Instrument):
        def __init__(self, identifier):
            super().__init__(identifier + "-2")

    own = Own("X", desk="rates")
    assert own.identifier == "X" and repr(own) == "Instrument(identifier='X')" and own.desk == "rates"
    assert kestrix.Trade(own, DATE).instrument is own
    assert Renamed("Y").identifier == "Y-2"
    with pytest.raises(kestrix.KestrixTypeError, match="identifier"):
        Own(5, desk="rates")
    with pytest.raises(TypeError):
        Own(desk="rates")


class Key(str):
    pass


class Unequal(str):
    def __eq__(self, other):
        raise RuntimeError("compared")

    __hash__ = str.__hash__


def test_identifier_keyword_is_matched_by_name_as_every_keyword():
    # Only an exact str names a parameter: a subclass's name is an unknown keyword, and its __eq__
    # never runs.
    def refusal(call):
        with pytest.raises(kestrix.KestrixTypeError) as info:
            call()
        return str(info.value)

    assert refusal(lambda: kestrix.Instrument(**{Key("identifier"): "b"})) == \
        refusal(lambda: kestrix.Instrument(unknown="b"))
    instrument = kestrix.Instrument("a")
    unknown = refusal(lambda: instrument.__init__(unknown="b")).replace("unknown", "identifier")
    for key in (Key, Unequal):
        assert refusal(lambda: instrument.__init__(**{key("identifier"): "b"})) == unknown
    assert instrument.identifier == "a"


class Mine(kestrix.Instrument):
    pass


@pytest.mark.parametrize("function, args, message", [
    (kestrix.Instrument.__init__, (object(), "a"),
     "descriptor '__init__' for 'Instrument' objects doesn't apply to a 'object' object"),
    (Mine.__init__, (kestrix.Date(2024, 1, 2),),
     "descriptor '__init__' for 'Instrument' objects doesn't apply to a 'Date' object"),
    (kestrix.Instrument.__init__, (), "unbound method Instrument.__init__() needs an argument"),
], ids=["object", "subclass-given-a-date", "no-self"])
def test_instrument_init_refuses_a_self_of_another_class_as_python_does(function, args, message):
    with pytest.raises(kestrix.KestrixTypeError) as info:
        function(*args)
    assert info.value.message == message and info.value.operation == "Instrument"
    assert type(info.value.__cause__) is TypeError


def test_instrument_init_signature_is_its_text():
    assert str(inspect.signature(kestrix.Instrument.__init__)) == "(self, identifier, *_args, **_kwargs)"
    assert str(inspect.signature(kestrix.Instrument)) == "(identifier, *_args, **_kwargs)"


# What the error boundary of Instrument.__init__ wraps, and whatever that holds, can be reached from Python and
# called with anything.
CALL_WHAT_INIT_WRAPS = """
import kestrix
wrapped = kestrix.Instrument.__init__.__wrapped__
for function in [wrapped] + [cell.cell_contents for cell in getattr(wrapped, "__closure__", None) or ()]:
    for arguments in [(), (1, {}), ((), 1), ("ab", {}), (object(), "b"), (print, 1, {})]:
        try:
            function(*arguments)
            print("accepted")
        except Exception as error:
            print(type(error).__name__, error)
"""


def test_what_instrument_init_wraps_refuses_any_other_call():
    child = subprocess.run([sys.executable, "-c", CALL_WHAT_INIT_WRAPS], capture_output=True, text=True,
                           timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == ["TypeError unbound method Instrument.__init__() needs an argument"] + [
        f"TypeError descriptor '__init__' for 'Instrument' objects doesn't apply to a '{name}' object"
        for name in ("int", "tuple", "str", "object", "builtin_function_or_method")]


def test_pricer_and_provider_bases():
    p = kestrix.Pricer()
    assert p.discount_policy is None and p.market_data_request(object()) is None
    marker = object()
    p.set_discount_policy(marker)
    assert p.discount_policy is marker
    p.set_discount_policy(None)
    assert p.discount_policy is None
    with pytest.raises(kestrix.KestrixNotImplementedError) as info:
        p.evaluate(None, [], None)
    assert isinstance(info.value, NotImplementedError) and info.value.operation == "Pricer.evaluate"
    with pytest.raises(kestrix.KestrixNotImplementedError):
        kestrix.MarketDataProvider().evaluation_date
    with pytest.raises(TypeError):
        kestrix.Pricer(1)


def test_trade_defaults_identity_and_repr():
    inst = kestrix.Instrument("I")
    t = kestrix.Trade(inst, "2025-01-15")
    assert t.instrument is inst and t.side is kestrix.Side.LongReceive and t.num_contracts == 1.0
    assert t.notional is None and t.pricing_anchor is None and t.settlement_date is None
    assert repr(t) == "Trade(instrument=Instrument(identifier='I'), trade_date='2025-01-15', side=LongReceive)"
    assert kestrix.Trade(inst, DATE, notional=-0.0, num_contracts=0.0).notional == 0.0


@pytest.mark.parametrize("kwargs, error, message", [
    ({}, kestrix.UnresolvedProductErr, "Trade requires an execution date"),
    ({"trade_tenor": "1Y"}, kestrix.UnresolvedProductErr, "Trade requires an execution date"),
    ({"trade_date": DATE, "trade_tenor": "1Y"}, kestrix.KestrixValueError, "supply trade_date or trade_tenor, not both"),
    ({"trade_date": DATE, "trade_tenor": 5}, kestrix.KestrixTypeError, None),
    ({"trade_date": "bad", "notional": -1.0}, kestrix.KestrixValueError, "position amounts must be finite"),
    ({"trade_date": DATE, "num_contracts": float("nan")}, kestrix.KestrixValueError, "position amounts must be finite"),
    ({"trade_date": DATE, "num_contracts": None}, kestrix.KestrixTypeError, None),
    ({"trade_date": DATE, "pricing_anchor": kestrix.BondPricingAnchor.clean_price(0.0)}, kestrix.KestrixValueError,
     "Clean and dirty bond prices must be positive"),
], ids=["no-date", "tenor-only", "date-and-tenor", "bad-tenor", "amounts-first", "nan-contracts", "none-contracts",
        "zero-price-anchor"])
def test_trade_validation_order(kwargs, error, message):
    with pytest.raises(error) as info:
        kestrix.Trade(kestrix.Instrument("I"), **kwargs)
    assert info.value.operation == "Trade"
    if message:
        assert message in str(info.value)


def test_with_pricing_anchor_makes_a_plain_trade():
    class MyTrade(kestrix.Trade):
        pass

    inst = kestrix.Instrument("I")
    t = MyTrade(inst, DATE, pricing_anchor={"CleanPrice": 99.5})
    u = t.with_pricing_anchor({"OAS": 0.001})
    assert type(u) is kestrix.Trade and u.instrument is inst
    assert u.pricing_anchor.to_dict() == {"OAS": 0.001} and t.pricing_anchor.to_dict() == {"CleanPrice": 99.5}
    with pytest.raises(kestrix.KestrixValueError):
        t.with_pricing_anchor(None)


class A:
    pass


class B(A):
    pass


@pytest.mark.parametrize("order", [("A", "B"), ("B", "A")])
def test_registry_prefers_the_nearest_class(order):
    e = kestrix.Evaluator()
    for name in order:
        e.register({"A": A, "B": B}[name], Fixed(name))
    assert e.evaluate(B(), None).identifier == "B" and e.evaluate(A(), None).identifier == "A"


def test_registry_replace_unregister_and_catch_all():
    e = kestrix.Evaluator()
    e.register(A, Fixed("first"))
    e.register(A, Fixed("second"))
    e.register(B, Fixed("b"))
    assert len(e) == 2 and repr(e) == "Evaluator(registrations=2)"
    assert e.evaluate(A(), None).identifier == "second"
    assert e.unregister(A) is True and e.unregister(A) is False
    assert e.pricer_for(B()).name == "b" and e.pricer_for(A()) is None
    e.register(object, Fixed("any"))
    assert e.evaluate(A(), None).identifier == "any"


def test_registry_instance_tests_latest_first():
    class P(abc.ABC):
        pass

    class Q(abc.ABC):
        pass

    class T:
        pass

    P.register(T)
    Q.register(T)
    e = kestrix.Evaluator()
    e.register(P, Fixed("P"))
    e.register(Q, Fixed("Q"))
    assert e.evaluate(T(), None).identifier == "Q"


@pytest.mark.parametrize("pricer, message", [
    (object(), "pricer of type 'object' must define evaluate(trade, requests, context)"),
    (type("Five", (), {"evaluate": 5})(), "pricer.evaluate must be callable"),
], ids=["no-evaluate", "not-callable"])
def test_register_refuses_non_pricers(pricer, message):
    e = kestrix.Evaluator()
    with pytest.raises(kestrix.KestrixValueError) as info:
        e.register(A, pricer)
    assert message in str(info.value) and len(e) == 0


def test_evaluator_errors_and_context_pass_through():
    e = kestrix.Evaluator()
    with pytest.raises(kestrix.KestrixValueError) as info:
        e.evaluate(A(), None)
    assert "no pricer registered for trade type 'A'" in str(info.value)
    with pytest.raises(kestrix.KestrixTypeError):
        e.register(A(), Fixed("x"))

    class NoneBack:
        def evaluate(self, trade, requests, context):
            return None

    e.register(A, NoneBack())
    with pytest.raises(kestrix.KestrixValueError) as info:
        e.evaluate(A(), None)
    assert "NoneBack.evaluate must return EvaluationResults, got NoneType" in str(info.value)

    seen = {}

    class Spy:
        def evaluate(self, trade, requests, context):
            seen.update(trade=trade, requests=requests, context=context)
            return result()

    e.register(A, Spy())
    trade, context = A(), object()
    e.evaluate(trade, context)
    assert seen["trade"] is trade and seen["context"] is context and seen["requests"] == [kestrix.Request.Value]


def test_nested_register_inside_evaluate_is_a_borrow_error():
    e = kestrix.Evaluator()

    class Greedy:
        def evaluate(self, trade, requests, context):
            e.register(B, Fixed("b"))
            return result()

    e.register(A, Greedy())
    with pytest.raises(kestrix.KestrixStateError) as info:
        e.evaluate(A(), None)
    assert "Already borrowed" in str(info.value)


def run_in_thread(function):
    caught = []

    def body():
        try:
            function()
        except BaseException as error:  # noqa: BLE001 - the thread error derives from BaseException
            caught.append(error)

    worker = threading.Thread(target=body)
    worker.start()
    worker.join()
    return caught[0] if caught else None


@pytest.mark.parametrize("make, use, name", [
    (lambda: kestrix.Trade(kestrix.Instrument("I"), DATE), lambda t: t.side, "Trade"),
    (kestrix.Evaluator, lambda e: e.pricer_for(1), "Evaluator"),
    (kestrix.Pricer, lambda p: p.discount_policy, "Pricer"),
    (lambda: kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR"), lambda p: p.to_dict(), "SingleCurveCSADiscountPolicy"),
    (lambda: kestrix.Scenario([]), lambda s: s.shocks, "Scenario"),
], ids=["trade", "evaluator", "pricer", "csa-policy", "scenario"])
def test_thread_bound_objects_refuse_other_threads(make, use, name):
    obj = make()
    error = run_in_thread(lambda: use(obj))
    assert error is not None and not isinstance(error, Exception)
    assert f"{name} is unsendable, but sent to another thread" in str(error)


def test_results_are_usable_from_any_thread():
    r = result("shared")
    assert run_in_thread(lambda: r.identifier) is None


def test_cycles_through_trades_and_registries_are_collected():
    import gc

    collected = []

    class Owner(kestrix.Instrument):
        def __del__(self):
            collected.append("instrument")

    class CyclicPricer:
        def __del__(self):
            collected.append("pricer")

        def evaluate(self, trade, requests, context):
            return result()

    instrument = Owner("I")
    instrument.trade = kestrix.Trade(instrument, DATE)
    evaluator = kestrix.Evaluator()
    pricer = CyclicPricer()
    pricer.evaluator = evaluator
    evaluator.register(A, pricer)
    del instrument, evaluator, pricer
    gc.collect()
    assert sorted(collected) == ["instrument", "pricer"]
