"""Date, DateTime, Period and IMM classes and the date and period readers."""
import datetime as dt
import types

import pytest

import kestrix
from kestrix import IMM, Date, DateTime, Frequency, Period, TimeUnit

OUT_OF_RANGE = "Invalid value error: Date advancement is outside the supported date range"


class Index:
    """An integer that is not an int, as NumPy's are: it converts through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


# --- Date -------------------------------------------------------------------------------------

def test_construction_and_text_forms():
    d = Date(2025, 11, 11)
    assert d == Date.parse("2025-11-11") and hash(d) == hash(Date.parse("2025-11-11"))
    assert str(d) == "2025-11-11" and repr(Date(2025, 1, 5)) == "Date('2025-01-05')"
    assert (d.year, d.month, d.day) == (2025, 11, 11)
    assert d.weekday() == "Tuesday"
    assert Date(2024, 2, 29).day_of_year() == 60
    assert Date(2024, 12, 31).day_of_year() == 366
    assert not Date(1900, 1, 1).is_leap_year() and Date(2000, 1, 1).is_leap_year()
    assert Date(2024, 2, 3).days_in_month() == 29 and Date(2024, 2, 3).end_of_month() == Date(2024, 2, 29)
    assert Date(2025, 3, 7).to_str("%d/%m/%Y %a %j") == "07/03/2025 Fri 066"
    assert Date.parse("7 March 2025", "%d %B %Y") == Date(2025, 3, 7)
    assert Date(-1, 1, 1).to_str() == "-0001-01-01" and Date(10000, 1, 1).to_str() == "+10000-01-01"
    assert Date(2025, 1, 1).to_datetime() == dt.date(2025, 1, 1)
    with pytest.raises(ValueError):
        Date(10000, 1, 1).to_datetime()


@pytest.mark.parametrize("args, message", [
    ((2023, 2, 29), "invalid date: 2023-2-29"),
    ((2024, 13, 1), "invalid date: 2024-13-1"),
    ((300000, 1, 1), "invalid date: 300000-1-1"),
    ((-262143, 1, 1), "invalid date: -262143-1-1"),  # the empty date is never made from Python
], ids=["no-feb-29", "month-13", "year-too-far", "empty-date"])
def test_invalid_constructor(args, message):
    with pytest.raises(kestrix.KestrixValueError) as info:
        Date(*args)
    assert info.value.code == "invalid_value"
    assert info.value.operation == "Date"
    assert info.value.message == "Invalid value error: " + message


def test_constructor_argument_errors():
    for args in [(2024, -1, 1), (2024, 1, 2**32), (2024.0, 1, 1), (2**31, 1, 1)]:
        with pytest.raises(TypeError):
            Date(*args)


@pytest.mark.parametrize("text, fmt, failure", [
    ("2024-13-01", "%Y-%m-%d", "input is out of range"),
    ("2024-02-30", "%Y-%m-%d", "no possible date and time matching input"),
    ("2024-02", "%Y-%m-%d", "premature end of input"),
    ("2024-02-01x", "%Y-%m-%d", "trailing input"),
    ("2024/02/01", "%Y-%m-%d", "input contains invalid characters"),
    ("2024-02", "%Y-%m", "input is not enough for unique date and time"),
    ("2024-02-01", "%Y-%m-%Q", "bad or unsupported format string"),
])
def test_parse_failures(text, fmt, failure):
    with pytest.raises(kestrix.KestrixValueError) as info:
        Date.parse(text, fmt)
    assert info.value.code == "date_parsing"
    assert info.value.message == "Date parsing error: " + failure
    with pytest.raises(TypeError):
        Date.parse("2024-01-01", None)


def test_comparison_and_hash():
    assert Date(2025, 1, 1) < Date(2025, 1, 2) <= Date(2025, 1, 2)
    assert Date(2025, 1, 1) != "2025-01-01" and not Date(2025, 1, 1) == "2025-01-01"
    # None is another type like any other: no argument error.
    assert Date(2025, 1, 1) != None and not Date(2025, 1, 1) == None  # noqa: E711
    assert DateTime(2025, 1, 1) != None and Period(1, "Days") != None  # noqa: E711
    with pytest.raises(TypeError):
        Date(2025, 1, 1) < "2025-01-02"
    assert len({Date(2025, 1, 1), Date.parse("2025-01-01"), Date(2025, 1, 2)}) == 2


def test_arithmetic():
    assert Date(2025, 1, 31) + "1M" == Date(2025, 2, 28)
    assert Date(2025, 1, 31).add_period("1M") == Date(2025, 2, 28)
    assert Date(2024, 1, 31).add_period(Period(1, TimeUnit.Months)) == Date(2024, 2, 29)
    assert Date(2025, 3, 1) - Date(2025, 2, 1) == 28
    assert Date(2025, 2, 1) - Date(2025, 3, 1) == -28
    assert Date(2025, 1, 1) + True == Date(2025, 1, 2)
    assert Date(2025, 1, 1) + Index(3) == Date(2025, 1, 4)  # NumPy-style integers are day counts
    assert Date(2025, 1, 1) - Index(3) == Date(2024, 12, 29)
    assert Date(2025, 1, 1) - 1 == Date(2024, 12, 31)
    assert Date(2025, 3, 31) - "1M" == Date(2025, 2, 28)
    assert Date(2025, 1, 1) - Period(-1, "Years") == Date(2026, 1, 1)
    with pytest.raises(kestrix.KestrixTypeError) as info:
        Date(2025, 1, 1) + 1.5
    assert info.value.expected == "Period or string like '5Y'" and info.value.actual == "float"
    for move in (lambda d: d + None, lambda d: d - None):
        with pytest.raises(kestrix.KestrixTypeError) as info:
            move(Date(2025, 1, 1))
        assert info.value.expected == "Period or string like '5Y'" and info.value.actual == "NoneType"
    with pytest.raises(kestrix.KestrixValueError) as info:
        Date(2025, 1, 1) + "xx"
    assert info.value.code == "parsing"
    with pytest.raises(TypeError):
        1 + Date(2025, 1, 1)


@pytest.mark.parametrize("move", [
    lambda d: d + 10**9,
    lambda d: d - 10**30,  # beyond 64 bits: read as a period, so a type error
    lambda d: d + "300000Y",
    lambda d: d.add_period("-2147483648Y"),
    lambda d: Date(-262143, 1, 2) - 1,  # onto the empty date
], ids=["days", "huge-int", "years", "most-negative", "onto-empty"])
def test_moves_outside_range_fail_cleanly(move):
    with pytest.raises(kestrix.KestrixError) as info:
        move(Date(2025, 1, 1))
    assert info.value.code in ("invalid_value", "invalid_type")


def test_advance():
    assert Date(2025, 1, 1).advance(-1, TimeUnit.Years) == Date(2024, 1, 1)
    assert Date(2024, 3, 31).advance(-1, "months") == Date(2024, 2, 29)
    with pytest.raises(kestrix.KestrixValueError) as info:
        Date(2025, 1, 1).advance(400000, "Years")
    assert info.value.message == OUT_OF_RANGE and info.value.operation == "Date.advance"
    with pytest.raises(kestrix.KestrixValueError, match="invalid TimeUnit 'Fortnights'"):
        Date(2025, 1, 1).advance(1, "Fortnights")
    for units in (3, None):
        with pytest.raises(kestrix.KestrixTypeError) as info:
            Date(2025, 1, 1).advance(1, units)
        assert info.value.expected == "time unit enum or string" and info.value.path == "time_unit"
    with pytest.raises(kestrix.KestrixValueError, match="unsupported format directive '%H' for a date"):
        Date(2025, 1, 1).to_str("%H")


# --- the date reader --------------------------------------------------------------------------

def test_extract_date_forms():
    read = lambda value: DateTime.from_date(value).date  # any date argument goes through the reader
    assert read(dt.datetime(2024, 3, 1, 15, 30)) == Date(2024, 3, 1)
    assert read(dt.date(2024, 3, 1)) == Date(2024, 3, 1)
    assert read(types.SimpleNamespace(year=2024, month=3, day=1)) == Date(2024, 3, 1)
    assert read(types.SimpleNamespace(year=Index(2024), month=Index(3), day=1)) == Date(2024, 3, 1)
    assert read("2024-03-01") == Date(2024, 3, 1)
    with pytest.raises(kestrix.KestrixValueError) as info:
        read("2024-03-01T10:00")
    assert info.value.code == "date_parsing"
    with pytest.raises(kestrix.KestrixValueError) as info:
        read(types.SimpleNamespace(year=2024, month=13, day=1))
    assert info.value.code == "date_parsing"
    for bad in [types.SimpleNamespace(year=2024.0, month=3, day=1), types.SimpleNamespace(year=2024, month=-3, day=1),
                types.SimpleNamespace(year=2024, month=3), 20240301, None]:
        with pytest.raises(kestrix.KestrixTypeError) as info:
            read(bad)
        assert info.value.expected == "Date, 'YYYY-MM-DD' string or datetime.date"
        assert info.value.path is None


# --- DateTime ---------------------------------------------------------------------------------

def test_datetime_construction_and_text():
    t = DateTime(2025, 1, 2, 3, 4, 5)
    assert str(t) == t.to_str() == "2025-01-02T03:04:05+00:00"
    assert repr(t) == "DateTime('2025-01-02T03:04:05+00:00')"
    assert t.to_str("%Y") == "2025"
    assert (t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanosecond) == (2025, 1, 2, 3, 4, 5, 0)
    assert t.date == Date(2025, 1, 2)
    for args in [(2025, 1, 2, 24), (2025, 2, 30)]:
        with pytest.raises(kestrix.KestrixValueError, match="Invalid UTC date or time components"):
            DateTime(*args)
    with pytest.raises(kestrix.KestrixValueError, match="Invalid UTC time components"):
        DateTime.from_date(Date(2025, 1, 1), 25)
    with pytest.raises(TypeError):
        DateTime.from_date("2025-02-30", minute=-1)  # clock arguments are read before the date
    with pytest.raises(kestrix.KestrixValueError, match="unsupported format directive '%Q'"):
        t.to_str("%Q")


def test_datetime_parsing_keeps_nanoseconds_and_converts_to_utc():
    t = DateTime.parse("2025-01-02T03:04:05.123456789+02:00")
    assert (t.hour, t.nanosecond) == (1, 123456789)
    assert str(t) == "2025-01-02T01:04:05.123456789+00:00"
    py = t.to_datetime()
    assert py.microsecond == 123456 and py.utcoffset() == dt.timedelta(0)
    z, plus = DateTime.parse("2025-01-02T03:04:05Z"), DateTime.parse("2025-01-02T05:04:05+02:00")
    assert z == plus and hash(z) == hash(plus)
    assert DateTime.parse("02/01/2025 03:04 +0100", "%d/%m/%Y %H:%M %z") == DateTime(2025, 1, 2, 2, 4)
    with pytest.raises(kestrix.KestrixValueError) as info:
        DateTime.parse("2025-01-02 03:04", "%Y-%m-%d %H:%M")
    assert info.value.code == "date_parsing"
    assert info.value.message == "Date parsing error: input is not enough for unique date and time"


def test_from_datetime_and_comparison():
    aware = dt.datetime(2025, 1, 2, 3, 4, 5, 250000, tzinfo=dt.timezone(dt.timedelta(hours=-1)))
    assert str(DateTime.from_datetime(aware)) == "2025-01-02T04:04:05.250+00:00"
    assert DateTime.from_datetime("2025-01-02T03:04:05Z") == DateTime(2025, 1, 2, 3, 4, 5)
    t = DateTime(2025, 1, 2)
    assert DateTime.from_datetime(t) == t
    with pytest.raises(kestrix.KestrixValueError) as info:
        DateTime.from_datetime(dt.datetime(2025, 1, 2))
    assert info.value.code == "date_parsing"
    with pytest.raises(kestrix.KestrixError) as info:
        DateTime.from_datetime(3)
    assert "isoformat" in str(info.value)
    with pytest.raises(kestrix.KestrixError, match="isoformat"):
        DateTime.from_datetime(None)
    # isoformat() giving something other than a text is a type error, not an internal failure.
    with pytest.raises(kestrix.KestrixTypeError):
        DateTime.from_datetime(types.SimpleNamespace(isoformat=lambda: 5))
    assert not t == dt.datetime(2025, 1, 2, tzinfo=dt.timezone.utc)
    with pytest.raises(TypeError):
        t < dt.datetime(2025, 1, 2, tzinfo=dt.timezone.utc)
    assert DateTime(2025, 1, 1, 23, 59, 59) < DateTime(2025, 1, 2)


# --- Period -----------------------------------------------------------------------------------

def test_period_values():
    assert Period(12, "Months") != Period(1, TimeUnit.Years)
    assert Period(6, TimeUnit.Months) == Period.parse("6M")
    assert Period.parse("1Y6M") == Period(18, "Months")
    p = Period(-3, "Months")
    assert str(p) == "-3M" and repr(p) == "Period('-3M')"
    assert (p.length, p.units) == (-3, TimeUnit.Months)
    with pytest.raises(TypeError):
        Period(1, "Days") < Period(2, "Days")
    with pytest.raises(TypeError):
        {Period(1, "Days")}
    assert Period(1, "Days") != "1D"
    with pytest.raises(kestrix.KestrixTypeError) as info:
        Period(1, 2)
    assert info.value.expected == "time unit enum or string"


@pytest.mark.parametrize("period, frequency", [
    (Period(0, "Years"), Frequency.Once), (Period(0, "Months"), Frequency.NoFrequency),
    (Period(3, "Weeks"), Frequency.OtherFrequency), (Period(24, "Months"), Frequency.OtherFrequency),
    (Period(-3, "Months"), Frequency.Quarterly), (Period(12, "Months"), Frequency.Annual),
    (Period(1, "Years"), Frequency.Annual), (Period(2, "Years"), Frequency.OtherFrequency),
    (Period(4, "Weeks"), Frequency.EveryFourthWeek), (Period(1, "Days"), Frequency.Daily),
    (Period(7, "Days"), Frequency.OtherFrequency), (Period(5, "Months"), Frequency.OtherFrequency),
], ids=str)
def test_period_frequency(period, frequency):
    assert period.frequency() is frequency


def test_from_frequency_round_trips():
    for name in ("NoFrequency Once Annual Semiannual EveryFourthMonth Quarterly Bimonthly Monthly "
                 "EveryFourthWeek Biweekly Weekly Daily").split():
        f = getattr(Frequency, name)
        assert Period.from_frequency(f).frequency() is f
    assert Period.from_frequency(Frequency.Quarterly) == Period(3, "Months")
    with pytest.raises(kestrix.KestrixValueError, match="frequency has no period equivalent"):
        Period.from_frequency(Frequency.OtherFrequency)
    with pytest.raises(TypeError):
        Period.from_frequency("Annual")


@pytest.mark.parametrize("text, reason", [
    ("3m", "Invalid time unit (m)"), ("", "Missing period unit"), ("1Y2W", "impossible addition between"),
    ("2147483648D", "Invalid period length (2147483648)"), ("2147483647D1D", "period length overflows"),
])
def test_period_parse_errors(text, reason):
    with pytest.raises(kestrix.KestrixValueError) as info:
        Period.parse(text)
    assert info.value.code == "parsing"
    assert info.value.message.startswith(f"Parsing error: invalid period '{text}': Period operation error: {reason}")


def test_extract_period_type_error():
    with pytest.raises(kestrix.KestrixTypeError) as info:
        Date(2025, 1, 1).add_period(5)
    assert (info.value.expected, info.value.actual, info.value.path) == ("Period or string like '5Y'", "int", None)


# --- IMM --------------------------------------------------------------------------------------

def test_imm_codes_and_dates():
    assert IMM.code(Date(2025, 3, 19)) == "H5"
    assert IMM.code("2025-04-16") == "J5"
    assert IMM.is_imm_date(Date(2025, 4, 16), False) and not IMM.is_imm_date(Date(2025, 4, 16))
    assert IMM.is_imm_code("h5") and not IMM.is_imm_code("J5") and IMM.is_imm_code("J5", False)
    for bad in ["H", "H55", "\u00c95", ""]:
        assert not IMM.is_imm_code(bad, False)
    assert IMM.next_date(Date(2025, 3, 19)) == Date(2025, 6, 18)
    assert IMM.next_date(Date(2025, 3, 19), False) == Date(2025, 4, 16)
    assert IMM.next_code(Date(2025, 3, 19)) == "M5"
    assert IMM.date("Z5", Date(2025, 1, 1)) == Date(2025, 12, 17)
    assert IMM.date("z0", Date(1900, 6, 1)) == Date(1900, 12, 19)
    assert IMM.next_date_with_code("H4", Date(2024, 3, 1)) == Date(2024, 6, 19)
    assert IMM.next_code_with_code("H4", "2024-03-01") == "M4"


@pytest.mark.parametrize("call, message", [
    (lambda: IMM.code(Date(2025, 3, 18)), "expected an IMM date with year in 1..9999"),
    (lambda: IMM.code(Date(10015, 3, 18)), "expected an IMM date with year in 1..9999"),
    (lambda: IMM.date("A5", Date(2025, 1, 1)), "invalid IMM code: expected a month letter and one ASCII year digit"),
    (lambda: IMM.date("H5", Date(9990, 1, 1)), "reference_date must be nonempty and have a year in 1..9989"),
    (lambda: IMM.next_date(Date(9999, 1, 1)), "reference_date must be nonempty and have a year in 1..9998"),
    (lambda: IMM.next_code(Date(0, 12, 31)), "reference_date must be nonempty and have a year in 1..9998"),
    (lambda: IMM.next_date_with_code("H\u0665", "2024-01-01"), "invalid IMM code"),
    (lambda: IMM.next_date_with_code("Z9", Date(9989, 12, 31)), "next IMM date exceeds year 9999"),
], ids=range(8))
def test_imm_refusals(call, message):
    with pytest.raises(kestrix.KestrixValueError) as info:
        call()
    assert info.value.code == "invalid_value"
    assert message in info.value.message


def test_imm_has_no_constructor():
    with pytest.raises(TypeError):
        IMM()
    with pytest.raises(TypeError):
        IMM.is_imm_code(5)


# --- bad text never crashes -------------------------------------------------------------------

from hypothesis import given, settings, strategies as st  # noqa: E402

DATE_ALPHABET = st.sampled_from(list("0123456789-+:.%TZ zYmdjbBaAyCeFDHMSfs") + ["\u00e9", "\x00"])


@settings(max_examples=300, deadline=None, derandomize=True)
@given(text=st.text(DATE_ALPHABET, max_size=24), fmt=st.text(DATE_ALPHABET, max_size=12))
def test_readers_only_raise_module_errors(text, fmt):
    for call in (lambda: Date.parse(text, fmt), lambda: Date.parse(text), lambda: DateTime.parse(text),
                 lambda: DateTime.parse(text, fmt), lambda: Period.parse(text), lambda: Date(2024, 1, 1).to_str(fmt),
                 lambda: DateTime(2024, 1, 1).to_str(fmt), lambda: Date(2024, 1, 1) + text):
        try:
            call()
        except kestrix.KestrixError:
            pass


@settings(max_examples=300, deadline=None, derandomize=True)
@given(day=st.dates(min_value=dt.date(1, 1, 1), max_value=dt.date(9999, 12, 31)), shift=st.integers(-10**6, 10**6))
def test_agrees_with_python_calendar(day, shift):
    d = Date(day.year, day.month, day.day)
    assert d.to_datetime() == day
    assert d.weekday() == day.strftime("%A")
    assert d.day_of_year() == day.timetuple().tm_yday
    assert d - Date(1970, 1, 1) == (day - dt.date(1970, 1, 1)).days
    try:
        moved = day + dt.timedelta(days=shift)
    except OverflowError:
        return
    assert (d + shift).to_datetime() == moved
