"""Stepped-coupon bond builds of kestrix against QuantLib's AmortizingFixedRateBond in one process: a
30Y semiannual 5 % bond on notional 100 whose outstanding steps 100, 100, 80, 80, then 60 to
maturity (unadjusted, no calendar, Thirty360). QuantLib serves only as a speed peer; it is installed
into build/quantlib when missing."""
import os
import sys

import kestrix

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quantlib_peer import median_us, quantlib  # noqa: E402

PERCENTAGES = [1.0, 1.0, 0.8, 0.8, 0.6]
PERIODS = 60


def main():
    repeats = 200
    probe = kestrix._testing.build_stepped_bond
    native_us = median_us(f'p("2025-01-15", "2055-01-15", 0.05, {PERCENTAGES}, {repeats})', {"p": probe},
                          calls=1) / repeats
    ql = quantlib()
    if ql is None:
        return
    start, maturity = ql.Date(15, 1, 2025), ql.Date(15, 1, 2055)
    notionals = [100.0 * PERCENTAGES[min(i, len(PERCENTAGES) - 1)] for i in range(PERIODS)]
    day_counter = ql.Thirty360(ql.Thirty360.BondBasis)

    def peer():
        schedule = ql.Schedule(start, maturity, ql.Period(ql.Semiannual), ql.NullCalendar(), ql.Unadjusted,
                               ql.Unadjusted, ql.DateGeneration.Backward, False)
        return ql.AmortizingFixedRateBond(0, notionals, schedule, [0.05], day_counter)

    peer_us = median_us("peer()", {"peer": peer})
    print(f"stepped_bond.build_vs_quantlib_ratio: {native_us / peer_us:.3f}")


if __name__ == "__main__":
    main()
