"""Two bonds on one SOFR curve: a fixed-rate bond valued from its clean price, with its yield,
Z-spread, curve sensitivities and cashflow table; and an issuer-callable stepped-coupon bond on a
Hull-White lattice and by backward Fourier evolution."""
import kestrix

DATE = "2025-01-15"
TENORS = ["1M", "3M", "6M", "1Y", "2Y", "3Y", "5Y", "7Y", "10Y", "15Y", "20Y", "30Y"]
RATES = [0.0433, 0.0430, 0.0425, 0.0415, 0.0405, 0.0400, 0.0398, 0.0400, 0.0405, 0.0410, 0.0412, 0.0408]
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]

quotes = kestrix.QuoteStore.from_dict(
    {"reference_date": DATE, "quotes": [{"identifier": i, "mid": r} for i, r in zip(IDS, RATES)]})
context = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=IDS)])

# A ten-year 4.5% semiannual bond, bought at a clean price of 101.25.
bond = kestrix.FixedRateBond("UST-4.5-2035", "2025-01-15", "2035-01-15", 1_000_000.0, 0.045, "USD",
                             day_counter="Thirty360", compounding="Compounded", rate_frequency="Semiannual")
with context:
    trade = kestrix.Trade(bond, DATE, pricing_anchor=kestrix.BondPricingAnchor.clean_price(101.25))
    result = context.evaluate(trade, ["Value", "YieldToMaturity", "ZSpread", "Sensitivities", "Cashflows"])
    print(f"value: {result.price:,.2f}")
    print(f"yield to maturity: {result.yield_to_maturity:.6%}   Z-spread: {result.z_spread * 1e4:.2f}bp")
    print(result.sensitivities.to_string(index=False))
    print(result.cashflows[["payment_date", "type", "amount"]].head(6).to_string(index=False))

    # Anchored at the Z-spread just found, the bond values back to the same amount.
    again = context.evaluate(kestrix.Trade(bond, DATE, pricing_anchor=kestrix.BondPricingAnchor.z_spread(
        result.z_spread))).price
    assert abs(again - result.price) <= 1e-9 * abs(result.price)

# Seven years, 4% stepping up to 5%, callable at par on every coupon date from year two.
calls = [kestrix.CallScheduleEntry(f"{y}-{m}-15", strike=100.0) for y in range(2027, 2032) for m in ("01", "07")]
stepped = kestrix.SteppedCouponBond("STEP-2032", "2025-01-15", "2032-01-15", 1_000_000.0, "USD",
                                    [kestrix.FixedRateCoupon(0.04), kestrix.FixedRateCoupon(0.05)], [1.0],
                                    call_schedule=calls)
hull_white = {"HullWhite": {"alpha": 0.05, "parameter_source": {"Fixed": {"sigma": 0.01}}}}
values = {}
for engine in ("TreeBased", "BackwardFourierEvolution"):
    context.pricer_configurations = [kestrix.PricerConfiguration.from_dict(
        {"instrument_type": "SteppedCouponBond", "pricer": {engine: {}},
         "models": [{"market_index": "SOFR", "model": hull_white}]})]
    with context:
        trade = kestrix.Trade(stepped, DATE, pricing_anchor=kestrix.BondPricingAnchor.clean_price(100.5))
        result = context.evaluate(trade, ["Value", "OAS"])
        values[engine] = result.price
        print(f"{engine}: value {result.price:,.2f}, OAS {result.oas * 1e4:.2f}bp")
