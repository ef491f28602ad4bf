"""Curve, credit-curve and pricer configuration classes, discount policies and bond anchors."""
import pytest

import kestrix


def test_curve_configuration_defaults_and_key_order():
    c = kestrix.CurveConfiguration("SOFR")
    d = c.to_dict()
    assert list(d) == sorted(d) == ["day_counter", "enable_extrapolation", "interpolator", "market_index", "quotes"]
    assert d["day_counter"] == "Actual360" and d["interpolator"] == "LogLinear" and d["enable_extrapolation"] is True
    assert kestrix.CurveConfiguration("SOFR", quotes=None, day_counter=None, interpolator=None).to_dict() == d
    assert repr(c).startswith("CurveConfiguration(day_counter='Actual360', ")


def test_composite_curve_and_round_trip():
    c = kestrix.CurveConfiguration.composite("SOFR", "SOFR", "ESTR")
    d = c.to_dict()
    assert "base_index" in d and "spread_index" in d and d["quotes"] == []
    assert kestrix.CurveConfiguration.from_dict(d).to_dict() == d


@pytest.mark.parametrize("kwargs", [
    {"quotes": "ois_USD_SOFR_1Y"}, {"enable_extrapolation": 1}, {"enable_extrapolation": None},
], ids=["text-quotes", "int-flag", "none-flag"])
def test_curve_configuration_argument_errors(kwargs):
    with pytest.raises(kestrix.KestrixTypeError):
        kestrix.CurveConfiguration("SOFR", **kwargs)


def test_from_dict_list_shapes():
    one = kestrix.CurveConfiguration("SOFR", quotes=["a"]).to_dict()
    two = kestrix.CurveConfiguration("ESTR").to_dict()
    assert len(kestrix.CurveConfiguration.from_dict_list([one, two])) == 2
    assert len(kestrix.CurveConfiguration.from_dict_list({"anything": [one, two]})) == 2
    assert len(kestrix.CurveConfiguration.from_dict_list(one)) == 1
    assert kestrix.CurveConfiguration.from_dict_list([]) == []
    with pytest.raises(kestrix.KestrixValueError) as info:
        kestrix.CurveConfiguration.from_dict_list({"k": ["a", "b"]})
    assert "invalid curve configuration" in str(info.value)


def test_pricer_configuration_loan():
    d = kestrix.PricerConfiguration.loan().to_dict()
    assert list(d) == ["instrument_type", "models", "pricer"] and d["instrument_type"] == "Loan"
    with pytest.raises(kestrix.KestrixTypeError):
        kestrix.PricerConfiguration.loan(rebuild_amortization_for_fair_rate=1)
    with pytest.raises(TypeError):
        kestrix.PricerConfiguration()


def test_csa_policy_forms_and_from_dict():
    a = kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR")
    b = kestrix.SingleCurveCSADiscountPolicy(kestrix.Currency.USD, kestrix.MarketIndex.SOFR)
    assert a.to_dict() == b.to_dict() == {"collateral_currency": "USD", "collateral_index": "SOFR"}
    assert a.collateral_currency is kestrix.Currency.USD and list(a.keys()) == ["collateral_currency", "collateral_index"]
    assert a["collateral_index"] == "SOFR" and dict(a) == a.to_dict()
    assert kestrix.SingleCurveCSADiscountPolicy.from_dict(a.to_dict()).to_dict() == a.to_dict()
    for bad in ({"collateral_currency": "USD"}, {"collateral_currency": "USD", "collateral_index": "SOFR", "x": 1}):
        with pytest.raises(kestrix.KestrixValueError) as info:
            kestrix.SingleCurveCSADiscountPolicy.from_dict(bad)
        assert "invalid CSA policy" in str(info.value)


def test_fixed_income_policy_pairs_and_round_trip():
    class Key(str):
        pass

    p = kestrix.FixedIncomeDiscountPolicy({"USD": "SOFR", Key("EUR"): "ESTR"})
    d = p.to_dict()
    assert d == {"discount_curve_by_currency": {"USD": "SOFR", "EUR": "ESTR"}, "prefer_instrument_index": True}
    assert kestrix.FixedIncomeDiscountPolicy(**d).to_dict() == d
    same = kestrix.FixedIncomeDiscountPolicy({"USD": "SOFR", kestrix.Currency.USD: "ESTR"}, False).to_dict()
    assert same == {"discount_curve_by_currency": {"USD": "ESTR"}, "prefer_instrument_index": False}
    with pytest.raises(kestrix.KestrixTypeError):
        kestrix.FixedIncomeDiscountPolicy({}, None)
    with pytest.raises(kestrix.KestrixTypeError):
        kestrix.FixedIncomeDiscountPolicy([("USD", "SOFR")])


def test_bond_pricing_anchor():
    a = kestrix.BondPricingAnchor.from_dict({"CleanPrice": 99.5})
    assert a.to_dict() == {"CleanPrice": 99.5} and a.keys() == ["CleanPrice"] and a["CleanPrice"] == 99.5
    assert kestrix.BondPricingAnchor.from_dict(a).to_dict() == a.to_dict()
    assert kestrix.BondPricingAnchor.z_spread(-0.001).to_dict() == {"ZSpread": -0.001}
    assert repr(kestrix.BondPricingAnchor.OAS(0.0075)) == "BondPricingAnchor(OAS=0.0075)"
    with pytest.raises(KeyError):
        a["OAS"]
    for bad in ({"cleanprice": 99.5}, {"CleanPrice": 99.5, "OAS": 0.1}):
        with pytest.raises(kestrix.KestrixValueError) as info:
            kestrix.BondPricingAnchor.from_dict(bad)
        assert "invalid bond pricing anchor" in str(info.value)
    with pytest.raises(kestrix.KestrixValueError) as info:
        kestrix.BondPricingAnchor.from_dict({"ZSpread": float("nan")})
    assert "Bond pricing anchor must be finite" in str(info.value)
