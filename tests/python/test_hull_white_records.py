"""A calibrated Hull-White model in a pricer configuration's models list: read, written back and
read again unchanged; non-finite model numbers refused."""
import math

import pytest

import kestrix

t = kestrix._testing

CALIBRATED = {
    "HullWhite": {
        "alpha": 0.03,
        "parameter_source": {
            "Calibrated": {
                "source": {"Cube": {"market_index": "SOFR"}},
                "calibration_basket": {"expiries": ["1Y", "2Y"], "tenors": ["5Y"], "strike": "Atm"},
            }
        },
    }
}


def configuration(model):
    return {"instrument_type": "EuropeanSwaption", "pricer": "HullWhiteClosedForm",
            "models": [{"market_index": "SOFR", "model": model}]}


def test_calibrated_model_round_trips():
    out = t.read_pricer_configuration(configuration(CALIBRATED))
    assert out["models"] == [{"market_index": "SOFR", "model": CALIBRATED}]
    assert t.read_pricer_configuration(out) == out


@pytest.mark.parametrize("alpha", [math.nan, math.inf, -math.inf])
def test_non_finite_mean_reversion_refused(alpha):
    model = {"HullWhite": {"alpha": alpha, "parameter_source": {"Fixed": {"sigma": 0.01}}}}
    with pytest.raises(kestrix.KestrixValueError) as info:
        t.read_pricer_configuration(configuration(model))
    assert "invalid value" in info.value.message


@pytest.mark.skipif(not hasattr(getattr(kestrix, "PricerConfiguration", None), "from_dict"),
                    reason="the PricerConfiguration class is not bound in this build")
def test_calibrated_model_through_the_pricer_configuration_class():
    d = kestrix.PricerConfiguration.from_dict(configuration(CALIBRATED)).to_dict()
    assert d["models"] == [{"market_index": "SOFR", "model": CALIBRATED}]
    assert kestrix.PricerConfiguration.from_dict(d).to_dict() == d
