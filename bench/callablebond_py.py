"""Callable-bond risk of kestrix against QuantLib in one process, timed interleaved (medians): the
10Y semiannual 4.5 % bond on 100 callable at par on each coupon date from year 2, Hull-White
a = 5 %, sigma = 1 %, flat 4 % continuous Actual365 curve, kestrix at its default grids. From an
OAS, kestrix's value and sensitivities against QuantLib's NPV on a 480-step tree; from a clean
price, kestrix's OAS, value and sensitivities against QuantLib's OAS search. QuantLib serves only
as a peer; it is installed into build/quantlib when missing.

Agreement (absolute differences, goal 0.01 each): the bond with a single call at par in year 5 on a
1000-step grid against the Jamshidian closed form on QuantLib's Hull-White zero-bond options
(bond.callable_{tree,fourier}_single_call_1000_steps_vs_jamshidian_abs_diff), and the value at an
OAS of 50bp against QuantLib's `cleanPriceOAS` on its 480-step tree
(bond.callable_{tree,fourier}_oas_50bp_vs_quantlib_clean_price_abs_diff)."""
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


def jamshidian_single_call(ql, curve, schedule, call_date):
    """The straight bond less a European call at par on its remainder, by Jamshidian's
    decomposition into zero-bond calls under Hull-White a = 5%, sigma = 1%."""
    model = ql.HullWhite(curve, 0.05, 0.01)
    dc = ql.Actual365Fixed()
    today = curve.referenceDate()
    dates = list(schedule)[1:]
    flows = [2.25 + (100.0 if d == dates[-1] else 0.0) for d in dates]
    straight = sum(c * curve.discount(d) for c, d in zip(flows, dates))
    t_call = dc.yearFraction(today, call_date)
    after = [(c, dc.yearFraction(today, d)) for c, d in zip(flows, dates) if d > call_date]

    def remainder(r):
        return sum(c * model.discountBond(t_call, t, r) for c, t in after)

    lo, hi = -1.0, 1.0  # the remainder falls as the short rate rises
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        lo, hi = (mid, hi) if remainder(mid) > 100.0 else (lo, mid)
    r_star = 0.5 * (lo + hi)
    call = sum(c * model.discountBondOption(ql.Option.Call, model.discountBond(t_call, t, r_star), t_call, t)
               for c, t in after)
    return straight - call


def agreement(ql, curve, schedule, bond):
    probe = kestrix._testing.evaluate_callable_bond
    call_date = ql.Date(15, 1, 2030)
    closed_form = jamshidian_single_call(ql, curve, schedule, call_date)
    peer_oas = bond.cleanPriceOAS(0.005, curve, ql.Actual365Fixed(), ql.Continuous, ql.NoFrequency)
    for name in ("tree", "fourier"):
        # The cap makes exactly 1000 steps, the call (halfway to maturity) on one of them.
        single = probe(name, 10, "oas", 0.0, call_dates=["2030-01-15"], steps_per_year=100, max_steps=1000)[0]
        print(f"bond.callable_{name}_single_call_1000_steps_vs_jamshidian_abs_diff: "
              f"{abs(single - closed_form):.2e}")
        at_oas = probe(name, 10, "oas", 0.005)[0]
        print(f"bond.callable_{name}_oas_50bp_vs_quantlib_clean_price_abs_diff: {abs(at_oas - peer_oas):.2e}")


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
    agreement(ql, curve, schedule, bond)


if __name__ == "__main__":
    main()
