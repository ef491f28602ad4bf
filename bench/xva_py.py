"""run_xva from Python: its cost over the native engine's set-up and run on the same 100-swap netting set
(2,000 paths, 120 monthly dates), the result tables of a run with 10 netting sets on 120 dates, and the peak memory
of a 10Y swap on a weekly grid."""
import math
import pathlib
import statistics
import subprocess
import sys
import time

import kestrix

DATE = "2024-01-02"
TENORS = {"1M": 1 / 12, "3M": 0.25, "6M": 0.5, "1Y": 1, "2Y": 2, "3Y": 3, "4Y": 4, "5Y": 5, "7Y": 7, "10Y": 10,
          "12Y": 12, "15Y": 15}
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]


def level(t):
    return 0.039 + 0.004 * math.exp(-t / 3.0) - 0.002 * (1.0 - math.exp(-t / 10.0))


def context():
    quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
        {"identifier": i, "mid": level(t)} for i, t in zip(IDS, TENORS.values())]})
    return kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=IDS)],
                                  csa_policy=kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR"))


def swaps(count, offset=0):
    # Spot-starting SOFR swaps of 1 to 10 years, alternating sides; the longest sets the 120-month grid.
    out = []
    for k in range(count):
        years = 1 + (k + offset) % 10
        swap = kestrix.Swap(f"S{k}", "2024-01-04", f"{2024 + years}-01-04", 1e6 * (1 + k % 3), 0.035 + 0.0005 * (k % 7),
                            "USD", "SOFR", fixed_leg_frequency="Annual", floating_leg_frequency="Quarterly")
        out.append(kestrix.Trade(swap, DATE, side="PayShort" if k % 2 else "LongReceive"))
    return out


def config(n_paths):
    return kestrix.XvaConfig.from_dict({
        "model_configs": [{"market_index": "SOFR", "lambda": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}],
        "n_paths": n_paths, "seed": 7, "frequency": "Monthly"})


def csa(spread=0.01):
    return kestrix.CsaTerms("SOFR", "USD", spread, 0.4, 0.005)


def overhead_ratio(c):
    sets = [kestrix.NettingSet("clientA", swaps(100), csa())]
    cfg = config(2000)
    python_runs, native_runs = [], []
    # The context's curves are already built by the tables' run; the two roads alternate.
    for _ in range(3):
        start = time.perf_counter()
        c.run_xva(cfg, sets)
        python_runs.append(time.perf_counter() - start)
        native_runs.append(kestrix._testing.native_xva_seconds(c, cfg, sets))
    print(f"py.run_xva_overhead_ratio: {statistics.median(python_runs) / statistics.median(native_runs):.3f}")


def result_tables(c):
    sets = [kestrix.NettingSet(f"client{k}", swaps(10, offset=k), csa(0.005 + 0.001 * k)) for k in range(10)]
    result = c.run_xva(config(20), sets)
    assert all(len(p.to_dataframe()) >= 120 for p in result.exposures)

    def tables():
        result.xva_values
        result.sensitivities
        for profile in result.exposures:
            profile.to_dataframe()

    runs = []
    for _ in range(15):
        start = time.perf_counter()
        tables()
        runs.append(time.perf_counter() - start)
    print(f"py.xva_result_tables_ms: {statistics.median(runs) * 1e3:.2f}")


# One netting set holding a 10Y SOFR swap under a margined CSA, 50 paths on a weekly grid (522 dates), in a process
# of its own so that nothing else run here counts towards its peak resident memory.
PEAK_CHILD = r"""
import resource, sys
sys.path.insert(0, sys.argv[1])
import kestrix
import xva_py as b

c = b.context()
with c:
    swap = kestrix.Swap("S", "2024-01-04", "2034-01-04", 1e6, 0.036, "USD", "SOFR")
    sets = [kestrix.NettingSet("A", [kestrix.Trade(swap, b.DATE)],
                               kestrix.CsaTerms("SOFR", "USD", 0.01, 0.4, 0.005, variation_margin=True))]
    config = kestrix.XvaConfig.from_dict({
        "model_configs": [{"market_index": "SOFR", "lambda": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}],
        "n_paths": 50, "seed": 7, "frequency": "Weekly"})
    result = c.run_xva(config, sets)
    assert len(result.exposures[0].to_dataframe()) > 500
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
"""


def weekly_peak():
    child = subprocess.run([sys.executable, "-c", PEAK_CHILD, str(pathlib.Path(__file__).parent)],
                           capture_output=True, text=True, check=True)
    print(f"xva.weekly_10y_peak_mb: {float(child.stdout.split()[-1]):.1f}")


def main():
    weekly_peak()
    c = context()
    with c:
        result_tables(c)
        overhead_ratio(c)


if __name__ == "__main__":
    main()
