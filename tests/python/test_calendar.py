"""kestrix.Calendar: class attributes, market factories, joint calendars, the name constructor,
the queries and the holiday edits; the market enumerations added with it; the calendar reader."""
import datetime

import pytest

import kestrix
from kestrix import (AustraliaMarket, BusinessDayConvention, Calendar, ChinaMarket, Date, JointCalendarRule,
                     NewZealandMarket, Period, SouthKoreaMarket, UnitedStatesMarket)

CALENDAR_RANGE = "Invalid value error: calendar dates must be in 1902..2198"

MARKETS = {
    AustraliaMarket: ("Settlement ASX", "Australia calendar market."),
    NewZealandMarket: ("Wellington Auckland", "NewZealand calendar market."),
    SouthKoreaMarket: ("Settlement KRX", "SouthKorea calendar market."),
    ChinaMarket: ("SSE IB", "China calendar market."),
}


@pytest.mark.parametrize("cls", list(MARKETS), ids=lambda c: c.__name__)
def test_market_enumerations(cls):
    names, doc = MARKETS[cls]
    assert cls.__doc__ == doc
    for position, name in enumerate(names.split()):
        value = getattr(cls, name)
        assert int(value) == position and str(value) == name and repr(value) == f"{cls.__name__}.{name}"
        assert cls.parse(name.upper()) is value
    with pytest.raises(kestrix.KestrixValueError) as info:
        cls.parse("Nowhere")
    expected = ", ".join(names.split())
    assert info.value.message == f"Invalid value error: invalid {cls.__name__} 'Nowhere' (expected one of: {expected})"


# --- construction -----------------------------------------------------------------------------

@pytest.mark.parametrize("make, name", [
    (lambda: Calendar.TARGET, "TARGET"),
    (lambda: Calendar.Chile, "Chile(SSE)"),
    (lambda: Calendar.UnitedKingdom, "UnitedKingdom(Settlement)"),
    (lambda: Calendar.Japan, "Japan"),
    (lambda: Calendar.UnitedStates(), "UnitedStates(Sofr)"),
    (lambda: Calendar.UnitedStates(UnitedStatesMarket.Nyse), "UnitedStates(Nyse)"),
    (lambda: Calendar.China(), "China(SSE)"),
    (lambda: Calendar.China(ChinaMarket.IB), "China(IB)"),
    (lambda: Calendar.Australia(AustraliaMarket.ASX), "Australia(ASX)"),
    (lambda: Calendar.NewZealand(), "NewZealand(Wellington)"),
    (lambda: Calendar.SouthKorea(SouthKoreaMarket.KRX), "SouthKorea(KRX)"),
    (lambda: Calendar.Brazil(), "Brazil(Settlement)"),
    (lambda: Calendar.Canada(), "Canada(Settlement)"),
    (lambda: Calendar("unitedstates(nyse)"), "UnitedStates(Nyse)"),
    (lambda: Calendar("NEWZEALAND"), "NewZealand(Wellington)"),
], ids=lambda x: x if isinstance(x, str) else "")
def test_names_and_repr(make, name):
    calendar = make()
    assert calendar.name() == name
    assert repr(calendar) == f"Calendar('{name}')"
    # Every written name reads back.
    assert Calendar(name).name() == name


def test_class_attributes_are_shared_objects():
    assert Calendar.TARGET is Calendar.TARGET
    assert Calendar.__doc__.startswith("A business-day calendar.")
    for name in ["Chile", "Japan", "Norway", "Sweden", "TARGET", "Denmark", "SouthAfrica", "Switzerland",
                 "NullCalendar", "WeekendsOnly", "UnitedKingdom"]:
        assert isinstance(getattr(Calendar, name), Calendar)
    # Identity, not value, decides equality and hashing.
    assert Calendar("TARGET") != Calendar("TARGET")
    assert len({Calendar.TARGET, Calendar.TARGET}) == 1


@pytest.mark.parametrize("name, message", [
    ("Foo", "Invalid calendar: Foo"),
    ("UnitedStates", "Invalid calendar: UnitedStates"),
    (" TARGET", "Invalid calendar:  TARGET"),
    ("JOINTCALENDAR(JOINHOLIDAYS,TARGET", "Invalid joint calendar: jointcalendar(joinholidays,target"),
], ids=["unknown", "bare-united-states", "blank", "open-joint"])
def test_unknown_names(name, message):
    with pytest.raises(kestrix.KestrixNotImplementedError) as info:
        Calendar(name)
    assert info.value.code == "not_implemented" and message in info.value.message
    assert info.value.operation == "Calendar"


@pytest.mark.parametrize("call", [
    lambda: Calendar(7),
    lambda: Calendar.UnitedStates("Nyse"),
    lambda: Calendar.China(UnitedStatesMarket.Nyse),
    lambda: Calendar.JointCalendar("TARGET,Japan"),
    lambda: Calendar.JointCalendar([Calendar.TARGET, "Japan"]),
    lambda: Calendar.JointCalendar([Calendar.TARGET, Calendar.Japan], rule="JoinHolidays"),
    lambda: Calendar.JointCalendar([Calendar.TARGET, Calendar.__new__(Calendar)]),
], ids=["name-not-text", "market-text", "wrong-market-class", "joint-text", "joint-member-text", "rule-text",
        "joint-member-unmade"])
def test_argument_errors(call):
    with pytest.raises(kestrix.KestrixTypeError) as info:
        call()
    assert info.value.code == "invalid_type"


def test_joint_calendars():
    with pytest.raises(kestrix.KestrixValueError, match="JointCalendar requires at least two calendars"):
        Calendar.JointCalendar([Calendar.TARGET])
    joint = Calendar.JointCalendar((Calendar.TARGET, Calendar.UnitedKingdom))
    assert joint.name() == "JointCalendar(JoinHolidays,TARGET,UnitedKingdom(Settlement))"
    assert Calendar(joint.name()).name() == joint.name()
    either = Calendar.JointCalendar([Calendar.TARGET, Calendar.UnitedKingdom], JointCalendarRule.JoinBusinessDays)
    # 26 August 2024 is a UK bank holiday and a TARGET business day.
    assert not joint.is_business_day("2024-08-26") and either.is_business_day("2024-08-26")
    # Members keep their own holiday edits.
    edited = Calendar.TARGET.with_added_holiday("2024-03-01")
    assert not Calendar.JointCalendar([edited, Calendar.Japan]).is_business_day("2024-03-01")
    # Nesting is bounded as in names.
    nested = Calendar.TARGET
    for _ in range(16):
        nested = Calendar.JointCalendar([nested, Calendar.Japan])
    with pytest.raises(kestrix.KestrixValueError, match="Invalid joint calendar"):
        Calendar.JointCalendar([nested, Calendar.Japan])


# --- queries ----------------------------------------------------------------------------------

@pytest.mark.parametrize("calendar, date, business", [
    (Calendar.Japan, "2024-03-20", False),
    (Calendar.Japan, "2008-05-06", False),
    (Calendar.China(ChinaMarket.IB), "2004-01-17", True),
    (Calendar.China(), "2004-01-17", False),
    (Calendar.SouthKorea(SouthKoreaMarket.KRX), "2024-12-31", False),
    (Calendar.SouthKorea(), "2024-12-31", True),
    (Calendar.NewZealand(NewZealandMarket.Auckland), "2024-01-29", False),
    (Calendar.Australia(AustraliaMarket.ASX), "2024-08-05", True),
    (Calendar.SouthAfrica, "2024-05-29", False),
    (Calendar.UnitedKingdom, "2022-09-19", False),
    (Calendar.Denmark, "2009-05-22", False),
    (Calendar.TARGET, datetime.date(2024, 12, 25), False),
    (Calendar.TARGET, Date(2024, 12, 27), True),
], ids=lambda x: x if isinstance(x, str) else None)
def test_business_days(calendar, date, business):
    assert calendar.is_business_day(date) is business
    assert calendar.is_holiday(date) is not business


def test_weekend_and_month_end():
    assert Calendar.TARGET.is_weekend("2024-06-01") and not Calendar.TARGET.is_weekend("2024-12-25")
    assert not Calendar.NullCalendar.is_weekend("2024-06-01")
    assert Calendar.TARGET.is_end_of_month("2024-05-31")
    assert Calendar.TARGET.is_end_of_month("2024-08-30")  # 31 August is a Saturday
    assert not Calendar.TARGET.is_end_of_month("2024-05-30")
    assert Calendar.TARGET.end_of_month("2024-08-10") == Date(2024, 8, 30)
    # The range check applies to these two and not to the plain test.
    for call in (Calendar.TARGET.is_end_of_month, Calendar.TARGET.end_of_month):
        for date in ("1901-06-03", "2199-06-03"):
            with pytest.raises(kestrix.KestrixValueError) as info:
                call(date)
            assert info.value.message == CALENDAR_RANGE
    assert Calendar.TARGET.is_business_day("1901-06-03") and Calendar.TARGET.is_business_day("2199-06-03")


@pytest.mark.parametrize("first, last, include_first, include_last, count", [
    ("2024-01-01", "2024-01-08", True, False, 5),
    ("2024-01-01", "2024-01-08", True, True, 6),
    ("2024-01-08", "2024-01-01", True, False, -5),
    ("2024-01-03", "2024-01-03", True, False, 0),
    ("2024-01-03", "2024-01-03", True, True, 1),
    ("2024-01-06", "2024-01-06", True, True, 0),
], ids=["week", "both-ends", "swapped", "same-day", "same-day-both", "same-saturday"])
def test_business_days_between(first, last, include_first, include_last, count):
    assert Calendar.WeekendsOnly.business_days_between(first, last, include_first, include_last) == count
    if (include_first, include_last) == (True, False):
        assert Calendar.WeekendsOnly.business_days_between(first, last) == count


def test_adjust_and_advance():
    target = Calendar.TARGET
    assert target.adjust("2024-12-25") == Date(2024, 12, 27)
    assert target.adjust("2024-08-31", BusinessDayConvention.ModifiedFollowing) == Date(2024, 8, 30)
    assert target.adjust("2024-08-31", "preceding") == Date(2024, 8, 30)
    assert target.advance("2024-01-06", "0D") == Date(2024, 1, 6)
    assert target.advance("2024-01-06", Period.parse("1D")) == Date(2024, 1, 8)
    assert target.advance("2024-01-08", "-1D") == Date(2024, 1, 5)
    assert target.advance("2024-01-31", "1M", end_of_month=True) == Date(2024, 2, 29)
    assert target.advance("2024-04-30", "1M", end_of_month=True) == Date(2024, 5, 31)
    assert target.advance("2024-04-30", "1M") == Date(2024, 5, 30)
    assert target.advance("2024-12-24", "1D") == Date(2024, 12, 27)
    with pytest.raises(kestrix.KestrixValueError) as info:
        target.advance("2024-01-01", "300000Y")
    assert info.value.message == "Invalid value error: Date advancement is outside the supported date range"
    with pytest.raises(kestrix.KestrixTypeError) as info:
        target.adjust("2024-01-01", 3)
    assert info.value.path == "business_day_convention"
    with pytest.raises(kestrix.KestrixValueError):
        target.adjust("2024-01-01", "Sideways")


def test_lists():
    target = Calendar.TARGET
    assert target.holiday_list("2024-12-20", "2024-12-31") == [Date(2024, 12, 25), Date(2024, 12, 26)]
    assert target.holiday_list("2024-12-20", "2024-12-23", include_weekends=True) == [Date(2024, 12, 21),
                                                                                      Date(2024, 12, 22)]
    assert target.business_day_list("2024-12-24", "2024-12-27") == [Date(2024, 12, 24), Date(2024, 12, 27)]
    assert target.business_day_list("2024-12-27", "2024-12-24") == []
    assert len(Calendar.Japan.holiday_list("2024-01-01", "2024-12-31")) == 17


def test_holiday_edits_return_new_calendars():
    edited = Calendar.NullCalendar.with_added_holiday("2024-03-01")
    assert not edited.is_business_day("2024-03-01") and Calendar.NullCalendar.is_business_day("2024-03-01")
    assert edited.added_holidays == [Date(2024, 3, 1)] and Calendar.NullCalendar.added_holidays == []
    several = Calendar.TARGET
    for date in ("2024-03-03", "2024-03-02", "2024-03-01"):
        several = several.with_added_holiday(date)
    assert several.added_holidays == [Date(2024, 3, 1), Date(2024, 3, 2), Date(2024, 3, 3)]
    # The later edit wins, for every kind: the date leaves the added set.
    for calendar in (Calendar.Japan, Calendar.TARGET, Calendar.UnitedStates()):
        back = calendar.with_added_holiday("2024-03-01").with_removed_holiday("2024-03-01")
        assert back.is_business_day("2024-03-01")
        assert back.added_holidays == [] and back.removed_holidays == [Date(2024, 3, 1)]
    removed = Calendar.TARGET.with_removed_holiday("2024-12-25")
    assert removed.is_business_day("2024-12-25") and Date(2024, 12, 25) in removed.business_day_list("2024-12-24",
                                                                                                   "2024-12-26")
    for call in (Calendar.TARGET.with_added_holiday, Calendar.TARGET.with_removed_holiday):
        with pytest.raises(kestrix.KestrixValueError) as info:
            call("1901-12-31")
        assert info.value.message == CALENDAR_RANGE
    with pytest.raises(kestrix.KestrixTypeError):
        Calendar.TARGET.with_added_holiday(20240301)


DATE_TYPE = "Date, 'YYYY-MM-DD' string or datetime.date"


# None reaches the date and period readers, which report it like any other wrong object.
@pytest.mark.parametrize("call, expected, actual", [
    (lambda: Calendar.TARGET.is_business_day(3.5), DATE_TYPE, "float"),
    (lambda: Calendar.TARGET.is_holiday(None), DATE_TYPE, "NoneType"),
    (lambda: Calendar.TARGET.is_weekend(None), DATE_TYPE, "NoneType"),
    (lambda: Calendar.TARGET.is_end_of_month(None), DATE_TYPE, "NoneType"),
    (lambda: Calendar.TARGET.end_of_month(None), DATE_TYPE, "NoneType"),
    (lambda: Calendar.TARGET.adjust(None), DATE_TYPE, "NoneType"),
    (lambda: Calendar.TARGET.advance(None, "1D"), DATE_TYPE, "NoneType"),
    (lambda: Calendar.TARGET.advance("2024-01-02", None), "Period or string like '5Y'", "NoneType"),
    (lambda: Calendar.TARGET.business_days_between("2024-01-02", None), DATE_TYPE, "NoneType"),
    (lambda: Calendar.TARGET.holiday_list(None, "2024-01-02"), DATE_TYPE, "NoneType"),
    (lambda: Calendar.TARGET.business_day_list("2024-01-02", None), DATE_TYPE, "NoneType"),
    (lambda: Calendar.TARGET.with_added_holiday(None), DATE_TYPE, "NoneType"),
    (lambda: Calendar.TARGET.with_removed_holiday(None), DATE_TYPE, "NoneType"),
    # Objects made by __new__ alone hold no value to read.
    (lambda: Calendar.TARGET.is_business_day(Date.__new__(Date)), DATE_TYPE, "Date"),
    (lambda: Calendar.TARGET.advance("2024-01-02", Period.__new__(Period)), "Period or string like '5Y'", "Period"),
    (lambda: Calendar.TARGET.adjust("2024-01-06", BusinessDayConvention.__new__(BusinessDayConvention)),
     "business day convention enum or string", "BusinessDayConvention"),
], ids=["float", "is_holiday", "is_weekend", "is_end_of_month", "end_of_month", "adjust", "advance-date",
        "advance-period", "between", "holiday_list", "business_day_list", "added", "removed", "unmade-date",
        "unmade-period", "unmade-convention"])
def test_unreadable_arguments(call, expected, actual):
    with pytest.raises(kestrix.KestrixTypeError) as info:
        call()
    assert info.value.expected == expected and info.value.actual == actual


def test_unparsable_dates():
    with pytest.raises(kestrix.KestrixValueError) as info:
        Calendar.TARGET.is_business_day("2024-02-30")
    assert info.value.code == "date_parsing"


def test_calendar_reader():
    from kestrix import _testing
    edited = Calendar.China(ChinaMarket.IB).with_added_holiday("2024-03-01").with_removed_holiday("2024-10-01")
    copy = _testing.extract_calendar(edited)
    assert copy is not edited and copy.name() == "China(IB)"
    assert copy.added_holidays == [Date(2024, 3, 1)] and copy.removed_holidays == [Date(2024, 10, 1)]
    assert _testing.extract_calendar("southkorea(krx)").name() == "SouthKorea(KRX)"
    with pytest.raises(kestrix.KestrixNotImplementedError, match="Invalid calendar: Atlantis"):
        _testing.extract_calendar("Atlantis")
    for wrong in (7, Calendar.__new__(Calendar)):
        with pytest.raises(TypeError) as info:
            _testing.extract_calendar(wrong)
        assert getattr(info.value, "expected", None) is None


ALL_NAMES = ["Australia(Settlement)", "Australia(ASX)", "Canada(TSX)", "Switzerland", "NewZealand(Auckland)", "Norway",
             "Sweden", "Denmark", "SouthKorea(KRX)", "SouthAfrica", "China(SSE)", "China(IB)", "NullCalendar",
             "WeekendsOnly", "TARGET", "UnitedStates(Nyse)", "Brazil(Exchange)", "Chile(SSE)",
             "UnitedKingdom(Settlement)", "Japan", "JointCalendar(JoinBusinessDays,Japan,China(IB))"]


@pytest.mark.parametrize("name", ALL_NAMES)
def test_lists_partition_the_range(name):
    calendar = Calendar(name).with_added_holiday("2024-07-03").with_removed_holiday("2024-12-25")
    first, last = "2024-01-01", "2024-12-31"
    holidays = calendar.holiday_list(first, last, include_weekends=True)
    business = calendar.business_day_list(first, last)
    assert sorted(holidays + business) == [Date(2024, 1, 1) + n for n in range(366)]
    assert all(not calendar.is_business_day(d) for d in holidays)
    assert all(calendar.is_business_day(d) for d in business)
    assert Date(2024, 7, 3) in holidays and Date(2024, 12, 25) in business
    weekdays_only = calendar.holiday_list(first, last)
    assert weekdays_only == [d for d in holidays if not calendar.is_weekend(d)]


@pytest.mark.parametrize("query", ["holiday_list", "business_day_list"])
def test_list_queries_refuse_ranges_beyond_a_thousand_years(query):
    target = Calendar.TARGET
    with pytest.raises(kestrix.KestrixValueError, match="calendar list ranges must span at most 1000 years"):
        getattr(target, query)(Date(-262000, 1, 1), Date(262000, 12, 31))
    assert len(getattr(target, query)("2000-01-01", "3000-01-01")) > 0
    # The count needs no list and keeps its range.
    assert target.business_days_between("2000-01-01", "3000-01-01") > 0
