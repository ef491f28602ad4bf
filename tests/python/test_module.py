"""The module's namespace: classes in their fixed order, __all__, and a second execution."""
import json
import subprocess
import sys
import sysconfig
import types

import pytest

import kestrix

CLASS_ORDER = """
Level Interpolator UnitedStatesMarket BrazilMarket AustraliaMarket CanadaMarket NewZealandMarket
SouthKoreaMarket ChinaMarket JointCalendarRule Currency MarketIndex Side Compounding Frequency
DayCounter TimeUnit BusinessDayConvention DateGenerationRule Request VolatilityType SmileType
ScenarioType OptionType CapFloorType CapletFloorletType PaymentStructure
Date DateTime Period Calendar Schedule IMM QuoteStore FixingStore FxStore SnapshotSelectionRule
SnapshotSelector MarketSnapshot MarketSnapshotStore CurveConfiguration CreditCurveConfiguration
VolatilitySurfaceConfiguration VolatilityCubeConfiguration PricerConfiguration
SimulationConfiguration Shock Scenario ZeroRateTermStructure TenorBasedZeroRateTermStructure
DiscountCurve VolatilitySurface VolatilityCube Simulation
SingleCurveCSADiscountPolicy FixedIncomeDiscountPolicy BondPricingAnchor PricingContext Instrument
Trade Pricer MarketDataProvider Evaluator
SwaptionType
EquityForward EuropeanSwaption Swap Loan LoanRepaymentStructure PrepaymentModelConfiguration
CrossCurrencySwap BasisSwap FixFloatCrossCurrencySwap FixedRateBond InterestRate PayoffOps
FixedRateCoupon FloatingRateCoupon OptionEmbeddedCoupon CallScheduleEntry SteppedCouponBond
FloatingRateNote FixedRateDeposit FxForward FxOption EquityOption CreditDefaultSwap CapFloor
CapletFloorlet RateFutures
ScriptedProduct EvaluationResults Portfolio XvaConfig CsaTerms NettingSet XvaResult ExposureProfile
""".split()


def test_class_order_has_98_names():
    assert len(CLASS_ORDER) == 98 and len(set(CLASS_ORDER)) == 98


def test_all_lists_the_built_classes_in_order_then_the_base_exception():
    names = list(kestrix.__all__)
    assert names[-1] == "KestrixError"
    classes = [n for n in names if n not in ("MakeInstrument", "KestrixError")]
    assert classes == [n for n in CLASS_ORDER if n in classes]
    assert set(classes) <= set(CLASS_ORDER)
    if "MakeInstrument" in names:
        assert names[-2] == "MakeInstrument"
    for name in classes:
        assert isinstance(getattr(kestrix, name), type)
        assert getattr(kestrix, name).__module__ == "kestrix"


def test_exception_subclasses_are_attributes_but_not_listed():
    for name in ("KestrixTypeError", "KestrixValueError", "KestrixStateError", "UnresolvedProductErr",
                 "KestrixIOError", "KestrixNotImplementedError"):
        assert hasattr(kestrix, name)
        assert name not in kestrix.__all__


def test_empty_docstring_and_no_module_functions():
    assert kestrix.__doc__ == ""
    public = [n for n, v in vars(kestrix).items() if not n.startswith("_")]
    assert not [n for n in public if isinstance(getattr(kestrix, n), types.BuiltinFunctionType)]


def test_second_execution_reuses_classes_and_guards_once():
    script = """
import sys, kestrix
first = kestrix
del sys.modules["kestrix"]
import kestrix as second
assert second is not first
assert second.KestrixValueError is first.KestrixValueError
assert second.KestrixError is first.KestrixError
names = [n for n in first.__all__ if n != "KestrixError"]
assert all(getattr(second, n) is getattr(first, n) for n in names)
assert second.__all__[-6:] == ["UnresolvedProductErr", "KestrixTypeError", "KestrixValueError",
                               "KestrixStateError", "KestrixIOError", "KestrixNotImplementedError"]
try:
    second._testing.Probe(1).fail("invalid_value", "x")
except second.KestrixValueError as e:
    assert e.operation == "Probe.fail" and e.contexts == (), (e.operation, e.contexts)
print("ok")
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


# Every class of the module and a Python subclass of some: object.__new__ would skip the class's own allocation
# and make an instance that the binding never set up, which failed to show and ended the process when dropped.
# Python refuses it, as for any extension type; a protocol-0 pickle, whose reconstruction calls it, with it.
SUBCLASSES = """
class MySwap(kestrix.Swap):
    pass


class MyInstrument(kestrix.Instrument):
    pass


class MyMaker(kestrix.MakeSwap):
    pass
"""
NEW_CASES = {
    **{name: f"object.__new__(kestrix.{name})" for name, value in vars(kestrix).items()
       if isinstance(value, type) and not name.startswith("_") and not issubclass(value, BaseException)},
    **{name: f"object.__new__({name})" for name in ("MySwap", "MyInstrument", "MyMaker")},
    "pickled-swap": 'pickle.loads(pickle.dumps(kestrix.Swap("S", "2025-01-15", "2026-01-15", 1e6, 0.04, "USD", '
                    '"SOFR"), 0))',
}


def test_object_new_is_refused_for_every_class():
    # One child for all the cases: each outcome is printed before the next call, so a child that ends the process
    # shows the case that did it.
    script = f"""
import gc, json, pickle, kestrix
{SUBCLASSES}
for case, call in json.loads({json.dumps(NEW_CASES)!r}).items():
    try:
        made = eval(call)
    except TypeError as refused:
        outcome = str(refused)
    else:
        outcome = "made " + type(made).__name__
        del made
        gc.collect()
    print(json.dumps([case, outcome]), flush=True)
"""
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    outcomes = dict(json.loads(line) for line in child.stdout.splitlines())
    assert child.returncode == 0, (list(outcomes)[-1:], child.stderr[-2000:])
    assert list(outcomes) == list(NEW_CASES)
    not_refused = {case: outcome for case, outcome in outcomes.items()
                   if not (outcome.startswith("object.__new__(") and "is not safe" in outcome)}
    assert not not_refused, not_refused


@pytest.mark.skipif(not sysconfig.get_config_var("Py_GIL_DISABLED"),
                    reason="only a free-threaded interpreter can run without its lock")
def test_module_keeps_the_interpreter_lock_on_a_free_threaded_interpreter():
    # The stores change in place without a lock of their own, so the module must not declare
    # that it runs without the interpreter's.
    code = "import sys, kestrix; print(sys._is_gil_enabled())"
    child = subprocess.run([sys.executable, "-X", "gil=0", "-W", "ignore", "-c", code], capture_output=True,
                           text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "True"
