"""Coupon classes and their tagged dict forms: dates and templates, amounts, validation, lists."""
import pytest

import kestrix

P = kestrix.PayoffOps
D1, D2, D3 = kestrix.Date(2024, 1, 15), kestrix.Date(2024, 7, 15), kestrix.Date(2024, 7, 17)
DAYS = 182
FINITE = "Coupon rates, spreads, fixings, and payoff constants must be finite"
ALL_OR_NONE = "Supply all three coupon dates, or omit them for a schedule template"


def test_fixed_template_defaults_and_dict():
    c = kestrix.FixedRateCoupon(0.05)
    assert c.notional == 1.0
    assert c.accrual_start_date == c.accrual_end_date == c.payment_date == kestrix.Date(1970, 1, 1)
    assert (c.rate.day_counter, c.rate.compounding, c.rate.frequency) == (
        kestrix.DayCounter.Actual360, kestrix.Compounding.Simple, kestrix.Frequency.Annual)
    assert c.to_dict() == {"FixedRateCoupon": {"notional": 1.0, "rate": kestrix.InterestRate(0.05).to_dict()}}
    assert dict(c) == c.to_dict() and list(c.keys()) == ["FixedRateCoupon"]
    assert repr(c).startswith("FixedRateCoupon(notional=1.0, rate={")


def test_fixed_amount_ignores_the_compounding():
    rate = kestrix.InterestRate(0.06, "Actual360", "Compounded", "Quarterly")
    c = kestrix.FixedRateCoupon(rate, 100.0, D1, D2, D3)
    assert c.amount() == pytest.approx(100.0 * 0.06 * DAYS / 360, rel=1e-14)
    assert kestrix.FixedRateCoupon(0.06, 100.0, D1, D2, D2).payment_date == D2
    back = kestrix.FixedRateCoupon.from_dict(c.to_dict())
    assert back.to_dict() == c.to_dict() and type(back) is kestrix.FixedRateCoupon
    assert c.to_dict()["FixedRateCoupon"]["accrual_start_date"] == "2024-01-15"


@pytest.mark.parametrize("kwargs, message", [
    ({"notional": 0.0, "accrual_start_date": "bad"}, "Coupon notional must be positive and finite"),
    ({"notional": -0.0}, "Coupon notional must be positive and finite"),
    ({"notional": float("nan")}, "Coupon notional must be positive and finite"),
    ({"accrual_start_date": D1}, ALL_OR_NONE),
    ({"payment_date": D3}, ALL_OR_NONE),
    ({"accrual_start_date": D1, "accrual_end_date": D1, "payment_date": D3},
     "Coupon dates require start < end <= payment"),
    ({"accrual_start_date": D1, "accrual_end_date": D3, "payment_date": D2},
     "Coupon dates require start < end <= payment"),
], ids=["zero_notional_first", "negative_zero", "nan_notional", "start_only", "payment_only", "empty_period",
        "paid_before_end"])
def test_coupon_date_rules(kwargs, message):
    for build in (lambda: kestrix.FixedRateCoupon(0.05, **kwargs),
                  lambda: kestrix.FloatingRateCoupon("SOFR", **kwargs)):
        with pytest.raises(kestrix.KestrixValueError, match=message):
            build()


def test_floating_coupon_day_counter_fixing_and_amount():
    c = kestrix.FloatingRateCoupon("SOFR", 0.001, None, 1e6, D1, D2, D3)
    assert c.day_counter == kestrix.DayCounter.Actual360 and c.fixing is None
    with pytest.raises(kestrix.KestrixValueError, match="Fixing not set"):
        c.amount()
    fixed = kestrix.FloatingRateCoupon("SOFR", 0.001, "Actual365", 1e6, D1, D2, D3, fixing=0.05)
    assert fixed.amount() == pytest.approx(1e6 * 0.051 * DAYS / 365, rel=1e-14)
    again = kestrix.FloatingRateCoupon.from_dict(fixed.to_dict())
    assert again.fixing == 0.05 and again.to_dict() == fixed.to_dict()
    with pytest.raises(kestrix.KestrixValueError, match=FINITE):
        kestrix.FloatingRateCoupon("SOFR", float("inf"))
    with pytest.raises(kestrix.KestrixValueError, match=FINITE):
        kestrix.FloatingRateCoupon("SOFR", fixing=float("nan"))


def test_option_embedded_coupon_validation_and_amount():
    with pytest.raises(kestrix.KestrixValueError, match="Coupon floor cannot exceed cap"):
        kestrix.OptionEmbeddedCoupon("SOFR", P.Max(P.Min(P.Index, 0.03), 0.05))
    collar = P.Max(P.Min(P.Index, 0.03), 0.01)
    c = kestrix.OptionEmbeddedCoupon("SOFR", collar, 0.002, None, 1e6, D1, D2, D3)
    with pytest.raises(kestrix.KestrixError) as info:
        c.amount()
    assert info.value.code == "not_found"
    for fixing, rate in ((0.05, 0.03), (0.0, 0.01), (0.02, 0.02)):
        c = kestrix.OptionEmbeddedCoupon("SOFR", collar, 0.002, None, 1e6, D1, D2, D3, fixing=fixing)
        assert c.amount() == pytest.approx(1e6 * (rate + 0.002) * DAYS / 360, rel=1e-14)
    assert c.payoff.to_dict() == collar.to_dict()
    # Without its own day counter the index's is written out, which then reads back explicitly.
    terms = c.to_dict()["OptionEmbeddedCoupon"]
    assert terms["day_counter"] == "Actual360" and terms["fixing"] == 0.02
    assert kestrix.OptionEmbeddedCoupon.from_dict(c.to_dict()).to_dict() == c.to_dict()


def test_from_dict_of_another_kind_is_a_type_error():
    with pytest.raises(kestrix.KestrixTypeError, match="Expected FloatingRateCoupon"):
        kestrix.FloatingRateCoupon.from_dict(kestrix.FixedRateCoupon(0.05).to_dict())


@pytest.mark.parametrize("form, kind, check", [
    ({"Fixed": {"rate": 0.05}}, "FixedRateCoupon", lambda t: t == {"notional": 1.0,
                                                                    "rate": kestrix.InterestRate(0.05).to_dict()}),
    ({"Floating": {"index": "SOFR", "spread": 0.01, "cap": 0.05}}, "OptionEmbeddedCoupon",
     lambda t: t["payoff"] == {"Min": ["Index", {"Const": pytest.approx(0.04)}]} and t["spread"] == 0.01),
    ({"Floating": {"index": "SOFR", "floor": None, "notional": 7.0, "accrual_start_date": "2024-01-01"}},
     "FloatingRateCoupon", lambda t: t["notional"] == 1.0 and "accrual_start_date" not in t),
    ({"FloatingRateCoupon": {"index": "SOFR", "spread": 0.002}}, "FloatingRateCoupon",
     lambda t: t["spread"] == 0.002 and t["fixing"] is None),
], ids=["fixed_alias", "capped", "floor_none_ignores_terms", "floating"])
def test_tagged_forms_read_through_the_coupon_list(form, kind, check):
    bond = stepped_bond(coupons=[form])
    (written,) = bond.to_dict()["coupons"]
    assert list(written) == [kind] and check(written[kind])


@pytest.mark.parametrize("coupons, error, text", [
    ([{"FixedRateCoupon": {"rate": 0.01}, "FloatingRateCoupon": {"index": "SOFR"}}], kestrix.KestrixValueError,
     "A coupon specification requires one cashflow kind"),
    ([{}], kestrix.KestrixValueError, "A coupon specification requires one cashflow kind"),
    ([{"fixed": {"rate": 0.01}}], kestrix.KestrixValueError, "Unsupported coupon cashflow kind 'fixed'"),
    ([{"Floating": {"cap": 0.05}}], kestrix.KestrixValueError, "Missing coupon index"),
    ([{"Floating": {"index": "SOFR", "spread": None, "cap": 0.05}}], kestrix.KestrixTypeError, "spread"),
    ([{"Floating": {"index": "SOFR", "floor": 0.06, "cap": 0.05}}], kestrix.KestrixValueError,
     "Coupon floor cannot exceed cap"),
    ([{"Fixed": 5}], kestrix.KestrixTypeError, "Fixed coupon terms"),
    ("FixedRateCoupon", kestrix.KestrixTypeError, "a flat sequence of coupon objects or tagged dicts"),
], ids=["two_kinds", "empty", "lowercase_kind", "no_index", "spread_none", "floor_above_cap", "terms_not_dict",
        "text_list"])
def test_coupon_list_failures(coupons, error, text):
    with pytest.raises(error) as info:
        stepped_bond(coupons=coupons)
    assert text in str(info.value) or any(text in str(c) for c in getattr(info.value, "contexts", []))


def test_failing_list_entry_is_labelled_with_its_position():
    with pytest.raises(kestrix.KestrixTypeError) as info:
        stepped_bond(coupons=[kestrix.FixedRateCoupon(0.05), 5])
    assert info.value.path.startswith("coupons[1]")


def stepped_bond(**overrides):
    terms = dict(identifier="SCB", start_date="2024-01-15", maturity_date="2029-01-15", notional=1e6,
                 currency="USD", coupons=[kestrix.FixedRateCoupon(0.05)], notional_percentages=[1.0])
    terms.update(overrides)
    return kestrix.SteppedCouponBond(**terms)


# Float arguments are converted before every other step, so their type errors come first.
@pytest.mark.parametrize("build, argument", [
    (lambda: kestrix.FloatingRateCoupon("BAD", fixing="x"), "fixing"),
    (lambda: kestrix.FixedRateCoupon({"bad": 1}, notional="x"), "notional"),
    (lambda: kestrix.OptionEmbeddedCoupon("BAD", "nope", fixing="x"), "fixing"),
], ids=["floating_fixing", "fixed_notional", "embedded_fixing"])
def test_float_arguments_fail_before_later_steps(build, argument):
    with pytest.raises(kestrix.KestrixTypeError, match=f"argument '{argument}'"):
        build()
