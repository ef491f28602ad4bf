"""Builds a SOFR OIS curve from quotes, prices a 10Y swap, then reprices it under a shocked scenario."""
import math

import kestrix

REFERENCE_DATE = "2024-01-02"
TENORS = {"1M": 1 / 12, "2M": 2 / 12, "3M": 0.25, "6M": 0.5, "9M": 0.75, "1Y": 1, "18M": 1.5, "2Y": 2, "3Y": 3,
          "4Y": 4, "5Y": 5, "6Y": 6, "7Y": 7, "8Y": 8, "9Y": 9, "10Y": 10, "12Y": 12, "15Y": 15, "20Y": 20, "30Y": 30}


def level(years):
    """A humped curve: short rates above the long end."""
    return 0.039 + 0.004 * math.exp(-years / 3.0) - 0.002 * (1.0 - math.exp(-years / 10.0))


def main():
    identifiers = [f"ois_USD_SOFR_{tenor}" for tenor in TENORS]
    quotes = kestrix.QuoteStore.from_dict({
        "reference_date": REFERENCE_DATE,
        "quotes": [{"identifier": i, "mid": level(t)} for i, t in zip(identifiers, TENORS.values())],
    })
    curve = kestrix.CurveConfiguration("SOFR", quotes=identifiers)
    context = kestrix.PricingContext(quotes, [curve],
                                     csa_policy=kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR"))
    swap = kestrix.Swap("SOFR-10Y", "2024-01-04", "2034-01-04", 10_000_000.0, 0.0375, "USD", "SOFR",
                        fixed_leg_frequency="Annual", floating_leg_frequency="Annual")
    trade = kestrix.Trade(swap, REFERENCE_DATE, side="PayShort")
    requests = ["Value", "FairRate", "Sensitivities", "Cashflows"]

    with context:
        result = context.evaluate(trade, requests)
        print(f"value:     {result.price:,.2f}")
        print(f"fair rate: {result.fair_rate:.6%}")
        print(result.cashflows.to_string(index=False))
        print(result.sensitivities.to_string(index=False))

        with kestrix.Scenario([kestrix.Shock("ois_USD_SOFR_10Y", 0.0001, kestrix.ScenarioType.Absolute)]):
            shocked = context.evaluate(trade, ["Value", "FairRate"])
        print(f"value with the 10Y quote up 1bp: {shocked.price:,.2f} "
              f"(change {shocked.price - result.price:,.2f})")
        print(f"fair rate with the 10Y quote up 1bp: {shocked.fair_rate:.6%}")


if __name__ == "__main__":
    main()
