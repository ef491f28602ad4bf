"""Discount-curve views handed out by a pricing context, through the base and inside scenarios."""
import json
import subprocess
import sys

import numpy as np
import pytest

import kestrix
from test_records import MISSING_PANDAS, OTHER_IMPORT_FAILURES, fail_pandas_import

DATE = "2024-01-02"
TENORS = ["1Y", "2Y", "3Y", "5Y", "7Y", "10Y"]
RATES = [0.0500, 0.0470, 0.0450, 0.0430, 0.0420, 0.0410]
SOFR = [f"ois_USD_SOFR_{t}" for t in TENORS]


def make_context():
    quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
        {"identifier": i, "mid": r} for i, r in zip(SOFR, RATES)]})
    # Definitions out of text order, to see the list sorted.
    return kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=SOFR),
                                           kestrix.CurveConfiguration.composite("ESTR", "SOFR", "SOFR")])


@pytest.fixture
def context():
    c = make_context()
    with c:
        yield c


def test_curve_view_tables_and_queries(context):
    curve = context.curve("SOFR")
    assert repr(curve) == "DiscountCurve(market_index='SOFR')"
    assert str(curve.market_index) == "SOFR" and str(curve.reference_date) == DATE
    nodes = curve.nodes()
    assert list(nodes.columns) == ["date", "discount_factor"] and len(nodes) > 0
    assert isinstance(nodes["date"][0], str)
    pillars = curve.pillars()
    assert list(pillars.columns) == ["label", "value"]
    assert [label.lower() for label in pillars["label"]] == [s.lower() for s in SOFR]
    last = nodes.iloc[-1]
    assert curve.discount_factor(last["date"]) == pytest.approx(last["discount_factor"], rel=1e-12)
    df1, df2 = curve.discount_factor("2025-01-02"), curve.discount_factor("2026-01-02")
    tau = 365 / 360.0 if str(curve.day_counter) == "Actual360" else 365 / 365.0
    assert curve.forward_rate("2025-01-02", "2026-01-02") == pytest.approx((df1 / df2 - 1) / tau, rel=1e-12)
    recording, length = kestrix._testing.tape_state()
    assert recording is True  # the with block records; neither a build nor a query adds a node
    context.discount_curves()
    context.curve("SOFR").nodes()
    assert kestrix._testing.tape_state() == (True, length)


def test_same_object_by_name_or_member_and_sorted_lists(context):
    by_name = context.curve("SOFR")
    by_member = context.curve(kestrix.MarketIndex.SOFR)
    assert by_name.nodes().equals(by_member.nodes())
    assert [str(c.market_index) for c in context.discount_curves()] == ["ESTR", "SOFR"]


def test_errors():
    c = make_context()
    for call in (lambda: c.curve("SOFR"), c.discount_curves):
        with pytest.raises(kestrix.KestrixStateError, match="PricingContext is not initialized"):
            call()
    with c:
        with pytest.raises(kestrix.KestrixError, match="No discount curve or construction configuration") as info:
            c.curve("TONAR")
        assert info.value.operation == "PricingContext.curve"


def test_scenario_view_keeps_its_curve(context):
    base = context.curve("SOFR").discount_factor("2030-01-02")
    with kestrix.Scenario([kestrix.Shock(SOFR[3], 0.01, kestrix.ScenarioType.Absolute)]):
        shocked_view = context.curve("SOFR")
        shocked = shocked_view.discount_factor("2030-01-02")
    assert shocked < base
    assert shocked_view.discount_factor("2030-01-02") == shocked
    assert context.curve("SOFR").discount_factor("2030-01-02") == base
    kept = context.curve("SOFR")
    context.quotes = context.quotes  # a setter renews the cache; the view keeps its curve
    assert kept.discount_factor("2030-01-02") == base


def test_view_outlives_the_with_block_and_initialize_path():
    c = make_context()
    with c:
        view = c.curve("ESTR")
        value = view.discount_factor("2029-01-02")
    assert view.discount_factor("2029-01-02") == value
    c.initialize()
    assert c.curve("ESTR").discount_factor("2029-01-02") == pytest.approx(value, rel=1e-15)


def test_swap_cashflows_discount_on_the_curve_nodes(context):
    swap = kestrix.Swap("SOFR-5Y", "2024-01-04", "2029-01-04", 1_000_000.0, 0.0440, "USD", "SOFR",
                        day_counter="Actual360", compounding="Simple", rate_frequency="Annual",
                        fixed_leg_frequency="Annual", floating_leg_frequency="Annual")
    result = context.evaluate(kestrix.Trade(swap, DATE), ["Value", "Cashflows"])
    nodes = context.curve("SOFR").nodes()
    ordinal = lambda texts: np.array([np.datetime64(t, "D").astype(np.int64) for t in texts], dtype=float)
    node_days, log_df = ordinal(nodes["date"]), np.log(nodes["discount_factor"].to_numpy())
    flows = result.cashflows
    pay_days = ordinal([str(d) for d in flows["payment_date"]])
    dfs = np.exp(np.interp(pay_days, node_days, log_df))
    assert float(np.sum(flows["amount"].to_numpy() * dfs)) == pytest.approx(result.price, abs=1e-8 * 1_000_000.0)


CAPLETS = {f"capletfloorlet_USD_SOFR_3M_{e}_Absolute_{k}_Straddle_Normal": v
           for (e, k), v in zip([("1Y", "0.03"), ("1Y", "0.04"), ("2Y", "0.03"), ("2Y", "0.04")],
                                [0.0101, 0.0102, 0.0103, 0.0104])}
SWAPTIONS = {f"swaption_USD_SOFR_{e}_{m}_Absolute_0.03_Normal": v
             for (e, m), v in zip([("1Y", "5Y"), ("2Y", "5Y"), ("1Y", "10Y"), ("2Y", "10Y")],
                                  [0.0091, 0.0092, 0.0093, 0.0094])}
SIMULATION = {"market_index": "SOFR", "n_paths": 16, "seed": 7, "horizon": "1Y", "frequency": "Monthly",
              "day_counter": "Actual365",
              "model": {"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}}


@pytest.fixture
def full_context():
    quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
        {"identifier": i, "mid": r} for i, r in [*zip(SOFR, RATES), *CAPLETS.items(), *SWAPTIONS.items()]]})
    surface = kestrix.VolatilitySurfaceConfiguration.from_dict(
        {"market_index": "SOFR", "quotes": list(CAPLETS), "volatility_type": "Normal"})
    cube = kestrix.VolatilityCubeConfiguration.from_dict(
        {"market_index": "SOFR", "quotes": list(SWAPTIONS), "volatility_type": "Normal"})
    c = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=SOFR)], volatility_surfaces=[surface],
                               volatility_cubes=[cube],
                               simulations=[kestrix.SimulationConfiguration.from_dict(SIMULATION)])
    with c:
        yield c


def test_surface_and_cube_views(full_context):
    surface = full_context.volatility_surface("SOFR")
    assert repr(surface) == "VolatilitySurface(market_index='SOFR')"
    assert (str(surface.volatility_type), str(surface.smile_type), str(surface.reference_date)) == \
        ("Normal", "Strike", DATE)
    # The expiry reads as a date when it is one, else as a period.
    assert surface.volatility("2Y", 0.04) == pytest.approx(0.0104, abs=1e-12)
    assert surface.volatility(kestrix.Period(1, "Years"), 0.03) == pytest.approx(0.0101, abs=1e-12)
    between = surface.volatility("2025-07-02", 0.035)
    assert 0.0101 < between < 0.0104
    with pytest.raises(kestrix.KestrixError, match="invalid period 'soon'"):
        surface.volatility("soon", 0.03)
    pillars = surface.pillars()
    assert list(pillars.columns) == ["label", "value"] and sorted(pillars["value"]) == sorted(CAPLETS.values())
    cube = full_context.volatility_cube("SOFR")
    assert repr(cube) == "VolatilityCube(market_index='SOFR')"
    assert cube.volatility("2Y", "10Y", 0.03) == pytest.approx(0.0094, abs=1e-12)
    assert cube.volatility("1Y", "5Y", 0.03) == pytest.approx(0.0091, abs=1e-12)
    assert len(cube.pillars()) == 4
    assert [repr(v) for v in full_context.volatility_surfaces()] == [repr(surface)]
    assert [repr(v) for v in full_context.volatility_cubes()] == [repr(cube)]


def test_simulation_view(full_context):
    sim = full_context.simulation("SOFR")
    assert repr(sim) == "Simulation(market_index='SOFR', n_paths=16)"
    dates = sim.dates()
    paths = sim.paths()
    assert paths.shape == (16, len(dates)) and list(paths.columns) == [str(d) for d in dates]
    assert sim.dt > 0 and sim.calibration_diagnostics() is None
    assert [repr(s) for s in full_context.simulations()] == [repr(sim)]
    with pytest.raises(kestrix.KestrixError, match="No simulation configuration for ESTR"):
        full_context.simulation("ESTR")


# Simulation.paths fills what numpy.empty gives, looked up at each call: here it is replaced, after a first call,
# by functions giving what cannot hold the paths, each refused before a value is written; the real one then gives
# the first table again.
PATHS_INTO_REPLACED_EMPTY = """
import json, sys
import numpy, kestrix
quotes, curve, simulation = json.loads(sys.argv[1])
context = kestrix.PricingContext(kestrix.QuoteStore.from_dict(quotes), [kestrix.CurveConfiguration("SOFR", quotes=curve)],
                                 simulations=[kestrix.SimulationConfiguration.from_dict(simulation)])
empty = numpy.empty


def read_only(shape):
    made = empty(shape)
    made.flags.writeable = False
    return made


REPLACEMENTS = {
    "short-bytearray": lambda shape: bytearray(8),
    "float32": lambda shape: empty(shape, dtype=numpy.float32),
    "int64": lambda shape: empty(shape, dtype=numpy.int64),
    "one-by-one": lambda shape: empty((1, 1)),
    "transposed": lambda shape: empty(shape[::-1]),
    "fortran-order": lambda shape: empty(shape, order="F"),
    "read-only": read_only,
    "no-buffer": lambda shape: object(),
}
with context:
    simulation = context.simulation("SOFR")
    first = simulation.paths()
    refusals = {"shape": first.shape}
    for name, replacement in REPLACEMENTS.items():
        numpy.empty = replacement
        try:
            simulation.paths()
            refusals[name] = "accepted"
        except kestrix.KestrixError as error:
            refusals[name] = [type(error).__name__, error.operation, error.message]
    numpy.empty = empty
    again = simulation.paths()
    refusals["again"] = again.equals(first) and list(again.columns) == list(first.columns)
print(json.dumps(refusals))
"""


def test_simulation_paths_refuse_what_a_replaced_numpy_empty_gives():
    quotes = {"reference_date": DATE, "quotes": [{"identifier": i, "mid": r} for i, r in zip(SOFR, RATES)]}
    child = subprocess.run([sys.executable, "-c", PATHS_INTO_REPLACED_EMPTY, json.dumps([quotes, SOFR, SIMULATION])],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    refusals = json.loads(child.stdout)
    rows, cols = refusals.pop("shape")
    assert refusals.pop("again") is True
    made = {"short-bytearray": "bytearray", "no-buffer": "object"}
    assert refusals == {name: ["KestrixTypeError", "Simulation.paths",
                               f"numpy.empty(({rows}, {cols})) gave a '{made.get(name, 'numpy.ndarray')}' object, "
                               "not a writable C-contiguous array of float64 of that shape"]
                        for name in refusals} and len(refusals) == 8


# A guarded method passes interruptions, MemoryError and what else failed the import of pandas on as
# raised; only pandas itself missing reads as the call's failure.
@pytest.mark.parametrize("error, code", [(MISSING_PANDAS, "not_found"), (KeyboardInterrupt(), None),
                                         (MemoryError(), None), (ImportError("numpy is broken"), None)],
                         ids=["missing", "interrupt", "memory", "broken_dependency"])
def test_simulation_paths_report_only_a_missing_pandas(full_context, monkeypatch, error, code):
    sim = full_context.simulation("SOFR")
    fail_pandas_import(monkeypatch, error)
    with pytest.raises(BaseException) as info:
        sim.paths()
    if code is None:
        assert info.value is error
    else:
        assert info.value.code == code
        assert info.value.message.endswith("pandas is required for DataFrame results (pip install pandas)")


def test_list_accessors_without_definitions_and_uninitialized():
    c = make_context()
    with pytest.raises(kestrix.KestrixStateError, match="not initialized"):
        c.simulations()
    with c:
        assert c.simulations() == [] and c.volatility_surfaces() == [] and c.volatility_cubes() == []
        with pytest.raises(kestrix.KestrixError, match="No volatility surface configuration for SOFR"):
            c.volatility_surface("SOFR")


def test_calibrated_simulation_diagnostics():
    swaptions = {f"swaption_USD_SOFR_{e}_5Y_ATM_Black": v for e, v in [("1Y", 0.20), ("2Y", 0.22), ("3Y", 0.25)]}
    quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
        {"identifier": i, "mid": r} for i, r in [*zip(SOFR, RATES), *swaptions.items()]]})
    cube = kestrix.VolatilityCubeConfiguration.from_dict({"market_index": "SOFR", "quotes": list(swaptions)})
    simulation = kestrix.SimulationConfiguration.from_dict(dict(SIMULATION, model={"HullWhite": {
        "alpha": 0.03, "parameter_source": {"Calibrated": {"source": {"Cube": {"market_index": "SOFR"}}}}}}))
    c = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=SOFR)], volatility_cubes=[cube],
                               simulations=[simulation])
    with c:
        table = c.simulation("SOFR").calibration_diagnostics()
    assert list(table.columns) == ["identifier", "expiry", "t", "big_t", "market_vol", "market_price", "model_price",
                                   "calibrated_sigma", "forward_rate", "effective_strike", "price_error"]
    assert len(table) == 3 and list(table["expiry"]) == ["1Y", "2Y", "3Y"]
    assert (table["price_error"] == table["model_price"] - table["market_price"]).all()


def test_views_stay_on_their_thread(full_context):
    import threading
    views = [full_context.curve("SOFR"), full_context.volatility_surface("SOFR"),
             full_context.volatility_cube("SOFR"), full_context.simulation("SOFR")]
    caught = []

    def body():
        for view in views:
            try:
                repr(view)
            except BaseException as error:  # noqa: BLE001
                caught.append(str(error))

    worker = threading.Thread(target=body)
    worker.start()
    worker.join()
    assert len(caught) == 4 and all("is unsendable, but sent to another thread" in text for text in caught)
