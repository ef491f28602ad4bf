"""The option, cap/floor, caplet/floorlet and swaption direction enumerations and their converters."""
import pytest

import kestrix

CLASSES = [
    ("OptionType", ["Call", "Put"], "European option payoff direction (equity and FX options).",
     "Parses an option type from its name.", "extract_option_type"),
    ("CapFloorType", ["Cap", "Floor"], "Cap or floor direction.", "Parses a cap/floor type from its name.",
     "extract_cap_floor_type"),
    ("CapletFloorletType", ["Caplet", "Floorlet"], "Caplet or floorlet payoff direction.",
     "Parses a caplet/floorlet type from its name.", "extract_caplet_floorlet_type"),
    ("SwaptionType", ["Payer", "Receiver"], "Payer or receiver European swaption.", None, "extract_swaption_type"),
]


@pytest.mark.parametrize("name, variants, doc, parse_doc, converter", CLASSES, ids=[c[0] for c in CLASSES])
def test_values_names_parse_and_docs(name, variants, doc, parse_doc, converter):
    cls = getattr(kestrix, name)
    assert cls.__doc__ == doc
    for position, variant in enumerate(variants):
        value = getattr(cls, variant)
        assert int(value) == position
        assert str(value) == variant and repr(value) == f"{name}.{variant}"
        assert cls.parse(variant.upper()) is value and cls.parse(variant.lower()) is value
        assert hash(value) == hash(cls.parse(variant))
    assert getattr(cls, variants[0]) != getattr(cls, variants[1])
    if parse_doc is not None:
        assert parse_doc in cls.parse.__doc__
    with pytest.raises(kestrix.KestrixValueError) as info:
        cls.parse("Straddle")
    assert f"invalid {name} 'Straddle' (expected one of: " + ", ".join(variants) + ")" in info.value.message
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize("name, variants, doc, parse_doc, converter", CLASSES, ids=[c[0] for c in CLASSES])
def test_converters_take_value_or_name(name, variants, doc, parse_doc, converter):
    cls = getattr(kestrix, name)
    extract = getattr(kestrix._testing, converter)
    assert extract(getattr(cls, variants[1])) == variants[1]
    assert extract(variants[0].swapcase()) == variants[0]
    with pytest.raises(kestrix.KestrixTypeError):
        extract(1)
    with pytest.raises(kestrix.KestrixValueError):
        extract("Straddle")
