"""The pricers against QuantLib on the same market: a 10y cap of 40 quarterly caplets on a flat 20 %
volatility (BlackCapFloorEngine), a 5y quarterly CDS (MidPointCdsEngine) and a 5y into 5y payer
swaption under Hull-White (JamshidianSwaptionEngine, a = 3 %, sigma = 1 %), each on a DiscountCurve
(and SurvivalProbabilityCurve) through the same twenty nodes as the native curves; and SOFR OIS
swaps (DiscountingSwapEngine on a DiscountCurve through twenty nodes out to 30y), a 30y one and a
book of 10,000 of 1y to 30y, which kestrix values on its curve bootstrapped from twenty OIS quotes,
the book through its portfolio pricer. QuantLib's `recalculate(); NPV()` (for the swaption: plus
one repricing per bumped curve node; for the book: once per swap) is timed in rounds alternating
with kestrix's value and full risk, run by the native benchmarks. QuantLib is installed into the
build folder, never into site-packages."""
import math
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quantlib_peer import quantlib  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MONTHS = [3, 6, 9, 12, 18, 24, 36, 48, 60, 72, 84, 96, 108, 120, 144, 180, 240, 300, 330, 360]
ROUNDS = 9
PER_ROUND = 21


def native_bench(name="bench_closedform_bench"):
    for folder in ("py", "dev"):
        path = os.path.join(ROOT, "build", folder, name)
        if os.access(path, os.X_OK):
            return path
    return None


def curve_nodes(ql, today, level):
    """(dates, discount factors) of the native zero curve: continuous Actual365 rates."""
    dates, factors = [today], [1.0]
    for m in MONTHS:
        d = today + ql.Period(m, ql.Months)
        t = (d - today) / 365.0
        dates.append(d)
        factors.append(math.exp(-(level + 0.0001 * m / 12.0) * t))
    return dates, factors


def timed(ql_call, exe, flag, per_round=PER_ROUND):
    ql_ms, kx_ms = [], []
    for _ in range(ROUNDS):
        times = []
        for _ in range(per_round):
            start = time.perf_counter()
            ql_call()
            times.append((time.perf_counter() - start) * 1e3)
        ql_ms.append(statistics.median(times))
        out = subprocess.run([exe, flag, str(per_round)], check=True, capture_output=True, text=True)
        kx_ms.append(float(out.stdout.strip()))
    return statistics.median(kx_ms) / statistics.median(ql_ms)


def swap_ratios(ql, today):
    """The 30y swap and the book of 10,000 against bench_pricing_bench's `--swap-ms` and
    `--portfolio-ms`: the same maturities and rates (see bench/pricing_bench.cpp)."""
    exe = native_bench("bench_pricing_bench")
    if exe is None:
        print("closedform_ql.py: no native pricing benchmark built", file=sys.stderr)
        return
    d, f = curve_nodes(ql, today, 0.039)
    curve = ql.DiscountCurve(d, f, ql.Actual365Fixed())
    curve.enableExtrapolation()
    sofr = ql.YieldTermStructureHandle(curve)
    engine = ql.DiscountingSwapEngine(sofr)

    def ois(years, rate):
        swap = ql.MakeOIS(ql.Period(years, ql.Years), ql.Sofr(sofr), rate, ql.Period(0, ql.Days))
        swap.setPricingEngine(engine)
        return swap

    swap = ois(30, 0.041)
    book = [ois(1 + i % 30, 0.035 + 0.0001 * (i % 50)) for i in range(10000)]

    def swap_npv():
        swap.recalculate()
        return swap.NPV()

    def book_npvs():
        total = 0.0
        for s in book:
            s.recalculate()
            total += s.NPV()
        return total

    swap_npv()
    book_npvs()
    print(f"pricing.swap_value_and_risk_vs_quantlib_npv_ratio: {timed(swap_npv, exe, '--swap-ms'):.3f}")
    print("pricing.portfolio_10k_swaps_value_and_risk_vs_quantlib_npv_ratio: "
          f"{timed(book_npvs, exe, '--portfolio-ms', per_round=3):.3f}")


def main():
    exe = native_bench()
    if exe is None:
        print("closedform_ql.py: no native closed-form benchmark built", file=sys.stderr)
        return
    ql = quantlib()
    if ql is None:
        return
    today = ql.Date(15, ql.January, 2025)
    ql.Settings.instance().evaluationDate = today
    dc = ql.Actual365Fixed()

    d, f = curve_nodes(ql, today, 0.034)
    discount = ql.YieldTermStructureHandle(ql.DiscountCurve(d, f, dc))
    d, f = curve_nodes(ql, today, 0.035)
    forward = ql.YieldTermStructureHandle(ql.DiscountCurve(d, f, dc))
    index = ql.IborIndex("SONIA3M", ql.Period(3, ql.Months), 0, ql.GBPCurrency(), ql.NullCalendar(),
                         ql.Unadjusted, False, dc, forward)
    schedule = ql.Schedule(today + ql.Period(3, ql.Months), today + ql.Period(123, ql.Months),
                           ql.Period(3, ql.Months), ql.NullCalendar(), ql.Unadjusted, ql.Unadjusted,
                           ql.DateGeneration.Forward, False)
    leg = ql.IborLeg([1e6], schedule, index)
    cap = ql.Cap(leg, [0.035])
    cap.setPricingEngine(ql.BlackCapFloorEngine(discount, ql.QuoteHandle(ql.SimpleQuote(0.2))))

    def cap_npv():
        cap.recalculate()
        return cap.NPV()

    d, f = curve_nodes(ql, today, 0.02)
    survival = ql.DefaultProbabilityTermStructureHandle(ql.SurvivalProbabilityCurve(d, f, dc, ql.NullCalendar()))
    cds_schedule = ql.Schedule(today, today + ql.Period(5, ql.Years), ql.Period(3, ql.Months), ql.NullCalendar(),
                               ql.Unadjusted, ql.Unadjusted, ql.DateGeneration.Backward, False)
    cds = ql.CreditDefaultSwap(ql.Protection.Buyer, 1e7, 0.01, cds_schedule, ql.Unadjusted, ql.Actual360())
    cds.setPricingEngine(ql.MidPointCdsEngine(survival, 0.4, discount))

    def cds_npv():
        cds.recalculate()
        return cds.NPV()

    d, f = curve_nodes(ql, today, 0.035)
    sofr = ql.RelinkableYieldTermStructureHandle(ql.DiscountCurve(d, f, dc))
    sofr3m = ql.IborIndex("SOFR3M", ql.Period(3, ql.Months), 0, ql.USDCurrency(), ql.NullCalendar(),
                          ql.Unadjusted, False, ql.Actual360(), sofr)
    expiry = today + ql.Period(5, ql.Years)
    maturity = today + ql.Period(10, ql.Years)
    fixed = ql.Schedule(expiry, maturity, ql.Period(6, ql.Months), ql.NullCalendar(), ql.Unadjusted,
                        ql.Unadjusted, ql.DateGeneration.Backward, False)
    floating = ql.Schedule(expiry, maturity, ql.Period(3, ql.Months), ql.NullCalendar(), ql.Unadjusted,
                           ql.Unadjusted, ql.DateGeneration.Backward, False)
    swap = ql.VanillaSwap(ql.VanillaSwap.Payer, 1e6, fixed, 0.037, ql.Thirty360(ql.Thirty360.BondBasis),
                          floating, sofr3m, 0.0, ql.Actual360())
    swaption = ql.Swaption(swap, ql.EuropeanExercise(expiry))
    swaption.setPricingEngine(ql.JamshidianSwaptionEngine(ql.HullWhite(sofr, 0.03, 0.01), sofr))
    base_dates, base_factors = curve_nodes(ql, today, 0.035)

    def swaption_bumped():
        swaption.recalculate()
        total = swaption.NPV()
        for node in range(1, len(base_dates)):
            bumped = list(base_factors)
            bumped[node] *= math.exp(-1e-4 * (base_dates[node] - today) / 365.0)
            sofr.linkTo(ql.DiscountCurve(base_dates, bumped, dc))
            total += swaption.NPV()
        sofr.linkTo(ql.DiscountCurve(base_dates, base_factors, dc))
        return total

    cap_npv()
    cds_npv()
    swaption_bumped()
    print(f"pricing.cap_10y_value_and_risk_vs_quantlib_npv_ratio: {timed(cap_npv, exe, '--cap-ms'):.3f}")
    print(f"pricing.cds_5y_value_and_risk_vs_quantlib_npv_ratio: {timed(cds_npv, exe, '--cds-ms'):.3f}")
    print("pricing.hw_swaption_5x5_value_and_risk_vs_quantlib_bumped_ratio: "
          f"{timed(swaption_bumped, exe, '--hw-ms'):.3f}")
    swap_ratios(ql, today)


if __name__ == "__main__":
    main()
