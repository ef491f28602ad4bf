"""Swap and overnight-index swap builds of kestrix against QuantLib's MakeVanillaSwap and MakeOIS in
one process: a 30Y EURIBOR3m swap (annual fixed, quarterly floating, TARGET) and a 30Y SOFR OIS
(settlement 2, payment lag 2). QuantLib serves only as a speed peer; it is installed into
build/quantlib when missing."""
import os
import sys

import kestrix

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quantlib_peer import median_us, quantlib  # noqa: E402


HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    # Each probe builds its instrument `repeats` times in a native loop.
    probes = kestrix._testing
    repeats = 200
    swap_us = median_us(f'p.build_euribor3m_swap("2024-01-17", "2054-01-17", {repeats})', {"p": probes},
                        calls=1) / repeats
    ois_us = median_us(f'p.build_sofr_ois("2024-01-02", 30, {repeats})', {"p": probes}, calls=1) / repeats
    ql = quantlib()
    if ql is None:
        return
    reference = ql.Date(15, 1, 2024)
    ql.Settings.instance().evaluationDate = reference
    curve = ql.YieldTermStructureHandle(ql.FlatForward(reference, 0.03, ql.Actual365Fixed()))
    euribor = ql.Euribor3M(curve)
    sofr = ql.Sofr(curve)
    start = ql.Date(17, 1, 2024)

    def peer_swap():
        return ql.MakeVanillaSwap(ql.Period(30, ql.Years), euribor, 0.03, ql.Period(0, ql.Days), effectiveDate=start,
                                  nominal=1e6)

    def peer_ois():
        return ql.MakeOIS(ql.Period(30, ql.Years), sofr, 0.04, ql.Period(0, ql.Days), settlementDays=2,
                          paymentLag=2)

    peer_swap_us = median_us("peer_swap()", {"peer_swap": peer_swap})
    peer_ois_us = median_us("peer_ois()", {"peer_ois": peer_ois})
    print(f"swap.build_vs_quantlib_ratio: {swap_us / peer_swap_us:.3f}")
    print(f"ois.build_vs_quantlib_ratio: {ois_us / peer_ois_us:.3f}")


if __name__ == "__main__":
    main()
