"""Zero-rate curves stated by dates or tenors: closed forms, failure texts and record forms."""
import math

import pytest

import kestrix

REF = "2025-01-02"
DATES = ["2026-01-02", "2027-01-04", "2030-01-02"]
RATES = [0.03, 0.035, 0.04]


def curve(**kwargs):
    return kestrix.ZeroRateTermStructure(REF, DATES, RATES, **kwargs)


def test_defaults_and_properties():
    c = curve()
    assert (str(c.day_counter), str(c.compounding), str(c.frequency), str(c.interpolator)) == \
        ("Actual365", "Continuous", "Annual", "Linear")
    assert c.enable_extrapolation is False and c.rates == RATES
    assert [str(d) for d in c.dates] == DATES
    assert dict(c) == c.to_dict() and c.keys() == ["reference_date", "dates", "rates", "rate_definition",
                                                  "interpolator", "enable_extrapolation"]
    with pytest.raises(KeyError):
        c["pillar_labels"]


@pytest.mark.parametrize("compounding,frequency,growth", [
    ("Continuous", None, lambda z, t: math.exp(z * t)),
    ("Simple", None, lambda z, t: 1 + z * t),
    ("Compounded", "Quarterly", lambda z, t: (1 + z / 4) ** (4 * t)),
    ("SimpleThenCompounded", "Semiannual", lambda z, t: (1 + z / 2) ** (2 * t) if t > 0.5 else 1 + z * t),
])
def test_discount_factors_follow_the_convention(compounding, frequency, growth):
    c = curve(compounding=compounding, frequency=frequency)
    t, t1, t2 = 1.5, 1.0, 732 / 365.0
    z = c.zero_rate_from_time(t)
    # Linear in time between the first two pillars.
    assert z == pytest.approx(0.03 + (0.035 - 0.03) * (t - t1) / (t2 - t1), abs=1e-15)
    assert c.discount_factor_from_time(t) == pytest.approx(1 / growth(z, t), rel=1e-14)
    assert c.discount_factor_from_time(0.0) == 1.0


def test_forward_rates():
    c = curve()
    df1, df2 = c.discount_factor("2026-01-02"), c.discount_factor("2027-01-04")
    tau = 367 / 365.0
    # The curve's own convention by default, else the one asked for.
    assert c.forward_rate("2026-01-02", "2027-01-04") == pytest.approx(math.log(df1 / df2) / tau, rel=1e-13)
    assert c.forward_rate("2026-01-02", "2027-01-04", "Simple") == pytest.approx((df1 / df2 - 1) / tau, rel=1e-13)
    assert c.forward_rate_from_time(1.0, 1.0) == pytest.approx(
        (c.discount_factor_from_time(1.0) / c.discount_factor_from_time(1.0 + 1e-8) - 1) / 1e-8, rel=1e-6)
    with pytest.raises(kestrix.KestrixValueError, match="Forward end date must follow its start"):
        c.forward_rate("2026-01-02", "2026-01-02")
    with pytest.raises(kestrix.KestrixValueError, match="Forward end time must not precede its start"):
        c.forward_rate_from_time(2.0, 1.0)


def test_extrapolation_and_single_pillar():
    c = curve()
    with pytest.raises(kestrix.KestrixError, match="Zero curve extrapolation is disabled") as info:
        c.zero_rate(REF)
    assert info.value.code == "interpolation"
    assert c.discount_factor(REF) == 1.0
    with pytest.raises(kestrix.KestrixValueError, match="Zero curve time must be finite and non-negative"):
        c.zero_rate_from_time(-0.5)
    flat = kestrix.ZeroRateTermStructure(REF, ["2026-01-02"], [0.02], enable_extrapolation=True)
    assert flat.zero_rate_from_time(7.0) == flat.zero_rate_from_time(0.1) == 0.02
    pinned = kestrix.ZeroRateTermStructure(REF, ["2026-01-02"], [0.02])
    assert pinned.zero_rate("2026-01-02") == 0.02
    with pytest.raises(kestrix.KestrixError, match="extrapolation is disabled"):
        pinned.zero_rate_from_time(0.5)


@pytest.mark.parametrize("dates,rates,kwargs,message", [
    (DATES + ["2031-01-02", "2032-01-02"], RATES + [0.04], {}, "Zero curve needs matching non-empty dates and rates"),
    ([], [], {}, "Zero curve needs matching non-empty dates and rates"),
    (["2027-01-04", "2026-01-02"], [0.03, 0.03], {}, "Zero curve dates must increase strictly from the reference date"),
    (["2024-12-31"], [0.03], {}, "Zero curve dates must increase strictly from the reference date"),
    (["2026-01-02"], [float("nan")], {}, "Zero curve rates must be finite"),
    (["2026-01-02"], [0.03], {"compounding": "Compounded", "frequency": "NoFrequency"}, "periods per year"),
    (["2026-01-02"], [0.03], {"compounding": "Compounded", "frequency": "Once"}, "periods per year"),
    (DATES[:2], [0.0, 0.01], {"interpolator": "LogLinear"},
     r"LogLinear interpolation needs rates of one sign, none zero: pillars 2026-01-02 \(0\) and 2027-01-04 "
     r"\(0.01\); use interpolator=\"Linear\""),
    (DATES, [-0.01, 0.01, 0.02], {"interpolator": "LogLinear"}, r"pillars 2026-01-02 \(-0.01\) and 2027-01-04"),
], ids=["count", "empty", "order", "before-reference", "nan", "no-frequency", "once", "log-linear-from-zero",
        "log-linear-across-zero"])
def test_construction_failures(dates, rates, kwargs, message):
    with pytest.raises(kestrix.KestrixValueError, match=message) as info:
        kestrix.ZeroRateTermStructure(REF, dates, rates, **kwargs)
    assert info.value.operation == "ZeroRateTermStructure"


# Zero rates quoted for a curve are interpolated log-linearly unless the definition says otherwise:
# a curve through or across zero is refused when it is built, not at its first read.
@pytest.mark.parametrize("rates, interpolator, pillars", [
    ([0.0, 0.01, 0.012], None, "pillars 2026-01-02 (0) and 2027-01-02 (0.01)"),
    ([-0.01, 0.01, 0.012], None, "pillars 2026-01-02 (-0.01) and 2027-01-02 (0.01)"),
    ([0.01, 0.012, 0.0], None, "pillars 2027-01-02 (0.012) and 2030-01-02 (0)"),
    ([-0.01, -0.005, -0.002], None, None),
    ([-0.01, 0.0, 0.012], "Linear", None),
], ids=["from-zero", "across-zero", "to-zero", "negative", "linear"])
def test_quoted_zero_curve_through_zero(rates, interpolator, pillars):
    ids = [f"zerorate_EUR_ESTR_{t}" for t in ("1Y", "2Y", "5Y")]
    quotes = kestrix.QuoteStore.from_dict({"reference_date": REF, "quotes": [
        {"identifier": i, "mid": r} for i, r in zip(ids, rates)]})
    options = {} if interpolator is None else {"interpolator": interpolator}
    context = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("ESTR", quotes=ids, **options)])
    if pillars is None:
        context.initialize()
        assert math.isfinite(context.curve("ESTR").discount_factor("2028-07-02"))
        return
    with pytest.raises(kestrix.KestrixValueError) as info:
        context.initialize()
    assert info.value.message.endswith(
        f"Zero curve LogLinear interpolation needs rates of one sign, none zero: {pillars}; "
        'use interpolator="Linear"')


def test_argument_kinds():
    with pytest.raises(TypeError):
        kestrix.ZeroRateTermStructure(REF, "2026-01-02", [0.03])
    with pytest.raises(TypeError):
        kestrix.ZeroRateTermStructure(REF, ["2026-01-02"], [0.03], enable_extrapolation=1)


def test_tenor_form():
    t = kestrix.TenorBasedZeroRateTermStructure(REF, ["0D", "1Y", "5Y"], RATES, enable_extrapolation=True)
    assert [str(p) for p in t.tenors] == ["0D", "1Y", "5Y"]
    assert [str(d) for d in t.dates] == [REF, "2026-01-02", "2030-01-02"]
    dated = kestrix.ZeroRateTermStructure.from_dict(t.to_dict())
    assert isinstance(dated, kestrix.ZeroRateTermStructure) and not hasattr(dated, "tenors")
    assert dated.to_dict() == t.to_dict()
    assert repr(t).startswith("TenorBasedZeroRateTermStructure(reference_date='2025-01-02', dates=")
    assert t.zero_rate(REF) == 0.03
    with pytest.raises(kestrix.KestrixValueError, match="Zero curve dates must increase strictly"):
        kestrix.TenorBasedZeroRateTermStructure(REF, ["5Y", "1Y"], [0.03, 0.03])


def test_from_dict_labels_and_failures():
    d = curve().to_dict()
    labelled = kestrix.ZeroRateTermStructure.from_dict(dict(d, pillar_labels=["a", "b", "c"]))
    assert labelled["pillar_labels"] == ["a", "b", "c"]
    with pytest.raises(kestrix.KestrixValueError, match="invalid zero-rate curve: .*one label per pillar"):
        kestrix.ZeroRateTermStructure.from_dict(dict(d, pillar_labels=["a"]))
    missing = dict(d)
    del missing["interpolator"]
    with pytest.raises(kestrix.KestrixValueError, match="missing field `interpolator`"):
        kestrix.ZeroRateTermStructure.from_dict(missing)
