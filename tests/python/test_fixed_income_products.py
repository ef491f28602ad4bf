"""Deposits, floating-rate notes, fixed-rate and stepped-coupon bonds, call entries and their pricing rows."""
import threading

import pytest

import kestrix

DATE = "2024-01-02"
TENORS = ["1M", "3M", "6M", "1Y", "2Y", "3Y", "5Y", "7Y", "10Y", "30Y"]
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]


def deposit(**overrides):
    terms = dict(identifier="DEP", start_date=DATE, maturity_date="2024-07-02", notional=1e6, rate=0.04,
                 currency="USD")
    terms.update(overrides)
    return kestrix.FixedRateDeposit(**terms)


def note(**overrides):
    terms = dict(identifier="FRN", start_date=DATE, maturity_date="2029-01-02", notional=1e6, spread=0.0,
                 currency="USD", forward_index="SOFR")
    terms.update(overrides)
    return kestrix.FloatingRateNote(**terms)


def bond(**overrides):
    terms = dict(identifier="FRB", start_date="2024-01-15", maturity_date="2034-01-15", notional=1e6, rate=0.045,
                 currency="USD")
    terms.update(overrides)
    return kestrix.FixedRateBond(**terms)


def stepped(**overrides):
    terms = dict(identifier="SCB", start_date="2024-01-15", maturity_date="2029-01-15", notional=1e6,
                 currency="USD", coupons=[kestrix.FixedRateCoupon(0.05)], notional_percentages=[1.0])
    terms.update(overrides)
    return kestrix.SteppedCouponBond(**terms)


@pytest.fixture
def context():
    quotes = kestrix.QuoteStore.from_dict(
        {"reference_date": DATE, "quotes": [{"identifier": i, "mid": 0.04} for i in IDS]})
    c = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=IDS)])
    with c:
        yield c


@pytest.mark.parametrize("make, expected", [
    (deposit, {"compounding": "Simple", "currency": "USD", "day_counter": "Actual360", "discount_index": None,
               "identifier": "DEP", "maturity_date": "2024-07-02", "notional": 1e6, "rate": 0.04,
               "rate_frequency": "Annual", "start_date": DATE}),
    (note, {"currency": "USD", "forward_index": "SOFR", "identifier": "FRN", "maturity_date": "2029-01-02",
            "notional": 1e6, "payment_frequency": "Quarterly", "payment_structure": "Bullet", "spread": 0.0,
            "start_date": DATE}),
    (bond, {"business_day_convention": None, "calendar": None, "compounding": "Simple", "currency": "USD",
            "date_generation_rule": None, "day_counter": "Actual360", "discount_index": None, "end_of_month": None,
            "first_coupon_date": None, "identifier": "FRB", "maturity_date": "2034-01-15", "notional": 1e6,
            "payment_frequency": "Semiannual", "payment_structure": "Bullet", "rate": 0.045,
            "rate_frequency": "Semiannual", "start_date": "2024-01-15"}),
], ids=["deposit", "note", "bond"])
def test_defaults_key_order_and_round_trip(make, expected):
    product = make()
    d = product.to_dict()
    assert d == expected and list(d) == sorted(d)
    again = type(product).from_dict(d)
    assert again.to_dict() == d and list(again.keys()) == list(d)
    assert product["identifier"] == product.identifier == d["identifier"]


def test_stepped_bond_defaults_and_round_trip():
    calls = [kestrix.CallScheduleEntry("2026-01-15", 101.0),
             {"start_date": "2027-01-15", "end_date": "2027-02-15", "strike": 100.5}]
    b = stepped(call_schedule=calls, coupons=[{"Fixed": {"rate": 0.05}}, kestrix.FixedRateCoupon(0.055)],
                notional_percentages=[1.0, 0.5], calendar="TARGET", end_of_month=False)
    d = b.to_dict()
    assert list(d) == sorted(d) and len(d) == 18
    assert (b.units, b.payment_frequency, b.coupon_day_counter) == (
        100.0, kestrix.Frequency.Semiannual, kestrix.DayCounter.Actual365)
    assert d["call_schedule"][1] == {"end_date": "2027-02-15", "start_date": "2027-01-15", "strike": 100.5}
    assert list(d["call_schedule"][0]) == ["end_date", "start_date", "strike"]
    assert d["calendar"] == "TARGET" and isinstance(b.calendar, kestrix.Calendar)
    assert b.end_of_month is False and b.first_coupon_date is None
    assert [type(c) for c in b.coupons] == [kestrix.FixedRateCoupon] * 2
    assert kestrix.SteppedCouponBond.from_dict(d).to_dict() == d
    entries = b.call_schedule
    entries.clear()
    assert len(b.call_schedule) == 2


@pytest.mark.parametrize("make, kwargs, error, text", [
    (deposit, {"currency": 5, "start_date": 7}, kestrix.KestrixTypeError, "Date"),
    (deposit, {"notional": "x", "start_date": 7}, kestrix.KestrixTypeError, "notional"),
    (deposit, {"discount_index": 3}, kestrix.KestrixTypeError, "MarketIndex, string, or native tagged dict"),
    (note, {"forward_index": 3, "currency": 5}, kestrix.KestrixTypeError, "MarketIndex"),
    (note, {"payment_structure": 3}, kestrix.KestrixTypeError, "payment structure enum or string"),
    (bond, {"end_of_month": 1, "start_date": 7}, kestrix.KestrixTypeError, "end_of_month"),
    (bond, {"calendar": "Atlantis"}, kestrix.KestrixError, "Atlantis"),
    (stepped, {"coupons": [], "notional_percentages": []}, kestrix.KestrixValueError, "coupons cannot be empty"),
    (stepped, {"notional_percentages": []}, kestrix.KestrixValueError, "notional_percentages cannot be empty"),
    (stepped, {"notional_percentages": "1.0"}, kestrix.KestrixTypeError, "Can't extract `str` to `Vec`"),
    (stepped, {"call_schedule": [{"start_date": "2026-01-15"}], "start_date": 7}, kestrix.KestrixError,
     "missing field `strike`"),
], ids=["deposit_dates_before_currency", "deposit_numbers_first", "deposit_index", "note_index_before_currency",
        "note_structure", "bond_bool_first", "bond_calendar", "stepped_empty_coupons", "stepped_empty_percentages",
        "stepped_text_percentages", "stepped_calls_before_dates"])
def test_first_error_by_read_order(make, kwargs, error, text):
    with pytest.raises(error) as info:
        make(**kwargs)
    assert text in str(info.value)


def test_products_are_thread_bound_and_accept_attributes():
    for product in (deposit(), note(), bond(), stepped()):
        product.desk = "rates"
        caught = []
        worker = threading.Thread(target=lambda: caught.append(_try(lambda: product.notional)))
        worker.start()
        worker.join()
        assert "unsendable, but sent to another thread" in str(caught[0])
    entry = kestrix.CallScheduleEntry("2026-01-15")
    caught = []
    worker = threading.Thread(target=lambda: caught.append(entry.strike))
    worker.start()
    worker.join()
    assert caught == [100.0]


def test_call_schedule_entries():
    e = kestrix.CallScheduleEntry("2026-01-15")
    assert e.strike == 100.0 and e.date == e.start_date == e.end_date == kestrix.Date(2026, 1, 15)
    assert e.contains("2026-01-15") and not e.contains("2026-01-16")
    assert e.to_dict() == {"start_date": "2026-01-15", "end_date": None, "strike": 100.0}
    assert list(e.keys()) == ["start_date", "end_date", "strike"]
    assert repr(e) == "CallScheduleEntry(start_date='2026-01-15', end_date=None, strike=100.0)"
    w = kestrix.CallScheduleEntry.window("2026-01-15", "2026-03-15", 101.5)
    assert all(w.contains(d) for d in ("2026-01-15", "2026-02-20", "2026-03-15"))
    same = kestrix.CallScheduleEntry(date="2026-01-15", end_date="2026-03-15", strike=101.5)
    assert same.to_dict() == w.to_dict() and same != w
    assert kestrix.CallScheduleEntry.from_dict({"date": "2026-01-15", "strike": 99.0}).strike == 99.0


@pytest.mark.parametrize("build, error, text", [
    (lambda: kestrix.CallScheduleEntry(date="2026-01-15", start_date="2026-01-15"), kestrix.KestrixValueError,
     "specify date or start_date, not both"),
    (lambda: kestrix.CallScheduleEntry(), kestrix.KestrixValueError, "date or start_date is required"),
    (lambda: kestrix.CallScheduleEntry.window("2026-03-15", "2026-01-15", 100.0), kestrix.KestrixValueError,
     "Bond call window end date must not precede its start date"),
    (lambda: kestrix.CallScheduleEntry("2026-01-15", 0.0), kestrix.KestrixValueError,
     "Bond call strike must be finite and positive, got 0"),
    (lambda: kestrix.CallScheduleEntry("2026-01-15", float("nan")), kestrix.KestrixValueError,
     "Bond call strike must be finite and positive"),
    (lambda: kestrix.CallScheduleEntry.from_dict({"start_date": "2026-01-15"}), kestrix.KestrixError,
     "missing field `strike`"),
], ids=["both_dates", "no_date", "reversed_window", "zero_strike", "nan_strike", "dict_without_strike"])
def test_call_entry_failures(build, error, text):
    with pytest.raises(error, match=text):
        build()


def test_single_curve_note_starting_today_values_to_zero(context):
    # Each coupon compounds daily SOFR; an unadjusted coupon date on a holiday splits the observation
    # across it between two coupons, which costs the exact telescoping a little.
    value = context.evaluate(kestrix.Trade(note(), DATE)).price
    assert abs(value) < 1e-6 * 1e6
    adjusted = context.evaluate(kestrix.Trade(note(maturity_date="2024-10-02"), DATE)).price
    assert abs(adjusted) < 1e-8 * 1e6


def test_note_and_deposit_follow_the_trade_notional_and_side(context):
    for product in (note(spread=0.002), deposit()):
        base = context.evaluate(kestrix.Trade(product, DATE)).price
        assert base != 0.0
        doubled = context.evaluate(kestrix.Trade(product, DATE, notional=2e6)).price
        flipped = context.evaluate(kestrix.Trade(product, DATE, side="PayShort")).price
        assert doubled == pytest.approx(2 * base, rel=1e-12)
        assert flipped == pytest.approx(-base, rel=1e-12)
        assert product.notional == 1e6


def test_deposit_at_the_curve_rate_values_near_zero_and_cashflows(context):
    result = context.evaluate(kestrix.Trade(deposit(rate=0.0), DATE), ["Value", "Cashflows"])
    # A zero-rate deposit loses exactly the discounting of its repayment.
    assert -0.03 * 1e6 < result.price < 0.0
    assert set(result.cashflows["currency"]) == {"USD"}


def test_bond_rows_report_their_failures(context):
    with pytest.raises(kestrix.KestrixValueError, match="bond Trade requires pricing_anchor"):
        context.evaluate(kestrix.Trade(bond(), DATE))
    with pytest.raises(kestrix.KestrixValueError, match="bond Trade requires pricing_anchor"):
        context.evaluate(kestrix.Trade(stepped(), DATE))
    anchored = dict(pricing_anchor=kestrix.BondPricingAnchor.z_spread(0.0))
    with pytest.raises(kestrix.KestrixError, match="The first outstanding-notional percentage must be 1.0"):
        context.evaluate(kestrix.Trade(stepped(notional_percentages=[0.9]), DATE, **anchored))
    with pytest.raises(kestrix.KestrixError) as info:
        context.evaluate(kestrix.Trade(stepped(), DATE, **anchored))
    assert info.value.code == "not_found" and "SteppedCouponBond requires a pricer configuration" in str(info.value)


def _try(function):
    try:
        function()
    except BaseException as error:  # noqa: BLE001
        return error
    return None
