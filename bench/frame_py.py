"""Cost of the module frame: a guarded method call, and reading 10,000 records from Python dicts."""
import statistics
import timeit

import kestrix
from kestrix import _testing


def median_seconds(statement, env, number, repeat=7):
    return statistics.median(timeit.repeat(statement, globals=env, number=number, repeat=repeat)) / number


def main():
    probe = _testing.Probe(1.0)
    call = median_seconds("probe.call(int)", {"probe": probe}, 200_000)
    rows = [{"id": f"Q{i}", "value": 1.0 + i, "days": 3, "tenor": {"length": 1, "units": "Days"}} for i in range(10_000)]
    read = median_seconds("read(rows)", {"read": _testing.read_samples, "rows": rows}, 5)
    print(f"frame.py_guarded_call_ns: {call * 1e9:.1f}")
    print(f"frame.py_read_10k_records_ms: {read * 1e3:.2f}")


if __name__ == "__main__":
    main()
