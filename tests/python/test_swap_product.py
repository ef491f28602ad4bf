"""The Swap product class and the protocol every product class shares."""
import math
import threading

import pytest

import kestrix

KEYS = ["compounding", "currency", "day_counter", "fixed_leg_frequency", "fixed_rate", "floating_leg_frequency",
        "identifier", "market_index", "maturity_date", "notional", "rate_frequency", "spread", "start_date"]


def swap(**kwargs):
    arguments = dict(identifier="IRS", start_date="2024-01-04", maturity_date="2029-01-04", notional=1e6,
                     fixed_rate=0.04, currency="USD", market_index="SOFR")
    arguments.update(kwargs)
    return kestrix.Swap(**arguments)


def test_defaults_properties_and_dict():
    s = swap()
    assert isinstance(s, kestrix.Instrument)
    assert s.spread is None and s.day_counter is kestrix.DayCounter.Actual360
    assert s.compounding is kestrix.Compounding.Simple
    assert s.rate_frequency is s.fixed_leg_frequency is s.floating_leg_frequency is kestrix.Frequency.Semiannual
    assert s.start_date == s.start_date and s.start_date is not s.start_date
    d = s.to_dict()
    assert list(d) == KEYS and s.keys() == KEYS and dict(s) == d
    assert d["spread"] is None and d["fixed_leg_frequency"] == "Semiannual" and d["start_date"] == "2024-01-04"
    assert s["notional"] == 1e6
    with pytest.raises(KeyError):
        s["nope"]
    assert repr(s).startswith("Swap(compounding='Simple', currency='USD', ")


def test_round_trip_and_subclass_from_dict():
    s = swap(spread=0.001, day_counter="Actual365", fixed_leg_frequency="Annual")
    assert kestrix.Swap.from_dict(s.to_dict()).to_dict() == s.to_dict()

    class MySwap(kestrix.Swap):
        pass

    made = MySwap.from_dict(s.to_dict())
    assert type(made) is MySwap and made.to_dict() == s.to_dict()
    with pytest.raises(kestrix.KestrixTypeError) as info:
        MySwap.from_dict([("identifier", "x")])
    assert info.value.operation.endswith("Swap.from_dict")


def test_nan_notional_writes_none_and_does_not_read_back():
    d = swap(notional=float("nan")).to_dict()
    assert d["notional"] is None
    with pytest.raises(kestrix.KestrixTypeError):
        kestrix.Swap.from_dict(d)


@pytest.mark.parametrize("kwargs, expected", [
    ({"currency": 5}, "currency enum or string"),
    ({"fixed_leg_frequency": 2}, "frequency enum or string"),
    ({"notional": "lots"}, "notional"),
    ({"start_date": 3}, None),
], ids=["currency", "frequency", "notional", "date"])
def test_argument_errors(kwargs, expected):
    with pytest.raises(kestrix.KestrixTypeError) as info:
        swap(**kwargs)
    assert info.value.operation == "Swap"
    if expected:
        assert expected in str(info.value)


def test_products_carry_attributes_and_are_thread_bound():
    s = swap()
    s.note = "desk"
    assert s.note == "desk"
    caught = []
    worker = threading.Thread(target=lambda: caught.append(_try(lambda: s.notional)))
    worker.start()
    worker.join()
    assert "unsendable, but sent to another thread" in str(caught[0])


def _try(function):
    try:
        function()
    except BaseException as error:  # noqa: BLE001
        return error
    return None
