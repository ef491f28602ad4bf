"""Coupon, rate and loan classes from Python.

py.interest_rate_factor_vs_quantlib_ratio: 10,000 `compound_factor` calls (Compounded, Semiannual,
kestrix.Date arguments) over QuantLib's `InterestRate.compoundFactor` on its own dates.
py.loan_construct_30y_monthly_us: a 30-year monthly French loan with a fixed coupon, no context.
py.stepped_bond_roundtrip_us: `from_dict(to_dict())` of a stepped-coupon bond with 10 coupons and
5 call entries.
py.fixed_rate_bond_value_vs_quantlib_ratio: a warm `evaluate` (Value) of a 10Y semiannual bond under
a zero Z-spread anchor on a 20-quote SOFR curve, over QuantLib's FixedRateBond with a
DiscountingBondEngine on a DiscountCurve of the same nodes (`recalculate(); NPV()`)."""
import os
import sys

import kestrix

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quantlib_peer import median_us, quantlib  # noqa: E402

CALLS = 10_000
START, END = kestrix.Date(2024, 1, 15), kestrix.Date(2031, 7, 15)
RATE = kestrix.InterestRate(0.045, "Actual360", "Compounded", "Semiannual")


def factor_loop():
    f = RATE.compound_factor
    for _ in range(CALLS):
        f(START, END)


def loan():
    return kestrix.Loan("L30", "2024-01-15", "2054-01-15", 400_000.0, [kestrix.FixedRateCoupon(0.065)], "USD",
                        payment_frequency="Monthly")


BOND = kestrix.SteppedCouponBond(
    "SCB", "2024-01-15", "2034-01-15", 1e6, "USD",
    [kestrix.FixedRateCoupon(0.03 + 0.002 * i) for i in range(10)], [1.0, 1.0, 0.9, 0.8, 0.7],
    call_schedule=[kestrix.CallScheduleEntry(f"{2027 + i}-01-15", 100.0 + i) for i in range(5)])
BOND_DICT = BOND.to_dict()


def roundtrip():
    kestrix.SteppedCouponBond.from_dict(BOND.to_dict())


TENORS = ["1M", "2M", "3M", "6M", "9M"] + [f"{y}Y" for y in range(1, 11)] + ["12Y", "15Y", "20Y", "25Y", "30Y"]
QUOTE_IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]
VALUE_DATE = "2024-01-02"


def bond_ratio(ql):
    quotes = kestrix.QuoteStore.from_dict({"reference_date": VALUE_DATE, "quotes": [
        {"identifier": q, "mid": 0.04 + 0.0005 * k} for k, q in enumerate(QUOTE_IDS)]})
    context = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=QUOTE_IDS)])
    bond = kestrix.FixedRateBond("B10", "2024-01-02", "2034-01-02", 1e6, 0.045, "USD")
    trade = kestrix.Trade(bond, VALUE_DATE, pricing_anchor=kestrix.BondPricingAnchor.z_spread(0.0))
    with context:
        context.evaluate(trade)
        native_us = median_us("evaluate(trade)", {"evaluate": context.evaluate, "trade": trade})
        nodes = context.curve("SOFR").nodes()
    ql.Settings.instance().evaluationDate = ql.Date(2, 1, 2024)
    dates = [ql.Date(int(d[8:10]), int(d[5:7]), int(d[0:4])) for d in nodes["date"]]
    curve = ql.YieldTermStructureHandle(ql.DiscountCurve(dates, list(nodes["discount_factor"]), ql.Actual365Fixed()))
    schedule = ql.Schedule(ql.Date(2, 1, 2024), ql.Date(2, 1, 2034), ql.Period(ql.Semiannual), ql.NullCalendar(),
                           ql.Unadjusted, ql.Unadjusted, ql.DateGeneration.Backward, False)
    peer = ql.FixedRateBond(0, 1e6, schedule, [0.045], ql.Actual360())
    peer.setPricingEngine(ql.DiscountingBondEngine(curve))

    def peer_value():
        peer.recalculate()
        return peer.NPV()

    peer_value()
    peer_us = median_us("peer_value()", {"peer_value": peer_value})
    print(f"py.fixed_rate_bond_value_vs_quantlib_ratio: {native_us / peer_us:.3f}")


def main():
    native_us = median_us("factor_loop()", globals(), calls=1, repeat=9)
    ql = quantlib()
    if ql is not None:
        rate = ql.InterestRate(0.045, ql.Actual360(), ql.Compounded, ql.Semiannual)
        a, b = ql.Date(15, 1, 2024), ql.Date(15, 7, 2031)

        def peer_loop():
            f = rate.compoundFactor
            for _ in range(CALLS):
                f(a, b)

        peer_us = median_us("peer_loop()", {"peer_loop": peer_loop}, calls=1, repeat=9)
        print(f"py.interest_rate_factor_vs_quantlib_ratio: {native_us / peer_us:.3f}")
        bond_ratio(ql)
    print(f"py.loan_construct_30y_monthly_us: {median_us('loan()', globals(), calls=20):.1f}")
    print(f"py.stepped_bond_roundtrip_us: {median_us('roundtrip()', globals(), calls=200):.1f}")


if __name__ == "__main__":
    main()
