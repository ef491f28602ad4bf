"""Discount-curve views handed out by a pricing context, through the base and inside scenarios."""
import numpy as np
import pytest

import kestrix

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
    assert kestrix._testing.tape_state()[0] is True  # the with block records; the queries add nothing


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
