"""The CDS strip against QuantLib: 20 pillars 6M-30Y, quarterly premiums, R = 0.4, a 3 % continuous
discount curve. QuantLib's PiecewiseFlatHazardRate over SpreadCdsHelper (midpoint model,
protection paid at period end, Actual360, no calendar, unadjusted, backward) is timed in rounds
alternating with kestrix's whole bootstrap (hazards, sensitivity matrix and AD curve), run by
the native benchmark. QuantLib is installed into the build folder, never into site-packages."""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quantlib_peer import quantlib  # noqa: E402


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TENORS = ["6M", "1Y", "2Y", "3Y", "4Y", "5Y", "6Y", "7Y", "8Y", "9Y",
          "10Y", "11Y", "12Y", "13Y", "14Y", "15Y", "18Y", "20Y", "25Y", "30Y"]
SPREADS = [0.005 + 0.0005 * i for i in range(len(TENORS))]
ROUNDS = 9
PER_ROUND = 5


def native_bench():
    for folder in ("py", "dev"):
        path = os.path.join(ROOT, "build", folder, "bench_credit_bench")
        if os.access(path, os.X_OK):
            return path
    return None


def main():
    exe = native_bench()
    if exe is None:
        print("credit_ql.py: no native credit benchmark built", file=sys.stderr)
        return
    ql = quantlib()
    if ql is None:
        return
    today = ql.Date(15, ql.January, 2024)
    ql.Settings.instance().evaluationDate = today
    discount = ql.YieldTermStructureHandle(ql.FlatForward(today, 0.03, ql.Actual365Fixed(), ql.Continuous))
    last = today + ql.Period("30Y")

    def strip():
        helpers = [ql.SpreadCdsHelper(s, ql.Period(t), 0, ql.NullCalendar(), ql.Quarterly, ql.Unadjusted,
                                      ql.DateGeneration.Backward, ql.Actual360(), 0.4, discount,
                                      True, False)
                   for s, t in zip(SPREADS, TENORS)]
        curve = ql.PiecewiseFlatHazardRate(today, helpers, ql.Actual360())
        return curve.survivalProbability(last)

    strip()
    ql_ms, kx_ms = [], []
    for _ in range(ROUNDS):
        times = []
        for _ in range(PER_ROUND):
            start = time.perf_counter()
            strip()
            times.append((time.perf_counter() - start) * 1e3)
        ql_ms.append(statistics.median(times))
        out = subprocess.run([exe, "--full-ms", str(PER_ROUND)], check=True, capture_output=True, text=True)
        kx_ms.append(float(out.stdout.strip()))
    ql_median = statistics.median(ql_ms)
    print(f"ql.cds_strip20_ms: {ql_median:.3f}")
    print(f"credit.strip_vs_quantlib_ratio: {statistics.median(kx_ms) / ql_median:.3f}")


if __name__ == "__main__":
    main()
