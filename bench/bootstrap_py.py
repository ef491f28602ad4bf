"""Two-curve bootstrap of kestrix against QuantLib in one process, timed alternately: SOFR OIS
(20 quotes, 1M-30Y) and TermSOFR3m (a 3M deposit and 19 swaps 1Y-50Y on SOFR discounting),
reference 2025-01-15. kestrix's figure includes the full quote Jacobian of both curves;
QuantLib's (PiecewiseLogLinearDiscount with OIS, deposit and swap helpers) is its bootstrap
alone. QuantLib serves only as a speed peer; it is installed into build/quantlib when missing."""
import datetime
import math
import os
import statistics
import sys
import time

import kestrix

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quantlib_peer import quantlib  # noqa: E402

SOFR_TENORS = [("1M", 1 / 12), ("2M", 2 / 12), ("3M", 0.25), ("6M", 0.5), ("9M", 0.75), ("1Y", 1), ("18M", 1.5),
               ("2Y", 2), ("3Y", 3), ("4Y", 4), ("5Y", 5), ("6Y", 6), ("7Y", 7), ("8Y", 8), ("9Y", 9), ("10Y", 10),
               ("12Y", 12), ("15Y", 15), ("20Y", 20), ("30Y", 30)]
SWAP_YEARS = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 20, 25, 30, 35, 40, 45, 50]


def level(t, base):
    """The humped curve shape of the native benchmark."""
    return base + 0.004 * math.exp(-t / 3.0) - 0.002 * (1.0 - math.exp(-t / 10.0))


def main():
    sofr = [(f"ois_USD_SOFR_{tenor}", level(t, 0.039)) for tenor, t in SOFR_TENORS]
    term = [("fixedratedeposit_USD_TermSOFR3m_3M", 0.0432)]
    term += [(f"swap_USD_TermSOFR3m_{y}Y", level(y, 0.040)) for y in SWAP_YEARS]
    reference = datetime.date(2025, 1, 15)
    probe = kestrix._testing.bootstrap_sofr_tsofr3m
    repeats = 20

    def native_ms():
        start = time.perf_counter()
        probe(reference, sofr, term, repeats)
        return (time.perf_counter() - start) / repeats * 1e3

    ql = quantlib()
    if ql is None:
        print(f"curves.bootstrap_sofr20_tsofr3m20_py_ms: {statistics.median(native_ms() for _ in range(7)):.3f}")
        return
    today = ql.Date(15, 1, 2025)
    ql.Settings.instance().evaluationDate = today
    calendar = ql.UnitedStates(ql.UnitedStates.GovernmentBond)

    def peer_ms():
        start = time.perf_counter()
        for _ in range(repeats):
            overnight = ql.Sofr()
            helpers = [ql.OISRateHelper(2, ql.Period(tenor), ql.QuoteHandle(ql.SimpleQuote(rate)), overnight)
                       for (tenor, _), (_, rate) in zip(SOFR_TENORS, sofr)]
            ois = ql.PiecewiseLogLinearDiscount(today, helpers, ql.Actual360())
            ois.enableExtrapolation()
            handle = ql.YieldTermStructureHandle(ois)
            index = ql.IborIndex("TermSOFR3M", ql.Period(3, ql.Months), 2, ql.USDCurrency(), calendar,
                                 ql.ModifiedFollowing, False, ql.Actual360())
            term_helpers = [ql.DepositRateHelper(ql.QuoteHandle(ql.SimpleQuote(term[0][1])), ql.Period(3, ql.Months),
                                                 0, calendar, ql.ModifiedFollowing, False, ql.Actual360())]
            term_helpers += [ql.SwapRateHelper(ql.QuoteHandle(ql.SimpleQuote(rate)), ql.Period(y, ql.Years), calendar,
                                               ql.Annual, ql.ModifiedFollowing, ql.Actual360(), index, ql.QuoteHandle(),
                                               ql.Period(0, ql.Days), handle)
                             for y, (_, rate) in zip(SWAP_YEARS, term[1:])]
            curve = ql.PiecewiseLogLinearDiscount(today, term_helpers, ql.Actual360())
            curve.enableExtrapolation()
            curve.discount(today + ql.Period(50, ql.Years))
        return (time.perf_counter() - start) / repeats * 1e3

    native, peer = [], []
    for _ in range(7):
        native.append(native_ms())
        peer.append(peer_ms())
    native_median, peer_median = statistics.median(native), statistics.median(peer)
    print(f"ql.bootstrap_sofr20_tsofr3m20_ms: {peer_median:.3f}")
    print(f"curves.bootstrap_vs_quantlib_ratio: {native_median / peer_median:.3f}")


if __name__ == "__main__":
    main()
