"""A cap, a swaption, an FX option and a credit default swap priced on one market, then together as
a portfolio; and a swap made from tenors by MakeSwap against the same context."""
import kestrix

DATE = "2025-01-15"
TENORS = ["1Y", "2Y", "3Y", "5Y", "7Y", "10Y"]
SOFR = [0.0420, 0.0395, 0.0380, 0.0370, 0.0368, 0.0370]
ESTR = [0.0285, 0.0270, 0.0262, 0.0258, 0.0260, 0.0265]
USD_IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]
EUR_IDS = [f"ois_EUR_ESTR_{t}" for t in TENORS]
# EUR cash collateralised in USD: its curve comes from EURUSD forwards.
COLL_IDS = ["fxforward_EURUSD_3M_AnchorForwardPoints", "fxforward_EURUSD_1Y_AnchorForwardPoints",
            "fxforward_EURUSD_2Y_AnchorOutrightPrice", "fxforward_EURUSD_5Y_AnchorOutrightPrice",
            "fxforward_EURUSD_10Y_AnchorOutrightPrice"]
COLL = [0.0045, 0.0170, 1.1330, 1.1750, 1.2300]
# Black caplet and EURUSD volatilities by expiry and strike, and ACME's CDS spreads.
CAPLETS = {f"capletfloorlet_USD_SOFR_3M_{e}_Absolute_{k}_Straddle_Black": v
           for e in ("1Y", "2Y", "5Y", "10Y") for k, v in (("0.03", 0.26), ("0.04", 0.24), ("0.05", 0.25))}
FX_VOLS = {f"fxcall_EURUSD_{e}_Absolute_{k}": v
           for e in ("6M", "1Y", "2Y") for k, v in (("1.05", 0.085), ("1.10", 0.080), ("1.15", 0.083))}
CDS = {f"cds_ACME_USD_{t}": s for t, s in (("1Y", 0.0080), ("3Y", 0.0100), ("5Y", 0.0120), ("7Y", 0.0130))}

quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
    {"identifier": i, "mid": v}
    for i, v in [*zip(USD_IDS, SOFR), *zip(EUR_IDS, ESTR), *zip(COLL_IDS, COLL), *CAPLETS.items(),
                 *FX_VOLS.items(), *CDS.items()]]})
fx = kestrix.FxStore()
fx.add("EUR", "USD", 1.10)
hull_white = kestrix.PricerConfiguration.from_dict(
    {"instrument_type": "EuropeanSwaption", "pricer": "HullWhiteClosedForm",
     "models": [{"market_index": "SOFR", "model": {
         "HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}}]})
context = kestrix.PricingContext(
    quotes, [kestrix.CurveConfiguration("SOFR", quotes=USD_IDS), kestrix.CurveConfiguration("ESTR", quotes=EUR_IDS),
             kestrix.CurveConfiguration(kestrix.MarketIndex.collateral("EUR", "USD"), quotes=COLL_IDS)],
    fx=fx,
    volatility_surfaces=[
        kestrix.VolatilitySurfaceConfiguration.from_dict(
            {"market_index": "SOFR", "quotes": list(CAPLETS), "volatility_type": "Black",
             "extrapolation_policy": "Flat"}),
        kestrix.VolatilitySurfaceConfiguration.from_dict(
            {"market_index": {"FxPair": {"base": "EUR", "quote": "USD"}}, "quotes": list(FX_VOLS),
             "volatility_type": "Black", "extrapolation_policy": "Flat"})],
    credit_curves=[kestrix.CreditCurveConfiguration.from_dict(
        {"market_index": {"Credit": "ACME"}, "currency": "USD", "discount_index": "SOFR", "recovery": 0.4,
         "quotes": list(CDS)})],
    pricer_configurations=[hull_white],
    csa_policy=kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR"))

trades = [
    kestrix.Trade(kestrix.CapFloor("CAP-5Y", "2025-01-17", "2030-01-17", 0.04, 10e6, "USD", "SOFR", "Cap"), DATE),
    kestrix.Trade(kestrix.EuropeanSwaption("PAYER-1Yx5Y", "2026-01-15", "2031-01-15", 0.04, 10e6, "USD", "SOFR"),
                  DATE),
    kestrix.Trade(kestrix.FxOption("EURUSD-CALL", "2026-01-15", 1.12, "Call", "EUR", "USD"), DATE, notional=5e6),
    kestrix.Trade(kestrix.CreditDefaultSwap("ACME-5Y", "2025-01-20", "2030-03-20", 0.01, "USD",
                                            kestrix.MarketIndex.credit("ACME"), "SOFR"), DATE, notional=10e6),
]

with context:
    for trade in trades:
        result = context.evaluate(trade, ["Value"])
        print(f"{trade.instrument.identifier:>12}: {result.price:16,.2f}")
    book = context.evaluate(kestrix.Portfolio("OPTIONS", trades), ["Value", "Sensitivities"])
    print(f"{'OPTIONS':>12}: {book.price:16,.2f}")

    # A spot-starting 5Y swap: two SOFR business days after the reference date, then five years.
    maker = kestrix.MakeSwap(identifier="SOFR-5Y", start_tenor="2D", tenor="5Y", market_index="SOFR",
                             notional=10e6, fixed_rate=0.037, currency="USD")
    print(f"{'':>12}  {maker!r}; resolved: {maker.is_resolved()}")
    swap = maker.build_using(context)
    print(f"{'':>12}  from {swap.start_date} to {swap.maturity_date}")
    result = context.evaluate(kestrix.Trade(swap, DATE), ["Value"])
    print(f"{swap.identifier:>12}: {result.price:16,.2f}")
