"""Bond evaluations from Python against QuantLib, timed in the same process (medians).

bond.fixed_5y_all_requests_vs_quantlib_zspread_ratio: a 5Y semiannual bond from a clean price with
Value, YieldToMaturity, ModifiedDuration, ZSpread, Sensitivities and Cashflows on a 20-quote SOFR
curve (warm context), over `ql.BondFunctions.zSpread` alone on a DiscountCurve of the same nodes.
bond.fixed_vs_quantlib_{zspread,yield,duration,accrued}_max_abs_diff: a 4.5% semiannual Thirty360
bond from a clean price, on and between coupon dates, against QuantLib's `BondFunctions` (goals
1e-9 for the Z-spread, 1e-10 for the yield, 1e-8 for the duration). The callable-bond lines are
bench/callablebond_py.py's."""
import os
import sys

import kestrix

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quantlib_peer import median_us, quantlib  # noqa: E402

DATE = "2025-01-15"
TENORS = ["1M", "2M", "3M", "6M", "9M"] + [f"{y}Y" for y in range(1, 11)] + ["12Y", "15Y", "20Y", "25Y", "30Y"]
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]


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


def fixed_agreement(ql):
    """Max abs differences of Z-spread, yield, modified duration and accrued interest over bonds
    valued on and between coupon dates, on zero curves with a pillar at each remaining payment date
    (so both sides read the same discount factors, whatever they interpolate)."""
    dc = ql.Thirty360(ql.Thirty360.BondBasis)
    cases = [("2025-01-15", "2030-01-15", 101.25), ("2025-04-03", "2030-01-15", 99.4),
             ("2026-01-15", "2030-01-15", 100.6), ("2026-10-30", "2030-01-15", 97.8),
             ("2027-07-15", "2035-01-15", 102.3), ("2029-12-01", "2035-01-15", 96.1)]
    worst = {"zspread": 0.0, "yield": 0.0, "duration": 0.0, "accrued": 0.0}
    for today_text, maturity_text, clean in cases:
        today, maturity = ql_date(ql, today_text), ql_date(ql, maturity_text)
        ql.Settings.instance().evaluationDate = today
        schedule = ql.Schedule(ql.Date(15, 1, 2025), maturity, ql.Period(ql.Semiannual), ql.NullCalendar(),
                               ql.Unadjusted, ql.Unadjusted, ql.DateGeneration.Backward, False)
        dates = [d for d in schedule if d > today]
        # An upward-sloping curve with a dip, so that the pillars differ.
        zeros = [0.028 + 0.0025 * k - (0.004 if k == 3 else 0.0) for k in range(len(dates))]
        curve = ql.ZeroCurve([today] + dates, [zeros[0]] + zeros, ql.Actual365Fixed(), ql.NullCalendar(),
                             ql.Linear(), ql.Continuous, ql.Annual)
        peer = ql.FixedRateBond(0, 100.0, schedule, [0.045], dc)
        price = ql.BondPrice(clean, ql.BondPrice.Clean)
        z = ql.BondFunctions.zSpread(peer, price, curve, ql.Actual365Fixed(), ql.Continuous, ql.Annual, today,
                                     1e-14, 1000)
        y = ql.BondFunctions.bondYield(peer, price, dc, ql.Compounded, ql.Semiannual, today, 1e-14, 1000)
        duration = ql.BondFunctions.duration(peer, y, dc, ql.Compounded, ql.Semiannual, ql.Duration.Modified, today)
        accrued = ql.BondFunctions.accruedAmount(peer, today)
        mine = kestrix._testing.evaluate_fixed_bond(today_text, maturity_text, clean, [iso(d) for d in dates],
                                                    zeros)
        for key, theirs, ours in zip(("zspread", "yield", "duration", "accrued"), (z, y, duration, accrued), mine):
            worst[key] = max(worst[key], abs(theirs - ours))
    ql.Settings.instance().evaluationDate = ql.Date(15, 1, 2025)
    for key, value in worst.items():
        print(f"bond.fixed_vs_quantlib_{key}_max_abs_diff: {value:.3e}")


def ql_date(ql, text):
    return ql.Date(int(text[8:10]), int(text[5:7]), int(text[0:4]))


def iso(d):
    return f"{d.year():04d}-{d.month():02d}-{d.dayOfMonth():02d}"


def main():
    ql = quantlib()
    if ql is None:
        return
    ql.Settings.instance().evaluationDate = ql.Date(15, 1, 2025)
    fixed_ratio(ql)
    fixed_agreement(ql)


if __name__ == "__main__":
    main()
