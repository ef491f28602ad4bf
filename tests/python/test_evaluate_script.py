"""PricingContext.evaluate_script: scripted products valued on LGM paths of the context's curves."""
import math
import os
import subprocess
import sys

import pytest

import kestrix

DATE = "2024-01-02"
TENORS = ["1Y", "2Y", "3Y", "5Y", "7Y", "10Y"]
RATES = [0.0500, 0.0470, 0.0450, 0.0430, 0.0420, 0.0410]
SOFR = [f"ois_USD_SOFR_{t}" for t in TENORS]
ESTR = [f"ois_EUR_ESTR_{t}" for t in TENORS]
# The ESTR curve of a USD-collateral context needs the EUR collateral curve, from FX forwards.
COLL = {"fxforward_EURUSD_3M_AnchorForwardPoints": 0.0045, "fxforward_EURUSD_1Y_AnchorForwardPoints": 0.0170,
        "fxforward_EURUSD_2Y_AnchorOutrightPrice": 1.1330, "fxforward_EURUSD_5Y_AnchorOutrightPrice": 1.1750,
        "fxforward_EURUSD_10Y_AnchorOutrightPrice": 1.2300}
OPTION = 'c = 0;\nc pays max(Df("2027-01-04") - 0.9, 0) + RateIndex("ESTR", "2025-01-02", "2025-07-02");'


def lgm(sigma, reversion=0.03):
    return {"Lgm": {"lambda": reversion, "parameter_source": {"Fixed": {"sigma": sigma}}}}


def hull_white(sigma, alpha=0.03):
    return {"HullWhite": {"alpha": alpha, "parameter_source": {"Fixed": {"sigma": sigma}}}}


BROWNIAN = {"BrownianMotion": {"parameter_source": {"Fixed": {"volatility": 0.2}}}}


def product(code=OPTION, date="2025-01-02", **fields):
    record = {"events": [{"date": date, "code": code}], "currency": "USD"}
    record.update(fields)
    return record


def model(index, definition):
    return {"market_index": index, "model": definition}


def make_context(pricer_models=(), simulation_models=()):
    quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
        {"identifier": i, "mid": r} for i, r in zip(SOFR, RATES)] + [
        {"identifier": i, "mid": r - 0.015} for i, r in zip(ESTR, RATES)] + [
        {"identifier": i, "mid": r} for i, r in COLL.items()]})
    fx = kestrix.FxStore()
    fx.add("EUR", "USD", 1.1)
    pricers = [kestrix.PricerConfiguration.from_dict(
        {"instrument_type": "EuropeanSwaption", "pricer": "HullWhiteClosedForm",
         "models": [model(i, m) for i, m in pricer_models]})] if pricer_models else None
    simulations = [kestrix.SimulationConfiguration.from_dict(
        {"market_index": i, "model": m, "horizon": "2Y"}) for i, m in simulation_models] or None
    return kestrix.PricingContext(
        quotes, [kestrix.CurveConfiguration("SOFR", quotes=SOFR),
                 kestrix.CurveConfiguration("ESTR", quotes=ESTR),
                 kestrix.CurveConfiguration(kestrix.MarketIndex.collateral("EUR", "USD"), quotes=list(COLL))],
        fx=fx, pricer_configurations=pricers, simulations=simulations)


@pytest.fixture
def context():
    c = make_context()
    with c:
        yield c


def both(sigma=0.01):
    return [model("SOFR", lgm(sigma)), model("ESTR", lgm(sigma, 0.02))]


def test_pays_on_one_date_under_zero_sigma_is_the_discount_factor(context):
    script = kestrix.ScriptedProduct.from_dict(product("v = 0;\nv pays 1000000;", "2026-06-30",
                                                       models=[model("SOFR", lgm(0.0))]))
    before = kestrix._testing.tape_state()
    assert before[0] is True
    out = context.evaluate_script(script, 100, 7)
    assert out == {"v": pytest.approx(1e6 * context.curve("SOFR").discount_factor("2026-06-30"), rel=1e-10)}
    # Nothing recorded, on success and on failure, and recording goes on afterwards.
    with pytest.raises(kestrix.KestrixError):
        context.evaluate_script(product("v pays 1;", models=[model("SOFR", lgm(-1.0))]))
    assert kestrix._testing.tape_state() == before


def test_dict_holds_the_numeric_variables_and_is_reproducible_whatever_the_model_order(context):
    first = context.evaluate_script(product(models=both()), 64, 3)
    assert sorted(first) == ["c"] and first["c"] > 0
    again = context.evaluate_script(product(models=list(reversed(both()))), 64, 3)
    assert again == first
    assert context.evaluate_script(kestrix.ScriptedProduct.from_dict(product(models=both())), 64, 3) == first
    assert context.evaluate_script(product(models=both()), 64, 4) != first
    text = product('x = 2;\ns = "text";\nb = 1 > 0;\ny = x * 3;', models=both())
    assert context.evaluate_script(text, 16) == {"x": 2.0, "y": 6.0}


def test_defaults_and_result_variable(context):
    script = product(models=both(), result_variable="c")
    assert context.evaluate_script(script) == context.evaluate_script(script, 1000, 42)
    with pytest.raises(kestrix.KestrixError, match="result variable 'zz' is not defined by the script"):
        context.evaluate_script(product(models=both(), result_variable="zz"), 16)


def test_a_hull_white_model_is_an_lgm_component_with_lambda_alpha(context):
    hw = [model("SOFR", hull_white(0.01)), model("ESTR", hull_white(0.01, 0.02))]
    assert context.evaluate_script(product(models=hw), 64) == context.evaluate_script(product(models=both()), 64)


def test_model_precedence_script_then_simulation_then_pricer():
    estr = ("ESTR", lgm(0.01, 0.02))
    only = {}
    for sigma in (0.005, 0.01, 0.02):
        with make_context() as c:
            only[sigma] = c.evaluate_script(product(models=[model("SOFR", lgm(sigma)), model(*estr)]), 64)
    assert len({v["c"] for v in only.values()}) == 3
    cases = [
        (make_context(pricer_models=[("SOFR", lgm(0.02)), estr]), [], only[0.02]),
        (make_context(pricer_models=[("SOFR", lgm(0.02)), estr], simulation_models=[("SOFR", lgm(0.01))]),
         [], only[0.01]),
        (make_context(pricer_models=[("SOFR", lgm(0.02))], simulation_models=[("SOFR", lgm(0.01)), estr]),
         [model("SOFR", lgm(0.005))], only[0.005]),
        # A Brownian motion of a simulation definition is skipped.
        (make_context(pricer_models=[("SOFR", lgm(0.02)), estr], simulation_models=[("SOFR", BROWNIAN)]),
         [], only[0.02]),
    ]
    for c, models, expected in cases:
        with c:
            assert c.evaluate_script(product(models=models), 64) == expected


@pytest.mark.parametrize("record, text", [
    (product(currency="EUR", models=both()),
     "scripts outside the context base currency require an explicit discount_index"),
    (product(models=[model("ESTR", lgm(0.01))]),
     "no rate model configured for script discount index 'SOFR'; supply script.models or context model "
     "configurations"),
    (product(models=[model("SOFR", BROWNIAN)]), "script rate model 'SOFR' must be Lgm or HullWhite"),
    (product(models=[model("SOFR", lgm(0.01, -0.01))]),
     "rate model mean reversion must be finite and non-negative"),
    (product(models=[model("SOFR", hull_white(0.01, -1e-9))]),
     "rate model mean reversion must be finite and non-negative"),
    (product(discount_index="TONAR", models=[model("TONAR", lgm(0.01))]), "TONAR"),
    (product(models=[model("SOFR", lgm(-0.01))]), "Gaussian short-rate sigma must be finite and non-negative"),
    ({"events": [{"date": "2025-06-30", "code": "x = 1;"}, {"date": "2025-01-02", "code": "y = 1;"}],
      "currency": "USD", "models": both()}, "scripted events must be ordered by date"),
    (product(date="2023-12-29", models=both()), "scripted event dates cannot precede the reference date"),
    ({"events": [], "currency": "USD"}, "a script must contain at least one event"),
    ({"currency": "USD"}, "missing field `events`"),
], ids=["foreign-currency", "no-discount-model", "brownian", "negative-lambda", "negative-alpha",
        "no-curve", "negative-sigma", "unordered", "before-reference", "no-events", "bad-record"])
def test_failures(context, record, text):
    with pytest.raises(kestrix.KestrixError) as info:
        context.evaluate_script(record, 16)
    assert text in str(info.value)
    assert info.value.operation == "PricingContext.evaluate_script"


def test_explicit_discount_index_and_negative_zero_reversion(context):
    eur = product("v = 0;\nv pays 100;", "2026-06-30", currency="EUR", discount_index="ESTR",
                  models=[model("ESTR", lgm(0.0, -0.0))])
    assert context.evaluate_script(eur, 16) == {
        "v": pytest.approx(100 * context.curve("ESTR").discount_factor("2026-06-30"), rel=1e-10)}


@pytest.mark.parametrize("condition", ["", "z = 0;\nif d < 0 { z = 1; }\n"], ids=["exact", "smoothed"])
def test_integral_powers_of_a_negative_difference(context, condition):
    # Without volatility every path sees the same d = Df - 1 < 0.
    code = 'd = Df("2026-06-30") - 1;\n' + condition + (
        'sq = d ** 2;\ncube = pow(d, 3);\ninv = d ** -1;\nlit = -2 ** 2 + (-2) ** 2 + pow(-3, 3);\nroot = d ** 0.5;')
    script = product(code, models=[model("SOFR", lgm(0.0))])
    base = context.evaluate_script(script, 16)
    d = base["d"]
    assert d < 0
    assert base["sq"] == pytest.approx(d * d, rel=1e-14) and base["cube"] == pytest.approx(d ** 3, rel=1e-14)
    assert base["inv"] == pytest.approx(1 / d, rel=1e-14) and base["lit"] == pytest.approx(-19, rel=1e-14)
    assert math.isnan(base["root"])
    # Moving the curve moves each power by its slope n d^(n-1) times the move of d.
    with kestrix.Scenario([kestrix.Shock(SOFR[1], 1e-4, kestrix.ScenarioType.Absolute)]):
        bumped = context.evaluate_script(script, 16)
    move = bumped["d"] - d
    assert move != 0
    for name, slope in (("sq", 2 * d), ("cube", 3 * d * d), ("inv", -1 / (d * d))):
        assert bumped[name] - base[name] == pytest.approx(slope * move, rel=1e-2), name


def test_argument_and_state_checks():
    c = make_context()
    with pytest.raises(kestrix.KestrixStateError, match="PricingContext is not initialized"):
        c.evaluate_script(product(models=both()), 16)
    with c:
        # Zero paths fail before the product is read; negative or non-integer counts in conversion.
        with pytest.raises(kestrix.KestrixValueError, match="n_paths must be positive") as info:
            c.evaluate_script(None, 0)
        assert info.value.details == {"python_type": "ValueError"}
        for bad in (-1, 2.5, None):
            with pytest.raises(Exception, match="n_paths"):
                c.evaluate_script(product(models=both()), bad)
        for bad in (-1, 2 ** 64, "7"):
            with pytest.raises(Exception, match="seed"):
                c.evaluate_script(product(models=both()), 16, bad)
        with pytest.raises(kestrix.KestrixError):
            c.evaluate_script(42, 16)
    c.initialize()
    assert c.evaluate_script(product(models=both()), 16)["c"] > 0


def test_scenario_view_prices_on_shocked_curves(context):
    script = product("v = 0;\nv pays 1000000;", "2026-06-30", models=[model("SOFR", lgm(0.0))])
    base = context.evaluate_script(script, 16)["v"]
    with kestrix.Scenario([kestrix.Shock(SOFR[2], 0.01, kestrix.ScenarioType.Absolute)]):
        shocked = context.evaluate_script(script, 16)["v"]
        assert shocked == pytest.approx(1e6 * context.curve("SOFR").discount_factor("2026-06-30"), rel=1e-10)
    assert shocked < base
    assert context.evaluate_script(script, 16)["v"] == base
    assert math.isfinite(base)


def test_calibrated_model_takes_its_cube_from_the_current_view():
    swaptions = {f"swaption_USD_SOFR_{e}_5Y_ATM_Black": v for e, v in [("1Y", 0.20), ("2Y", 0.22), ("3Y", 0.25)]}
    quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
        {"identifier": i, "mid": r} for i, r in [*zip(SOFR, RATES), *swaptions.items()]]})
    cube = kestrix.VolatilityCubeConfiguration.from_dict({"market_index": "SOFR", "quotes": list(swaptions)})
    calibrated = [model("SOFR", {"HullWhite": {"alpha": 0.03, "parameter_source": {
        "Calibrated": {"source": {"Cube": {"market_index": "SOFR"}}}}}})]
    option = product('c = 0;\nc pays max(Df("2030-01-02") - 0.8, 0);', "2026-01-02", models=calibrated)
    bond = product('r = 0;\nr pays 1 on "2030-01-02";', "2025-01-02", models=calibrated, result_variable="r")
    c = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=SOFR)], volatility_cubes=[cube])
    with c:
        value = c.evaluate_script(option, 256)["c"]
        fixed = c.evaluate_script(product(option["events"][0]["code"], "2026-01-02",
                                          models=[model("SOFR", hull_white(0.01))]), 256)["c"]
        assert value > 0 and value != fixed
        # The bond is its own control: the curve's discount factor whatever the volatility.
        assert c.evaluate_script(bond, 64)["r"] == pytest.approx(c.curve("SOFR").discount_factor("2030-01-02"),
                                                                 rel=1e-12)
        with kestrix.Scenario([kestrix.Shock(i, 0.05, kestrix.ScenarioType.Absolute) for i in swaptions]):
            assert c.evaluate_script(option, 256)["c"] > value
        assert c.evaluate_script(option, 256)["c"] == value
    with kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=SOFR)]) as bare:
        with pytest.raises(kestrix.KestrixError, match="No volatility cube configuration for SOFR"):
            bare.evaluate_script(option, 16)


DEEP_SCRIPTS = """
import sys
import threading
sys.path.insert(0, sys.argv[1])
from test_evaluate_script import lgm, make_context, model, product

# Each construct at the nesting bound: 1000 levels.
SCRIPTS = {
    "parentheses": "x = " + "(" * 1000 + "1" + ")" * 1000 + ";",
    "calls": "x = " + "exp(" * 1000 + "0" + ")" * 1000 + ";",
    "payments": "x = " + "pays " * 1000 + "1;",
    "sum": "x = 1" + " + 1" * 1000 + ";",
    "blocks": "c = 1;\\n" + "if c > 0 { x = 1; " * 999 + "}" * 999,
}
failures = []


def run():
    context = make_context()
    with context:
        for name, code in SCRIPTS.items():
            try:
                context.evaluate_script(product(code, models=[model("SOFR", lgm(0.01))]), 4, 1)
            except Exception as error:
                failures.append(f"{name}: {error}")


threading.stack_size(1 << 20)
worker = threading.Thread(target=run)
worker.start()
worker.join()
print(failures or "ok")
"""


def test_scripts_at_the_nesting_bound_run_on_a_thread_with_one_mib_of_stack():
    # A child process: running out of stack ends the interpreter.
    child = subprocess.run([sys.executable, "-c", DEEP_SCRIPTS, os.path.dirname(__file__)],
                           capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "ok"
