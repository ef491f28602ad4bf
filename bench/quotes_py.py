"""Cost of building a quote store of 10,000 quotes from a Python dict, median of several runs."""
import statistics
import timeit

import kestrix


def main():
    quotes = [{"identifier": f"swap_EUR_EURIBOR6m_{i + 1}M", "mid": 0.01 + i * 1e-7, "bid": 0.0099, "ask": None}
              for i in range(10_000)]
    record = {"reference_date": "2024-01-02", "quotes": quotes}
    runs = timeit.repeat("QuoteStore.from_dict(record)", globals={"QuoteStore": kestrix.QuoteStore, "record": record},
                         number=1, repeat=9)
    print(f"quotes.store_from_dict_10k_ms: {statistics.median(runs) * 1e3:.2f}")
    store = kestrix.QuoteStore.from_dict(record)
    calls = 100_000
    runs = timeit.repeat("store.value('SWAP_EUR_EURIBOR6M_120M')", globals={"store": store}, number=calls, repeat=7)
    print(f"quotes.py_value_ns: {statistics.median(runs) / calls * 1e9:.1f}")


if __name__ == "__main__":
    main()
