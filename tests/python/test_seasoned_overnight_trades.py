"""Seasoned trades on an overnight index: the running coupon compounds every daily fixing since its
start and projects the rest, as the exposure run does, on the fixing days of the index's calendar
whatever else the store holds; without anchoring it is projected from the curve's start."""
import datetime
import math

import pytest

import kestrix

DATE = "2025-01-15"
TENORS = {"1M": 1 / 12, "3M": 0.25, "6M": 0.5, "1Y": 1, "2Y": 2, "3Y": 3, "5Y": 5}
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]
NOTIONAL = 1e6
SOFR_DAYS = kestrix.Calendar("UnitedStates(FederalReserve)")
# The running coupon of the swap: 2024-10-17 to 2025-04-17, semiannual Actual360.
RUNNING_END = "2025-04-17"


def sofr_fixing(day):
    return 0.048 - 1e-5 * (day - datetime.date(2024, 10, 1)).days


def fixing_days():
    day, end = datetime.date(2024, 10, 1), datetime.date.fromisoformat(DATE)
    while day < end:
        if SOFR_DAYS.is_business_day(day.isoformat()):
            yield day
        day += datetime.timedelta(days=1)


def make_context(anchor_fixings=True, changed=None, missing=None, date=DATE, fixings=None):
    quotes = [{"identifier": i, "mid": 0.043 - 0.004 * (1 - math.exp(-t / 3))} for i, t in zip(IDS, TENORS.values())]
    if fixings is None:
        fixings = kestrix.FixingStore()
        for day in fixing_days():
            if day != missing:
                fixings.add("SOFR", day.isoformat(), sofr_fixing(day) + (1e-4 if day == changed else 0.0))
    c = kestrix.PricingContext(kestrix.QuoteStore.from_dict({"reference_date": date, "quotes": quotes}),
                               [kestrix.CurveConfiguration("SOFR", quotes=IDS)], fixings=fixings,
                               csa_policy=kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR"),
                               anchor_fixings=anchor_fixings)
    c.initialize()
    return c


def seasoned_swap():
    return kestrix.Trade(kestrix.Swap("OLD", "2024-10-17", "2027-10-17", NOTIONAL, 0.036, "USD", "SOFR"), "2024-10-15")


def running_coupon(result):
    flows = result.cashflows
    return flows[(flows["type"] == "FloatingRateCoupon") & (flows["payment_date"] == RUNNING_END)].iloc[0]


@pytest.fixture(scope="module")
def context():
    return make_context()


def zero_volatility_run(context, trade):
    config = kestrix.XvaConfig.from_dict({"model_configs": [{"market_index": "SOFR", "lambda": 0.03,
                                                             "parameter_source": {"Fixed": {"sigma": 0.0}}}],
                                          "n_paths": 4, "seed": 7, "frequency": "Monthly"})
    csa = kestrix.CsaTerms("SOFR", "USD", 0.01, 0.4, 0.005)
    return context.run_xva(config, [kestrix.NettingSet("A", [trade], csa)])


def test_running_coupon_compounds_its_fixings_as_the_exposure_run_does(context):
    trade = seasoned_swap()
    result = context.evaluate(trade, ["Value", "Cashflows"])
    profile = zero_volatility_run(context, trade).exposures[0].to_dataframe()
    assert profile["date"][0] == DATE
    assert profile["ee"][0] == pytest.approx(result.price, abs=1e-6 * NOTIONAL)
    # Every SOFR coupon shows the conventions it was priced by.
    floating = result.coupons[result.coupons["market_index"] == "SOFR"]
    assert len(floating) == 6 and floating["overnight_conventions"].str.startswith(
        "OvernightCouponConventions { averaging: Compound, lookback_days: 0").all()


def calendar_day_store(rate, until, missing=None):
    """A row for every calendar day, weekends and holidays filled, as real stores hold them."""
    fixings = kestrix.FixingStore()
    day = datetime.date(2023, 10, 1)
    while day < datetime.date.fromisoformat(until):
        if day != missing:
            fixings.add("SOFR", day.isoformat(), rate(day))
        day += datetime.timedelta(days=1)
    return fixings


def swap_since_2023():
    return kestrix.Trade(kestrix.Swap("OLD", "2023-10-17", "2026-10-17", NOTIONAL, 0.036, "USD", "SOFR"), "2023-10-15")


@pytest.mark.parametrize("date", ["2024-01-02", "2024-04-20"], ids=["tuesday", "saturday"])
@pytest.mark.parametrize("rate", [lambda day: 0.053 if day.day % 2 else 0.01, lambda day: 0.053],
                         ids=["odd_and_even_days", "flat"])
def test_exposure_run_reads_only_the_fixing_days_of_a_calendar_day_store(rate, date):
    # Rows on weekends and holidays are no fixings: both compound the SOFR calendar's days alone.
    # Valued on a Saturday, Friday's fixing runs to Monday, where the projection starts.
    context = make_context(date=date, fixings=calendar_day_store(rate, date))
    trade = swap_since_2023()
    profile = zero_volatility_run(context, trade).exposures[0].to_dataframe()
    assert profile["ee"][0] == pytest.approx(context.evaluate(trade).price, abs=1e-9 * NOTIONAL)


def test_a_missing_fixing_day_is_refused_alike_by_both():
    context = make_context(date="2024-01-02",
                           fixings=calendar_day_store(lambda day: 0.05, "2024-01-02", missing=datetime.date(2023, 11, 20)))
    trade = swap_since_2023()
    for call in (lambda: context.evaluate(trade), lambda: zero_volatility_run(context, trade)):
        with pytest.raises(kestrix.KestrixError, match=": Missing SOFR overnight fixing for 2023-11-20$") as info:
            call()
        assert info.value.code == "not_found"


@pytest.mark.parametrize("day", [datetime.date(2024, 10, 17), datetime.date(2024, 11, 22), datetime.date(2025, 1, 14)],
                         ids=["first", "friday", "last"])
def test_every_fixing_since_the_start_counts(context, day):
    base = context.evaluate(seasoned_swap(), ["Value", "Cashflows"])
    coupon = running_coupon(base)
    # The amount N (growth - 1) is linear in each daily rate r: one basis point more on a day that
    # carries tau moves it by N tau growth / (1 + r tau), paid by the fixed-rate receiver.
    following = day + datetime.timedelta(days=1)
    while not SOFR_DAYS.is_business_day(following.isoformat()):
        following += datetime.timedelta(days=1)
    tau = (following - day).days / 360.0
    growth = 1.0 + coupon["fixing"] * coupon["accrual_period"]
    expected = -NOTIONAL * tau * 1e-4 * growth / (1.0 + sofr_fixing(day) * tau) * context.curve(
        "SOFR").discount_factor(RUNNING_END)
    moved = make_context(changed=day).evaluate(seasoned_swap()).price
    # Both values carry the rounding of the notional exchanges, about 1e-9 in absolute terms.
    assert moved - base.price == pytest.approx(expected, rel=1e-7)
    with pytest.raises(kestrix.KestrixError, match=f": Missing SOFR overnight fixing for {day.isoformat()}$") as info:
        make_context(missing=day).evaluate(seasoned_swap())
    assert info.value.code == "not_found"


@pytest.mark.parametrize("seasoned, fresh", [
    (lambda: kestrix.Swap("OLD", "2024-10-17", "2027-10-17", NOTIONAL, 0.036, "USD", "SOFR"),
     lambda: kestrix.Swap("NEW", DATE, RUNNING_END, NOTIONAL, 0.036, "USD", "SOFR", floating_leg_frequency="Semiannual")),
    (lambda: kestrix.FloatingRateNote("OLD", "2024-10-17", "2027-10-17", NOTIONAL, 0.0, "USD", "SOFR"),
     lambda: kestrix.FloatingRateNote("NEW", DATE, "2025-01-17", NOTIONAL, 0.0, "USD", "SOFR")),
], ids=["Swap", "FloatingRateNote"])
def test_unanchored_running_coupon_is_projected_from_the_curve_start(seasoned, fresh):
    # The curve starts today: the running coupon takes its forward from today to its end, and pays
    # it over its whole accrual period.
    unanchored = make_context(anchor_fixings=False)
    old = unanchored.evaluate(kestrix.Trade(seasoned(), "2024-10-15"), ["Value", "Cashflows"])
    new = unanchored.evaluate(kestrix.Trade(fresh(), DATE), ["Cashflows"])
    flows, fresh_flows = old.cashflows, new.cashflows
    running = flows[flows["type"] == "FloatingRateCoupon"].sort_values("payment_date").iloc[0]
    forward = fresh_flows[fresh_flows["type"] == "FloatingRateCoupon"].iloc[0]
    assert running["payment_date"] == forward["payment_date"]
    assert running["fixing"] == pytest.approx(forward["fixing"], rel=1e-12)
    assert running["amount"] == pytest.approx(forward["fixing"] * running["accrual_period"] * math.copysign(
        NOTIONAL, running["amount"]), rel=1e-12)
    assert running["accrual_period"] > forward["accrual_period"]
