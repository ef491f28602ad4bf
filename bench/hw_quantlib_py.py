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


def native_calibration_ms():
    for folder in ("py", "dev"):
        exe = os.path.join(ROOT, "build", folder, "bench_hw_bench")
        if os.path.exists(exe):
            out = subprocess.run([exe], check=True, capture_output=True, text=True).stdout
            return float(re.search(r"hw\.calibration_10_ms: ([0-9.]+)", out).group(1))
    return None


def quantlib_calibration_ms(ql):
    """Ten one-helper calibrations of sigma at a fixed a = 3%: 1Yx10Y .. 10Yx1Y ATM Black swaptions
    on the flat 3% curve, the vols of the native bench."""
    today = ql.Date(15, 1, 2024)
    ql.Settings.instance().evaluationDate = today
    dc = ql.Actual365Fixed()
    curve = ql.YieldTermStructureHandle(ql.FlatForward(today, 0.03, dc, ql.Continuous, ql.NoFrequency))
    index = ql.Euribor1Y(curve)
    method = ql.LevenbergMarquardt()
    criteria = ql.EndCriteria(1000, 100, 1e-10, 1e-10, 1e-10)

    def calibrate_all():
        for i in range(1, 11):
            vol = ql.QuoteHandle(ql.SimpleQuote(0.22 - 0.004 * i))
            helper = ql.SwaptionHelper(ql.Period(i, ql.Years), ql.Period(11 - i, ql.Years), vol, index,
                                       ql.Period(1, ql.Years), dc, dc, curve)
            model = ql.HullWhite(curve, 0.03, 0.01)
            helper.setPricingEngine(ql.JamshidianSwaptionEngine(model))
            model.calibrate([helper], method, criteria, ql.NoConstraint(), [], [True, False])

    runs = timeit.repeat(calibrate_all, number=1, repeat=9)
    return statistics.median(runs) * 1e3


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
    ours_ms = native_calibration_ms()
    if ours_ms is None:
        return
    try:
        theirs_ms = quantlib_calibration_ms(ql)
    except Exception:  # an older QuantLib signature: the ratio is skipped
        return
    print(f"hw.calibration_quantlib_ms: {theirs_ms:.3f}")
    print(f"hw.calibration_vs_quantlib_ratio: {ours_ms / theirs_ms:.3f}")


if __name__ == "__main__":
    main()
