"""Portfolios and product records from Python.

py.portfolio_1000_swaps_vs_loop_ratio: one portfolio of 1,000 swap trades (Value, Sensitivities)
over 1,000 single `evaluate` calls on the same warm context. py.product_roundtrip_max_us: the
slowest `from_dict(to_dict())` of the product classes."""
import time

import kestrix

DATE = "2025-01-10"
TENORS = ["1Y", "2Y", "3Y", "5Y", "7Y", "10Y"]
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]
RATES = [0.0420, 0.0395, 0.0380, 0.0370, 0.0368, 0.0370]
REQUESTS = ["Value", "Sensitivities"]
D0, D1 = "2025-01-15", "2026-01-15"

PRODUCTS = [
    kestrix.BasisSwap("B", D0, D1, 1e6, "USD", "SOFR", "SOFR"),
    kestrix.CrossCurrencySwap("X", D0, D1, 1e6, 9e5, "USD", "EUR", "SOFR", "ESTR"),
    kestrix.FixFloatCrossCurrencySwap("F", D0, D1, 1e6, 9e5, 0.04, "USD", "EUR", "ESTR"),
    kestrix.CapFloor("C", D0, D1, 0.04, 1e6, "USD", "SOFR", "Cap"),
    kestrix.CapletFloorlet("CL", D0, D0, "2025-04-15", "2025-04-15", 0.025, "USD", "SOFR", "Caplet"),
    kestrix.EuropeanSwaption("SW", D1, "2031-01-15", 0.04, 1e6, "USD", "SOFR"),
    kestrix.RateFutures("FUT", "2025-03-19", "2025-06-18", 96.0, "SOFR"),
    kestrix.FxForward("FX", D1, "EUR", "USD", forward_price=1.1),
    kestrix.FxOption("FO", D1, 1.1, "Put", "EUR", "USD"),
    kestrix.EquityForward("EF", kestrix.MarketIndex.equity("SPX"), D1, 5000.0, "USD"),
    kestrix.EquityOption("EO", kestrix.MarketIndex.equity("SPX"), D1, "atm", "Call"),
    kestrix.CreditDefaultSwap("CDS", D0, "2030-01-15", 0.01, "USD", kestrix.MarketIndex.credit("ACME"), "SOFR"),
]


def best_of(function, repeats=5):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def portfolio_ratio():
    quotes = kestrix.QuoteStore.from_dict(
        {"reference_date": DATE, "quotes": [{"identifier": i, "mid": r} for i, r in zip(IDS, RATES)]})
    context = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=IDS)],
                                     csa_policy=kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR"))
    trades = [kestrix.Trade(kestrix.Swap(f"S{i}", "2025-01-14", f"{2026 + i % 9}-01-14", 1e6, 0.035 + 1e-5 * i,
                                         "USD", "SOFR"), DATE) for i in range(1000)]
    portfolio = kestrix.Portfolio("P", trades)
    with context:
        context.evaluate(trades[0], REQUESTS)
        together = best_of(lambda: context.evaluate(portfolio, REQUESTS), 3)
        alone = best_of(lambda: [context.evaluate(t, REQUESTS) for t in trades], 3)
    return together / alone


def roundtrip_max_us(number=2000):
    worst = 0.0
    for product in PRODUCTS:
        cls = type(product)
        elapsed = best_of(lambda: [cls.from_dict(product.to_dict()) for _ in range(number)])
        worst = max(worst, elapsed / number * 1e6)
    return worst


if __name__ == "__main__":
    print(f"py.portfolio_1000_swaps_vs_loop_ratio: {portfolio_ratio():.3f}")
    print(f"py.product_roundtrip_max_us: {roundtrip_max_us():.2f}")
