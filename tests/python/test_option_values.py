"""Option rows priced on volatility surfaces: the evaluation road reaches the native pricer of each
product and gives its value on the same trade."""
import pytest

import kestrix

DATE = "2025-01-15"
TENORS = ["1Y", "2Y", "3Y", "5Y", "7Y", "10Y"]
SOFR = [0.0420, 0.0395, 0.0380, 0.0370, 0.0368, 0.0370]
ESTR = [0.0285, 0.0270, 0.0262, 0.0258, 0.0260, 0.0265]
USD_IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]
EUR_IDS = [f"ois_EUR_ESTR_{t}" for t in TENORS]
COLL_IDS = ["fxforward_EURUSD_3M_AnchorForwardPoints", "fxforward_EURUSD_1Y_AnchorForwardPoints",
            "fxforward_EURUSD_2Y_AnchorOutrightPrice", "fxforward_EURUSD_5Y_AnchorOutrightPrice"]
COLL = [0.0045, 0.0170, 1.1330, 1.1750]
SPX = kestrix.MarketIndex.equity("SPX")
# A smile in every surface, so that the strike each pricer reads matters.
CAPLETS = {f"capletfloorlet_USD_SOFR_3M_{e}_Absolute_{k}_Straddle_Black": v
           for e in ("6M", "1Y", "2Y", "5Y") for k, v in (("0.03", 0.26), ("0.04", 0.24), ("0.05", 0.25))}
FX_VOLS = {f"fxcall_EURUSD_{e}_Absolute_{k}": v
           for e in ("6M", "1Y", "2Y") for k, v in (("1.05", 0.085), ("1.10", 0.080), ("1.15", 0.083))}
EQUITY_VOLS = {f"equitycall_USD_SPX_{e}_Absolute_{k}": v
               for e in ("6M", "1Y", "2Y") for k, v in (("4500", 0.22), ("5000", 0.20), ("5500", 0.19))}
HULL_WHITE = {"instrument_type": "EuropeanSwaption", "pricer": "HullWhiteClosedForm",
              "models": [{"market_index": "SOFR",
                          "model": {"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}}]}


def surface(index, quotes):
    return kestrix.VolatilitySurfaceConfiguration.from_dict(
        {"market_index": index, "quotes": list(quotes), "volatility_type": "Black", "extrapolation_policy": "Flat"})


@pytest.fixture(scope="module")
def context():
    quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
        {"identifier": i, "mid": v} for i, v in [*zip(USD_IDS, SOFR), *zip(EUR_IDS, ESTR), *zip(COLL_IDS, COLL),
                                                 *CAPLETS.items(), *FX_VOLS.items(), *EQUITY_VOLS.items()]]})
    fx = kestrix.FxStore()
    fx.add("EUR", "USD", 1.10)
    fixings = kestrix.FixingStore()
    fixings.add(SPX, DATE, 5000.0)
    c = kestrix.PricingContext(
        quotes, [kestrix.CurveConfiguration("SOFR", quotes=USD_IDS), kestrix.CurveConfiguration("ESTR", quotes=EUR_IDS),
                 kestrix.CurveConfiguration(kestrix.MarketIndex.collateral("EUR", "USD"), quotes=COLL_IDS),
                 kestrix.CurveConfiguration.composite(SPX, "SOFR", "SOFR")],
        fixings=fixings, fx=fx,
        volatility_surfaces=[surface("SOFR", CAPLETS), surface({"FxPair": {"base": "EUR", "quote": "USD"}}, FX_VOLS),
                             surface({"Equity": "SPX"}, EQUITY_VOLS)],
        pricer_configurations=[kestrix.PricerConfiguration.from_dict(HULL_WHITE)],
        csa_policy=kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR"))
    c.initialize()
    return c


CAP = "ClosedFormBlackCapPricer"
CAPLET = "ClosedFormBlackCapletPricer"
SWAPTION = "ClosedFormHullWhiteSwaptionPricer"
FX = "FxEuropeanOptionPricer"
EQUITY = "BlackEuropeanOptionPricer"

ROWS = {
    "cap": (lambda: kestrix.CapFloor("C", "2025-01-17", "2028-01-17", 0.04, 1e6, "USD", "SOFR", "Cap"), {}, CAP),
    "floor sold": (lambda: kestrix.CapFloor("F", "2025-01-17", "2030-01-17", 0.035, 1e6, "USD", "SOFR", "Floor"),
                   {"side": "PayShort", "notional": 2e6}, CAP),
    "caplet": (lambda: kestrix.CapletFloorlet("CL", "2026-01-15", "2026-01-15", "2026-04-15", "2026-04-15", 0.045,
                                              "USD", "SOFR", "Caplet"), {"notional": 5e6}, CAPLET),
    "floorlet": (lambda: kestrix.CapletFloorlet("FL", "2025-07-15", "2025-07-15", "2025-10-15", "2025-10-15", 0.038,
                                                "USD", "SOFR", "Floorlet"), {"notional": 5e6}, CAPLET),
    "payer swaption": (lambda: kestrix.EuropeanSwaption("P", "2026-01-15", "2031-01-15", 0.04, 1e6, "USD", "SOFR"),
                       {}, SWAPTION),
    "receiver swaption": (lambda: kestrix.EuropeanSwaption("R", "2027-01-15", "2030-01-15", 0.035, 1e6, "USD", "SOFR",
                                                           swaption_type="Receiver"), {"side": "PayShort"}, SWAPTION),
    "fx call": (lambda: kestrix.FxOption("FC", "2026-01-15", 1.12, "Call", "EUR", "USD"), {"notional": 5e6}, FX),
    "fx put": (lambda: kestrix.FxOption("FP", "2025-09-15", 1.08, "Put", "EUR", "USD"), {"side": "PayShort", "notional": 1e6}, FX),
    "equity call": (lambda: kestrix.EquityOption("EC", SPX, "2026-01-15", 5200.0, "Call"), {"notional": 10.0},
                    EQUITY),
    "equity put at the money": (lambda: kestrix.EquityOption("EP", SPX, "2025-10-15", "atm", "Put"), {}, EQUITY),
}


@pytest.mark.parametrize("row", ROWS)
def test_evaluation_gives_the_native_pricers_value(context, row):
    product, position, pricer = ROWS[row]
    trade = kestrix.Trade(product(), DATE, **position)
    value = context.evaluate(trade, ["Value"]).price
    assert value != 0.0
    assert value == pytest.approx(kestrix._testing.native_option_value(context, trade, pricer), rel=1e-12, abs=1e-12)


@pytest.mark.parametrize("row", ["cap", "floor sold", "caplet", "floorlet"])
def test_value_alone_equals_the_value_recorded_for_sensitivities(context, row):
    # A lone Value is valued off the tape; it must not differ from the recorded one by a bit.
    product, position, _ = ROWS[row]
    trade = kestrix.Trade(product(), DATE, **position)
    recorded = context.evaluate(trade, ["Value", "Sensitivities"])
    assert len(recorded.sensitivities) > 0
    assert context.evaluate(trade, ["Value"]).price == recorded.price
    # The pillars left off the tape in between are put back on it for the next sweep.
    again = context.evaluate(trade, ["Value", "Sensitivities"])
    assert again.price == recorded.price and again.sensitivities.equals(recorded.sensitivities)
