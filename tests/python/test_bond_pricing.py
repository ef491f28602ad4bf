"""Fixed-rate and stepped-coupon bonds priced through context.evaluate on the bond engines."""
import datetime
import math

import pytest

import kestrix

DATE = "2024-01-02"
TENORS = ["1M", "3M", "6M", "1Y", "2Y", "3Y", "5Y", "7Y", "10Y", "30Y"]
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]
NOTIONAL = 1e6
HULL_WHITE = {"HullWhite": {"alpha": 0.05, "parameter_source": {"Fixed": {"sigma": 0.01}}}}
ENGINES = ["TreeBased", "BackwardFourierEvolution"]


def bond(**overrides):
    terms = dict(identifier="FRB", start_date="2024-01-15", maturity_date="2034-01-15", notional=NOTIONAL,
                 rate=0.045, currency="USD")
    terms.update(overrides)
    return kestrix.FixedRateBond(**terms)


def stepped(calls=(), **overrides):
    terms = dict(identifier="SCB", start_date="2024-01-15", maturity_date="2031-01-15", notional=NOTIONAL,
                 currency="USD", coupons=[kestrix.FixedRateCoupon(0.04), kestrix.FixedRateCoupon(0.05)],
                 notional_percentages=[1.0], call_schedule=list(calls))
    terms.update(overrides)
    return kestrix.SteppedCouponBond(**terms)


def par_calls(strike=100.0):
    """Calls at `strike` on every coupon date from the second year, the last one excluded."""
    return [kestrix.CallScheduleEntry(f"{year}-{month}-15", strike=strike)
            for year in range(2026, 2031) for month in ("01", "07")]


def engine(context, kind):
    # Coarser grids than the defaults keep the engines within a few 1e-5 of notional of each other.
    pricer = {"time_grid": {"steps_per_year": 24, "max_steps": 2048, "day_counter": "Actual365"}}
    if kind == "BackwardFourierEvolution":
        pricer["fourier_grid"] = {"points": 512, "standard_deviations": 10.0}
    context.pricer_configurations = [kestrix.PricerConfiguration.from_dict(
        {"instrument_type": "SteppedCouponBond", "pricer": {kind: pricer},
         "models": [{"market_index": "SOFR", "model": HULL_WHITE}]})]


@pytest.fixture
def context():
    quotes = kestrix.QuoteStore.from_dict(
        {"reference_date": DATE, "quotes": [{"identifier": i, "mid": 0.03 + 0.002 * k} for k, i in enumerate(IDS)]})
    c = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=IDS)])
    with c:
        yield c


def evaluate(context, product, anchor, requests=("Value",), **position):
    return context.evaluate(kestrix.Trade(product, DATE, pricing_anchor=anchor, **position), list(requests))


def owed(cashflows):
    """The flows still owed to the holder: coupons and redemptions after the evaluation date."""
    return cashflows[(cashflows["payment_date"] > DATE) & (cashflows["type"] != "Disbursement")]


def curve_value(context, cashflows):
    """The flows still owed, discounted on the context's SOFR curve."""
    curve = context.curve("SOFR")
    rows = owed(cashflows)
    return sum(a * curve.discount_factor(d) for a, d in zip(rows["amount"], rows["payment_date"]))


def log_linear(nodes, date):
    """The discount factor interpolated log-linearly between the curve's exported nodes."""
    ordinals = [datetime.date.fromisoformat(d).toordinal() for d in nodes["date"]]
    logs = [math.log(x) for x in nodes["discount_factor"]]
    t = datetime.date.fromisoformat(date).toordinal()
    for k in range(1, len(ordinals)):
        if t <= ordinals[k]:
            w = (t - ordinals[k - 1]) / (ordinals[k] - ordinals[k - 1])
            return math.exp(logs[k - 1] + w * (logs[k] - logs[k - 1]))
    raise AssertionError("date beyond the curve")


def test_zero_z_spread_bond_values_its_flows_on_the_curve(context):
    result = evaluate(context, bond(), kestrix.BondPricingAnchor.z_spread(0.0), ["Value", "Cashflows"])
    flows = result.cashflows
    assert result.price == pytest.approx(curve_value(context, flows), rel=1e-12)
    nodes = context.curve("SOFR").nodes()
    rows = owed(flows)
    by_nodes = sum(a * log_linear(nodes, d) for a, d in zip(rows["amount"], rows["payment_date"]))
    assert abs(result.price - by_nodes) < 1e-8 * NOTIONAL


def test_clean_price_anchor_round_trips_its_z_spread(context):
    requests = ["Value", "YieldToMaturity", "ZSpread", "Sensitivities", "Cashflows"]
    clean = evaluate(context, bond(), kestrix.BondPricingAnchor.clean_price(101.25), requests)
    assert clean.z_spread is not None and clean.yield_to_maturity is not None
    assert len(clean.sensitivities) > 0 and len(owed(clean.cashflows)) == 21
    spread = evaluate(context, bond(), kestrix.BondPricingAnchor.z_spread(clean.z_spread), ["Value", "ZSpread"])
    assert spread.z_spread == clean.z_spread
    assert spread.price == pytest.approx(clean.price, rel=1e-12)
    # Ten basis points of spread cost about the bond's duration in value.
    wider = evaluate(context, bond(), kestrix.BondPricingAnchor.z_spread(clean.z_spread + 0.001))
    assert 0.006 * clean.price < spread.price - wider.price < 0.009 * clean.price


def test_fixed_bond_follows_the_trade_notional_and_side(context):
    anchor = kestrix.BondPricingAnchor.z_spread(0.001)
    base = evaluate(context, bond(), anchor).price
    assert evaluate(context, bond(), anchor, notional=2 * NOTIONAL).price == pytest.approx(2 * base, rel=1e-12)
    assert evaluate(context, bond(), anchor, side="PayShort").price == pytest.approx(-base, rel=1e-12)


@pytest.mark.parametrize("kind", ENGINES)
def test_stepped_bond_without_calls_is_discounted_on_either_engine(context, kind):
    engine(context, kind)
    result = evaluate(context, stepped(), kestrix.BondPricingAnchor.z_spread(0.0), ["Value", "Cashflows"])
    assert result.price == pytest.approx(curve_value(context, result.cashflows), rel=1e-12)


def test_callable_stepped_bond_on_both_engines(context):
    values = {}
    for kind in ENGINES:
        engine(context, kind)
        plain = evaluate(context, stepped(), kestrix.BondPricingAnchor.z_spread(0.0)).price
        callable_ = evaluate(context, stepped(par_calls()), kestrix.BondPricingAnchor.OAS(0.0),
                             ["Value", "OAS", "Sensitivities"])
        # The issuer's option costs the holder; calls far out of the money cost nothing.
        assert callable_.price < plain - 1e-3 * NOTIONAL
        assert callable_.oas == 0.0 and len(callable_.sensitivities) > 0
        remote = evaluate(context, stepped(par_calls(1e4)), kestrix.BondPricingAnchor.OAS(0.0)).price
        assert remote == pytest.approx(plain, abs=1e-4 * NOTIONAL)
        values[kind] = callable_.price
    assert abs(values["TreeBased"] - values["BackwardFourierEvolution"]) < 1e-4 * NOTIONAL


def test_callable_stepped_bond_price_anchor_round_trips_its_oas(context):
    engine(context, "TreeBased")
    priced = evaluate(context, stepped(par_calls()), kestrix.BondPricingAnchor.clean_price(99.0), ["Value", "OAS"])
    again = evaluate(context, stepped(par_calls()), kestrix.BondPricingAnchor.OAS(priced.oas), ["Value"])
    assert again.price == pytest.approx(priced.price, rel=1e-9)


@pytest.mark.parametrize("kind", ["fixed", *ENGINES])
def test_value_alone_equals_the_value_recorded_for_sensitivities(context, kind):
    # A lone Value is valued off the tape; it must not differ from the recorded one by a bit.
    if kind == "fixed":
        cases = [(bond(), kestrix.BondPricingAnchor.z_spread(0.002)),
                 (bond(), kestrix.BondPricingAnchor.clean_price(101.25))]
    else:
        engine(context, kind)
        cases = [(stepped(par_calls()), kestrix.BondPricingAnchor.OAS(0.001))]
    for product, anchor in cases:
        recorded = evaluate(context, product, anchor, ["Value", "Sensitivities"])
        assert len(recorded.sensitivities) > 0
        assert evaluate(context, product, anchor).price == recorded.price
        # The pillars left off the tape in between are put back on it for the next sweep.
        again = evaluate(context, product, anchor, ["Value", "Sensitivities"])
        assert again.price == recorded.price and again.sensitivities.equals(recorded.sensitivities)


def test_bond_in_a_currency_without_a_discount_curve_fails(context):
    with pytest.raises(kestrix.KestrixError, match="No discount curve configured for currency EUR"):
        evaluate(context, bond(currency="EUR"), kestrix.BondPricingAnchor.z_spread(0.0))


# A curve from one bond quote gives the quoted yield back on the bond the quote stands for: its
# frequency token sets both the coupons and the yield's compounding.
@pytest.mark.parametrize("token,frequency", [("", "Semiannual"), ("Annual_", "Annual"), ("Quarterly_", "Quarterly")],
                         ids=["none", "annual", "quarterly"])
def test_a_bond_quote_is_the_yield_of_the_bond_at_its_frequency(token, frequency):
    identifier = f"fixedratebond_USD_TermSOFR12m_5Y_{token}0.035"
    quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
        *({"identifier": i, "mid": 0.03 + 0.002 * k} for k, i in enumerate(IDS)), {"identifier": identifier, "mid": 0.038}]})
    quoted = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=IDS),
                                             kestrix.CurveConfiguration("TermSOFR12m", quotes=[identifier])])
    quoted_bond = bond(start_date=DATE, maturity_date="2029-01-02", notional=100.0, rate=0.035,
                       day_counter="ActualActual", compounding="Compounded", rate_frequency=frequency,
                       payment_frequency=frequency, discount_index="TermSOFR12m")
    with quoted:
        result = evaluate(quoted, quoted_bond, kestrix.BondPricingAnchor.z_spread(0.0), ["YieldToMaturity"])
    assert result.yield_to_maturity == pytest.approx(0.038, abs=1e-12)
