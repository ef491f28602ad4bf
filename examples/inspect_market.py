"""Inspects what a pricing context built: a SOFR curve's nodes and pillars, the same curve in a
shocked scenario, and a snapshot store written to JSON, read back and priced again."""
import json
import math
import os
import tempfile

import kestrix

REFERENCE_DATE = "2024-01-02"
TENORS = {"1M": 1 / 12, "3M": 0.25, "6M": 0.5, "1Y": 1, "2Y": 2, "3Y": 3, "5Y": 5, "7Y": 7, "10Y": 10, "20Y": 20}


def level(years):
    return 0.039 + 0.004 * math.exp(-years / 3.0) - 0.002 * (1.0 - math.exp(-years / 10.0))


def main():
    identifiers = [f"ois_USD_SOFR_{tenor}" for tenor in TENORS]
    quotes = kestrix.QuoteStore.from_dict({
        "reference_date": REFERENCE_DATE,
        "quotes": [{"identifier": i, "mid": level(t)} for i, t in zip(identifiers, TENORS.values())],
    })
    context = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=identifiers)])
    swap = kestrix.Swap("SOFR-10Y", "2024-01-04", "2034-01-04", 10_000_000.0, 0.0375, "USD", "SOFR",
                        fixed_leg_frequency="Annual", floating_leg_frequency="Annual")
    trade = kestrix.Trade(swap, REFERENCE_DATE)

    with context:
        curve = context.curve("SOFR")
        print(curve)
        print(curve.nodes().to_string(index=False))
        print(curve.pillars().to_string(index=False))
        base_value = context.evaluate(trade).price
        with kestrix.Scenario([kestrix.Shock("ois_USD_SOFR_5Y", 0.0010, kestrix.ScenarioType.Absolute)]):
            shocked = context.curve("SOFR")
        print("5Y quote up 10bp:")
        print(shocked.nodes().to_string(index=False))

    store = kestrix.MarketSnapshotStore()
    store.insert(kestrix.MarketSnapshot.from_context(f"{REFERENCE_DATE}T17:00:00Z", context))
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "snapshots.json")
        store.to_json(path)
        with open(path, encoding="utf-8") as file:
            loaded = kestrix.MarketSnapshotStore.from_dict(json.load(file))
    print("snapshots:", [str(t) for t in loaded.timestamps])
    rebuilt = loaded.pricing_context(kestrix.SnapshotSelector(f"{REFERENCE_DATE}T18:00:00Z"))
    with rebuilt:
        value = rebuilt.evaluate(trade).price
    print(f"value: {base_value:,.2f}, from the archive: {value:,.2f}")
    assert abs(value - base_value) < 1e-6


if __name__ == "__main__":
    main()
