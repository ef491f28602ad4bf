"""Cost of one Python call that moves a date by a period, median of several runs."""
import statistics
import timeit

import kestrix


def main():
    date = kestrix.Date(2024, 1, 31)
    period = kestrix.Period(1, kestrix.TimeUnit.Months)
    calls = 200_000
    runs = timeit.repeat("date.add_period(period)", globals={"date": date, "period": period}, number=calls,
                         repeat=7)
    print(f"dates.py_add_period_ns: {statistics.median(runs) / calls * 1e9:.1f}")


if __name__ == "__main__":
    main()
