"""DayCounter with its day counts and year fractions, and the calendar market enumerations."""
import datetime
import subprocess
import sys
from pathlib import Path

import pytest

import kestrix
from kestrix import BrazilMarket, CanadaMarket, DayCounter, JointCalendarRule, UnitedStatesMarket

CLASSES = {
    DayCounter: "Actual360 Actual365 Thirty360 Thirty360US ActualActual Business252",
    UnitedStatesMarket: "Settlement LiborImpact Nyse GovernmentBond Nerc FederalReserve Sofr",
    BrazilMarket: "Settlement Exchange",
    CanadaMarket: "Settlement TSX",
    JointCalendarRule: "JoinHolidays JoinBusinessDays",
}


@pytest.mark.parametrize("cls", list(CLASSES), ids=lambda c: c.__name__)
def test_variants_in_position_order(cls):
    for position, name in enumerate(CLASSES[cls].split()):
        value = getattr(cls, name)
        assert int(value) == position
        assert repr(value) == f"{cls.__name__}.{name}"
        assert cls.parse(name.swapcase()) is value
    with pytest.raises(kestrix.KestrixValueError):
        cls.parse(" " + CLASSES[cls].split()[0])


@pytest.mark.parametrize(
    "dc, start, end, days, fraction",
    [
        (DayCounter.Actual360, "2024-01-01", "2024-07-01", 182, 182 / 360),
        (DayCounter.Actual365, datetime.date(2024, 1, 1), datetime.date(2024, 7, 1), 182, 182 / 365),
        (DayCounter.Thirty360, "2024-01-29", "2024-03-31", 62, 62 / 360),
        (DayCounter.Thirty360US, "2023-03-15", "2024-02-29", 344, 344 / 360),
        (DayCounter.ActualActual, "2023-07-01", "2024-07-01", 366, 184 / 365 + 182 / 366),
        (DayCounter.Business252, "2024-02-09", "2024-02-15", 2, 2 / 252),
    ],
    ids=lambda v: str(v),
)
def test_day_count_and_year_fraction(dc, start, end, days, fraction):
    assert dc.day_count(start, end) == days
    assert dc.day_count(start=start, end=end) == days
    assert dc.year_fraction(start, end) == pytest.approx(fraction, abs=1e-15)
    assert isinstance(dc.day_count(start, end), int)


def test_day_count_refuses_a_non_date():
    with pytest.raises(kestrix.KestrixError):
        DayCounter.Actual360.day_count(3, "2024-01-01")
    # The start is read first, so a bad start is reported even when the end is None.
    with pytest.raises(kestrix.KestrixTypeError) as info:
        DayCounter.Actual360.year_fraction(3, None)
    assert info.value.expected == "Date, 'YYYY-MM-DD' string or datetime.date" and info.value.actual == "int"


def test_generated_holiday_tables_are_current():
    root = Path(__file__).resolve().parents[2]
    result = subprocess.run([sys.executable, str(root / "tools/gen_holidays.py"), "--check"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
