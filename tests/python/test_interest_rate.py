"""kestrix.InterestRate: conventions, factors, record form and the finite-rate rule."""
import math

import pytest

import kestrix

START, END = kestrix.Date(2024, 1, 15), kestrix.Date(2026, 7, 15)
FINITE = "Coupon rates, spreads, fixings, and payoff constants must be finite"


@pytest.mark.parametrize("compounding, frequency, expected", [
    ("Simple", "Annual", lambda r, t: 1 + r * t),
    ("Compounded", "Semiannual", lambda r, t: (1 + r / 2) ** (2 * t)),
    ("Compounded", "Monthly", lambda r, t: (1 + r / 12) ** (12 * t)),
    ("Continuous", "Annual", lambda r, t: math.exp(r * t)),
    ("SimpleThenCompounded", "Annual", lambda r, t: (1 + r) ** t),
    ("CompoundedThenSimple", "Annual", lambda r, t: 1 + r * t),
], ids=["simple", "semiannual", "monthly", "continuous", "simple_then_compounded", "compounded_then_simple"])
def test_factors_follow_the_compounding_rule(compounding, frequency, expected):
    rate = kestrix.InterestRate(0.045, "Actual365", compounding, frequency)
    t = 912 / 365.0  # 2024-01-15 to 2026-07-15
    assert rate.compound_factor(START, END) == pytest.approx(expected(0.045, t), rel=1e-14)
    assert rate.discount_factor("2024-01-15", "2026-07-15") == pytest.approx(1 / expected(0.045, t), rel=1e-14)


def test_defaults_properties_and_record_form():
    rate = kestrix.InterestRate(0.06)
    assert (rate.rate, rate.day_counter, rate.compounding, rate.frequency) == (
        0.06, kestrix.DayCounter.Actual360, kestrix.Compounding.Simple, kestrix.Frequency.Annual)
    d = rate.to_dict()
    assert d == {"rate": 0.06, "rate_definition": {"compounding": "Simple", "day_counter": "Actual360",
                                                   "frequency": "Annual"}}
    assert list(rate.keys()) == ["rate", "rate_definition"] and rate["rate"] == 0.06
    assert repr(rate).startswith("InterestRate(rate=0.06, rate_definition={")
    back = kestrix.InterestRate.from_dict(kestrix.InterestRate(0.05, "Thirty360", "Compounded", "Quarterly").to_dict())
    assert (back.day_counter, back.frequency) == (kestrix.DayCounter.Thirty360, kestrix.Frequency.Quarterly)
    # Enumeration objects are read inside the record too.
    assert kestrix.InterestRate.from_dict(
        {"rate": 0.01, "rate_definition": {"compounding": kestrix.Compounding.Continuous, "day_counter": "Actual360",
                                           "frequency": "Annual"}}).compounding == kestrix.Compounding.Continuous


def test_end_before_start_uses_a_negative_year_fraction():
    rate = kestrix.InterestRate(0.04)
    assert rate.compound_factor(END, START) == pytest.approx(1 - 0.04 * 912 / 360, rel=1e-14)


@pytest.mark.parametrize("build", [
    lambda: kestrix.InterestRate(float("nan")),
    lambda: kestrix.InterestRate(float("inf")),
    lambda: kestrix.InterestRate.from_dict({"rate": float("inf"), "rate_definition": {
        "compounding": "Simple", "day_counter": "Actual360", "frequency": "Annual"}}),
    lambda: kestrix.InterestRate.from_dict({"rate": float("nan"), "rate_definition": {
        "compounding": "Simple", "day_counter": "Actual360", "frequency": "Annual"}}),
], ids=["nan", "inf", "from_dict_inf", "from_dict_nan"])
def test_non_finite_rates_are_refused_by_constructor_and_from_dict(build):
    with pytest.raises(kestrix.KestrixValueError) as info:
        build()
    assert FINITE in str(info.value)


@pytest.mark.parametrize("frequency", ["NoFrequency", "Once", "OtherFrequency"])
def test_compounded_rate_needs_periods_per_year(frequency):
    message = f"Compounded compounding needs a frequency with periods per year, got {frequency}"
    with pytest.raises(kestrix.KestrixValueError, match=message):
        kestrix.InterestRate(0.05, compounding="Compounded", frequency=frequency)
    with pytest.raises(kestrix.KestrixError, match=message):
        kestrix.InterestRate.from_dict({"rate": 0.05, "rate_definition": {
            "compounding": "Compounded", "day_counter": "Actual360", "frequency": frequency}})
    # Simple and continuous rates do not read the frequency.
    assert kestrix.InterestRate(0.05, compounding="Continuous", frequency=frequency).compound_factor(START, END) > 1


def test_argument_errors():
    with pytest.raises(kestrix.KestrixTypeError, match="rate"):
        kestrix.InterestRate("five")
    with pytest.raises(kestrix.KestrixTypeError, match="compounding enum or string"):
        kestrix.InterestRate(0.05, compounding=3)
    with pytest.raises(kestrix.KestrixError, match="missing field `rate_definition`"):
        kestrix.InterestRate.from_dict({"rate": 0.05})
