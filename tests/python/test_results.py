"""The evaluation results class and its tables."""
import math

import pytest

import kestrix

DATE = "2024-01-02"


def test_empty_record_text_and_absent_tables():
    r = kestrix.EvaluationResults(DATE, "T1")
    assert repr(r) == ("EvaluationResults(identifier='T1', evaluation_date='2024-01-02', price=None, z_spread=None, "
                       "OAS=None, fair_rate=None, sensitivities=false, cashflows=false)")
    for name in ("price", "ytm", "yield_to_maturity", "fair_rate", "sensitivities", "raw_sensitivities",
                 "cashflows", "coupons", "cashflow_summary"):
        assert getattr(r, name) is None
    assert r.evaluation_date == kestrix.Date(2024, 1, 2)


@pytest.mark.parametrize("kwargs, shown", [
    ({"price": 101.5, "oas": 0.00005}, "price=Some(101.5), z_spread=None, OAS=Some(5e-5)"),
    ({"price": float("nan"), "z_spread": float("inf")}, "price=Some(NaN), z_spread=Some(inf)"),
    ({"price": 100, "z_spread": 1.5e16}, "price=Some(100.0), z_spread=Some(1.5e16)"),
], ids=["small-exponent", "non-finite", "integers-and-large"])
def test_repr_numbers(kwargs, shown):
    assert shown in repr(kestrix.EvaluationResults(DATE, "T", **kwargs))


def test_empty_lists_are_present():
    r = kestrix.EvaluationResults(DATE, "T", sensitivities={}, cashflows=[])
    assert repr(r).endswith("sensitivities=true, cashflows=true)")
    assert r.raw_sensitivities == []
    assert list(r.sensitivities.columns) == ["pillar", "value"] and len(r.sensitivities) == 0
    assert list(r.cashflows.columns) == ["payment_date", "type", "amount", "fixing", "accrual_period", "currency",
                                         "caplet_strike", "floorlet_strike", "leg_index"]
    assert len(r.coupons.columns) == 20
    assert list(r.cashflow_summary.columns) == ["payment_date", "currency", "interest", "capital", "other", "total"]


def test_sensitivities_list_kept_dict_sorted_table_summed():
    listed = kestrix.EvaluationResults(DATE, "T", sensitivities=[("b", 1.0), ("a", 2.0), ("b", 3.0)])
    assert listed.raw_sensitivities == [("b", 1.0), ("a", 2.0), ("b", 3.0)]
    table = listed.sensitivities
    assert list(table["pillar"]) == ["a", "b"] and list(table["value"]) == [2.0, 4.0]
    mapped = kestrix.EvaluationResults(DATE, "T", sensitivities={"b": 1.0, "a": 2.0, "B": 3.0})
    assert mapped.raw_sensitivities == [("B", 3.0), ("a", 2.0), ("b", 1.0)]


@pytest.mark.parametrize("bad", ["ab", [["a", 1.0]], [("a", 1.0, 2.0)], {1: 1.0}],
                         ids=["text", "list-of-lists", "triples", "non-text-key"])
def test_bad_sensitivities(bad):
    with pytest.raises(kestrix.KestrixValueError) as info:
        kestrix.EvaluationResults(DATE, "T", sensitivities=bad)
    assert info.value.code == "invalid_value" and info.value.operation == "EvaluationResults"
    assert info.value.message.endswith("sensitivities must be a mapping or an iterable of (pillar, value) pairs")


ROW = {"payment_date": "2024-07-02", "type": "FixedRateCoupon", "amount": 5.0, "currency": "USD"}


def test_cashflow_rows_defaults_and_coupon_columns():
    details = {"accrual_start": "2024-01-02", "accrual_end": "2024-07-02", "notional": 100.0,
               "day_counter": "Actual360", "market_index": "SOFR", "forward_index": "TermSOFR3m", "rate": 0.05}
    r = kestrix.EvaluationResults(DATE, "T", cashflows=[ROW, dict(ROW, coupon_details=details)])
    flows = r.cashflows
    assert list(flows["accrual_period"]) == [0.0, 0.0] and list(flows["leg_index"]) == [0, 0]
    coupons = r.coupons
    assert coupons.iloc[0][["market_index", "payoff", "notional"]].isna().all()
    assert coupons["market_index"][1] == "SOFR" and coupons["fixing_index"][1] == "TermSOFR3m"
    assert coupons["day_counter"][1] == "Actual360" and coupons["accrual_end"][1] == "2024-07-02"


@pytest.mark.parametrize("row, detail", [
    (dict(ROW, cashflow_type="Interest"), "duplicate field `type`"),
    ({"type": "X", "currency": "USD"}, "missing field `payment_date`"),
], ids=["type-twice", "first-missing"])
def test_bad_cashflow_rows(row, detail):
    with pytest.raises(kestrix.KestrixValueError) as info:
        kestrix.EvaluationResults(DATE, "T", cashflows=[row])
    assert detail in str(info.value)


def test_cashflow_summary_groups_and_orders():
    rows = [dict(ROW, payment_date="2024-07-02", currency="USD", amount=5.0),
            dict(ROW, payment_date="2024-07-02", currency="USD", type="Redemption", amount=100.0),
            dict(ROW, payment_date="2024-07-02", currency="EUR", type="Fee", amount=1.0),
            dict(ROW, payment_date="2024-03-01", currency="USD", amount=2.0)]
    s = kestrix.EvaluationResults(DATE, "T", cashflows=rows).cashflow_summary
    assert list(zip(s["payment_date"], s["currency"])) == [("2024-03-01", "USD"), ("2024-07-02", "EUR"),
                                                          ("2024-07-02", "USD")]
    assert list(s.iloc[2][["interest", "capital", "other", "total"]]) == [5.0, 100.0, 0.0, 105.0]
    assert s.iloc[1]["other"] == 1.0


@pytest.mark.parametrize("row, code, message", [
    (dict(ROW, payment_date="2024/01/02"), "date_parsing", None),
    (dict(ROW, currency="usd"), "invalid_value", "Invalid currency: usd"),
    (dict(ROW, amount=float("nan")), "invalid_value", "Nonfinite aggregation result"),
], ids=["date", "currency", "nan-amount"])
def test_summary_failures_leave_the_rows_shown(row, code, message):
    r = kestrix.EvaluationResults(DATE, "T", cashflows=[row])
    assert len(r.cashflows) == 1
    with pytest.raises(kestrix.KestrixValueError) as info:
        r.cashflow_summary
    assert info.value.code == code
    if message:
        assert message in str(info.value)


def test_native_results_with_unequal_sensitivity_columns_fail():
    ok = kestrix._testing.results_from_native(["a", "b"], [1.0, 2.0])
    assert ok.raw_sensitivities == [("a", 1.0), ("b", 2.0)]
    with pytest.raises(kestrix.KestrixValueError) as info:
        kestrix._testing.results_from_native(["a", "b", "c"], [1.0, 2.0])
    assert "Mismatched sensitivity keys and values" in str(info.value)
