"""Overnight coupon rate of kestrix against QuantLib's OvernightIndexedCoupon in one process:
SOFR, 2024-03-01 to 2025-03-03, lookback 2, on the same flat 3 % continuous Actual365 curve.
QuantLib serves only as a speed peer; it is installed into build/quantlib when missing."""
import os
import sys

import kestrix

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quantlib_peer import median_us, quantlib  # noqa: E402


HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    # The probe computes the rate `repeats` times in a native loop.
    probe = kestrix._testing.sofr_overnight_rate
    repeats = 200
    native_us = median_us(f'probe("2024-03-01", "2025-03-03", 2, 0.03, "2024-01-02", {repeats})', {"probe": probe},
                          calls=1) / repeats
    ql = quantlib()
    if ql is None:
        return
    reference = ql.Date(2, 1, 2024)
    ql.Settings.instance().evaluationDate = reference
    quote = ql.SimpleQuote(0.03)
    curve = ql.YieldTermStructureHandle(
        ql.FlatForward(reference, ql.QuoteHandle(quote), ql.Actual365Fixed(), ql.Continuous))
    index = ql.Sofr(curve)
    coupon = ql.OvernightIndexedCoupon(ql.Date(3, 3, 2025), 1.0, ql.Date(1, 3, 2024), ql.Date(3, 3, 2025), index,
                                       1.0, 0.0, ql.Date(), ql.Date(), ql.Actual360(), False,
                                       ql.RateAveraging.Compound, 2)
    state = {"bump": 0}

    def peer_rate():
        # A quote change makes the coupon compute again instead of returning its cached rate.
        state["bump"] ^= 1
        quote.setValue(0.03 + state["bump"] * 1e-12)
        return coupon.rate()

    peer_us = median_us("peer_rate()", {"peer_rate": peer_rate})
    print(f"overnight.vs_quantlib_ratio: {native_us / peer_us:.3f}")


if __name__ == "__main__":
    main()
