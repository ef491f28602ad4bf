"""The plain 30Y monthly French loan (360 coupons at 5 %, no credit, no prepayment) valued with its
sensitivities by kestrix, against QuantLib's AmortizingFixedRateBond NPV (DiscountingBondEngine on
a DiscountCurve of 20 nodes, `recalculate(); NPV()`), timed in alternating rounds. QuantLib is
installed into the build folder, never into site-packages."""
import importlib
import math
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEPS = os.path.join(ROOT, "build", "pydeps")
TENORS = [0.25, 0.5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 18, 20, 22, 25, 28, 31]
ROUNDS = 9
PER_ROUND = 201


def quantlib():
    sys.path.insert(0, DEPS)
    try:
        import QuantLib
    except ImportError:
        subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--disable-pip-version-check",
                        "--target", DEPS, "QuantLib==1.44"], check=True, stdout=sys.stderr)
        importlib.invalidate_caches()
        import QuantLib
    return QuantLib


def native_bench():
    for folder in ("py", "dev"):
        path = os.path.join(ROOT, "build", folder, "bench_loan_bench")
        if os.access(path, os.X_OK):
            return path
    return None


def french_notionals(n, rate, notional):
    r = rate / 12.0
    instalment = notional * r / (1.0 - (1.0 + r) ** -n)
    out, balance = [], notional
    for _ in range(n):
        out.append(balance)
        balance = balance * (1.0 + r) - instalment
    return out


def main():
    exe = native_bench()
    if exe is None:
        print("loan_ql.py: no native loan benchmark built", file=sys.stderr)
        return
    ql = quantlib()
    today = ql.Date(15, ql.January, 2025)
    ql.Settings.instance().evaluationDate = today
    dates = [today] + [today + int(round(t * 365)) for t in TENORS]
    dfs = [1.0] + [math.exp(-(0.03 + 0.0005 * i) * t) for i, t in enumerate(TENORS)]
    curve = ql.YieldTermStructureHandle(ql.DiscountCurve(dates, dfs, ql.Actual365Fixed()))
    schedule = ql.Schedule(today, ql.Date(15, ql.January, 2055), ql.Period(ql.Monthly), ql.NullCalendar(),
                           ql.Unadjusted, ql.Unadjusted, ql.DateGeneration.Forward, False)
    bond = ql.AmortizingFixedRateBond(0, french_notionals(360, 0.05, 1_000_000.0), schedule, [0.05],
                                      ql.Actual360(), ql.Unadjusted, today)
    bond.setPricingEngine(ql.DiscountingBondEngine(curve))

    def npv():
        bond.recalculate()
        return bond.NPV()

    npv()
    ql_us, kx_us = [], []
    for _ in range(ROUNDS):
        times = []
        for _ in range(PER_ROUND):
            start = time.perf_counter()
            npv()
            times.append((time.perf_counter() - start) * 1e6)
        ql_us.append(statistics.median(times))
        out = subprocess.run([exe, "--plain-us", str(PER_ROUND)], check=True, capture_output=True, text=True)
        kx_us.append(float(out.stdout.strip()))
    ql_median = statistics.median(ql_us)
    print(f"ql.amortizing_bond_npv_us: {ql_median:.2f}")
    print(f"loan.value_and_risk_vs_quantlib_npv_ratio: {statistics.median(kx_us) / ql_median:.3f}")


if __name__ == "__main__":
    main()
