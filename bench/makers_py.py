"""Instrument makers and cap pricing from Python.

py.maker_build_using_us: `MakeSwap(...).build_using(context)` of a 2D-start 5Y SOFR swap (tenors
resolved on the index calendar, the swap made) on an initialized context.
py.cap_10y_value_vs_quantlib_ratio: warm `evaluate` (Value) of a 10Y quarterly SOFR cap (starting in 3M) on a
flat Black surface over QuantLib's `Cap` with `BlackCapFloorEngine` on the same curve nodes and
volatility (`recalculate(); NPV()`)."""
import datetime
import os
import sys

import kestrix

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quantlib_peer import median_us, quantlib  # noqa: E402

DATE = "2025-01-15"
TENORS = ["1Y", "2Y", "3Y", "5Y", "7Y", "10Y", "15Y"]
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]
RATES = [0.0420, 0.0395, 0.0380, 0.0370, 0.0368, 0.0370, 0.0375]
VOL = 0.20
CAPLETS = {f"capletfloorlet_USD_SOFR_3M_{e}_Absolute_{k}_Straddle_Black": VOL
           for e in ("1Y", "5Y", "10Y") for k in ("0.03", "0.05")}
STRIKE = 0.04


def context():
    quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
        {"identifier": i, "mid": v} for i, v in [*zip(IDS, RATES), *CAPLETS.items()]]})
    surface = kestrix.VolatilitySurfaceConfiguration.from_dict(
        {"market_index": "SOFR", "quotes": list(CAPLETS), "volatility_type": "Black", "extrapolation_policy": "Flat"})
    c = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=IDS)], volatility_surfaces=[surface],
                               csa_policy=kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR"))
    c.initialize()
    return c


def quantlib_cap_us(ql, ctx):
    today = ql.Date(15, ql.January, 2025)
    ql.Settings.instance().evaluationDate = today
    nodes = ctx.curve("SOFR").nodes()
    dates = [ql.Date(d.day, d.month, d.year)
             for d in (datetime.date.fromisoformat(str(t)) for t in nodes["date"])]
    factors = [float(f) for f in nodes["discount_factor"]]
    if dates[0] != today:
        dates, factors = [today, *dates], [1.0, *factors]
    curve = ql.YieldTermStructureHandle(ql.DiscountCurve(dates, factors, ql.Actual360()))
    index = ql.IborIndex("SOFR3M", ql.Period(3, ql.Months), 0, ql.USDCurrency(), ql.NullCalendar(), ql.Unadjusted,
                         False, ql.Actual360(), curve)
    # Forty caplets, the first fixing in three months, as the cap priced on our side.
    schedule = ql.Schedule(today + ql.Period(3, ql.Months), today + ql.Period(123, ql.Months), ql.Period(3, ql.Months), ql.NullCalendar(),
                           ql.Unadjusted, ql.Unadjusted, ql.DateGeneration.Forward, False)
    cap = ql.Cap(ql.IborLeg([1e6], schedule, index), [STRIKE])
    cap.setPricingEngine(ql.BlackCapFloorEngine(curve, ql.QuoteHandle(ql.SimpleQuote(VOL))))

    def npv():
        cap.recalculate()
        return cap.NPV()

    npv()
    return median_us("npv()", {"npv": npv}, calls=200)


def main():
    ctx = context()
    maker = kestrix.MakeSwap(identifier="S", start_tenor="2D", tenor="5Y", market_index="SOFR", notional=1e6,
                             fixed_rate=0.04, currency="USD")
    maker.build_using(ctx)
    print(f"py.maker_build_using_us: {median_us('maker.build_using(ctx)', locals(), calls=500):.2f}")

    trade = kestrix.Trade(kestrix.CapFloor("CAP-10Y", "2025-04-15", "2035-04-15", STRIKE, 1e6, "USD", "SOFR", "Cap"), DATE)
    ctx.evaluate(trade, ["Value"])
    ours = median_us("ctx.evaluate(trade, requests)", {"ctx": ctx, "trade": trade, "requests": ["Value"]}, calls=200)
    ql = quantlib()
    if ql is not None:
        print(f"py.cap_10y_value_vs_quantlib_ratio: {ours / quantlib_cap_us(ql, ctx):.3f}")


if __name__ == "__main__":
    main()
