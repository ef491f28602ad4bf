"""Bond evaluations from Python against QuantLib, timed in the same process (medians).

bond.fixed_5y_all_requests_vs_quantlib_zspread_ratio: a 5Y semiannual bond from a clean price with
Value, YieldToMaturity, ModifiedDuration, ZSpread, Sensitivities and Cashflows on a 20-quote SOFR
curve (warm context), over `ql.BondFunctions.zSpread` alone on a DiscountCurve of the same nodes.
A 10Y semiannual 4.5% bond callable at par on each coupon date from year two, Hull-White a = 5%,
sigma = 1%, default grids, on a SOFR curve quoted flat at 4% (QuantLib on the same nodes):
bond.callable_{tree,fourier}_10y_oas_risk_vs_quantlib_ratio: OAS anchor, Value and Sensitivities,
over the NPV of QuantLib's CallableFixedRateBond on a 480-step Hull-White tree;
bond.callable_{tree,fourier}_10y_price_anchor_vs_quantlib_oas_ratio: clean anchor with OAS, Value
and Sensitivities, over QuantLib's `OAS`; bond.callable_tree_vs_fourier_10y_diff_per_notional."""
import os
import statistics
import sys
import time

import kestrix

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quantlib_peer import median_us, quantlib  # noqa: E402

DATE = "2025-01-15"
TENORS = ["1M", "2M", "3M", "6M", "9M"] + [f"{y}Y" for y in range(1, 11)] + ["12Y", "15Y", "20Y", "25Y", "30Y"]
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]
# The Fourier engine's risk at the default grids records a tape of tens of millions of nodes until
# its recording is compact; only the lattice's risk is timed here for now.
RISK_TIMED = ("tree",)
HULL_WHITE = {"HullWhite": {"alpha": 0.05, "parameter_source": {"Fixed": {"sigma": 0.01}}}}


def context_on(rate_of):
    quotes = kestrix.QuoteStore.from_dict(
        {"reference_date": DATE, "quotes": [{"identifier": q, "mid": rate_of(k)} for k, q in enumerate(IDS)]})
    return kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=IDS)])


def ql_curve(ql, context):
    nodes = context.curve("SOFR").nodes()
    dates = [ql.Date(int(d[8:10]), int(d[5:7]), int(d[0:4])) for d in nodes["date"]]
    return ql.YieldTermStructureHandle(ql.DiscountCurve(dates, list(nodes["discount_factor"]), ql.Actual365Fixed()))


def ql_schedule(ql, years):
    return ql.Schedule(ql.Date(15, 1, 2025), ql.Date(15, 1, 2025 + years), ql.Period(ql.Semiannual),
                       ql.NullCalendar(), ql.Unadjusted, ql.Unadjusted, ql.DateGeneration.Backward, False)


def seconds(function, repeat=3):
    runs = []
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        runs.append(time.perf_counter() - start)
    return statistics.median(runs)


def fixed_ratio(ql):
    context = context_on(lambda k: 0.04 + 0.0005 * k)
    bond = kestrix.FixedRateBond("B5", DATE, "2030-01-15", 100.0, 0.045, "USD", day_counter="Thirty360",
                                 compounding="Compounded", rate_frequency="Semiannual")
    trade = kestrix.Trade(bond, DATE, pricing_anchor=kestrix.BondPricingAnchor.clean_price(101.25))
    requests = ["Value", "YieldToMaturity", "ModifiedDuration", "ZSpread", "Sensitivities", "Cashflows"]
    with context:
        context.evaluate(trade, requests)
        native_us = median_us("evaluate(trade, requests)",
                              {"evaluate": context.evaluate, "trade": trade, "requests": requests}, calls=50)
        curve = ql_curve(ql, context)
    peer = ql.FixedRateBond(0, 100.0, ql_schedule(ql, 5), [0.045], ql.Thirty360(ql.Thirty360.BondBasis))
    day_counter = ql.Actual365Fixed()

    def z_spread():
        return ql.BondFunctions.zSpread(peer, ql.BondPrice(101.25, ql.BondPrice.Clean), curve.currentLink(), day_counter, ql.Continuous,
                                        ql.Annual)

    z_spread()
    peer_us = median_us("z_spread()", {"z_spread": z_spread}, calls=50)
    print(f"bond.fixed_5y_all_requests_vs_quantlib_zspread_ratio: {native_us / peer_us:.3f}")


def callable_ratios(ql):
    context = context_on(lambda k: 0.04)
    calls = [kestrix.CallScheduleEntry(f"{y}-{m}-15", strike=100.0) for y in range(2027, 2035) for m in ("01", "07")]
    bond = kestrix.SteppedCouponBond("CALL", DATE, "2035-01-15", 100.0, "USD", [kestrix.FixedRateCoupon(
        kestrix.InterestRate(0.045, "Thirty360", "Simple", "Annual"))], [1.0], call_schedule=calls, coupon_day_counter="Thirty360")
    with context:
        curve = ql_curve(ql, context)
    schedule = ql_schedule(ql, 10)
    callability = ql.CallabilitySchedule()
    for entry in calls:
        y, m, d = (int(x) for x in str(entry.start_date).split("-"))
        callability.append(ql.Callability(ql.BondPrice(100.0, ql.BondPrice.Clean), ql.Callability.Call,
                                          ql.Date(d, m, y)))
    peer = ql.CallableFixedRateBond(0, 100.0, schedule, [0.045], ql.Thirty360(ql.Thirty360.BondBasis),
                                    ql.Unadjusted, 100.0, ql.Date(15, 1, 2025), callability)
    peer.setPricingEngine(ql.TreeCallableFixedRateBondEngine(ql.HullWhite(curve, 0.05, 0.01), 480))

    def peer_npv():
        peer.recalculate()
        return peer.NPV()

    peer_npv()
    npv_s = seconds(peer_npv)
    oas_s = seconds(lambda: peer.OAS(99.0, curve, ql.Actual365Fixed(), ql.Continuous, ql.Annual))
    values = {}
    for name, kind in (("tree", "TreeBased"), ("fourier", "BackwardFourierEvolution")):
        context.pricer_configurations = [kestrix.PricerConfiguration.from_dict(
            {"instrument_type": "SteppedCouponBond", "pricer": {kind: {}},
             "models": [{"market_index": "SOFR", "model": HULL_WHITE}]})]
        with context:
            oas = kestrix.Trade(bond, DATE, pricing_anchor=kestrix.BondPricingAnchor.OAS(0.0))
            price = kestrix.Trade(bond, DATE, pricing_anchor=kestrix.BondPricingAnchor.clean_price(99.0))
            values[name] = context.evaluate(oas).price
            if name in RISK_TIMED:
                risk_s = seconds(lambda: context.evaluate(oas, ["Value", "Sensitivities"]))
                anchor_s = seconds(lambda: context.evaluate(price, ["OAS", "Value", "Sensitivities"]))
                print(f"bond.callable_{name}_10y_oas_risk_vs_quantlib_ratio: {risk_s / npv_s:.3f}")
                print(f"bond.callable_{name}_10y_price_anchor_vs_quantlib_oas_ratio: {anchor_s / oas_s:.3f}")
    diff = abs(values["tree"] - values["fourier"]) / 100.0
    print(f"bond.callable_tree_vs_fourier_10y_diff_per_notional: {diff:.2e}")


def main():
    ql = quantlib()
    if ql is None:
        return
    ql.Settings.instance().evaluationDate = ql.Date(15, 1, 2025)
    fixed_ratio(ql)
    callable_ratios(ql)


if __name__ == "__main__":
    main()
