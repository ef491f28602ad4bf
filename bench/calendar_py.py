"""Cost of listing ten years of TARGET holidays from Python, median of several runs."""
import statistics
import timeit

import kestrix


def main():
    target = kestrix.Calendar.TARGET
    calls = 200
    runs = timeit.repeat("target.holiday_list('2020-01-01', '2029-12-31')", globals={"target": target},
                         number=calls, repeat=7)
    print(f"python.calendar.holiday_list_10y_us: {statistics.median(runs) / calls * 1e6:.1f}")


if __name__ == "__main__":
    main()
