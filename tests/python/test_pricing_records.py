"""Pricer configurations and coupon details read from Python objects (dicts, other mappings and
dataclass instances) through the private probes, until their classes are bound."""
from dataclasses import dataclass
from types import MappingProxyType
from typing import Any, Optional

import pytest

import kestrix

t = kestrix._testing

HULL_WHITE = {"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}


@dataclass
class PricerConfigurationDC:
    instrument_type: Any
    pricer: Any
    models: Any = ()


@dataclass
class AssignmentDC:
    market_index: Any
    model: Any


@pytest.mark.parametrize(
    "given, expected",
    [
        ({"instrument_type": "Swap", "pricer": "DiscountedCashflow"},
         {"instrument_type": "Swap", "pricer": "DiscountedCashflow", "models": []}),
        (MappingProxyType({"pricer": {"Loan": {"refinancing_benchmark_index": None}}, "instrument_type": "Loan"}),
         {"instrument_type": "Loan",
          "pricer": {"Loan": {"refinancing_benchmark_index": None, "rebuild_amortization_for_fair_rate": False}},
          "models": []}),
        (PricerConfigurationDC("EuropeanSwaption", "HullWhiteClosedForm", [AssignmentDC("SOFR", HULL_WHITE)]),
         {"instrument_type": "EuropeanSwaption", "pricer": "HullWhiteClosedForm",
          "models": [{"market_index": "SOFR", "model": HULL_WHITE}]}),
        ({"instrument_type": "SteppedCouponBond", "pricer": {"TreeBased": {}}, "models": ()},
         {"instrument_type": "SteppedCouponBond",
          "pricer": {"TreeBased": {"time_grid": {"steps_per_year": 48, "max_steps": 2048, "day_counter": "Actual365"}}},
          "models": []}),
    ],
    ids=["dict", "mapping_loan", "dataclass_with_model", "tree_defaults"],
)
def test_pricer_configuration_reads(given, expected):
    out = t.read_pricer_configuration(given)
    assert out == expected
    assert list(out) == ["instrument_type", "pricer", "models"]


@pytest.mark.parametrize(
    "given, text, path",
    [
        ({"instrument_type": "Swap", "pricer": "DiscountedCashflow", "comment": 1},
         "unknown field `comment`, expected one of `instrument_type`, `pricer`, `models`", "comment"),
        ({"instrument_type": "Swap", "pricer": "DiscountedCashflow", "models": None},
         "unexpected type: 'None' is not an instance of 'Sequence'", "models"),
        ({"pricer": "DiscountedCashflow"}, "missing field `instrument_type`", None),
        ({"instrument_type": "Swap", "pricer": "Bond", "models": [{"market_index": "SOFR"}]},
         "missing field `model`", "models[0]"),
    ],
    ids=["unknown_key", "null_models", "missing_type", "model_missing"],
)
def test_pricer_configuration_failures(given, text, path):
    with pytest.raises(kestrix.KestrixValueError) as info:
        t.read_pricer_configuration(given)
    assert text in info.value.message
    assert info.value.path == path


@dataclass
class CouponDetailsDC:
    accrual_start: Any
    accrual_end: Any
    notional: float
    day_counter: str
    spread: Optional[float] = None
    market_index: Any = None


def test_coupon_details_read_from_dicts_and_dataclasses():
    out = t.read_coupon_details({"accrual_start": "2025-01-15", "accrual_end": "2025-04-15", "notional": 1e6,
                                 "day_counter": "Actual360", "fixing_index": "SOFR", "spread": None})
    assert out["notional"] == 1e6 and out["spread"] is None and out["market_index"] is None
    assert list(out)[:5] == ["accrual_start", "accrual_end", "market_index", "forward_index", "notional"]
    dc = t.read_coupon_details(CouponDetailsDC("2025-01-15", "2025-04-15", 5.0, "Actual365", 0.001, "SOFR"))
    assert (dc["spread"], dc["market_index"], dc["day_counter"]) == (0.001, "SOFR", "Actual365")
    with pytest.raises(kestrix.KestrixValueError) as info:
        t.read_coupon_details({"accrual_start": "2025-01-15", "accrual_end": "2025-04-15"})
    assert "missing field `notional`" in info.value.message
