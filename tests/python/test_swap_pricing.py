"""Swaps priced natively through the pricing context: par repricing, fair rates, risk and tables."""
import pytest

import kestrix

DATE = "2024-01-02"
TENORS = ["1Y", "2Y", "3Y", "5Y", "7Y", "10Y", "15Y", "20Y"]
RATES = [0.0385, 0.0350, 0.0330, 0.0310, 0.0305, 0.0300, 0.0298, 0.0295]
IDS = [f"ois_EUR_ESTR_{t}" for t in TENORS]
NOTIONAL = 10_000_000.0


def estr_context():
    quotes = kestrix.QuoteStore.from_dict(
        {"reference_date": DATE, "quotes": [{"identifier": i, "mid": r} for i, r in zip(IDS, RATES)]})
    return kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("ESTR", quotes=IDS)],
                                  csa_policy=kestrix.SingleCurveCSADiscountPolicy("EUR", "ESTR"))


def estr_swap(years=5, rate=0.0310, notional=NOTIONAL):
    # The conventions of the OIS quote: spot start, annual fixed Act/360 against compounded ESTR.
    return kestrix.Swap(f"ESTR-{years}Y", "2024-01-04", f"{2024 + years}-01-04", notional, rate, "EUR", "ESTR",
                        day_counter="Actual360", compounding="Simple", rate_frequency="Annual",
                        fixed_leg_frequency="Annual", floating_leg_frequency="Annual")


@pytest.fixture
def context():
    c = estr_context()
    with c:
        yield c


def test_par_swap_reprices_its_quote(context):
    result = context.evaluate(kestrix.Trade(estr_swap(), DATE), ["Value", "FairRate"])
    assert abs(result.price) < 1e-8 * NOTIONAL
    assert result.fair_rate == pytest.approx(0.0310, abs=1e-10)
    assert kestrix._testing.tape_state()[0] is False


def test_sensitivities_match_central_scenario_bumps(context):
    trade = kestrix.Trade(estr_swap(rate=0.0325), DATE, side="PayShort")
    ad = dict(context.evaluate(trade, ["Sensitivities"]).raw_sensitivities)
    h = 1e-5
    bumped = {}
    for identifier in IDS:
        values = []
        for step in (h, -h):
            with kestrix.Scenario([kestrix.Shock(identifier, step, kestrix.ScenarioType.Absolute)]):
                values.append(context.evaluate(trade).price)
        bumped[identifier] = (values[0] - values[1]) / (2 * h)
    largest = max(abs(v) for v in bumped.values())
    assert largest > 0
    for identifier, value in bumped.items():
        label = next(k for k in ad if k.lower() == identifier.lower())
        assert ad[label] == pytest.approx(value, abs=1e-4 * largest)


def test_notional_override_and_side(context):
    base = context.evaluate(kestrix.Trade(estr_swap(rate=0.035), DATE)).price
    doubled = context.evaluate(kestrix.Trade(estr_swap(rate=0.035), DATE, notional=2 * NOTIONAL)).price
    paid = context.evaluate(kestrix.Trade(estr_swap(rate=0.035), DATE, side="PayShort")).price
    assert doubled == pytest.approx(2 * base, rel=1e-12)
    assert paid == pytest.approx(-base, rel=1e-12)


def test_tables_of_a_priced_swap(context):
    result = context.evaluate(kestrix.Trade(estr_swap(), DATE), ["Value", "Sensitivities", "Cashflows"])
    flows = result.cashflows
    assert set(flows["leg_index"]) == {0, 1} and set(flows["currency"]) == {"EUR"}
    coupons = result.coupons
    assert len(coupons.columns) == 20
    assert set(coupons["market_index"].dropna()) == {"ESTR"}
    summary = result.cashflow_summary
    assert list(summary["payment_date"]) == sorted(summary["payment_date"])
    assert (summary["total"] == summary["interest"] + summary["capital"] + summary["other"]).all()
    assert set(result.sensitivities["pillar"]) == {label for label, _ in result.raw_sensitivities}


def test_scenario_reprices_in_its_own_cache(context):
    trade = kestrix.Trade(estr_swap(), DATE)
    base = context.evaluate(trade).price
    with kestrix.Scenario([kestrix.Shock("ois_EUR_ESTR_5Y", 0.0001, kestrix.ScenarioType.Absolute)]):
        shocked = context.evaluate(trade).price
    assert shocked != pytest.approx(base, abs=1.0)
    assert context.evaluate(trade).price == pytest.approx(base, abs=1e-9 * NOTIONAL)


def test_initialized_context_prices_the_same_as_a_lazy_one():
    trade = kestrix.Trade(estr_swap(rate=0.033), DATE)
    lazy = estr_context()
    with lazy:
        expected = lazy.evaluate(trade, ["Value", "Sensitivities"])
    built = estr_context()
    with built:
        kestrix._testing.tape_leaf(1.0)
        built.initialize()
        first = built.evaluate(trade, ["Value", "Sensitivities"])
        second = built.evaluate(trade, ["Value", "Sensitivities"])
    assert first.price == pytest.approx(expected.price, abs=1e-9 * NOTIONAL)
    assert first.raw_sensitivities == second.raw_sensitivities
    for (a, x), (b, y) in zip(first.raw_sensitivities, expected.raw_sensitivities):
        assert a == b and x == pytest.approx(y, abs=1e-6)


def test_equity_index_swap_fails_in_the_build(context):
    bad = kestrix.Swap("EQ", "2024-01-04", "2029-01-04", 1e6, 0.03, "USD", kestrix.MarketIndex.equity("SPX"))
    with pytest.raises(kestrix.KestrixValueError) as info:
        context.evaluate(kestrix.Trade(bad, DATE))
    assert "Index is not rate index" in str(info.value)


def test_caches_of_the_context_and_of_scenario_scopes():
    cached = kestrix._testing.cached_curves
    c = estr_context()
    trade = kestrix.Trade(estr_swap(), DATE)
    with c:
        assert cached(c) == 0
        c.evaluate(trade)
        assert cached(c) == 1
        with kestrix.Scenario([kestrix.Shock("ois_EUR_ESTR_5Y", 1e-4, kestrix.ScenarioType.Absolute)]):
            assert cached(c) == 0
            c.evaluate(trade)
            assert cached(c) == 1
            # Replacing an input gives both the context and the scope fresh caches.
            c.quote_level = "Mid"
            assert cached(c) == 0
        c.evaluate(trade)
        assert cached(c) == 1
    with c:
        assert cached(c) == 0
    c.initialize()
    assert cached(c) == 1
