"""Callable-bond risk of kestrix against QuantLib in one process, timed interleaved (medians): the
10Y semiannual 4.5 % bond on 100 callable at par on each coupon date from year 2, Hull-White
a = 5 %, sigma = 1 %, flat 4 % continuous Actual365 curve, kestrix at its default grids. From an
OAS, kestrix's value and sensitivities against QuantLib's NPV on a 480-step tree; from a clean
price, kestrix's OAS, value and sensitivities against QuantLib's OAS search. QuantLib serves only
as a speed peer; it is installed into build/quantlib when missing."""
import os
import statistics
import sys
import time

import kestrix

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quantlib_peer import quantlib  # noqa: E402

CLEAN = 97.5
RUNS = 7


def interleaved(native, peer):
    """Median seconds of each, the two run alternately; `native` reports its own seconds (one
    evaluation on a warm view)."""
    a, b = [], []
    for _ in range(RUNS):
        a.append(native())
        start = time.perf_counter()
        peer()
        b.append(time.perf_counter() - start)
    return statistics.median(a), statistics.median(b)


def main():
    ql = quantlib()
    if ql is None:
        return
    today = ql.Date(15, 1, 2025)
    ql.Settings.instance().evaluationDate = today
    curve = ql.YieldTermStructureHandle(
        ql.FlatForward(today, 0.04, ql.Actual365Fixed(), ql.Continuous, ql.NoFrequency))
    schedule = ql.Schedule(today, ql.Date(15, 1, 2035), ql.Period(ql.Semiannual), ql.NullCalendar(),
                           ql.Unadjusted, ql.Unadjusted, ql.DateGeneration.Backward, False)
    calls = ql.CallabilitySchedule()
    for d in list(schedule)[4:-1]:
        calls.append(ql.Callability(ql.BondPrice(100.0, ql.BondPrice.Clean), ql.Callability.Call, d))
    bond = ql.CallableFixedRateBond(0, 100.0, schedule, [0.045], ql.Thirty360(ql.Thirty360.BondBasis),
                                    ql.Unadjusted, 100.0, today, calls)
    engine = ql.TreeCallableFixedRateBondEngine(ql.HullWhite(curve, 0.05, 0.01), 480)
    bond.setPricingEngine(engine)

    def peer_npv():
        bond.setPricingEngine(engine)  # drops the cached result
        return bond.NPV()

    def peer_oas():
        return bond.OAS(CLEAN, curve, ql.Actual365Fixed(), ql.Continuous, ql.NoFrequency)

    probe = kestrix._testing.evaluate_callable_bond
    for name in ("tree", "fourier"):
        native, peer = interleaved(lambda: probe(name, 10, "oas", 0.0)[2], peer_npv)
        print(f"bond.callable_{name}_10y_oas_risk_vs_quantlib_ratio: {native / peer:.3f}")
        native, peer = interleaved(lambda: probe(name, 10, "clean", CLEAN)[2], peer_oas)
        print(f"bond.callable_{name}_10y_price_anchor_vs_quantlib_oas_ratio: {native / peer:.3f}")


if __name__ == "__main__":
    main()
