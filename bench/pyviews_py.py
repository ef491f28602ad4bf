"""Market views from Python: a warm curve accessor, the nodes table against pandas alone, zero-curve
discount factors against QuantLib's ZeroCurve, the paths table of 10,000 paths on 120 dates, and
a 100-snapshot archive of 500 quotes each through JSON and back (the file read natively, and the
parsed records through the Python-object converter), and the reading alone of that archive and of
a one-snapshot archive of 20 quotes."""
import json
import math
import os
import statistics
import sys
import tempfile
import time

import pandas

import kestrix

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quantlib_peer  # noqa: E402

DATE = "2024-01-02"
TENORS = {"1M": 1 / 12, "2M": 2 / 12, "3M": 0.25, "6M": 0.5, "9M": 0.75, "1Y": 1, "18M": 1.5, "2Y": 2, "3Y": 3,
          "4Y": 4, "5Y": 5, "6Y": 6, "7Y": 7, "8Y": 8, "9Y": 9, "10Y": 10, "12Y": 12, "15Y": 15, "20Y": 20, "30Y": 30}
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]


def level(t):
    return 0.039 + 0.004 * math.exp(-t / 3.0) - 0.002 * (1.0 - math.exp(-t / 10.0))


def median_of(function, repeats=7, number=1):
    runs = []
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(number):
            function()
        runs.append((time.perf_counter() - start) / number)
    return statistics.median(runs)


def sofr_context(extra_quotes=(), **kwargs):
    quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
        {"identifier": i, "mid": level(t)} for i, t in zip(IDS, TENORS.values())] + list(extra_quotes)})
    return kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=IDS)], **kwargs)


def curve_lines():
    context = sofr_context()
    with context:
        context.curve("SOFR")
        print(f"py.curve_accessor_cached_us: {median_of(lambda: context.curve('SOFR'), number=2000) * 1e6:.2f}")
        curve = context.curve("SOFR")
        nodes = curve.nodes()
        dates, factors = list(nodes["date"]), list(nodes["discount_factor"])
        ours = median_of(curve.nodes, repeats=9, number=200)
        plain = median_of(lambda: pandas.DataFrame({"date": dates, "discount_factor": factors}), repeats=9, number=200)
        print(f"py.curve_nodes_vs_pandas_ratio: {ours / plain:.3f}")


def zero_curve_line():
    curve = kestrix.ZeroRateTermStructure(DATE, ["2025-01-02", "2026-01-02", "2029-01-02", "2034-01-02"],
                                          [0.040, 0.038, 0.036, 0.035], enable_extrapolation=True)
    dates = [kestrix.Date(2024, 2 + (i % 11), 1 + (i % 28)).add_period(kestrix.Period(i % 9, "Years"))
             for i in range(10_000)]
    df = curve.discount_factor

    def ours():
        for d in dates:
            df(d)

    ql = quantlib_peer.quantlib()
    if ql is None:
        print("# QuantLib unavailable: py.zero_curve_df_vs_quantlib_ratio skipped", file=sys.stderr)
        return
    ql.Settings.instance().evaluationDate = ql.Date(2, 1, 2024)
    ql_curve = ql.ZeroCurve([ql.Date(2, 1, 2024), ql.Date(2, 1, 2025), ql.Date(2, 1, 2026), ql.Date(2, 1, 2029),
                             ql.Date(2, 1, 2034)], [0.040, 0.040, 0.038, 0.036, 0.035], ql.Actual365Fixed(),
                            ql.NullCalendar(), ql.Linear(), ql.Continuous, ql.Annual)
    ql_curve.enableExtrapolation()
    ql_dates = [ql.Date(d.day, d.month, d.year) for d in dates]
    discount = ql_curve.discount

    def theirs():
        for d in ql_dates:
            discount(d)

    print(f"py.zero_curve_df_vs_quantlib_ratio: {median_of(ours) / median_of(theirs):.3f}")


def simulation_line():
    simulation = kestrix.SimulationConfiguration.from_dict({
        "market_index": "SOFR", "n_paths": 10_000, "seed": 42, "horizon": "10Y", "frequency": "Monthly",
        "day_counter": "Actual365",
        "model": {"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}})
    context = sofr_context(simulations=[simulation])
    with context:
        view = context.simulation("SOFR")
        assert view.paths().shape == (10_000, 120)
        print(f"py.simulation_paths_10k_x_120_ms: {median_of(view.paths, repeats=5) * 1e3:.1f}")


def snapshot_line():
    extra = [{"identifier": f"zerorate_USD_SOFR_{n + 1}D", "mid": 0.03 + n * 1e-6} for n in range(500 - len(IDS))]
    context = sofr_context(extra)
    store = kestrix.MarketSnapshotStore()
    for hour in range(100):
        store.insert(kestrix.MarketSnapshot.from_context(f"2024-01-{2 + hour // 24:02d}T{hour % 24:02d}:00:00Z",
                                                         context))
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "archive.json")

        def round_trip():
            store.to_json(path)
            kestrix.MarketSnapshotStore.from_json(path)

        print(f"py.snapshot_store_json_100x500_ms: {median_of(round_trip, repeats=5) * 1e3:.1f}")
        # Reading alone: the large archive (about 55 MB) and a one-snapshot archive of the 20 quotes.
        read = median_of(lambda: kestrix.MarketSnapshotStore.from_json(path), repeats=5) * 1e3
        print(f"py.snapshot_store_from_json_100x500_ms: {read:.1f}")
        small = kestrix.MarketSnapshotStore()
        small.insert(kestrix.MarketSnapshot.from_context(f"{DATE}T12:00:00Z", sofr_context()))
        small_path = os.path.join(directory, "small.json")
        small.to_json(small_path)
        read = median_of(lambda: kestrix.MarketSnapshotStore.from_json(small_path), repeats=9, number=2000) * 1e6
        print(f"py.snapshot_store_from_json_1x20_us: {read:.1f}")
        with open(path, encoding="utf-8") as file:
            records = json.load(file)
        from_dict_ms = median_of(lambda: kestrix.MarketSnapshotStore.from_dict(records), repeats=3) * 1e3
        print(f"py.snapshot_store_from_dict_100x500_ms: {from_dict_ms:.1f}")


def main():
    curve_lines()
    zero_curve_line()
    simulation_line()
    snapshot_line()


if __name__ == "__main__":
    main()
