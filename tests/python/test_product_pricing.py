"""The product rows of the evaluation dispatch, priced through a pricing context."""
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
N = 1e6


@pytest.fixture(scope="module")
def context():
    quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
        {"identifier": i, "mid": r} for i, r in zip(EUR_IDS + USD_IDS + COLL_IDS, ESTR + SOFR + COLL)]})
    fx = kestrix.FxStore()
    fx.add("EUR", "USD", 1.1)
    c = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("ESTR", quotes=EUR_IDS),
                                        kestrix.CurveConfiguration("SOFR", quotes=USD_IDS),
                                        kestrix.CurveConfiguration(kestrix.MarketIndex.collateral("EUR", "USD"), quotes=COLL_IDS)],
                               fx=fx, csa_policy=kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR"))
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
    # The trade's notional is not a cross-currency notional.
    assert value(context, base, notional=5e6) == value(context, base)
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


@pytest.mark.parametrize("name", ["CapFloor", "CapletFloorlet", "FxOption", "EquityForward", "EquityOption",
                                  "CreditDefaultSwap", "RateFutures"])
def test_rows_reach_their_native_pricer(context, name):
    # Without volatilities, equity quotes or credit curves the pricer itself reports what it lacks;
    # what matters here is that the row was found.
    extra = {"maturity_date": "2030-01-15"} if name == "CreditDefaultSwap" else {}
    try:
        context.evaluate(kestrix.Trade(make(name, **extra), DATE), ["Value"])
    except kestrix.KestrixError as error:
        assert "no native pricer" not in str(error)


def test_swaption_row_needs_its_pricer_configuration(context):
    swaption = make("EuropeanSwaption")
    with pytest.raises(kestrix.KestrixValueError, match="EuropeanSwaption requires a pricer configuration"):
        context.evaluate(kestrix.Trade(swaption, DATE))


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
    assert payer > 0
    assert doubled == pytest.approx(2 * payer, rel=1e-12)
