"""Scripted products read strictly from records, their events parsed when made."""
import pytest

import kestrix

EVENT = {"date": "2025-06-30", "code": "pays 100;"}
HW = {"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}


def read(**record):
    return kestrix.ScriptedProduct.from_dict(record)


def test_minimal_record_and_round_trip():
    product = read(events=[EVENT], currency="USD")
    assert product.name == "script"
    d = product.to_dict()
    assert list(d) == ["name", "events", "currency", "discount_index", "result_variable", "models"]
    assert d == {"name": "script", "events": [EVENT], "currency": "USD", "discount_index": None,
                 "result_variable": None, "models": []}
    assert kestrix.ScriptedProduct.from_dict(d).to_dict() == d


def test_other_names_and_models_in_order():
    product = read(identifier="S", events=[{"event_date": "2025-06-30", "script": "x = 1;"}], currency="EUR",
                   discount_index="ESTR", result_variable="x",
                   models=[{"market_index": "ESTR", "model": HW}, {"market_index": "SOFR", "model": HW}])
    d = product.to_dict()
    assert d["name"] == "S" and d["events"] == [{"date": "2025-06-30", "code": "x = 1;"}]
    assert [m["market_index"] for m in d["models"]] == ["ESTR", "SOFR"]
    assert kestrix.ScriptedProduct.from_dict(d).to_dict() == d


def test_unordered_events_are_accepted():
    read(events=[EVENT, {"date": "2025-01-31", "code": "pays 1;"}, EVENT], currency="USD")


@pytest.mark.parametrize("record, error, text", [
    (dict(name="a", identifier="b", events=[EVENT], currency="USD"), kestrix.KestrixValueError,
     "duplicate field `name`"),
    (dict(events=[EVENT]), kestrix.KestrixValueError, "missing field `currency`"),
    (dict(events=[EVENT], currency="usd"), kestrix.KestrixValueError, "invalid scripted product"),
    (dict(events=[EVENT], currency="USD", colour="red"), kestrix.KestrixValueError,
     "unknown field `colour`, expected one of `identifier`, `name`, `events`, `currency`, `discount_index`, "
     "`result_variable`, `models`"),
    (dict(events=[dict(EVENT, time="10:00")], currency="USD"), kestrix.KestrixValueError,
     "unknown field `time`, expected one of `date`, `event_date`, `code`, `script`"),
    (dict(events=[{"date": "2025-06-30"}], currency="USD"), kestrix.KestrixValueError, "missing field `code`"),
    (dict(events=[], currency="USD"), kestrix.KestrixValueError, "a script must contain at least one event"),
    (dict(events=[EVENT], currency="USD",
          models=[{"market_index": "SOFR", "model": HW}, {"market_index": "SOFR", "model": HW}]),
     kestrix.KestrixValueError, "duplicate script model for 'SOFR'"),
])
def test_read_failures(record, error, text):
    with pytest.raises(error) as info:
        kestrix.ScriptedProduct.from_dict(record)
    assert text in str(info.value)
    assert info.value.operation == "ScriptedProduct.from_dict"


def test_unparsable_code_names_its_event():
    with pytest.raises(kestrix.KestrixError) as info:
        read(events=[EVENT, {"date": "2025-07-31", "code": "x\n= 1;"}], currency="USD")
    assert "parsing script event dated 2025-07-31" in str(info.value)


def test_no_constructor_and_read_only_name():
    with pytest.raises(TypeError):
        kestrix.ScriptedProduct()
    product = read(events=[EVENT], currency="USD")
    with pytest.raises(AttributeError):
        product.name = "other"
