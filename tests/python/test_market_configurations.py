"""Volatility surface, volatility cube and simulation configuration classes and their use in a context."""
import pytest

import kestrix

SURFACE = {"market_index": "SOFR", "quotes": ["vol_a", "vol_b"], "volatility_type": "Normal"}
CUBE = {"market_index": "SOFR", "quotes": ["cube_a"]}
SIMULATION = {"market_index": "SOFR", "n_paths": 64, "seed": 7, "horizon": "2Y", "frequency": "Monthly",
              "day_counter": "Actual365",
              "model": {"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}}

CLASSES = [
    (kestrix.VolatilitySurfaceConfiguration, SURFACE,
     ["extrapolation_policy", "market_index", "quotes", "smile_type", "volatility_type"]),
    (kestrix.VolatilityCubeConfiguration, CUBE,
     ["extrapolation_policy", "market_index", "quotes", "smile_type", "volatility_type"]),
    (kestrix.SimulationConfiguration, SIMULATION,
     ["day_counter", "frequency", "horizon", "market_index", "model", "n_paths", "seed"]),
]
IDS = ["surface", "cube", "simulation"]


@pytest.mark.parametrize("cls,record,keys", CLASSES, ids=IDS)
def test_dict_round_trip_and_sorted_keys(cls, record, keys):
    obj = cls.from_dict(record)
    d = obj.to_dict()
    assert list(d) == keys
    assert cls.from_dict(d).to_dict() == d
    assert repr(obj).startswith(f"{cls.__name__}({keys[0]}=")
    assert len(cls.from_dict_list({"anything": [record, record]})) == 2
    assert cls.from_dict_list([]) == []


@pytest.mark.parametrize("cls,record,keys", CLASSES, ids=IDS)
def test_no_constructor_and_bad_records(cls, record, keys):
    with pytest.raises(TypeError):
        cls()
    broken = dict(record, surprise=1) if cls is not kestrix.SimulationConfiguration else dict(record, n_paths="many")
    with pytest.raises(kestrix.KestrixValueError, match=r"^.*invalid "):
        cls.from_dict(broken)


def test_surface_defaults():
    d = kestrix.VolatilitySurfaceConfiguration.from_dict({"market_index": "SOFR", "quotes": []}).to_dict()
    assert (d["volatility_type"], d["smile_type"], d["extrapolation_policy"]) == ("Black", "Strike", "Reject")


def _quotes():
    return kestrix.QuoteStore.from_dict({"reference_date": "2024-01-02",
                                         "quotes": [{"identifier": "ois_USD_SOFR_1Y", "mid": 0.05}]})


def test_context_takes_the_objects_and_refuses_their_dicts():
    surface = kestrix.VolatilitySurfaceConfiguration.from_dict(SURFACE)
    cube = kestrix.VolatilityCubeConfiguration.from_dict(CUBE)
    simulation = kestrix.SimulationConfiguration.from_dict(SIMULATION)
    ctx = kestrix.PricingContext(_quotes(), [], volatility_surfaces=[surface], volatility_cubes=(cube,),
                                 simulations=[simulation])
    assert [s.to_dict() for s in ctx.volatility_surface_configurations] == [surface.to_dict()]
    assert [c.to_dict() for c in ctx.volatility_cube_configurations] == [cube.to_dict()]
    assert [s.to_dict() for s in ctx.simulation_configurations] == [simulation.to_dict()]
    ctx.simulation_configurations = []
    assert ctx.simulation_configurations == []
    for argument, value in [("volatility_surfaces", [SURFACE]), ("volatility_cubes", "text"),
                            ("simulations", [surface])]:
        with pytest.raises(TypeError, match=argument):
            kestrix.PricingContext(_quotes(), [], **{argument: value})
    with pytest.raises(TypeError):
        ctx.volatility_surface_configurations = [CUBE]
