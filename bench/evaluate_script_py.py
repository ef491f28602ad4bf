"""Script evaluation from Python: 10,000 paths of a 40-event quarterly coupon script on the LGM
model of a bootstrapped SOFR curve, and its time over the native script engine's own run on the
same model in the same process."""
import datetime
import math
import statistics
import time

import kestrix

DATE = "2024-01-02"
TENORS = {"1M": 1 / 12, "3M": 0.25, "6M": 0.5, "1Y": 1, "18M": 1.5, "2Y": 2, "3Y": 3, "4Y": 4, "5Y": 5,
          "6Y": 6, "7Y": 7, "8Y": 8, "9Y": 9, "10Y": 10, "12Y": 12, "15Y": 15, "20Y": 20, "25Y": 25,
          "30Y": 30, "40Y": 40}
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]
PATHS = 10000
SEED = 42


def level(t):
    return 0.039 + 0.004 * math.exp(-t / 3.0) - 0.002 * (1.0 - math.exp(-t / 10.0))


def add_months(date, months):
    month = date.month - 1 + months
    return datetime.date(date.year + month // 12, month % 12 + 1, date.day)


def coupon_script():
    start = datetime.date(2024, 1, 2)
    events = []
    for i in range(40):
        s, e = add_months(start, 3 * i).isoformat(), add_months(start, 3 * i + 3).isoformat()
        code = ("cpn = 0;\n" if i == 0 else "") + (
            f'cpn pays 1000000 * (RateIndex("SOFR", "{s}", "{e}") + 0.001) * cvg("{s}", "{e}", "actual360") '
            f'on "{e}";')
        events.append({"date": s, "code": code})
    return kestrix.ScriptedProduct.from_dict({
        "events": events, "currency": "USD", "result_variable": "cpn",
        "models": [{"market_index": "SOFR",
                    "model": {"Lgm": {"lambda": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}}]})


def main():
    quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
        {"identifier": i, "mid": level(t)} for i, t in zip(IDS, TENORS.values())]})
    context = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=IDS)])
    script = coupon_script()
    with context:
        context.evaluate_script(script, PATHS, SEED)  # builds the curve into the cache
        python_runs, native_runs = [], []
        for _ in range(7):
            start = time.perf_counter()
            context.evaluate_script(script, PATHS, SEED)
            python_runs.append(time.perf_counter() - start)
            native_runs.append(kestrix._testing.script_engine_seconds(context, script, PATHS, SEED))
    python_s, native_s = statistics.median(python_runs), statistics.median(native_runs)
    print(f"py.evaluate_script_10k_ms: {python_s * 1e3:.1f}")
    print(f"py.evaluate_script_overhead_ratio: {python_s / native_s:.3f}")


if __name__ == "__main__":
    main()
