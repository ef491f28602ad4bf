"""PricingContext.run_xva end to end on SOFR and ESTR curves: checks, result forms, profiles against discounted
cashflows, CVA and FVA against their formulas, sensitivities against recomputations and bumps."""
import datetime
import json
import math
import os
import subprocess
import sys

import pytest

import kestrix

DATE = "2024-01-02"
TENORS = {"1M": 1 / 12, "3M": 0.25, "6M": 0.5, "1Y": 1, "2Y": 2, "3Y": 3, "5Y": 5, "7Y": 7, "10Y": 10}
SOFR = [f"ois_USD_SOFR_{t}" for t in TENORS]
ESTR_YEARS = [1, 2, 3, 5, 7, 10]
ESTR = [f"discountfactor_EUR_ESTR_{2024 + y}-01-02" for y in ESTR_YEARS]
# The EUR/USD collateral curve from FX forwards: EUR flows under a USD CSA discount on it.
COLLATERAL = {"fxforward_EURUSD_3M_AnchorForwardPoints": 0.0045, "fxforward_EURUSD_1Y_AnchorForwardPoints": 0.0170,
              "fxforward_EURUSD_2Y_AnchorOutrightPrice": 1.1330, "fxforward_EURUSD_5Y_AnchorOutrightPrice": 1.1750,
              "fxforward_EURUSD_10Y_AnchorOutrightPrice": 1.2300}
# ACME's CDS spreads, stripped into a credit curve when a context is asked for them.
CDS = {f"cds_ACME_USD_{t}": s for t, s in (("1Y", 0.0080), ("3Y", 0.0100), ("5Y", 0.0120), ("7Y", 0.0130))}
NOTIONAL = 1e6
SPREAD, RECOVERY, FUNDING = 0.01, 0.4, 0.005


def level(t):
    return 0.039 + 0.004 * math.exp(-t / 3.0) - 0.002 * (1.0 - math.exp(-t / 10.0))


def make_context(spot=1.1, collateral=False, cds=None):
    quotes = [{"identifier": i, "mid": level(t)} for i, t in zip(SOFR, TENORS.values())]
    # ESTR given by discount factors, so that without the collateral curve no curve depends on the FX rate.
    quotes += [{"identifier": i, "mid": math.exp(-0.025 * y)} for i, y in zip(ESTR, ESTR_YEARS)]
    curves = [kestrix.CurveConfiguration("SOFR", quotes=SOFR), kestrix.CurveConfiguration("ESTR", quotes=ESTR)]
    if collateral:
        quotes += [{"identifier": i, "mid": v} for i, v in COLLATERAL.items()]
        curves.append(kestrix.CurveConfiguration(kestrix.MarketIndex.collateral("EUR", "USD"), quotes=list(COLLATERAL)))
    credit = []
    if cds:
        quotes += [{"identifier": i, "mid": v} for i, v in cds.items()]
        credit.append(kestrix.CreditCurveConfiguration.from_dict(
            {"market_index": {"Credit": "ACME"}, "currency": "USD", "discount_index": "SOFR", "recovery": RECOVERY,
             "quotes": list(cds)}))
    fx = kestrix.FxStore()
    fx.add("EUR", "USD", spot)
    return kestrix.PricingContext(kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": quotes}), curves,
                                  fx=fx, csa_policy=kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR"),
                                  credit_curves=credit)


def config(sigma=0.0, n_paths=10, seed=7, fx=False, frequency="Monthly", fx_vol=0.1, collateral=False):
    models = [{"market_index": "SOFR", "lambda": 0.03, "parameter_source": {"Fixed": {"sigma": sigma}}}]
    record = {"model_configs": models, "n_paths": n_paths, "seed": seed, "frequency": frequency}
    if fx:
        models.append({"market_index": "ESTR", "lambda": 0.02, "parameter_source": {"Fixed": {"sigma": 0.8 * sigma}}})
        record["fx_configs"] = [{"foreign_currency": "EUR", "fx_vol": fx_vol, "rho": 0.2}]
    if collateral:
        models.append({"market_index": {"Collateral": ["EUR", "USD"]}, "driver": "ESTR"})
    return kestrix.XvaConfig.from_dict(record)


def sofr_swap(rate=0.036, maturity="2029-01-04", identifier="IRS"):
    return kestrix.Swap(identifier, "2024-01-04", maturity, NOTIONAL, rate, "USD", "SOFR")


def usd_csa(**kwargs):
    return kestrix.CsaTerms("SOFR", "USD", SPREAD, RECOVERY, FUNDING, **kwargs)


def netting_set(name="clientA", side="PayShort", csa=None):
    return kestrix.NettingSet(name, [kestrix.Trade(sofr_swap(), DATE, side=side)], csa or usd_csa())


@pytest.fixture(scope="module")
def context():
    c = make_context()
    c.initialize()
    return c


def rows(frame):
    return [tuple(r) for r in frame.itertuples(index=False)]


def year_fractions(dates):
    d0 = datetime.date.fromisoformat(dates[0])
    return [(datetime.date.fromisoformat(d) - d0).days / 365.0 for d in dates]


def recompute(profile, dfs, spread, recovery, funding):
    """CVA and FVA of a profile: (1 - R) sum EPE_i DF_i (S_i-1 - S_i) and sum EE_i s tau_i DF_i."""
    tau = year_fractions(list(profile["date"]))
    survival = [math.exp(-spread / (1.0 - recovery) * t) for t in tau]
    cva = (1.0 - recovery) * sum(profile["epe"][i] * dfs[i] * (survival[i - 1] - survival[i])
                                 for i in range(1, len(tau)))
    fva = sum(profile["ee"][i] * funding * (tau[i] - tau[i - 1]) * dfs[i] for i in range(1, len(tau)))
    return cva, fva


# Argument and state checks.

def test_argument_checks_come_before_the_state_check():
    idle = make_context()
    ns = netting_set()
    with pytest.raises(kestrix.KestrixTypeError, match="config") as info:
        idle.run_xva({"n_paths": 1}, [ns])
    assert info.value.operation == "PricingContext.run_xva"
    for bad in ("ab", 5, [ns, 5]):
        with pytest.raises(kestrix.KestrixTypeError, match="netting_sets"):
            idle.run_xva(config(), bad)
    with pytest.raises(kestrix.KestrixStateError, match="PricingContext is not initialized; use it inside a `with` "
                                                        "block or call initialize\\(\\) first"):
        idle.run_xva(config(), [ns])


def test_duplicate_names_and_name_order(context):
    with pytest.raises(kestrix.KestrixValueError, match="duplicate netting set name 'A'"):
        context.run_xva(config(), [netting_set("A"), netting_set("A")])
    x = context.run_xva(config(), (netting_set("b"), netting_set("A", side="LongReceive")))
    assert repr(x) == "XvaResult(xva_values=4, exposures=2)"
    assert [p.netting_set for p in x.exposures] == ["A", "b"]
    assert repr(x.exposures[0]).startswith("ExposureProfile(netting_set='A', dates=")
    values = x.xva_values
    assert list(values.columns) == ["netting_set", "measure", "value"]
    assert [(n, m) for n, m, _ in rows(values)] == [("A", "CVA"), ("A", "FVA"), ("b", "CVA"), ("b", "FVA")]
    table = x.exposures[0].to_dataframe()
    assert list(table.columns) == ["date", "epe", "ene", "ee"] and table["date"][0] == DATE
    first, second = x.exposures, x.exposures
    assert first[0] is not second[0]
    assert rows(first[0].to_dataframe()) == rows(second[0].to_dataframe())
    labels = list(x.sensitivities["parameter"])
    assert list(x.sensitivities.columns) == ["parameter", "value"] and labels == sorted(labels)
    assert {"A.CVA.credit_spread", "A.CVA.recovery", "A.FVA.funding_spread", "ois_USD_SOFR_5Y"} <= set(labels)


def test_empty_list_runs_the_engine(context):
    x = context.run_xva(config(), [])
    assert repr(x) == "XvaResult(xva_values=0, exposures=0)"
    assert list(x.xva_values.columns) == ["netting_set", "measure", "value"] and len(x.xva_values) == 0
    assert list(x.sensitivities.columns) == ["parameter", "value"]
    assert not any(label.startswith(("CVA", "FVA")) for label in x.sensitivities["parameter"])
    # The model inputs still come back, each with nothing to be sensitive to.
    assert "ois_USD_SOFR_5Y" in set(x.sensitivities["parameter"])
    assert (x.sensitivities["value"] == 0.0).all()


def test_engine_failures_reach_python(context):
    acme = kestrix.CsaTerms("SOFR", "USD", SPREAD, RECOVERY, credit_index=kestrix.MarketIndex.credit("ACME"))
    with pytest.raises(kestrix.KestrixError, match="Netting set 'A' references credit curve"):
        context.run_xva(config(), [netting_set("A", csa=acme)])
    with pytest.raises(kestrix.KestrixError, match="n_paths must be positive"):
        context.run_xva(config(n_paths=0), [netting_set()])
    # Refused before anything is allocated: far more than half of any machine's memory.
    with pytest.raises(kestrix.KestrixValueError, match=r"XVA run refused: 1000000000000 paths on a Daily grid of "
                                                        r"\d+ exposure dates \(2024-01-02 to .*\) for 1 netting set would"):
        context.run_xva(config(n_paths=10**12, frequency="Daily"), [netting_set()])


# A sigma far too large for a ten-year swap: the paths overflow, first in the adjoints (CVA still finite), then in the
# NPVs. The run is refused, naming the first cause, rather than handing out NaN or infinite figures.
@pytest.mark.parametrize("sigma, cause", [
    (1.5, "sensitivity of the XVA to ois_USD_SOFR_10Y"),
    (2.5, "exposure of netting set 'clientA' on 2027-05-04"),
], ids=["sensitivity", "exposure"])
def test_a_nonfinite_figure_is_refused(context, sigma, cause):
    ns = kestrix.NettingSet("clientA", [kestrix.Trade(sofr_swap(maturity="2034-01-04"), DATE, side="PayShort")],
                            usd_csa())
    with pytest.raises(kestrix.KestrixValueError) as info:
        context.run_xva(config(sigma=sigma, n_paths=50), [ns])
    assert info.value.message == cause + ": Invalid value error: Nonfinite XVA result"


@pytest.mark.parametrize("n_paths", [10**12, 2**64 - 1], ids=["a_trillion", "the_most"])
def test_a_run_without_netting_sets_does_not_grow_with_its_paths(context, n_paths):
    # Nothing is valued on any path: the answer is the one of a few paths, given at once.
    small, large = context.run_xva(config(), []), context.run_xva(config(n_paths=n_paths), [])
    assert repr(large) == repr(small) and rows(large.sensitivities) == rows(small.sensitivities)


def test_scenario_is_seen_and_then_left():
    c = make_context()
    ns = netting_set()
    with c:
        base = rows(c.run_xva(config(), [ns]).xva_values)
        with kestrix.Scenario([kestrix.Shock("ois_USD_SOFR_5Y", 0.001, kestrix.ScenarioType.Absolute)]):
            shocked = rows(c.run_xva(config(), [ns]).xva_values)
        after = rows(c.run_xva(config(), [ns]).xva_values)
    assert shocked != base and after == base


def test_the_callers_tape_is_untouched():
    c = make_context()
    with c:
        kestrix._testing.tape_leaf(1.0)
        before = kestrix._testing.tape_state()
        c.run_xva(config(sigma=0.01, n_paths=8), [netting_set()])
        assert kestrix._testing.tape_state() == before == (True, 1)


# Profiles and values against closed forms.

def test_zero_volatility_profile_is_the_discounted_cashflows(context):
    trade = kestrix.Trade(sofr_swap(), DATE, side="PayShort")
    x = context.run_xva(config(), [kestrix.NettingSet("clientA", [trade], usd_csa())])
    profile = x.exposures[0].to_dataframe()
    flows = context.evaluate(trade, ["Cashflows"]).cashflows
    curve = context.curve("SOFR")
    dfs = [curve.discount_factor(d) for d in profile["date"]]
    paid = [(p, a * curve.discount_factor(p)) for p, a in zip(flows["payment_date"], flows["amount"])]
    for date, ee, df in zip(profile["date"], profile["ee"], dfs):
        assert ee * df == pytest.approx(sum(pv for p, pv in paid if p > date), abs=1e-9 * NOTIONAL)
    assert max(profile["epe"]) > 0 and list(profile["epe"]) == [max(v, 0.0) for v in profile["ee"]]
    cva, fva = recompute(profile, dfs, SPREAD, RECOVERY, FUNDING)
    values = dict(((n, m), v) for n, m, v in rows(x.xva_values))
    assert cva > 0 and values["clientA", "CVA"] == pytest.approx(cva, abs=1e-9 * NOTIONAL)
    assert values["clientA", "FVA"] == pytest.approx(fva, abs=1e-9 * NOTIONAL)


def test_values_and_aggregator_sensitivities_recompute_from_the_profiles(context):
    x = context.run_xva(config(sigma=0.01, n_paths=200, frequency="Quarterly"), [netting_set(side="LongReceive")])
    profile = x.exposures[0].to_dataframe()
    assert min(profile["ene"]) < 0 < max(profile["epe"])
    curve = context.curve("SOFR")
    dfs = [curve.discount_factor(d) for d in profile["date"]]
    values = dict(((n, m), v) for n, m, v in rows(x.xva_values))
    sens = dict(rows(x.sensitivities))
    cva, fva = recompute(profile, dfs, SPREAD, RECOVERY, FUNDING)
    assert values["clientA", "CVA"] == pytest.approx(cva, abs=1e-9 * NOTIONAL)
    assert values["clientA", "FVA"] == pytest.approx(fva, abs=1e-9 * NOTIONAL)
    # The values are linear in the funding spread and smooth in the credit terms: central differences of the
    # recomputation with the profile held fixed.
    h = 1e-6
    d_spread = (recompute(profile, dfs, SPREAD + h, RECOVERY, FUNDING)[0]
                - recompute(profile, dfs, SPREAD - h, RECOVERY, FUNDING)[0]) / (2 * h)
    d_recovery = (recompute(profile, dfs, SPREAD, RECOVERY + h, FUNDING)[0]
                  - recompute(profile, dfs, SPREAD, RECOVERY - h, FUNDING)[0]) / (2 * h)
    assert sens["clientA.CVA.credit_spread"] == pytest.approx(d_spread, abs=1e-9 * NOTIONAL)
    assert sens["clientA.CVA.recovery"] == pytest.approx(d_recovery, abs=1e-9 * NOTIONAL)
    assert sens["clientA.FVA.funding_spread"] == pytest.approx(fva / FUNDING, abs=1e-9 * NOTIONAL)


SOLD = dict(side="PayShort")
EXACT = 1e-9
# Overnight legs whose unadjusted accrual dates fall on holidays of the index: the pricer splits the
# observation that spans such a date between the two coupons, the exposure model projects each
# coupon over its own dates; they differ by the compounding of those splits.
SPLIT = 1e-6
PRODUCTS = [
    ("Swap", lambda: kestrix.Swap("IRS", "2024-01-04", "2029-01-04", NOTIONAL, 0.036, "USD", "SOFR"), {}, EXACT),
    ("Swap_short", lambda: kestrix.Swap("IRS", "2024-01-04", "2029-01-04", NOTIONAL, 0.036, "USD", "SOFR"), SOLD,
     EXACT),
    ("BasisSwap", lambda: kestrix.BasisSwap("B", "2024-01-04", "2028-01-04", NOTIONAL, "USD", "SOFR", "SOFR",
                                            pay_spread=0.001), {}, EXACT),
    ("FloatingRateNote", lambda: kestrix.FloatingRateNote("FRN", "2024-01-04", "2029-01-04", NOTIONAL, 0.002, "USD",
                                                          "SOFR"), SOLD, SPLIT),
    ("FixedRateDeposit", lambda: kestrix.FixedRateDeposit("DEP", "2024-01-04", "2024-07-05", NOTIONAL, 0.05, "USD"),
     {}, EXACT),
    ("CrossCurrencySwap", lambda: kestrix.CrossCurrencySwap("X", "2024-01-04", "2029-01-04", 1.1 * NOTIONAL, NOTIONAL,
                                                            "USD", "EUR", "SOFR", "ESTR", domestic_spread=0.001), {},
     SPLIT),
    ("FixFloatCrossCurrencySwap", lambda: kestrix.FixFloatCrossCurrencySwap(
        "F", "2024-01-04", "2029-01-04", 1.1 * NOTIONAL, NOTIONAL, 0.04, "USD", "EUR", "ESTR"), SOLD, SPLIT),
    ("EurSwap", lambda: kestrix.Swap("E", "2024-01-04", "2029-01-04", NOTIONAL, 0.02, "EUR", "ESTR"), {}, EXACT),
]


@pytest.fixture(scope="module")
def two_currencies():
    c = make_context(collateral=True)
    c.initialize()
    return c


@pytest.mark.parametrize("product, position, tolerance", [row[1:] for row in PRODUCTS], ids=[row[0] for row in PRODUCTS])
def test_zero_volatility_value_at_the_start_is_the_price(two_currencies, product, position, tolerance):
    trade = kestrix.Trade(product(), DATE, **position)
    price = two_currencies.evaluate(trade, ["Value"]).price
    cfg = config(fx=True, fx_vol=0.0, collateral=True)
    x = two_currencies.run_xva(cfg, [kestrix.NettingSet("A", [trade], usd_csa())])
    profile = x.exposures[0].to_dataframe()
    start = profile["ee"][0] * two_currencies.curve("SOFR").discount_factor(profile["date"][0])
    assert abs(price) > 1e-3 * NOTIONAL and start == pytest.approx(price, abs=tolerance * NOTIONAL)


def test_a_short_bond_pays_the_flows_a_long_one_receives(context):
    bond = kestrix.FixedRateBond("FRB", "2024-01-04", "2027-01-04", NOTIONAL, 0.045, "USD")
    anchor = kestrix.BondPricingAnchor.z_spread(0.0)
    sets = [kestrix.NettingSet(name, [kestrix.Trade(bond, DATE, side=side, pricing_anchor=anchor)], usd_csa())
            for name, side in (("long", "LongReceive"), ("short", "PayShort"))]
    long, short = (p.to_dataframe() for p in context.run_xva(config(), sets).exposures)
    assert long["ee"][1] > 0.9 * NOTIONAL
    assert list(short["ee"]) == [-v for v in long["ee"]]


# Two currencies: the FX spot input against a bump of the store's rate.

EUR_SWAP = kestrix.Swap("E", "2024-01-04", "2030-01-04", NOTIONAL, 0.02, "EUR", "ESTR", fixed_leg_frequency="Annual",
                        floating_leg_frequency="Annual")
EUR_SET = kestrix.NettingSet("clientA", [kestrix.Trade(EUR_SWAP, DATE)], kestrix.CsaTerms("ESTR", "EUR", SPREAD,
                                                                                             RECOVERY, FUNDING))


def eur_run(spot):
    c = make_context(spot=spot)
    with c:
        return c.run_xva(config(sigma=0.01, n_paths=500, seed=11, fx=True, frequency="Quarterly"), [EUR_SET])


def test_fx_spot_sensitivity_matches_a_same_seed_bump():
    x = eur_run(1.1)
    sens = dict(rows(x.sensitivities))
    labels = list(sens)
    assert labels.index("FX.EURUSD.spot") < labels.index("FX.EURUSD.vol") < labels.index("clientA.CVA.credit_spread")
    h = 1e-4
    up, down = (eur_run(1.1 + s).xva_values["value"].sum() for s in (h, -h))
    bumped = (up - down) / (2 * h)
    assert abs(bumped) > 1.0
    assert sens["FX.EURUSD.spot"] == pytest.approx(bumped, rel=1e-5)


# A credit curve stripped from CDS quotes: the CVA inputs are the quotes, against same-seed bumps of the quote store.

def credit_run(cds):
    c = make_context(cds=cds)
    csa = usd_csa(credit_index=kestrix.MarketIndex.credit("ACME"))
    with c:
        return c.run_xva(config(sigma=0.01, n_paths=200, frequency="Quarterly"),
                         [netting_set("A", side="LongReceive", csa=csa)])


def test_credit_curve_cva_sensitivities_are_to_the_cds_quotes():
    sens = dict(rows(credit_run(CDS).sensitivities))
    assert [label for label in sens if label.startswith("A.CVA.")] == ["A.CVA." + q for q in CDS] + ["A.CVA.recovery"]
    h = 1e-5
    for quote, spread in CDS.items():
        up, down = (credit_run({**CDS, quote: spread + d}).xva_values["value"].sum() for d in (h, -h))
        bumped = (up - down) / (2 * h)
        # The swap ends before the 7Y maturity and is barely exposed to it; the others move CVA a lot.
        assert quote.endswith("7Y") or abs(bumped) > 1e3
        assert sens["A.CVA." + quote] == pytest.approx(bumped, rel=1e-5, abs=1e-2), quote


# A funding spread curve from the spot date, two days after the reference date, that does not extrapolate: FVA reads
# it only at the ends of the periods.

def test_funding_spread_curve_is_read_where_fva_uses_it(context):
    curve = kestrix.ZeroRateTermStructure(DATE, ["2024-01-04", "2026-01-02", "2029-06-01"], [0.004, 0.005, 0.007])
    x = context.run_xva(config(), [netting_set(csa=usd_csa(funding_spread_curve=curve))])
    profile = x.exposures[0].to_dataframe()
    dates = list(profile["date"])
    tau = year_fractions(dates)
    base = context.curve("SOFR")
    weights = [(tau[i] - tau[i - 1]) * base.discount_factor(dates[i]) * profile["ee"][i] for i in range(1, len(tau))]
    fva = sum(w * curve.zero_rate(d) for w, d in zip(weights, dates[1:]))
    values = dict(((n, m), v) for n, m, v in rows(x.xva_values))
    assert values["clientA", "FVA"] == pytest.approx(fva, abs=1e-9 * NOTIONAL)
    # Linear interpolation: a parallel move of the pillars moves every spread by as much.
    sens = dict(rows(x.sensitivities))
    pillars = [sens[f"clientA.FVA.funding_spread.{d}"] for d in curve.dates]
    assert sum(pillars) == pytest.approx(sum(weights), rel=1e-12)


# Worker threads: the same tables on one core and on all of them.

SCRIPT = """
import json, sys
sys.path.insert(0, {tests!r})
import test_xva_run as t
c = t.make_context()
with c:
    x = c.run_xva(t.config(sigma=0.01, n_paths=300, seed=5, fx=True, frequency="Quarterly"),
                  [t.netting_set("b"), t.EUR_SET, t.netting_set("A", side="LongReceive")])
print(json.dumps([t.rows(x.xva_values), t.rows(x.sensitivities),
                  [t.rows(p.to_dataframe()) for p in x.exposures]]))
"""


@pytest.mark.skipif(not sys.platform.startswith("linux") or len(os.sched_getaffinity(0)) < 2,
                    reason="needs taskset and two cores")
def test_one_core_and_all_cores_give_equal_tables():
    script = SCRIPT.format(tests=os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ)
    outputs = []
    for prefix in (["taskset", "-c", str(min(os.sched_getaffinity(0)))], []):
        done = subprocess.run(prefix + [sys.executable, "-c", script], env=env, capture_output=True, text=True,
                              check=True)
        outputs.append(json.loads(done.stdout))
    assert outputs[0] == outputs[1]
    assert len(outputs[0][2]) == 3


def test_variation_margin_reaches_the_engine(context):
    cfg = config(sigma=0.01, n_paths=100, frequency="Quarterly")
    plain, margined = (dict(((n, m), v) for n, m, v in rows(context.run_xva(cfg, [netting_set(
        side="LongReceive", csa=usd_csa(variation_margin=vm))]).xva_values)) for vm in (False, True))
    assert 0.0 <= margined["clientA", "CVA"] < 0.2 * plain["clientA", "CVA"]
