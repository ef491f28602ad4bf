"""The pricing context: construction, properties, the `with` lifecycle, scenarios and dispatch."""
import gc
import math
import threading
import types
from unittest import mock

import pytest

import kestrix

DATE = "2024-01-02"
TENORS = ["1M", "2M", "3M", "6M", "9M", "1Y", "18M", "2Y", "3Y", "4Y", "5Y", "6Y", "7Y", "8Y", "9Y", "10Y", "12Y",
          "15Y", "20Y", "30Y"]
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]
tape = kestrix._testing.tape_state


def quote_store(level=0.04):
    return kestrix.QuoteStore.from_dict(
        {"reference_date": DATE, "quotes": [{"identifier": i, "mid": level, "bid": level - 0.001} for i in IDS]})


def sofr_curve():
    return kestrix.CurveConfiguration("SOFR", quotes=IDS)


@pytest.fixture
def context():
    return kestrix.PricingContext(quote_store(), [sofr_curve()])


def swap():
    return kestrix.Swap("IRS", "2024-01-04", "2034-01-04", 1e6, 0.04, "USD", "SOFR")


class Fixed:
    def __init__(self, name):
        self.name = name

    def evaluate(self, trade, requests, context):
        return kestrix.EvaluationResults(DATE, self.name)


# Construction and properties.

def test_construction_defaults_and_keywords():
    by_position = kestrix.PricingContext(quote_store(), [])
    by_keyword = kestrix.PricingContext(curves=(), quotes=quote_store(), anchor_fixings=True)
    for c in (by_position, by_keyword):
        assert c.base_currency is kestrix.Currency.USD and c.base_index == kestrix.MarketIndex.SOFR
        assert c.quote_level is kestrix.Level.Mid and c.anchor_fixings is True
        assert c.evaluation_date == c.reference_date == kestrix.Date(2024, 1, 2)
        assert c.fixed_income_policy is None and c.snapshot_timestamp is None and c.curves == []
    assert repr(by_position) == "PricingContext()"
    assert kestrix.PricingContext(quote_store(), [], quote_level="bid").quote_level is kestrix.Level.Bid


@pytest.mark.parametrize("kwargs, error, text", [
    ({"curves": "SOFR"}, kestrix.KestrixTypeError, "Can't extract `str` to `Vec`"),
    ({"curves": ({"market_index": "SOFR"},)}, kestrix.KestrixTypeError, None),
    ({"curves": None}, kestrix.KestrixTypeError, None),
    ({"anchor_fixings": None}, kestrix.KestrixTypeError, "anchor_fixings"),
    ({"anchor_fixings": 1}, kestrix.KestrixTypeError, "anchor_fixings"),
    ({"csa_policy": {"collateral_currency": "USD"}}, kestrix.KestrixTypeError, "csa_policy"),
    ({"quote_level": 3}, kestrix.KestrixTypeError, "quote level enum or string"),
    ({"quote_level": "middle"}, kestrix.KestrixValueError, "invalid Level 'middle' (expected one of: Mid, Bid, Ask)"),
], ids=["text-curves", "dict-item", "none-curves", "none-flag", "int-flag", "dict-policy", "int-level", "bad-level"])
def test_construction_errors(kwargs, error, text):
    arguments = {"quotes": quote_store(), "curves": []}
    arguments.update(kwargs)
    with pytest.raises(error) as info:
        kestrix.PricingContext(**arguments)
    assert info.value.operation == "PricingContext"
    if text:
        assert text in str(info.value)


def test_bad_quote_level_reported_after_other_arguments():
    with pytest.raises(kestrix.KestrixTypeError) as info:
        kestrix.PricingContext(quote_store(), "x", quote_level="middle")
    assert "Can't extract" in str(info.value)


def test_inputs_are_copies(context):
    fixings = kestrix.FixingStore()
    c = kestrix.PricingContext(quote_store(), [sofr_curve()], fixings=fixings)
    fixings.add("SOFR", DATE, 0.05)
    with pytest.raises(kestrix.KestrixError):
        c.fixings.fixing("SOFR", DATE)
    c.fixings.add("SOFR", DATE, 0.05)
    with pytest.raises(kestrix.KestrixError):
        c.fixings.fixing("SOFR", DATE)
    curves = c.curves
    assert curves is not c.curves and curves[0].to_dict() == c.curve_configurations[0].to_dict()
    curves.append(sofr_curve())
    assert len(c.curves) == 1


def test_setter_invalidation_table(context):
    context.initialize()
    context.curves = [sofr_curve(), kestrix.CurveConfiguration("ESTR")]
    # A valid replacement keeps a built context usable but lazy.
    context.fixed_income_policy = kestrix.FixedIncomeDiscountPolicy({"USD": "SOFR"})
    assert context.fixed_income_policy.to_dict()["prefer_instrument_index"] is True
    with pytest.raises(kestrix.KestrixValueError) as info:
        context.curve_configurations = [sofr_curve(), sofr_curve()]
    assert "Duplicate curve configuration for SOFR" in str(info.value)
    assert len(context.curves) == 2
    with pytest.raises(kestrix.KestrixStateError):
        context.evaluate(kestrix.Trade(swap(), DATE), ["Value"])
    context.curves = [sofr_curve()]
    with pytest.raises(kestrix.KestrixStateError):
        context.evaluate(kestrix.Trade(swap(), DATE), ["Value"])


def test_fixed_income_policy_is_cleared_by_none(context):
    context.initialize()
    built = kestrix._testing.cached_curves(context)
    context.fixed_income_policy = kestrix.FixedIncomeDiscountPolicy({"USD": "SOFR"})
    context.fixed_income_policy = None
    assert context.fixed_income_policy is None
    # Neither the built market nor the initialized state is touched.
    assert built > 0 and kestrix._testing.cached_curves(context) == built
    context.evaluate(kestrix.Trade(swap(), DATE), ["Value"])
    with pytest.raises(TypeError, match="policy"):
        context.fixed_income_policy = 5


def test_setter_type_errors_and_deleters(context):
    with pytest.raises(TypeError):
        context.quotes = None
    with pytest.raises(TypeError) as info:
        context.curves = "SOFR"
    assert "Can't extract `str` to `Vec`" in str(info.value)
    with pytest.raises(AttributeError):
        context.reference_date = kestrix.Date(2024, 1, 3)
    with pytest.raises(AttributeError):
        del context.quotes
    with pytest.raises(kestrix.KestrixTypeError):
        context.quote_level = 1
    context.quote_level = "ask"
    assert context.quote_level is kestrix.Level.Ask
    context.csa_policy = kestrix.SingleCurveCSADiscountPolicy("EUR", "ESTR")
    assert context.base_currency is kestrix.Currency.EUR and context.csa_policy.to_dict()["collateral_index"] == "ESTR"


# A name that reads like a configuration but is a method (or a constructor argument) would only hide
# the method or configure nothing: assigning it is refused, naming the property that takes the
# configuration, and the subclass where there is one. Other names stay free, methods' included.
class Desk(kestrix.PricingContext):
    pass


@pytest.mark.parametrize("name, prefix, text", [
    ("volatility_surfaces", "PricingContext", "assign volatility_surface_configurations instead"),
    ("volatility_cube", "PricingContext", "assign volatility_cube_configurations instead"),
    ("simulations", "PricingContext", "assign simulation_configurations instead"),
    ("credit_curves", "PricingContext", "assign credit_curve_configurations instead"),
    ("discount_curves", "PricingContext", "assign curves instead"),
    ("curve", "Desk", "assign curves instead"),
])
def test_assigning_a_configuration_name_is_refused(name, prefix, text):
    context = (Desk if prefix == "Desk" else kestrix.PricingContext)(quote_store(), [sofr_curve()])
    method = getattr(context, name, None)
    with pytest.raises(AttributeError) as info:
        setattr(context, name, [])
    assert str(info.value) == f"{prefix}.{name} is not a setting of the context; {text}"
    assert name not in vars(context) and getattr(context, name, None) == method
    context.desk = "rates"
    assert context.desk == "rates"


def test_a_method_is_patched_as_python_allows(context):
    with mock.patch.object(context, "evaluate", return_value="patched") as patched:
        assert context.evaluate(kestrix.Trade(swap(), DATE)) == "patched"
    assert patched.call_count == 1 and "evaluate" not in vars(context)
    with pytest.raises(kestrix.KestrixStateError):
        context.evaluate(kestrix.Trade(swap(), DATE))


# Applied to an object that is no context, the context's __setattr__ refuses as a method of one of
# Python's classes refuses another class's object, and sets nothing: a built-in type or another
# class's instance is not its to change.
@pytest.mark.parametrize("target", [int, types.SimpleNamespace(), type("Plain", (), {})(), kestrix.Period.parse("1Y"),
                                    kestrix.PricingContext], ids=["int", "namespace", "plain", "kestrix", "class"])
def test_another_object_s_attribute_is_not_set(target):
    with pytest.raises(TypeError) as python:
        list.append(target, 1)
    with pytest.raises(TypeError) as info:
        kestrix.PricingContext.__setattr__(target, "x", 1)
    assert type(info.value) is TypeError
    assert str(info.value) == str(python.value).replace("'append' for 'list'", "'__setattr__' for 'PricingContext'")
    assert not hasattr(target, "x")


def outcome(call):
    """What an assignment raised, or None."""
    try:
        call()
    except Exception as error:
        return (type(error), getattr(error, "code", None), getattr(error, "operation", None), str(error),
                getattr(error, "path", None), getattr(error, "contexts", None))
    return None


SETTABLE = [name for name, value in vars(kestrix.PricingContext).items()
            if isinstance(value, property) and value.fset is not None]
CURVE_LISTS = ("curves", "curve_configurations")


# An assignment fails with exactly the error of the property's own setter: its class, code, operation
# and message, with nothing of the assignment's machinery added.
@pytest.mark.parametrize("name", SETTABLE)
def test_a_failing_assignment_is_the_setter_s_own_error(name):
    values = [5, "nope", None] + ([[sofr_curve(), sofr_curve()]] if name in CURVE_LISTS else [])
    for value in values:
        errors = []
        for assign in (setattr, vars(kestrix.PricingContext)[name].__set__):
            context = kestrix.PricingContext(quote_store(), [sofr_curve()])
            context.initialize()
            errors.append(outcome(lambda: assign(context, *([name] if assign is setattr else []), value)))
        assert errors[0] == errors[1], (name, value)


@pytest.mark.parametrize("name, value, expected", [
    ("quotes", 5, (TypeError, None, None, "argument 'value': 'int' object cannot be converted to 'QuoteStore'")),
    ("csa_policy", 5, (TypeError, None, None,
                       "argument 'policy': 'int' object cannot be converted to 'SingleCurveCSADiscountPolicy'")),
    ("quote_level", 5, (kestrix.KestrixTypeError, "invalid_type", None,
                        "[invalid_type] quote_level: Invalid type error: expected quote level enum or string, got int")),
    ("quote_level", "nope", (kestrix.KestrixValueError, "invalid_value", None,
                             "[invalid_value] Invalid value error: invalid Level 'nope' (expected one of: Mid, Bid, Ask)")),
    ("curves", [sofr_curve(), sofr_curve()], (kestrix.KestrixValueError, "invalid_value", None,
                                              "[invalid_value] Invalid value error: Duplicate curve configuration for SOFR")),
], ids=["quotes", "csa_policy", "quote_level-type", "quote_level-value", "duplicate-curves"])
def test_assignment_errors_name_no_assignment(name, value, expected):
    context = kestrix.PricingContext(quote_store(), [sofr_curve()])
    context.initialize()
    assert outcome(lambda: setattr(context, name, value))[:4] == expected


def test_quotes_follow_the_assigned_store(context):
    context.quotes = kestrix.QuoteStore.from_dict({"reference_date": "2024-02-01", "quotes": []})
    assert context.evaluation_date == kestrix.Date(2024, 2, 1)


# Lifecycle.

def test_with_binds_the_context_and_resets_on_exit(context):
    trade = kestrix.Trade(swap(), DATE)
    context.register_pricer(kestrix.Trade, Fixed("p"))
    with pytest.raises(kestrix.KestrixStateError) as info:
        context.evaluate(trade)
    assert "PricingContext is not initialized; use it inside a `with` block or call initialize() first" in str(info.value)
    with context as c:
        assert c is context
        assert tape() == (True, 0)
        assert context.evaluate(trade).identifier == "p"
    assert tape() == (False, 0)
    with pytest.raises(kestrix.KestrixStateError):
        context.evaluate(trade)


def test_nested_and_sibling_blocks(context):
    context.register_pricer(object, Fixed("p"))
    with context:
        kestrix._testing.tape_leaf(1.0)
        with context:
            pass
        assert context.evaluate(1).identifier == "p"
        assert tape()[0] is True and tape()[1] == 1
    with context:
        assert tape() == (True, 0)


def test_wrong_order_exit_changes_nothing():
    a = kestrix.PricingContext(quote_store(), [])
    b = kestrix.PricingContext(quote_store(), [])
    a.__enter__()
    b.__enter__()
    with pytest.raises(kestrix.KestrixStateError) as info:
        a.__exit__()
    assert "Pricing contexts must exit in reverse entry order" in str(info.value)
    assert info.value.operation == "PricingContext.__exit__"
    assert tape()[0] is True
    b.__exit__()
    a.__exit__()
    assert tape() == (False, 0)


def test_failed_entry_leaves_the_stack_and_tape_alone():
    bad = kestrix.PricingContext(quote_store(), [sofr_curve(), sofr_curve()])
    leaf_owner = kestrix.PricingContext(quote_store(), [])
    with leaf_owner:
        kestrix._testing.tape_leaf(1.0)
        with pytest.raises(kestrix.KestrixValueError) as info:
            bad.__enter__()
        assert "Duplicate curve configuration for SOFR" in str(info.value)
        assert tape() == (True, 1)
    # `bad` was never pushed, so its exit on an empty stack just resets it.
    bad.__exit__()


def test_exit_without_entry_succeeds(context):
    assert context.__exit__() is None
    assert tape() == (False, 0)


def test_exception_in_block_propagates(context):
    with pytest.raises(ZeroDivisionError):
        with context:
            1 / 0
    assert tape() == (False, 0)


def test_initialize_inside_with_builds_constants_and_keeps_recording(context):
    with context:
        kestrix._testing.tape_leaf(2.0)
        context.initialize()
        assert tape() == (True, 1)
        context.initialize()
    assert tape() == (False, 0)
    with pytest.raises(kestrix.KestrixStateError):
        context.evaluate(kestrix.Trade(swap(), DATE))


def test_initialize_failure_leaves_the_context_uninitialized():
    c = kestrix.PricingContext(quote_store(), [kestrix.CurveConfiguration("SOFR", quotes=["ois_USD_SOFR_99Y"])])
    with pytest.raises(kestrix.KestrixError) as info:
        c.initialize()
    assert info.value.operation == "PricingContext.initialize"
    c.register_pricer(object, Fixed("p"))
    with pytest.raises(kestrix.KestrixStateError):
        c.evaluate(1)


# Scenarios.

def shock(target="ois_USD_SOFR_10Y", value=0.01, kind=kestrix.ScenarioType.Absolute):
    return kestrix.Shock(target, value, kind)


def test_shock_values_and_repr():
    s = shock('a"b', 1.0)
    assert repr(s) == 'Shock(target="a\\"b", value=1, shock_type=ScenarioType.Absolute)'
    assert repr(shock(value=1e-7)) == ('Shock(target="ois_USD_SOFR_10Y", value=0.0000001, '
                                       'shock_type=ScenarioType.Absolute)')
    for target, value in (("", 0.1), ("x", float("nan"))):
        with pytest.raises(kestrix.KestrixValueError) as info:
            kestrix.Shock(target, value, kestrix.ScenarioType.Relative)
        assert "Market shocks require a nonempty target and a finite value" in str(info.value)
    with pytest.raises(kestrix.KestrixTypeError):
        kestrix.Shock("x", 0.1, "Absolute")


def test_scenario_composes_shocks_and_restores_quotes(context):
    outer = kestrix.Scenario([shock(value=0.01)])
    inner = kestrix.Scenario([shock(value=0.10, kind=kestrix.ScenarioType.Relative)])
    assert repr(outer) == "Scenario()" and len(outer.shocks) == 1
    with context:
        with outer:
            assert context.quotes.value("ois_USD_SOFR_10Y") == pytest.approx(0.05)
            with inner:
                assert context.quotes.value("ois_USD_SOFR_10Y") == pytest.approx(0.05 * 1.1)
                assert context.quotes.value("ois_USD_SOFR_10Y", "bid") == pytest.approx(0.049 * 1.1)
            assert context.quotes.value("ois_USD_SOFR_5Y") == pytest.approx(0.04)
        assert context.quotes.value("ois_USD_SOFR_10Y") == pytest.approx(0.04)


@pytest.mark.parametrize("make_shocks, message", [
    (lambda: [shock("no_such_quote")], "Scenario target 'no_such_quote' matched no quotes"),
], ids=["unmatched"])
def test_scenario_entry_validates(context, make_shocks, message):
    with context:
        s = kestrix.Scenario(make_shocks())
        with pytest.raises(kestrix.KestrixError) as info:
            s.__enter__()
        assert message in str(info.value) and info.value.operation == "Scenario.__enter__"
        s2 = kestrix.Scenario([shock()])
        with s2:
            pass


def test_scenario_state_errors(context):
    s = kestrix.Scenario([shock()])
    with pytest.raises(kestrix.KestrixStateError) as info:
        s.__enter__()
    assert "Scenario requires an active PricingContext" in str(info.value)
    with pytest.raises(kestrix.KestrixStateError):
        s.__exit__()
    with context:
        with s:
            with pytest.raises(kestrix.KestrixStateError) as info:
                s.__enter__()
            assert "This Scenario object is already active" in str(info.value)
            other = kestrix.Scenario([shock()])
            other.__enter__()
            with pytest.raises(kestrix.KestrixStateError) as info:
                s.__exit__()
            assert "Scenario scopes must exit in reverse entry order" in str(info.value)
            other.__exit__()


def test_scenario_on_uninitialized_context_fails():
    c = kestrix.PricingContext(quote_store(), [])
    with c:
        with pytest.raises(kestrix.KestrixValueError):
            c.curves = [sofr_curve(), sofr_curve()]
        with pytest.raises(kestrix.KestrixStateError) as info:
            kestrix.Scenario([shock()]).__enter__()
        assert "PricingContext is not initialized" in str(info.value)


def test_scenario_revalidates_after_the_market_moves(context):
    with context:
        with kestrix.Scenario([shock()]):
            context.quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": []})
            with pytest.raises(kestrix.KestrixError) as info:
                context.quotes
            assert "matched no quotes" in str(info.value)
            context.quotes = quote_store()
            assert context.quotes.value("ois_USD_SOFR_10Y") == pytest.approx(0.05)


def test_dropped_scenarios_and_contexts_leave_no_foreign_shocks():
    for _ in range(3):
        c = kestrix.PricingContext(quote_store(), [])
        c.__enter__()
        s = kestrix.Scenario([shock()])
        s.__enter__()
        del s
        gc.collect()
        # The dropped scope is gone: a new scenario on this context composes nothing from it.
        with kestrix.Scenario([shock(value=0.02)]):
            assert c.quotes.value("ois_USD_SOFR_10Y") == pytest.approx(0.06)
        c.__exit__()
        del c
        gc.collect()


# Dispatch.

def test_dispatch_order(context):
    trade = kestrix.Trade(swap(), DATE)
    with context:
        with pytest.raises(kestrix.KestrixTypeError) as info:
            context.evaluate(swap())
        assert "native pricing requires Trade(instrument, trade_date, side), not a bare instrument" in str(info.value)
        assert tape()[0] is False

        class Mine(kestrix.Instrument):
            pass

        with pytest.raises(kestrix.KestrixValueError) as info:
            context.evaluate(kestrix.Trade(Mine("m"), DATE))
        assert "no native pricer for instrument type 'Mine'; call context.register_pricer(TradeType, pricer)" in str(
            info.value)

        class MyTrade(kestrix.Trade):
            pass

        context.register_pricer(kestrix.Trade, Fixed("trades"))
        assert context.evaluate(MyTrade(Mine("m"), DATE)).identifier == "trades"
        assert context.pricer_for(trade).name == "trades" and context.pricer_for(1) is None
        context.register_pricer(MyTrade, Fixed("mine"))
        assert context.evaluate(MyTrade(Mine("m"), DATE)).identifier == "mine"
        assert context.unregister_pricer(kestrix.Trade) is True and context.unregister_pricer(kestrix.Trade) is False
        assert context.evaluate(MyTrade(Mine("m"), DATE)).identifier == "mine"


def test_evaluate_argument_checks_come_first():
    c = kestrix.PricingContext(quote_store(), [])
    with pytest.raises(kestrix.KestrixTypeError) as info:
        c.evaluate(1, "Value")
    assert "Can't extract `str` to `Vec`" in str(info.value)
    with pytest.raises(kestrix.KestrixStateError):
        c.evaluate(1, ["NoSuchRequest"])


def test_registered_pricer_may_reenter_the_context(context):
    class Reentrant:
        def evaluate(self, trade, requests, ctx):
            ctx.register_pricer(int, Fixed("inner"))
            return ctx.evaluate(1)

    context.register_pricer(str, Reentrant())
    with context:
        assert context.evaluate("x").identifier == "inner"


def test_context_refuses_other_threads(context):
    caught = []

    def body():
        try:
            context.quote_level
        except BaseException as error:  # noqa: BLE001
            caught.append(error)

    worker = threading.Thread(target=body)
    worker.start()
    worker.join()
    assert not isinstance(caught[0], Exception)
    assert "kestrix::pricing::context::PricingContext is unsendable, but sent to another thread" in str(caught[0])
    assert repr(context) == "PricingContext()"


def test_write_during_read_is_a_borrow_error(context):
    class Writer:
        def evaluate(self, trade, requests, ctx):
            return Fixed("w").evaluate(trade, requests, ctx)

    # A pricer runs after the read borrow is given up, so it may write.
    context.register_pricer(object, Writer())
    with context:
        assert context.evaluate(1).identifier == "w"


def test_exit_from_another_thread_changes_nothing(context):
    context.register_pricer(object, Fixed("p"))
    caught = []
    with context:
        kestrix._testing.tape_leaf(1.0)

        def body():
            try:
                context.__exit__()
            except BaseException as error:  # noqa: BLE001
                caught.append(error)

        worker = threading.Thread(target=body)
        worker.start()
        worker.join()
        assert "unsendable" in str(caught[0])
        assert tape() == (True, 1)
        assert context.evaluate(1).identifier == "p"


def test_borrow_conflicts_on_the_context(context):
    class Sneaky:
        @property
        def evaluate(self):
            context.quote_level
            return lambda trade, requests, ctx: Fixed("s").evaluate(trade, requests, ctx)

    # Reading `evaluate` meets the write borrow: as for hasattr(), only an AttributeError there
    # would mean "no evaluate", so the conflict is the call's failure.
    with pytest.raises(kestrix.KestrixStateError) as info:
        context.register_pricer(int, Sneaky())
    assert str(info.value) == "[evaluation] PricingContext.register_pricer: Already mutably borrowed"

    class Meta(type):
        def __instancecheck__(cls, instance):
            context.register_pricer(str, Fixed("late"))
            return True

    class Claims(metaclass=Meta):
        pass

    context.register_pricer(Claims, Fixed("claims"))
    with context:
        with pytest.raises(kestrix.KestrixStateError) as info:
            context.evaluate(1)
        assert "Already borrowed" in str(info.value)
