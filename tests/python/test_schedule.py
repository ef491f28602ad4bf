"""kestrix.Schedule: argument checks in their order, generation through the native builder and the
read-only views of the result."""
import pytest

import kestrix
from kestrix import (BusinessDayConvention, Calendar, Date, DateGenerationRule, Frequency, Period,
                     Schedule)


def quarterly(**extra):
    return Schedule("2024-01-15", "2025-01-15", frequency=Frequency.Quarterly, **extra)


def test_generation_and_views():
    s = Schedule(Date(2024, 1, 31), "2024-07-31", tenor="1M", calendar=Calendar.TARGET,
                 convention=BusinessDayConvention.ModifiedFollowing, end_of_month=True)
    # End-of-month rolling on the last TARGET business days.
    assert s.dates == [Date(2024, 1, 31), Date(2024, 2, 29), Date(2024, 3, 28), Date(2024, 4, 30),
                       Date(2024, 5, 31), Date(2024, 6, 28), Date(2024, 7, 31)]
    assert s.is_regular == [True] * 6
    assert s.tenor == Period.parse("1M") and s.rule is DateGenerationRule.Backward
    assert s.convention is BusinessDayConvention.ModifiedFollowing
    assert s.termination_date_convention is BusinessDayConvention.Unadjusted
    assert s.end_of_month is True and s.first_date is None and s.next_to_last_date is None
    assert len(s) == 7 and s[0] == Date(2024, 1, 31) and s[-1] == Date(2024, 7, 31) and list(s) == s.dates
    assert repr(s) == "Schedule()"
    assert Schedule.__doc__.startswith("A native date schedule with immutable parameters and copied sequence views.")


def test_frequency_gives_the_tenor():
    assert quarterly().dates == Schedule("2024-01-15", "2025-01-15", tenor="3M").dates
    assert quarterly().tenor == Period.parse("3M")


def test_zero_schedule():
    s = Schedule("2024-01-15", "2025-01-15")
    assert s.rule is DateGenerationRule.Zero and s.tenor == Period.parse("0Y")
    assert s.dates == [Date(2024, 1, 15), Date(2025, 1, 15)] and s.is_regular == [True]


def test_stubs():
    s = Schedule("2024-01-15", "2025-01-15", tenor="3M", first_date="2024-03-01", next_to_last_date="2024-12-01",
                 rule=DateGenerationRule.Forward)
    assert s.first_date == Date(2024, 3, 1) and s.next_to_last_date == Date(2024, 12, 1)
    assert s.dates[:2] == [Date(2024, 1, 15), Date(2024, 3, 1)] and s.dates[-2:] == [Date(2024, 12, 1),
                                                                                    Date(2025, 1, 15)]
    assert s.is_regular[0] is False and s.is_regular[-1] is False


@pytest.mark.parametrize("kwargs, message", [
    (dict(effective_date="2024-01-15", termination_date="2024-01-15"), "effective_date must precede termination_date"),
    (dict(effective_date="2024-01-15", termination_date="2024-01-10"), "effective_date must precede termination_date"),
    (dict(tenor="6M", frequency=Frequency.Annual), "supply tenor or frequency, not both"),
    (dict(tenor="-6M"), "tenor must be nonnegative"),
    (dict(frequency=Frequency.OtherFrequency), "frequency has no period equivalent"),
    (dict(effective_date="1901-06-01"), "calendar dates must be in 1902..2198"),
    (dict(termination_date="2199-01-01"), "calendar dates must be in 1902..2198"),
    (dict(effective_date="1902-06-01", tenor="2Y"), "tenor trial dates exceed the native calendar range 1901..2199"),
    (dict(effective_date="1902-06-01", tenor="13M"), "tenor trial dates exceed the native calendar range 1901..2199"),
    (dict(termination_date="2198-01-15", tenor="2Y"), "tenor trial dates exceed the native calendar range 1901..2199"),
    (dict(end_of_month=True), "end_of_month requires a nonzero, non-Zero schedule"),
    (dict(end_of_month=True, tenor="6M", rule=DateGenerationRule.Zero),
     "end_of_month requires a nonzero, non-Zero schedule"),
    (dict(tenor="3M", first_date="2024-01-15"), "stub dates must be strictly inside the schedule range"),
    (dict(tenor="3M", next_to_last_date="2026-01-01"), "stub dates must be strictly inside the schedule range"),
    (dict(tenor="3M", first_date="1901-01-01"), "calendar dates must be in 1902..2198"),
    (dict(tenor="3M", first_date="2024-09-01", next_to_last_date="2024-06-01"),
     "first_date must precede next_to_last_date"),
], ids=lambda x: None if isinstance(x, dict) else x)
def test_invalid_arguments(kwargs, message):
    args = dict(effective_date="2024-01-15", termination_date="2025-01-15")
    args.update(kwargs)
    with pytest.raises(kestrix.KestrixValueError) as info:
        Schedule(**args)
    assert info.value.code == "invalid_value" and info.value.message == "Invalid value error: " + message
    assert info.value.operation == "Schedule"


def test_dates_collapsing_under_adjustment():
    # A weekend whose two days both roll onto the same Monday.
    with pytest.raises(kestrix.KestrixValueError) as info:
        Schedule("2024-01-06", "2024-01-07", calendar=Calendar.WeekendsOnly,
                 convention=BusinessDayConvention.Following,
                 termination_date_convention=BusinessDayConvention.Following)
    assert info.value.message == ("Invalid value error: "
                                  "schedule must contain at least two increasing dates after adjustment")


def test_year_bounds_that_pass():
    assert len(Schedule("1902-06-01", "1903-06-01", tenor="1Y")) == 2
    assert len(Schedule("2197-06-01", "2198-06-01", tenor="1Y")) == 2


def test_builder_errors_are_schedule_errors():
    with pytest.raises(kestrix.KestrixValueError) as info:
        Schedule("2024-01-15", "2025-01-15", tenor="3M", first_date="2024-03-01",
                 rule=DateGenerationRule.ThirdWednesday)
    assert info.value.code == "schedule"


@pytest.mark.parametrize("kwargs", [
    dict(frequency="Quarterly"), dict(calendar="TARGET"), dict(convention="Following"),
    dict(termination_date_convention="Following"), dict(rule="Backward"), dict(end_of_month=1),
    dict(effective_date=None), dict(termination_date=None),
], ids=lambda d: next(iter(d)))
def test_argument_types(kwargs):
    args = dict(effective_date="2024-01-15", termination_date="2025-01-15")
    args.update(kwargs)
    with pytest.raises(kestrix.KestrixTypeError) as info:
        Schedule(**args)
    assert info.value.code == "invalid_type"
    # A date given as None is the date reader's to refuse.
    if None in kwargs.values():
        assert info.value.expected == "Date, 'YYYY-MM-DD' string or datetime.date" and info.value.actual == "NoneType"


def test_argument_types_are_checked_before_dates():
    with pytest.raises(kestrix.KestrixTypeError):
        Schedule("not a date", "2025-01-15", rule="Backward")


def test_indexing():
    s = quarterly()
    with pytest.raises(IndexError, match="schedule index out of range"):
        s[len(s)]
    with pytest.raises(IndexError, match="schedule index out of range"):
        s[-len(s) - 1]
    with pytest.raises(TypeError, match="index"):
        s["0"]


def test_views_are_copies():
    s = quarterly(calendar=Calendar.TARGET.with_added_holiday("2024-04-15"),
                  convention=BusinessDayConvention.Following)
    assert s.dates[1] == Date(2024, 4, 16)
    calendar = s.calendar
    assert calendar is not s.calendar and calendar.added_holidays == [Date(2024, 4, 15)]
    assert calendar.with_added_holiday("2024-07-15").added_holidays != s.calendar.added_holidays
    dates = s.dates
    dates.clear()
    assert len(s.dates) == 5
