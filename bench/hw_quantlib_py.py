"""Hull-White 1Yx10Y payer swaption against QuantLib's Jamshidian engine on the same swaption:
a = 3%, sigma = 1%, flat 3% continuous curve, annual fixed payments at 2..11 years, strike 3%.
QuantLib is a speed peer only; it is installed into build/benchdeps when missing."""
import os
import re
import statistics
import subprocess
import sys
import timeit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quantlib_peer import quantlib  # noqa: E402


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def native_us():
    for folder in ("py", "dev"):
        exe = os.path.join(ROOT, "build", folder, "bench_vol_bench")
        if os.path.exists(exe):
            out = subprocess.run([exe], check=True, capture_output=True, text=True).stdout
            return float(re.search(r"hw\.swaption_1y10y_us: ([0-9.]+)", out).group(1))
    return None


def quantlib_us(ql):
    today = ql.Date(2, 1, 2024)
    ql.Settings.instance().evaluationDate = today
    dc = ql.Actual365Fixed()
    curve = ql.YieldTermStructureHandle(ql.FlatForward(today, 0.03, dc, ql.Continuous, ql.NoFrequency))
    model = ql.HullWhite(curve, 0.03, 0.01)
    engine = ql.JamshidianSwaptionEngine(model, curve)
    calendar = ql.NullCalendar()
    start = today + ql.Period(1, ql.Years)
    end = today + ql.Period(11, ql.Years)
    fixed = ql.Schedule(start, end, ql.Period(1, ql.Years), calendar, ql.Unadjusted, ql.Unadjusted,
                        ql.DateGeneration.Forward, False)
    index = ql.Euribor1Y(curve)
    floating = ql.Schedule(start, end, ql.Period(1, ql.Years), calendar, ql.Unadjusted, ql.Unadjusted,
                           ql.DateGeneration.Forward, False)
    swap = ql.VanillaSwap(ql.VanillaSwap.Payer, 1.0, fixed, 0.03, dc, floating, index, 0.0, dc)
    swaption = ql.Swaption(swap, ql.EuropeanExercise(start))
    swaption.setPricingEngine(engine)
    swaption.NPV()

    def price():
        # Setting the engine again makes the next NPV a full recalculation.
        swaption.setPricingEngine(engine)
        return swaption.NPV()

    calls = 200
    runs = timeit.repeat(price, number=calls, repeat=9)
    return statistics.median(runs) / calls * 1e6


def main():
    ours = native_us()
    if ours is None:
        return
    ql = quantlib()
    if ql is None:
        return
    theirs = quantlib_us(ql)
    print(f"hw.swaption_quantlib_us: {theirs:.2f}")
    print(f"hw.swaption_vs_quantlib_ratio: {ours / theirs:.3f}")


if __name__ == "__main__":
    main()
