"""Every Python allocation a call makes, made to fail in turn: for n = 0, 1, 2, ... a forked child makes
allocation n of the call fail and only that one (kestrix._testing.set_nomemory), and the call gives its uncapped
result or raises MemoryError, never a crash, a SystemError, a KestrixError [unexpected], another error or a
changed value. A row ends when 60 indices in a row give the uncapped result. The address-space caps of
test_memory.py find a failure only where the heap happens to run out; this finds each one. The module's own C++
allocations are swept the same way (kestrix._testing.set_native_nomemory) for the calls whose failed allocation
once ended the process or came out as another error.

The rows: every public class's constructor by position and by keywords, every from_dict and to_dict, the
makers, and the main calls (evaluate with each request, the views and their tables, XVA, a script, the
snapshot archive, errors raised and shown), each on the smallest input that makes it work: the number of
indices grows with the Python allocations a call makes. Calls that the binding library refuses for their
arguments are swept too, and may also do what the guide's section 8 names of that library: a crash among them
passes only where the crashing stack shows it inside that library's writing of its refusal."""
import json
import os
import re
import signal
import subprocess
import sys
from functools import cache

import pytest

import kestrix
from test_market_views import CAPLETS, SWAPTIONS


def hooks():
    # The module's probe, or CPython's own where the module was built without its probes.
    if hasattr(getattr(kestrix, "_testing", None), "set_nomemory"):
        return True
    try:
        import _testcapi
    except ImportError:
        return False
    return hasattr(_testcapi, "set_nomemory")


pytestmark = pytest.mark.skipif(not hasattr(os, "fork") or not hooks(),
                                reason="forks a child per index and makes chosen allocations fail")

# One process per group of rows: it runs the group's set-up, then for each row forks a child per
# index. The children start from the same state, so a call that changes its objects (initialize)
# is swept from the start at every index; the uncapped run is a child too.
DRIVER = r"""
import gc, json, os, resource, signal, sys, time
import kestrix
try:
    from kestrix._testing import remove_mem_hooks, set_nomemory
except (ImportError, AttributeError):
    from _testcapi import remove_mem_hooks, set_nomemory  # a build without the module's probe
try:
    from kestrix._testing import crash_frames, report_crashes
except (ImportError, AttributeError):
    report_crashes = None  # a crash is then told by its signal alone

group = json.load(sys.stdin)
if group["native"]:
    from kestrix._testing import remove_native_nomemory as remove_mem_hooks, set_native_nomemory as set_nomemory
namespace = {"kestrix": kestrix}
exec(group["setup"], namespace)
# A crash leaves no core file, and a child that hangs (a lock left held) ends by the alarm.
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
QUIET = 60


def show(value):
    # A text that holds the whole value: floats in hex, records as their dicts.
    if isinstance(value, float):
        return value.hex()
    if type(value).__module__ == "numpy":
        return show(value.tolist())
    if isinstance(value, (list, tuple)):
        return type(value).__name__ + "[" + ", ".join(map(show, value)) + "]"
    if isinstance(value, dict):
        return "{" + ", ".join(show(k) + ": " + show(v) for k, v in value.items()) + "}"
    if isinstance(value, kestrix.KestrixError):
        return " | ".join([type(value).__qualname__, str(value), repr(value), show(value.to_dict())])
    if isinstance(value, BaseException):
        return type(value).__qualname__ + ": " + str(value)
    to_dict = getattr(type(value), "to_dict", None)
    if to_dict is not None and not isinstance(value, type):
        return type(value).__qualname__ + show(value.to_dict())
    return repr(value)


def outcome(result, error, shown):
    if error is None:
        namespace["result"] = result
        return ["result", show(eval(shown, namespace))]
    if isinstance(error, kestrix.KestrixError):
        return ["kestrix", type(error).__qualname__, show(error)]
    return ["raised", type(error).__qualname__, str(error)]


def child(call, shown, n, write):
    # A full collection empties CPython's free lists, so that each new tuple and dict is allocated.
    gc.collect()
    if n is not None:
        set_nomemory(n, n + 1)
    try:
        result, error = call(), None
    except BaseException as raised:
        result, error = None, raised
    remove_mem_hooks()
    try:
        text = json.dumps(outcome(result, error, shown))
    except BaseException as raised:
        text = json.dumps(["shown", type(raised).__qualname__, str(raised)])
    with os.fdopen(write, "w") as pipe:
        pipe.write(text)


def attempt(call, shown, before, n):
    read, write = os.pipe()
    # A segmentation fault writes its stack here; the child's addresses are this process's too.
    stack_read, stack_write = os.pipe() if report_crashes else (None, None)
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read)
            if report_crashes:
                os.close(stack_read)
                report_crashes(stack_write)
            signal.alarm(60)
            exec(before, namespace)
            child(call, shown, n, write)
        finally:
            os._exit(0)
    os.close(write)
    with os.fdopen(read) as pipe:
        text = pipe.read()
    status = os.waitpid(pid, 0)[1]
    stack = ""
    if report_crashes:
        os.close(stack_write)
        with os.fdopen(stack_read) as pipe:
            stack = pipe.read()
    if os.WIFSIGNALED(status):
        return ["signal", os.WTERMSIG(status)] + ([crash_frames(stack)] if stack else [])
    return json.loads(text) if text else ["exit", os.WEXITSTATUS(status)]


MEMORY_ERROR = ["raised", "MemoryError"]
for name, call, shown, before in group["rows"]:
    # A function, not code run by eval(): a MemoryError that CPython loses in the call's frame then names
    # that Python function, never the built-in eval.
    call = eval(compile(f"lambda: {call}", "<call>", "eval"), namespace)
    shown = compile(shown, "<shown>", "eval")
    before = compile(before, "<before>", "exec")
    started = time.perf_counter()
    uncapped = attempt(call, shown, before, None)
    gc.freeze()
    n = quiet = 0
    deviations = []
    while quiet < QUIET:
        got = attempt(call, shown, before, n)
        if got == uncapped:
            quiet += 1
        else:
            quiet = 0
            if got[:2] != MEMORY_ERROR:
                deviations.append([n, got])
        n += 1
    print(json.dumps({"row": name, "uncapped": uncapped, "indices": n, "deviations": deviations,
                      "seconds": time.perf_counter() - started}), flush=True)
"""

# CPython 3.11 loses a MemoryError when it cannot allocate a frame object while an exception passes a
# Python frame (the module's error boundaries are Python functions too): the call then ends in one of
# these two SystemErrors, naming a Python function (never a built-in or the module's native function).
# The control row shows the same without the module.
CPYTHON_LOST = re.compile(r"error return without exception set"
                          r"|<function \S+ at 0x[0-9a-f]+> returned NULL without setting an exception")


def lost_by_cpython(got):
    return got[:2] == ["raised", "SystemError"] and CPYTHON_LOST.fullmatch(got[2]) is not None


def told(got):
    if got[0] == "signal":
        text = f"signal {got[1]} ({signal.Signals(got[1]).name})"
        if got[2:]:
            # The innermost frames of the stack that the module's probe wrote, without their arguments.
            frames = [re.sub(r"\(.*", "", name) or "the module's unnamed code" for _, name in got[2][:5]]
            text += " in " + " < ".join(frames)
        return text
    return " ".join(str(part) for part in got)[:300]


@cache
def sweep(group, native=False):
    setup, rows = GROUPS[group]
    if native:
        rows = {name: row for name, row in rows.items() if (group, name) in NATIVE_ROWS}
    # A row is a call, or (call, shown) or (call, shown, before): what of the result is compared, and a
    # statement the child runs before the sweep's hook.
    rows = [[name, *row, *("result", "")[len(row) - 1:]] for name, row in
            ((name, row if isinstance(row, tuple) else (row,)) for name, row in rows.items())]
    # One thread forks: NumPy's BLAS would otherwise start a pool of its own in the group's process.
    child = subprocess.run([sys.executable, "-c", DRIVER],
                           input=json.dumps({"setup": setup, "rows": rows, "native": native}),
                           capture_output=True, text=True, timeout=1200,
                           env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))
    assert child.returncode == 0, child.stderr[-3000:]
    return {line["row"]: line for line in map(json.loads, child.stdout.splitlines())}


def constructed(names, shown="result"):
    """Each class called with its set-up's ARGS, by position and by keywords."""
    rows = {}
    for name in names:
        rows[f"{name}-by-position"] = (f'kestrix.{name}(*ARGS["{name}"].values())', shown)
        rows[f"{name}-by-keyword"] = (f'kestrix.{name}(**ARGS["{name}"])', shown)
    return rows


def records(names):
    """Each record read from its set-up's dict in RECORDS, and the one read (MADE) written back."""
    rows = {}
    for name in names:
        rows[f"{name}.from_dict"] = f'kestrix.{name}.from_dict(RECORDS["{name}"])'
        rows[f"{name}.to_dict"] = f'MADE["{name}"].to_dict()'
    return rows


# Every group's set-up ends with this: the records read once, for their to_dict rows.
MADE = '\nMADE = {name: getattr(kestrix, name).from_dict(record) for name, record in RECORDS.items()}\n'

# Times, numbers, coupons, small records and the module's errors.
VALUES = """
D, P = kestrix.Date(2024, 1, 2), kestrix.Period(3, "Months")
O = kestrix.PayoffOps
COLLAR = O.Max(O.Min(O.Index, 0.05), 0.01)
SPAN = dict(accrual_start_date="2024-01-02", accrual_end_date="2024-07-02", payment_date="2024-07-02")
ARGS = {
    "Calendar": dict(name="TARGET"),
    "Schedule": dict(effective_date="2024-01-02", termination_date="2025-01-02", tenor="6M"),
    "InterestRate": dict(rate=0.04, day_counter="Actual365", compounding="Compounded", frequency="Annual"),
    "FixedRateCoupon": dict(rate=0.05, notional=1e6, **SPAN),
    "FloatingRateCoupon": dict(index="SOFR", spread=0.001, day_counter=None, notional=1e6, **SPAN),
    "OptionEmbeddedCoupon": dict(index="SOFR", payoff=COLLAR, spread=0.001, day_counter=None, notional=1e6, **SPAN),
    "CallScheduleEntry": dict(date="2026-01-15", strike=101.0),
    "Shock": dict(target="ois_USD_SOFR_1Y", value=0.01, shock_type=kestrix.ScenarioType.Absolute),
    "Scenario": dict(shocks=[kestrix.Shock("ois_USD_SOFR_1Y", 0.01, kestrix.ScenarioType.Relative)]),
    "SnapshotSelector": dict(timestamp="2024-01-02T10:00:00Z", rule="Closest", level="Bid"),
    "Instrument": dict(identifier="I"),
}
RECORDS = {name: getattr(kestrix, name)(**ARGS[name]).to_dict()
           for name in ("InterestRate", "FixedRateCoupon", "FloatingRateCoupon", "OptionEmbeddedCoupon",
                        "CallScheduleEntry")}
RECORDS.update(PayoffOps=COLLAR.to_dict(), BondPricingAnchor={"CleanPrice": 99.5},
               LoanRepaymentStructure={"Balloon": {"residual_fraction": 0.3}},
               PrepaymentModelConfiguration={"Cpr": 0.05})
SELECTOR = kestrix.SnapshotSelector(**ARGS["SnapshotSelector"])
ERROR = dict(message="bad", code="invalid_value", operation="Op.x", path="a.b", expected="int", actual="str",
             contexts=("in ctx",), details={"k": 1})
try:
    kestrix.Period.parse("xx")
except kestrix.KestrixError as caught:
    RAISED = caught
""" + MADE
ERRORS = ["KestrixError", "KestrixValueError", "KestrixTypeError", "KestrixStateError", "KestrixIOError",
          "KestrixNotImplementedError", "UnresolvedProductErr"]
VALUE_ROWS = {
    "Date-by-position": "kestrix.Date(2024, 1, 2)",
    "Date-by-keyword": "kestrix.Date(year=2024, month=1, day=2)",
    "Date.parse": 'kestrix.Date.parse("2024-01-02")',
    "Date+Period": "D + P",
    "Period-by-position": 'kestrix.Period(3, "Months")',
    "Period-by-keyword": "kestrix.Period(length=3, units=kestrix.TimeUnit.Months)",
    "Period.parse": 'kestrix.Period.parse("18M")',
    "DateTime-by-position": "kestrix.DateTime(2024, 1, 2, 10, 30)",
    "DateTime-by-keyword": "kestrix.DateTime(year=2024, month=1, day=2, hour=10, minute=30, second=5)",
    "DateTime.parse": 'kestrix.DateTime.parse("2024-01-02T10:00:00Z")',
    "MarketIndex.parse": 'kestrix.MarketIndex.parse("sofr")',
    "MarketIndex.equity": 'kestrix.MarketIndex.equity("SPX")',
    "Currency.parse": 'kestrix.Currency.parse("usd")',
    "Request.parse": 'kestrix.Request.parse("FairRate")',
    **constructed(["Calendar", "InterestRate", "FixedRateCoupon", "FloatingRateCoupon", "OptionEmbeddedCoupon",
                   "CallScheduleEntry", "Shock", "Scenario", "SnapshotSelector", "Instrument"]),
    **constructed(["Schedule"], shown="[str(d) for d in result.dates]"),
    "PayoffOps.Max": "O.Max(O.Min(O.Index, 0.05), 0.01)",
    "BondPricingAnchor.clean_price": "kestrix.BondPricingAnchor.clean_price(99.5)",
    "LoanRepaymentStructure.balloon": "kestrix.LoanRepaymentStructure.balloon(0.3)",
    "PrepaymentModelConfiguration.constant_annual_cpr":
        "kestrix.PrepaymentModelConfiguration.constant_annual_cpr(0.05)",
    **records(["InterestRate", "FixedRateCoupon", "FloatingRateCoupon", "OptionEmbeddedCoupon", "CallScheduleEntry",
               "PayoffOps", "BondPricingAnchor", "LoanRepaymentStructure", "PrepaymentModelConfiguration"]),
    "SnapshotSelector.to_dict": "SELECTOR.to_dict()",
    # Errors made, raised and shown.
    **{f"{name}-by-position": f"kestrix.{name}(*ERROR.values())" for name in ERRORS},
    **{f"{name}-by-keyword": f"kestrix.{name}(**ERROR)" for name in ERRORS},
    "Period.parse-raising": 'kestrix.Period.parse("xx")',
    "QuoteStore()-refused": "kestrix.QuoteStore()",
    "Instrument.__init__-other-self": 'kestrix.Instrument.__init__(object(), "a")',
    "repr(error)": "repr(RAISED)",
    "str(error)": "str(RAISED)",
    "error.to_dict": "RAISED.to_dict()",
}

# The product classes, trades and portfolios, and the makers.
PRODUCTS = """
D0, D1 = "2025-01-15", "2026-01-15"
SPX, ACME = kestrix.MarketIndex.equity("SPX"), kestrix.MarketIndex.credit("ACME")
ARGS = {
    "BasisSwap": dict(identifier="B", start_date=D0, maturity_date=D1, notional=1e6, currency="USD",
                      pay_market_index="SOFR", receive_market_index="TermSOFR3m"),
    "CrossCurrencySwap": dict(identifier="X", start_date=D0, maturity_date=D1, domestic_notional=1e6,
                              foreign_notional=9e5, domestic_currency="USD", foreign_currency="EUR",
                              domestic_market_index="SOFR", foreign_market_index="ESTR"),
    "FixFloatCrossCurrencySwap": dict(identifier="F", start_date=D0, maturity_date=D1, domestic_notional=1e6,
                                      foreign_notional=9e5, fixed_rate=0.04, domestic_currency="USD",
                                      foreign_currency="EUR", floating_index="ESTR"),
    "CapFloor": dict(identifier="C", start_date=D0, maturity_date=D1, strike=0.04, notional=1e6, currency="USD",
                     market_index="SOFR", cap_floor_type="Cap"),
    "CapletFloorlet": dict(identifier="CL", fixing_date=D0, start_accrual_date=D0, end_accrual_date="2025-04-15",
                           payment_date="2025-04-15", strike=0.025, currency="USD", market_index="SOFR",
                           payoff_type="Caplet"),
    "RateFutures": dict(identifier="FUT", start_date="2025-03-19", end_date="2025-06-18", futures_price=96.0,
                        market_index="SOFR"),
    "FxForward": dict(identifier="FX", delivery_date=D1, base_currency="EUR", quote_currency="USD"),
    "FxOption": dict(identifier="FO", expiry_date=D1, strike=1.1, option_type="Put", base_currency="EUR",
                     quote_currency="USD"),
    "EquityForward": dict(identifier="EF", market_index=SPX, delivery_date=D1, strike=5000.0, currency="USD"),
    "EquityOption": dict(identifier="EO", market_index=SPX, expiry_date=D1, strike=5000.0, option_type="Call"),
    "EuropeanSwaption": dict(identifier="SW", expiry_date=D1, maturity_date="2031-01-15", strike=0.04,
                             notional=1e6, currency="USD", market_index="SOFR"),
    "CreditDefaultSwap": dict(identifier="CDS", start_date=D0, maturity_date="2030-01-15", spread=0.01,
                              currency="USD", credit_index=ACME, discount_index="SOFR"),
    "FixedRateBond": dict(identifier="FRB", start_date=D0, maturity_date="2030-01-15", notional=1e6, rate=0.045,
                          currency="USD"),
    "SteppedCouponBond": dict(identifier="SCB", start_date=D0, maturity_date="2030-01-15", notional=1e6,
                              currency="USD", coupons=[kestrix.FixedRateCoupon(0.05)], notional_percentages=[1.0]),
    "FloatingRateNote": dict(identifier="FRN", start_date=D0, maturity_date="2030-01-15", notional=1e6,
                             spread=0.001, currency="USD", forward_index="SOFR"),
    "FixedRateDeposit": dict(identifier="DEP", start_date=D0, maturity_date="2025-07-15", notional=1e6, rate=0.04,
                             currency="USD"),
    "Loan": dict(identifier="L", start_date=D0, maturity_date="2030-01-15", notional=1e6,
                 coupons=[kestrix.FixedRateCoupon(0.05)], currency="USD"),
    "Swap": dict(identifier="S", start_date=D0, maturity_date=D1, notional=1e6, fixed_rate=0.04, currency="USD",
                 market_index="SOFR"),
}
RECORDS = {name: getattr(kestrix, name)(**arguments).to_dict() for name, arguments in ARGS.items()}
RECORDS["ScriptedProduct"] = {"events": [{"date": D0, "code": "v pays 1;"}], "currency": "USD"}
SWAP = kestrix.Swap(**ARGS["Swap"])
# Each maker (by the name after "Make") with the arguments of what it makes.
MAKES = dict(ARGS, FloatFloatCrossCurrencySwap=ARGS["CrossCurrencySwap"], FxEuropeanOption=ARGS["FxOption"],
             EquityEuropeanOption=ARGS["EquityOption"], Swaption=ARGS["EuropeanSwaption"],
             ScriptedProduct=RECORDS["ScriptedProduct"], Trade={"instrument": SWAP, "trade_date": D0})
MAKERS = {name: getattr(kestrix, "Make" + name)(**arguments) for name, arguments in MAKES.items()}
ARGS.update(Trade=dict(instrument=SWAP, trade_date=D0, side="PayShort", notional=2e6),
            Portfolio=dict(identifier="book", trades=[kestrix.Trade(SWAP, D0)]),
            MakeInstrument=dict(product_type=kestrix.Swap, parameters=ARGS["Swap"]))
""" + MADE
PRODUCT_NAMES = ["BasisSwap", "CrossCurrencySwap", "FixFloatCrossCurrencySwap", "CapFloor", "CapletFloorlet",
                 "RateFutures", "FxForward", "FxOption", "EquityForward", "EquityOption", "EuropeanSwaption",
                 "CreditDefaultSwap", "FixedRateBond", "SteppedCouponBond", "FloatingRateNote", "FixedRateDeposit",
                 "Loan", "Swap"]
MADE_NAMES = PRODUCT_NAMES + ["FloatFloatCrossCurrencySwap", "FxEuropeanOption", "EquityEuropeanOption", "Swaption",
                              "ScriptedProduct", "Trade"]
PRODUCT_ROWS = {
    **constructed(PRODUCT_NAMES + ["Trade", "Portfolio", "MakeInstrument"]),
    **records(PRODUCT_NAMES + ["ScriptedProduct"]),
    # The named makers take keywords only.
    **{f"Make{name}-by-keyword": f'kestrix.Make{name}(**MAKES["{name}"])' for name in MADE_NAMES},
    **{f"Make{name}.from_dict": f'kestrix.Make{name}.from_dict(MAKES["{name}"])' for name in MADE_NAMES},
    **{f"Make{name}.to_dict": f'MAKERS["{name}"].to_dict()' for name in MADE_NAMES},
    **{f"Make{name}.build": f'MAKERS["{name}"].build()' for name in MADE_NAMES},
}

# Stores, configurations, curves, policies, contexts and the snapshot archive, nothing built yet.
SOFR = """
DATE = "2024-01-02"
IDS = ["ois_USD_SOFR_1Y", "ois_USD_SOFR_2Y", "ois_USD_SOFR_5Y"]
QUOTES = {"reference_date": DATE, "quotes": [{"identifier": i, "mid": 0.04, "bid": 0.039} for i in IDS]}
HULL_WHITE = {"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}


def built(context):
    # What a context holds, as records.
    return (context.evaluation_date, context.curve_configurations, context.fx, context.csa_policy)
"""
MARKET = SOFR + """
import atexit, os, shutil, tempfile
FOLDER = tempfile.mkdtemp()
atexit.register(shutil.rmtree, FOLDER)
READ, WRITTEN = os.path.join(FOLDER, "in.json"), os.path.join(FOLDER, "out.json")
STORE = kestrix.QuoteStore.from_dict(QUOTES)
FX = kestrix.FxStore.from_dict([{"base": "EUR", "quote": "USD", "rate": 1.1}])
FIXINGS = kestrix.FixingStore.from_dict({"values": {"SOFR": {"2024-01-02": 0.05}}})
CURVE = kestrix.CurveConfiguration("SOFR", quotes=IDS)
CSA = kestrix.CsaTerms("SOFR", "USD", 0.01, 0.4, 0.005)
TRADE = kestrix.Trade(kestrix.Swap("S", "2024-01-04", "2026-01-04", 1e6, 0.04, "USD", "SOFR"), DATE)
ARGS = {
    "CurveConfiguration": dict(market_index="SOFR", quotes=IDS, day_counter="Actual365", interpolator="Linear",
                               enable_extrapolation=False),
    "SingleCurveCSADiscountPolicy": dict(collateral_currency="USD", collateral_index="SOFR"),
    "FixedIncomeDiscountPolicy": dict(discount_curve_by_currency={"USD": "SOFR"}, prefer_instrument_index=False),
    "ZeroRateTermStructure": dict(reference_date=DATE, dates=["2025-01-02", "2026-01-02"], rates=[0.04, 0.041]),
    "TenorBasedZeroRateTermStructure": dict(reference_date=DATE, tenors=["1Y", "2Y"], rates=[0.04, 0.041]),
    "CsaTerms": dict(collateral_index="SOFR", collateral_currency="USD", credit_spread=0.01, recovery=0.4,
                     funding_spread=0.005),
    "NettingSet": dict(name="A", trades=[TRADE], csa=CSA),
    "PricingContext": dict(quotes=STORE, curves=[CURVE], fixings=FIXINGS, fx=FX, volatility_surfaces=[],
                           volatility_cubes=[], pricer_configurations=[], simulations=[],
                           csa_policy=kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR")),
    "EvaluationResults": dict(evaluation_date=DATE, identifier="T", price=1.0, yield_to_maturity=0.03,
                              modified_duration=2.0, z_spread=0.001, oas=0.002, fair_rate=0.04,
                              sensitivities=[("ois_USD_SOFR_1Y", 1.0)]),
}
RECORDS = {
    "QuoteStore": QUOTES,
    "FxStore": FX.to_dict(),
    "CurveConfiguration": CURVE.to_dict(),
    "CreditCurveConfiguration": {"market_index": {"Credit": "ACME"}, "currency": "USD", "discount_index": "SOFR",
                                 "recovery": 0.4, "quotes": ["cds_ACME_USD_1Y"]},
    "VolatilitySurfaceConfiguration": {"market_index": "SOFR", "volatility_type": "Normal",
                                       "quotes": ["capletfloorlet_USD_SOFR_3M_1Y_Absolute_0.03_Straddle_Normal"]},
    "VolatilityCubeConfiguration": {"market_index": "SOFR", "volatility_type": "Normal",
                                    "quotes": ["swaption_USD_SOFR_1Y_5Y_Absolute_0.03_Normal"]},
    "SimulationConfiguration": {"market_index": "SOFR", "n_paths": 2, "seed": 7, "horizon": "1Y",
                                "frequency": "Quarterly", "day_counter": "Actual365", "model": HULL_WHITE},
    "PricerConfiguration": {"instrument_type": "EuropeanSwaption", "pricer": "HullWhiteClosedForm",
                            "models": [{"market_index": "SOFR", "model": HULL_WHITE}]},
    "SingleCurveCSADiscountPolicy": {"collateral_currency": "USD", "collateral_index": "SOFR"},
    "ZeroRateTermStructure": kestrix.ZeroRateTermStructure(**ARGS["ZeroRateTermStructure"]).to_dict(),
}
TENOR_CURVE = kestrix.TenorBasedZeroRateTermStructure(**ARGS["TenorBasedZeroRateTermStructure"])
POLICY = kestrix.FixedIncomeDiscountPolicy(**ARGS["FixedIncomeDiscountPolicy"])
XVA = {"model_configs": [{"market_index": "SOFR", "lambda": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}],
       "n_paths": 2, "seed": 7, "frequency": "Annual"}
CONTEXT = kestrix.PricingContext(**ARGS["PricingContext"])
SNAPSHOT = kestrix.MarketSnapshot.from_context("2024-01-02T10:00:00Z", CONTEXT)
ARCHIVE = kestrix.MarketSnapshotStore()
ARCHIVE.insert(SNAPSHOT)
ARCHIVE.to_json(READ)
RECORDS.update(MarketSnapshot=SNAPSHOT.to_dict(), MarketSnapshotStore=ARCHIVE.to_dict())
SELECTOR = kestrix.SnapshotSelector("2024-01-02T11:00:00Z")
LATER = kestrix.MarketSnapshot.from_context("2024-01-02T12:00:00Z", CONTEXT)
""" + MADE
MARKET_ROWS = {
    **records(["QuoteStore", "FxStore", "CurveConfiguration", "CreditCurveConfiguration",
               "VolatilitySurfaceConfiguration", "VolatilityCubeConfiguration", "SimulationConfiguration",
               "PricerConfiguration", "SingleCurveCSADiscountPolicy", "ZeroRateTermStructure", "MarketSnapshot",
               "MarketSnapshotStore"]),
    **{f"{name}.from_dict_list": f'kestrix.{name}.from_dict_list([RECORDS["{name}"]])'
       for name in ["CurveConfiguration", "CreditCurveConfiguration", "VolatilitySurfaceConfiguration",
                    "VolatilityCubeConfiguration", "SimulationConfiguration", "PricerConfiguration"]},
    "PricerConfiguration.loan": "kestrix.PricerConfiguration.loan()",
    "FxStore()": "kestrix.FxStore()",
    "FxStore.add": ('FX.add("GBP", "USD", 1.3)', "FX"),
    "FixingStore()": "kestrix.FixingStore()",
    "FixingStore.from_dict": ('kestrix.FixingStore.from_dict({"values": {"SOFR": {"2024-01-02": 0.05}}})',
                              'result.fixing("SOFR", "2024-01-02")'),
    "FixingStore.add": ('FIXINGS.add("SOFR", "2024-01-03", 0.051)', 'FIXINGS.fixing("SOFR", "2024-01-03")'),
    "QuoteStore.value": ('STORE.value("OIS_usd_sofr_2y", "bid")'),
    **constructed(["CurveConfiguration", "SingleCurveCSADiscountPolicy", "FixedIncomeDiscountPolicy",
                   "ZeroRateTermStructure", "TenorBasedZeroRateTermStructure", "EvaluationResults"]),
    **constructed(["CsaTerms", "NettingSet"]),
    **constructed(["PricingContext"], shown="built(result)"),
    "CsaTerms.from_dict": ('kestrix.CsaTerms.from_dict(ARGS["CsaTerms"])'),
    "XvaConfig.from_dict": "kestrix.XvaConfig.from_dict(XVA)",
    "TenorBasedZeroRateTermStructure.to_dict": "TENOR_CURVE.to_dict()",
    "FixedIncomeDiscountPolicy.to_dict": "POLICY.to_dict()",
    "Evaluator()": "kestrix.Evaluator()",
    "Pricer()": ("kestrix.Pricer()", "type(result).__name__"),
    "MarketDataProvider()": ("kestrix.MarketDataProvider()", "type(result).__name__"),
    "MarketSnapshotStore()": "kestrix.MarketSnapshotStore()",
    "MarketSnapshot.from_context": 'kestrix.MarketSnapshot.from_context("2024-01-02T10:00:00Z", CONTEXT)',
    "MarketSnapshotStore.insert": ("ARCHIVE.insert(LATER)", "ARCHIVE"),
    "MarketSnapshotStore.select": "ARCHIVE.select(SELECTOR)",
    "MarketSnapshotStore.pricing_context": ("ARCHIVE.pricing_context(SELECTOR)", "built(result)"),
    "MarketSnapshotStore.from_json": "kestrix.MarketSnapshotStore.from_json(READ)",
    "MarketSnapshotStore.to_json": ("ARCHIVE.to_json(WRITTEN)", "open(WRITTEN).read()",
                                    "os.path.exists(WRITTEN) and os.remove(WRITTEN)"),
}

# An initialized context: evaluation with every request, the views, XVA, a script, a pricer of the caller's, and
# the tables. A table is the module's columns handed to pandas.DataFrame: pandas here is a stand-in that keeps
# what it is handed, so that the sweep covers the module's part and not pandas' own (which fails in its own
# ways). NumPy is real: a simulation's paths are one NumPy array. The surface and the cube are those of the
# view tests.
CONTEXT = SOFR + f"CAPLETS, SWAPTIONS = {CAPLETS!r}, {SWAPTIONS!r}\n" + """
import sys, types
import numpy
pandas = types.ModuleType("pandas")
pandas.DataFrame = lambda *columns, **options: ("DataFrame", columns, options)
sys.modules["pandas"] = pandas
QUOTES["quotes"] += [{"identifier": i, "mid": v} for i, v in [*CAPLETS.items(), *SWAPTIONS.items()]]


def context():
    return kestrix.PricingContext(
        kestrix.QuoteStore.from_dict(QUOTES), [kestrix.CurveConfiguration("SOFR", quotes=IDS)],
        volatility_surfaces=[kestrix.VolatilitySurfaceConfiguration.from_dict(
            {"market_index": "SOFR", "quotes": list(CAPLETS), "volatility_type": "Normal"})],
        volatility_cubes=[kestrix.VolatilityCubeConfiguration.from_dict(
            {"market_index": "SOFR", "quotes": list(SWAPTIONS), "volatility_type": "Normal"})],
        simulations=[kestrix.SimulationConfiguration.from_dict(
            {"market_index": "SOFR", "n_paths": 2, "seed": 7, "horizon": "1Y", "frequency": "Quarterly",
             "day_counter": "Actual365", "model": HULL_WHITE})],
        csa_policy=kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR"))


def fields(result):
    return (result, result.price, result.fair_rate, result.yield_to_maturity, result.modified_duration,
            result.z_spread, result.oas, result.raw_sensitivities, result.cashflows)


class Mine(kestrix.Instrument):
    pass


class MyTrade(kestrix.Trade):
    pass


class Fixed:
    def evaluate(self, trade, requests, context):
        return kestrix.EvaluationResults(DATE, "mine", price=1.5, sensitivities=[("q", 2.0)])


FRESH = context()
LIVE = context()
LIVE.__enter__()
LIVE.initialize()
LIVE.register_pricer(MyTrade, Fixed())
LIVE.pricer_configurations = [kestrix.PricerConfiguration.from_dict(
    {"instrument_type": "SteppedCouponBond", "models": [{"market_index": "SOFR", "model": HULL_WHITE}],
     "pricer": {"TreeBased": {"time_grid": {"steps_per_year": 12, "max_steps": 256, "day_counter": "Actual365"}}}})]
MINE = MyTrade(Mine("m"), DATE)
SWAP = kestrix.Trade(kestrix.Swap("S", "2024-01-04", "2026-01-04", 1e6, 0.04, "USD", "SOFR"), DATE)
AT_99 = kestrix.BondPricingAnchor.clean_price(99.0)
BOND = kestrix.Trade(kestrix.FixedRateBond("FRB", "2024-01-15", "2029-01-15", 1e6, 0.045, "USD"), DATE,
                     pricing_anchor=AT_99)
CALLABLE = kestrix.Trade(kestrix.SteppedCouponBond(
    "SCB", "2024-01-15", "2027-01-15", 1e6, "USD", [kestrix.FixedRateCoupon(0.05)], [1.0],
    call_schedule=[kestrix.CallScheduleEntry("2026-01-15")]), DATE, pricing_anchor=AT_99)
CURVE, SURFACE, CUBE, SIMULATION = (LIVE.curve("SOFR"), LIVE.volatility_surface("SOFR"),
                                    LIVE.volatility_cube("SOFR"), LIVE.simulation("SOFR"))
XVA = kestrix.XvaConfig.from_dict(
    {"model_configs": [{"market_index": "SOFR", "lambda": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}],
     "n_paths": 2, "seed": 7, "frequency": "Annual"})
NETTING = [kestrix.NettingSet("A", [SWAP], kestrix.CsaTerms("SOFR", "USD", 0.01, 0.4, 0.005))]
XVA_RESULT = LIVE.run_xva(XVA, NETTING)
SCRIPT = {"events": [{"date": "2025-01-02", "code": "v = 0;\\nv pays max(Df(\\"2026-01-02\\") - 0.9, 0);"}],
          "currency": "USD", "models": [{"market_index": "SOFR", "model": {"Lgm": {
              "lambda": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}}]}
LOAN = kestrix.Loan("L", DATE, "2024-03-02", 1e6, [kestrix.FloatingRateCoupon("SOFR", 0.01)], "USD",
                    amortization_rate=0.05)
"""
EVALUATED = "fields(result)"
CONTEXT_ROWS = {
    "PricingContext.initialize": ("FRESH.initialize()", "built(FRESH)"),
    **{f"evaluate-{request}": (f'LIVE.evaluate(SWAP, ["{request}"])', EVALUATED)
       for request in ["Value", "FairRate", "Cashflows", "Sensitivities"]},
    **{f"evaluate-{request}": (f'LIVE.evaluate(BOND, ["{request}"])', EVALUATED)
       for request in ["YieldToMaturity", "ModifiedDuration", "ZSpread"]},
    "evaluate-OAS": ('LIVE.evaluate(CALLABLE, ["OAS"])', EVALUATED),
    "evaluate-callers-pricer": ('LIVE.evaluate(MINE, ["Value", "Sensitivities"])', EVALUATED),
    "evaluate-Portfolio": ('LIVE.evaluate(kestrix.Portfolio("book", [SWAP, BOND]), ["Value"])', EVALUATED),
    "curve": ('LIVE.curve("SOFR")', 'result, result.discount_factor("2026-01-02")'),
    "volatility_surface": ('LIVE.volatility_surface("SOFR")', 'result, result.volatility("2Y", 0.035)'),
    "volatility_cube": ('LIVE.volatility_cube("SOFR")', 'result, result.volatility("2Y", "10Y", 0.03)'),
    "simulation": ('LIVE.simulation("SOFR")', "result, result.dates()"),
    "DiscountCurve.discount_factor": 'CURVE.discount_factor("2026-01-02")',
    "VolatilitySurface.volatility": 'SURFACE.volatility("2Y", 0.035)',
    "VolatilityCube.volatility": 'CUBE.volatility("2Y", "10Y", 0.03)',
    "Simulation.dates": "SIMULATION.dates()",
    "Simulation.paths": "SIMULATION.paths()",
    "DiscountCurve.nodes": "CURVE.nodes()",
    "DiscountCurve.pillars": "CURVE.pillars()",
    "VolatilitySurface.pillars": "SURFACE.pillars()",
    "QuoteStore.to_dataframe": "LIVE.quotes.to_dataframe()",
    "run_xva": ("LIVE.run_xva(XVA, NETTING)", "result.xva_values, result.exposures, result.sensitivities"),
    "XvaResult.xva_values": "XVA_RESULT.xva_values",
    "ExposureProfile.to_dataframe": "XVA_RESULT.exposures[0].to_dataframe()",
    "evaluate_script": "LIVE.evaluate_script(SCRIPT, 4, 7)",
    "Loan.coupon_fixing_requests": "LOAN.coupon_fixing_requests",
}

# Failures of the module's own: a violated internal invariant, reported as [unexpected] with its text; a record
# with a field of the wrong type, whose refusal is labelled on its way out (where CPython 3.11 may lose the
# MemoryError and report a SystemError); and instances made by object.__new__, which would skip the class's own
# allocation: Python's refusal of it is the row's result.
REFUSED = """
PROBE = kestrix._testing.Probe(1)
SWAP = kestrix.Swap("S", "2025-01-15", "2026-01-15", 1e6, 0.04, "USD", "SOFR").to_dict()


class Mine(kestrix.Swap):
    pass


def refusal(call):
    try:
        call()
    except TypeError as refused:
        return str(refused)
"""
REFUSED_ROWS = {
    "internal-error": "PROBE.internal()",
    "Swap.from_dict-refused": 'kestrix.Swap.from_dict(dict(SWAP, fixed_rate="x"))',
    **{f"object.__new__({name})": f"refusal(lambda: object.__new__({name}))"
       for name in ["kestrix.Swap", "kestrix.Instrument", "kestrix.Date", "kestrix.Level", "kestrix.MakeSwap",
                    "Mine"]},
}

# The control: nested pure-Python calls that raise and catch, swept the same way.
CONTROL = """
def inner(text):
    raise ValueError(text)


def middle(text):
    return inner(text + "!")


def outer():
    try:
        return middle("caught")
    except ValueError as error:
        return str(error)
"""

# Calls refused for their arguments. Where the module refuses an argument itself (a float that is text), the row
# holds as every other; where the binding library refuses the call ("incompatible function arguments": a wrong
# number of arguments, an argument of a type no overload takes, an unknown keyword), its own message building is
# not safe when an allocation fails, and the guide names what it then does (see test_a_call_the_binding_library
# _refuses_...).
BINDING_REFUSED = """
SWAP = kestrix.Swap("S", "2025-01-15", "2026-01-15", 1e6, 0.04, "USD", "SOFR")
ARGS = SWAP.to_dict()
"""
BINDING_REFUSED_ROWS = {
    "Swap-argument-count": 'kestrix.Swap("S")',
    "Swap-keyword": "kestrix.Swap(**dict(ARGS, bogus=1))",
    "Date-argument-type": 'kestrix.Date("x", 1, 2)',
    "Swap.to_dict-argument-count": "SWAP.to_dict(1)",
    "PricingContext-argument-count": "kestrix.PricingContext()",
    "Trade-keyword": 'kestrix.Trade(SWAP, "2024-01-02", bogus=1)',
    # The constructor runs inside from_dict: the refusal passes a Python frame of the module's on its way out.
    "Swap.from_dict-unknown-field": "kestrix.Swap.from_dict(dict(ARGS, bogus=1))",
}
MODULE_REFUSED_ROWS = {
    "Swap-argument-type": 'kestrix.Swap(**dict(ARGS, notional="x"))',
}
# The module's own part of each refused call is swept as every other row, in the same call without the refused
# argument: Swap-by-position, Swap.from_dict (the same record, whose constructor takes each field by keyword),
# Date-by-position, Swap.to_dict and PricingContext-by-position in their groups, and here what no group has.
ACCEPTED_ROWS = {
    "Trade-by-position-and-keyword": 'kestrix.Trade(SWAP, "2024-01-02", notional=2e6)',
}

GROUPS = {
    "control": (CONTROL, {"pure-python-raise-and-catch": "outer()"}),
    "binding-refused": (BINDING_REFUSED, {**BINDING_REFUSED_ROWS, **MODULE_REFUSED_ROWS, **ACCEPTED_ROWS}),
    "values": (VALUES, VALUE_ROWS),
    "products": (PRODUCTS, PRODUCT_ROWS),
    "market": (MARKET, MARKET_ROWS),
    "context": (CONTEXT, CONTEXT_ROWS),
    "refused": (REFUSED, REFUSED_ROWS),
}


def test_cpython_itself_loses_a_memory_error_while_an_exception_passes_its_frames():
    swept = sweep("control")["pure-python-raise-and-catch"]
    assert swept["uncapped"] == ["result", "'caught!'"]
    lost = [got for _, got in swept["deviations"]]
    assert all(map(lost_by_cpython, lost)), lost
    # Seen on 3.11; a later interpreter may keep the error.
    assert lost or sys.version_info[:2] != (3, 11)


# The calls whose failed C++ allocation ended the process (a text copied where nothing may throw) or came out
# as another error than MemoryError (the script engine's). The internal error is swept for those alone.
NATIVE_ROWS = {("products", f"{name}.from_dict") for name in
               ["CrossCurrencySwap", "FixFloatCrossCurrencySwap", "EuropeanSwaption", "CreditDefaultSwap",
                "SteppedCouponBond", "FloatingRateNote", "FixedRateDeposit"]} | {
    ("context", "evaluate_script"), ("refused", "internal-error")}
ROWS = [(group, name) for group in GROUPS if group != "control" for name in GROUPS[group][1]
        if (group, name) != ("refused", "internal-error") and name not in BINDING_REFUSED_ROWS]


@pytest.mark.parametrize("group, name", ROWS, ids=[name for _, name in ROWS])
def test_each_failed_allocation_gives_memory_error_or_the_uncapped_result(group, name):
    check(sweep(group)[name])


def check(swept):
    uncapped = swept["uncapped"]
    assert uncapped[0] in ("result", "kestrix") and " at 0x" not in uncapped[-1], uncapped
    bad = [(n, got) for n, got in swept["deviations"] if not lost_by_cpython(got)]
    assert not bad, f"{len(bad)} of {swept['indices']} indices: " + "; ".join(
        f"[{n}] {told(got)}" for n, got in bad[:4]) + f"; uncapped: {told(uncapped)}"


@pytest.mark.skipif(not hasattr(getattr(kestrix, "_testing", None), "set_native_nomemory"),
                    reason="needs the module's probe of its C++ allocations")
@pytest.mark.parametrize("group, name", sorted(NATIVE_ROWS), ids=[name for _, name in sorted(NATIVE_ROWS)])
def test_each_failed_native_allocation_gives_memory_error_or_the_uncapped_result(group, name):
    check(sweep(group, native=True)[name])


# The binding library's refusal lists the forms of the call it takes, with their default values, and names the
# types it was given after "Invoked with types:". A default whose text it failed to make is left out, and a type
# whose name it failed to make is written as its bare name or "<unknown type>".
INVOKED_WITH = re.compile(r"(Invoked with types: )([^'\"|]*)")
DEFAULT_VALUE = re.compile(r" = [^,)\\]*")


def binding_library_masked(got):
    def masked(match):
        return match[1] + re.sub(r"<unknown type>|[A-Za-z_][\w.]*", "T", match[2])

    return [DEFAULT_VALUE.sub("", INVOKED_WITH.sub(masked, part)) if isinstance(part, str) else part
            for part in got]


# The binding library's function that writes its refusal of a call.
REFUSAL_WRITER = "nanobind::detail::nb_func_error_overload("


def crashed_writing_refusal(got):
    # A segmentation fault whose stack, from the faulting instruction out, reaches the writer through code that is
    # not the module's: the interpreter's and the C library's, and of the module's file only the library's own
    # compiled functions (plain functions of nanobind::detail). Its templates hold the module's code, and a frame
    # the symbol table does not name may be the module's.
    if got[:2] != ["signal", signal.SIGSEGV] or len(got) < 3:
        return False
    for own, name in got[2]:
        if not own:
            continue
        if name.startswith(REFUSAL_WRITER):
            return True
        if not name.startswith("nanobind::detail::") or "<" in name:
            return False
    return False


def binding_library_failure(got, uncapped):
    # What the guide names: a crash while it writes its message, or its refusal with a default left out or a
    # type named otherwise.
    return crashed_writing_refusal(got) or binding_library_masked(got) == binding_library_masked(uncapped)


def crashes_told():
    # The module's probe writes a crashing stack, and the module keeps the symbol table that names its frames.
    testing = getattr(kestrix, "_testing", None)
    return hasattr(testing, "report_crashes") and testing.own_code_named()


@pytest.mark.skipif(not crashes_told(), reason="needs the module's probe of a crashing stack and its symbol table")
@pytest.mark.parametrize("name", BINDING_REFUSED_ROWS)
def test_a_call_the_binding_library_refuses_gives_its_refusal_memory_error_or_what_the_guide_names(name):
    swept = sweep("binding-refused")[name]
    uncapped = swept["uncapped"]
    assert uncapped[0] == "kestrix" and "incompatible function arguments" in uncapped[-1], uncapped
    bad = [(n, got) for n, got in swept["deviations"]
           if not lost_by_cpython(got) and not binding_library_failure(got, uncapped)]
    assert not bad, f"{len(bad)} of {swept['indices']} indices: " + "; ".join(
        f"[{n}] {told(got)}" for n, got in bad[:4]) + f"; uncapped: {told(uncapped)}"
