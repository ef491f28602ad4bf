"""A context builds the native form of a trade once and reuses it in the trade's later evaluations:
whatever changes what the trade is worth (fixings, the anchoring flag, a scenario, leaving the
`with` block, another position) gives exactly the result of a fresh build."""
import datetime
import math

import pytest

import kestrix

DATE = "2025-01-15"
TENORS = {"1M": 1 / 12, "3M": 0.25, "6M": 0.5, "1Y": 1, "2Y": 2, "3Y": 3, "5Y": 5, "7Y": 7, "10Y": 10}
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]
SOFR_DAYS = kestrix.Calendar("UnitedStates(FederalReserve)")
SHOCK = [kestrix.Shock("ois_USD_SOFR_2Y", 1e-4, kestrix.ScenarioType.Absolute)]


def make_context(fixing_shift=0.0, anchor_fixings=True):
    quotes = [{"identifier": i, "mid": 0.043 - 0.004 * (1 - math.exp(-t / 3))} for i, t in zip(IDS, TENORS.values())]
    fixings = kestrix.FixingStore()
    day = datetime.date(2024, 10, 1)
    while day < datetime.date.fromisoformat(DATE):
        if SOFR_DAYS.is_business_day(day.isoformat()):
            fixings.add("SOFR", day.isoformat(), 0.048 - 1e-5 * (day - datetime.date(2024, 10, 1)).days + fixing_shift)
        day += datetime.timedelta(days=1)
    return kestrix.PricingContext(kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": quotes}),
                                  [kestrix.CurveConfiguration("SOFR", quotes=IDS)], fixings=fixings,
                                  anchor_fixings=anchor_fixings)


# A seasoned swap, whose running coupon compounds stored fixings and whose coupons keep the fixings
# a valuation writes into them, and a bond solved from a clean price.
TRADES = {
    "swap": (lambda notional=1e6: kestrix.Trade(
        kestrix.Swap("OLD", "2024-10-17", "2029-10-17", 1e6, 0.036, "USD", "SOFR"), "2024-10-15", notional=notional),
        ["Value", "Sensitivities", "Cashflows", "FairRate"]),
    "bond": (lambda notional=1e6: kestrix.Trade(
        kestrix.FixedRateBond("B", "2024-07-15", "2031-07-15", 1e6, 0.045, "USD"), DATE, notional=notional,
        pricing_anchor=kestrix.BondPricingAnchor.clean_price(101.25)),
        ["Value", "ZSpread", "YieldToMaturity", "Sensitivities", "Cashflows"]),
}


def assert_same(result, expected):
    assert (result.price, result.fair_rate, result.z_spread, result.ytm) == (
        expected.price, expected.fair_rate, expected.z_spread, expected.ytm)
    assert result.raw_sensitivities == expected.raw_sensitivities
    assert result.cashflows.equals(expected.cashflows)


def fresh(trade, requests, scenario=None, **context_inputs):
    c = make_context(**context_inputs)
    with c:
        if scenario is None:
            return c.evaluate(trade, requests)
        with kestrix.Scenario(scenario):
            return c.evaluate(trade, requests)


@pytest.mark.parametrize("name", TRADES)
def test_later_evaluations_give_the_first_result(name):
    make, requests = TRADES[name]
    other_make, other_requests = TRADES["bond" if name == "swap" else "swap"]
    trade, other = make(), other_make()
    expected = fresh(trade, requests)
    c = make_context()
    for _ in range(2):
        with c:
            for _ in range(3):
                assert_same(c.evaluate(trade, requests), expected)
                # Another trade's valuation rewinds the tape in between.
                c.evaluate(other, other_requests)
    c.initialize()
    assert_same(c.evaluate(trade, requests), expected)


@pytest.mark.parametrize("name", TRADES)
def test_market_changes_reach_a_reused_trade(name):
    make, requests = TRADES[name]
    trade = make()
    base = fresh(trade, requests)
    c = make_context()
    with c:
        assert_same(c.evaluate(trade, requests), base)
        with kestrix.Scenario(SHOCK):
            assert_same(c.evaluate(trade, requests), fresh(trade, requests, SHOCK))
        assert_same(c.evaluate(trade, requests), base)
        c.fixings = make_context(fixing_shift=1e-4).fixings
        assert_same(c.evaluate(trade, requests), fresh(trade, requests, fixing_shift=1e-4))
        c.anchor_fixings = False
        assert_same(c.evaluate(trade, requests), fresh(trade, requests, fixing_shift=1e-4, anchor_fixings=False))


@pytest.mark.parametrize("name", TRADES)
def test_every_trade_object_is_built_for_itself(name):
    make, requests = TRADES[name]
    c = make_context()
    with c:
        unit = c.evaluate(make(1.0), ["Value"]).price
        # Trades dropped right after their valuation: a later one may take the same address.
        for k in range(1, 40):
            assert c.evaluate(make(1e4 * k), ["Value"]).price == pytest.approx(1e4 * k * unit, rel=1e-12)
        if name == "bond":
            trade = make()
            moved = trade.with_pricing_anchor(kestrix.BondPricingAnchor.z_spread(0.01))
            c.evaluate(trade, requests)
            assert_same(c.evaluate(moved, requests), fresh(moved, requests))
