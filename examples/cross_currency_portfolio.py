"""Basis and cross-currency swaps and an FX forward priced on SOFR and ESTR curves, then all of
them at once as a portfolio."""
import kestrix

DATE = "2025-01-10"
TENORS = ["1Y", "2Y", "3Y", "5Y", "7Y", "10Y"]
ESTR = [0.0285, 0.0270, 0.0262, 0.0258, 0.0260, 0.0265]
SOFR = [0.0420, 0.0395, 0.0380, 0.0370, 0.0368, 0.0370]
EUR_IDS = [f"ois_EUR_ESTR_{t}" for t in TENORS]
USD_IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]
# EUR cash collateralised in USD: its curve comes from EURUSD forwards.
COLL_IDS = ["fxforward_EURUSD_3M_AnchorForwardPoints", "fxforward_EURUSD_1Y_AnchorForwardPoints",
            "fxforward_EURUSD_2Y_AnchorOutrightPrice", "fxforward_EURUSD_5Y_AnchorOutrightPrice",
            "fxforward_EURUSD_10Y_AnchorOutrightPrice"]
COLL = [0.0045, 0.0170, 1.1330, 1.1750, 1.2300]

quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
    {"identifier": i, "mid": r} for i, r in zip(EUR_IDS + USD_IDS + COLL_IDS, ESTR + SOFR + COLL)]})
fx = kestrix.FxStore()
fx.add("EUR", "USD", 1.10)
context = kestrix.PricingContext(
    quotes, [kestrix.CurveConfiguration("ESTR", quotes=EUR_IDS), kestrix.CurveConfiguration("SOFR", quotes=USD_IDS),
     kestrix.CurveConfiguration(kestrix.MarketIndex.collateral("EUR", "USD"), quotes=COLL_IDS)],
    fx=fx, csa_policy=kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR"))

trades = [
    kestrix.Trade(kestrix.BasisSwap("BASIS", "2025-01-14", "2030-01-14", 10e6, "USD", "SOFR", "SOFR",
                                    receive_spread=0.0005), DATE),
    kestrix.Trade(kestrix.CrossCurrencySwap("XCCY", "2025-01-14", "2030-01-14", 11e6, 10e6, "USD", "EUR",
                                            "SOFR", "ESTR", foreign_spread=-0.001), DATE),
    kestrix.Trade(kestrix.FixFloatCrossCurrencySwap("FIXFLT", "2025-01-14", "2030-01-14", 11e6, 10e6, 0.037,
                                                    "USD", "EUR", "ESTR"), DATE, side="PayShort"),
    kestrix.Trade(kestrix.FxForward("EURUSD-1Y", "2026-01-14", "EUR", "USD", forward_price=1.12), DATE,
                  notional=5e6),
]

with context:
    for trade in trades:
        result = context.evaluate(trade, ["Value"])
        print(f"{trade.instrument.identifier:>10}: {result.price:16,.2f}")
    book = context.evaluate(kestrix.Portfolio("BOOK", trades), ["Value", "Sensitivities"])
    print(f"{'BOOK':>10}: {book.price:16,.2f}")
    print(book.sensitivities)
