"""The product rows of the evaluation dispatch, priced through a pricing context."""
import datetime
import math

import pytest

import kestrix
from test_products_table import make

DATE = "2025-01-10"
TENORS = ["1Y", "2Y", "3Y", "5Y", "7Y", "10Y"]
ESTR = [0.0285, 0.0270, 0.0262, 0.0258, 0.0260, 0.0265]
SOFR = [0.0420, 0.0395, 0.0380, 0.0370, 0.0368, 0.0370]
EUR_IDS = [f"ois_EUR_ESTR_{t}" for t in TENORS]
USD_IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]
COLL_IDS = ["fxforward_EURUSD_3M_AnchorForwardPoints", "fxforward_EURUSD_1Y_AnchorForwardPoints",
            "fxforward_EURUSD_2Y_AnchorOutrightPrice", "fxforward_EURUSD_5Y_AnchorOutrightPrice",
            "fxforward_EURUSD_10Y_AnchorOutrightPrice"]
COLL = [0.0045, 0.0170, 1.1330, 1.1750, 1.2300]
CDS = {"cds_ACME_USD_1Y": 0.0080, "cds_ACME_USD_3Y": 0.0100, "cds_ACME_USD_5Y": 0.0120}
SPX = kestrix.MarketIndex.equity("SPX")
SPOT = 5100.0
N = 1e6


@pytest.fixture(scope="module")
def context():
    quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
        {"identifier": i, "mid": r}
        for i, r in [*zip(EUR_IDS + USD_IDS + COLL_IDS, ESTR + SOFR + COLL), *CDS.items()]]})
    fx = kestrix.FxStore()
    fx.add("EUR", "USD", 1.1)
    fixings = kestrix.FixingStore()
    fixings.add(SPX, DATE, SPOT)
    credit = kestrix.CreditCurveConfiguration.from_dict(
        {"market_index": {"Credit": "ACME"}, "currency": "USD", "discount_index": "SOFR", "recovery": 0.4,
         "quotes": list(CDS)})
    c = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("ESTR", quotes=EUR_IDS),
                                        kestrix.CurveConfiguration("SOFR", quotes=USD_IDS),
                                        kestrix.CurveConfiguration(kestrix.MarketIndex.collateral("EUR", "USD"), quotes=COLL_IDS),
                                        kestrix.CurveConfiguration.composite(SPX, "SOFR", "SOFR")],
                               fixings=fixings, fx=fx, credit_curves=[credit],
                               csa_policy=kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR"))
    c.initialize()
    return c


def value(context, product, **position):
    return context.evaluate(kestrix.Trade(product, DATE, **position), ["Value"]).price


def test_basis_swap_on_one_index_is_worth_nothing_and_spreads_cost(context):
    flat = make("BasisSwap", maturity_date="2030-01-15")
    assert abs(value(context, flat)) < 1e-8 * N
    paid = make("BasisSwap", maturity_date="2030-01-15", pay_spread=0.001)
    v = value(context, paid)
    # About 10bp over a five-year annuity, paid.
    assert -0.001 * 5.5 * N < v < -0.001 * 4 * N
    assert value(context, paid, side="PayShort") == pytest.approx(-v, rel=1e-12)
    assert value(context, paid, notional=2 * N) == pytest.approx(2 * v, rel=1e-12)


@pytest.mark.parametrize("name", ["CrossCurrencySwap", "FixFloatCrossCurrencySwap"])
def test_cross_currency_notionals_from_the_trade_price_as_the_product(context, name):
    base = make(name, maturity_date="2030-01-15")
    bigger = make(name, maturity_date="2030-01-15", foreign_notional=1.3e6)
    both = make(name, maturity_date="2030-01-15", domestic_notional=2e6, foreign_notional=1.3e6)
    assert value(context, base, foreign_notional=1.3e6) == pytest.approx(value(context, bigger), rel=1e-12)
    assert value(context, base, domestic_notional=2e6, foreign_notional=1.3e6) == pytest.approx(
        value(context, both), rel=1e-12)
    assert value(context, base, side="PayShort") == pytest.approx(-value(context, base), rel=1e-12)


def test_cross_currency_swap_has_risk_to_both_curves(context):
    result = context.evaluate(kestrix.Trade(make("FixFloatCrossCurrencySwap", maturity_date="2030-01-15"), DATE),
                              ["Value", "Sensitivities", "Cashflows"])
    labels = {label.lower() for label, _ in result.raw_sensitivities}
    assert any("estr" in label for label in labels) and any("sofr" in label for label in labels)
    assert set(result.cashflows["currency"]) == {"USD", "EUR"}


def test_fx_forward_is_linear_in_its_price(context):
    def fwd(price):
        return value(context, make("FxForward", forward_price=price), notional=N)

    a, b, c = fwd(1.10), fwd(1.12), fwd(1.14)
    assert b - a == pytest.approx(c - b, rel=1e-9)
    assert a > b  # the long side buys the base currency at the agreed price


@pytest.mark.parametrize("name", ["CapFloor", "CapletFloorlet", "FxOption", "EquityOption"])
def test_rows_reach_their_native_pricer(context, name):
    # Without volatilities the pricer itself reports what it lacks; what matters here is that the
    # row was found. Their values are compared with the native pricers in test_option_values.
    try:
        context.evaluate(kestrix.Trade(make(name), DATE), ["Value"])
    except kestrix.KestrixError as error:
        assert "no native pricer" not in str(error)


def days(start, end):
    return (datetime.date.fromisoformat(end) - datetime.date.fromisoformat(start)).days


def test_rate_futures_quote_the_simple_forward_of_their_period(context):
    sofr = context.curve("SOFR")
    futures = make("RateFutures")  # 2025-03-19 to 2025-06-18, the SOFR rate definition
    forward = (sofr.discount_factor("2025-03-19") / sofr.discount_factor("2025-06-18") - 1) * 360 / days(
        "2025-03-19", "2025-06-18")
    assert value(context, futures) == pytest.approx(100 - 100 * forward, abs=1e-12)
    assert value(context, futures, side="PayShort") == value(context, futures)


def test_equity_forward_is_its_discounted_forward_less_strike(context):
    # No dividend curve: F = S / P_SPX(T), discounted on the CSA curve.
    delivery = "2026-01-15"
    forward = SPOT / context.curve(SPX).discount_factor(delivery)
    expected = 2.0 * (forward - 5000.0) * context.curve("SOFR").discount_factor(delivery)
    assert value(context, make("EquityForward"), notional=2.0) == pytest.approx(expected, rel=1e-12)
    assert value(context, make("EquityForward"), notional=2.0, side="PayShort") == pytest.approx(-expected, rel=1e-12)


def test_cds_at_its_quoted_spread_is_worth_nothing(context):
    # On the dates of the 5Y pillar (from the reference date, quarterly, Actual360, recovery 40%)
    # the bootstrapped credit curve reprices the quote.
    cds = make("CreditDefaultSwap", start_date=DATE, maturity_date="2030-01-10", spread=0.012)
    result = context.evaluate(kestrix.Trade(cds, DATE, notional=N), ["Value", "FairRate"])
    assert abs(result.price) < 1e-10 * N
    assert result.fair_rate == pytest.approx(0.012, abs=1e-12)
    wider = make("CreditDefaultSwap", start_date=DATE, maturity_date="2030-01-10", spread=0.015)
    # Paying 30bp over par costs 30bp a year over a risky annuity of between four and five years.
    assert -0.003 * 5 * N < value(context, wider, notional=N) < -0.003 * 4 * N


def test_swaption_row_needs_its_pricer_configuration(context):
    swaption = make("EuropeanSwaption")
    with pytest.raises(kestrix.KestrixValueError, match="EuropeanSwaption requires a pricer configuration"):
        context.evaluate(kestrix.Trade(swaption, DATE))


def normal_cdf(x):
    return 0.5 * (1.0 + math.erf(x / math.sqrt(2.0)))


def jamshidian_payer(curve, expiry, payments, accruals, strike, alpha, sigma):
    """A payer swaption under Hull-White: a put on the fixed coupon bond, split at the critical state
    x* into puts on zero bonds. Model time is Actual360 from the curve's reference date."""
    def t(date):
        return days(DATE, date) / 360.0
    expiry_df = curve.discount_factor(expiry)
    variance = sigma ** 2 * (1 - math.exp(-2 * alpha * t(expiry))) / (2 * alpha)
    amounts = [strike * tau for tau in accruals]
    amounts[-1] += 1.0
    b = [(1 - math.exp(-alpha * (t(p) - t(expiry)))) / alpha for p in payments]
    dfs = [curve.discount_factor(p) for p in payments]

    def strikes(x):
        return [df / expiry_df * math.exp(-bi * x - 0.5 * bi * bi * variance) for df, bi in zip(dfs, b)]
    low, high = -1.0, 1.0
    for _ in range(200):
        mid = 0.5 * (low + high)
        low, high = (mid, high) if sum(a * k for a, k in zip(amounts, strikes(mid))) > 1.0 else (low, mid)
    total = 0.0
    for a, k, df, bi in zip(amounts, strikes(0.5 * (low + high)), dfs, b):
        v = bi * math.sqrt(variance)
        h = math.log(df / (expiry_df * k)) / v + v / 2
        total += a * (k * expiry_df * normal_cdf(-h + v) - df * normal_cdf(-h))
    return total


def test_swaption_prices_on_a_fixed_sigma_hull_white(context):
    model = {"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}
    configuration = kestrix.PricerConfiguration.from_dict(
        {"instrument_type": "EuropeanSwaption", "pricer": "HullWhiteClosedForm",
         "models": [{"market_index": "SOFR", "model": model}]})
    priced = kestrix.PricingContext(context.quotes, [kestrix.CurveConfiguration("SOFR", quotes=USD_IDS)],
                                    pricer_configurations=[configuration],
                                    csa_policy=kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR"))
    with priced:
        payer = value(priced, make("EuropeanSwaption", maturity_date="2031-01-15"), notional=1e6)
        doubled = value(priced, make("EuropeanSwaption", maturity_date="2031-01-15"), notional=2e6)
        # The fixed leg of the underlying: annual Actual360 coupons from expiry to maturity.
        underlying = kestrix.Swap("U", "2026-01-15", "2031-01-15", 1e6, 0.04, "USD", "SOFR", fixed_leg_frequency="Annual")
        flows = priced.evaluate(kestrix.Trade(underlying, DATE), ["Cashflows"]).cashflows
        fixed = flows[flows["type"] == "FixedRateCoupon"]
        expected = 1e6 * jamshidian_payer(priced.curve("SOFR"), "2026-01-15", list(fixed["payment_date"]),
                                          list(fixed["accrual_period"]), 0.04, 0.03, 0.01)
    assert payer == pytest.approx(expected, rel=1e-10)
    assert doubled == pytest.approx(2 * payer, rel=1e-12)
