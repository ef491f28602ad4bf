"""The Python road to a priced swap: the 20-quote SOFR OIS curve and a 10Y swap.

py.evaluate_overhead_*_us: a warm `evaluate` minus the native trade build and pricer alone on the
same trade and view, in one process. py.scenario_reprice_vs_cold_ratio: enter a one-shock
scenario, evaluate and exit, over a cold context build, entry and evaluation. The QuantLib ratios
compare a fresh context, `with`, value and 20 sensitivities against QuantLib's bootstrap plus one
NPV, and against its 20-bump ladder, timed in alternating rounds so that both sides share the
machine's load; QuantLib is a speed peer only, installed into build/benchdeps when missing."""
import math
import os
import statistics
import sys
import time

import kestrix

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quantlib_peer import quantlib  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATE = "2024-01-02"
TENORS = {"1M": 1 / 12, "2M": 2 / 12, "3M": 0.25, "6M": 0.5, "9M": 0.75, "1Y": 1, "18M": 1.5, "2Y": 2, "3Y": 3,
          "4Y": 4, "5Y": 5, "6Y": 6, "7Y": 7, "8Y": 8, "9Y": 9, "10Y": 10, "12Y": 12, "15Y": 15, "20Y": 20, "30Y": 30}
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]
FULL = ["Value", "FairRate", "Sensitivities", "Cashflows"]


def level(t):
    return 0.039 + 0.004 * math.exp(-t / 3.0) - 0.002 * (1.0 - math.exp(-t / 10.0))


QUOTES = kestrix.QuoteStore.from_dict(
    {"reference_date": DATE, "quotes": [{"identifier": i, "mid": level(t)} for i, t in zip(IDS, TENORS.values())]})
CURVE = kestrix.CurveConfiguration("SOFR", quotes=IDS)
SWAP = kestrix.Swap("SOFR-10Y", "2024-01-04", "2034-01-04", 1e7, 0.0375, "USD", "SOFR",
                    fixed_leg_frequency="Annual", floating_leg_frequency="Annual")
TRADE = kestrix.Trade(SWAP, DATE)


def median_us(function, repeats=9, number=50):
    runs = []
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(number):
            function()
        runs.append((time.perf_counter() - start) / number * 1e6)
    return statistics.median(runs)


def build_and_risk():
    context = kestrix.PricingContext(QUOTES, [CURVE])
    with context:
        context.evaluate(TRADE, ["Value", "Sensitivities"])


def cold():
    context = kestrix.PricingContext(QUOTES, [CURVE])
    with context:
        context.evaluate(TRADE)


def quantlib_peers():
    ql = quantlib()
    if ql is None:
        return None
    today = ql.Date(2, 1, 2024)
    ql.Settings.instance().evaluationDate = today
    periods = [ql.Period(t) for t in TENORS]
    handles = [ql.SimpleQuote(level(t)) for t in TENORS.values()]
    index = ql.Sofr()
    helpers = [ql.OISRateHelper(2, p, ql.QuoteHandle(q), index) for p, q in zip(periods, handles)]

    def npv():
        curve = ql.PiecewiseLogLinearDiscount(today, helpers, ql.Actual360())
        handle = ql.YieldTermStructureHandle(curve)
        swap = ql.MakeOIS(ql.Period("10Y"), ql.Sofr(handle), 0.0375, ql.Period(0, ql.Days))
        swap.setPricingEngine(ql.DiscountingSwapEngine(handle))
        return swap.NPV()

    def ladder():
        for q in handles:
            value = q.value()
            q.setValue(value + 1e-4)
            npv()
            q.setValue(value)

    return npv, ladder


def main():
    context = kestrix.PricingContext(QUOTES, [CURVE])
    with context:
        context.evaluate(TRADE, FULL)
        for name, requests in (("value", ["Value"]), ("full", FULL)):
            road = median_us(lambda: context.evaluate(TRADE, requests))
            native = kestrix._testing.native_evaluation_us(context, TRADE, requests, 451)
            print(f"py.evaluate_overhead_{name}_us: {road - native:.2f}")
        shock = kestrix.Scenario([kestrix.Shock("ois_USD_SOFR_10Y", 1e-4, kestrix.ScenarioType.Absolute)])

        def reprice():
            with shock:
                context.evaluate(TRADE)

        scenario = median_us(reprice, number=10)
    print(f"py.scenario_reprice_vs_cold_ratio: {scenario / median_us(cold, number=10):.3f}")
    try:
        npv, ladder = quantlib_peers()
    except Exception as error:  # noqa: BLE001 - the peer is optional
        print(f"# QuantLib unavailable: {error}", file=sys.stderr)
        return
    risk, ql_npv, ql_ladder = [], [], []
    for _ in range(7):
        risk.append(median_us(build_and_risk, repeats=3, number=10))
        ql_npv.append(median_us(npv, repeats=3, number=5))
        ql_ladder.append(median_us(ladder, repeats=1, number=1))
    risk = statistics.median(risk)
    print(f"py.sofr20_build_and_risk_vs_quantlib_ratio: {risk / statistics.median(ql_npv):.3f}")
    print(f"py.sofr20_risk_vs_quantlib_ladder_ratio: {risk / statistics.median(ql_ladder):.4f}")


if __name__ == "__main__":
    main()
