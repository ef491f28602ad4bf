"""The leg amortisation enumeration and its converter."""
import pytest

import kestrix

NAMES = ["Bullet", "EqualPayments", "EqualRedemptions", "Zero", "Other"]


def test_variants_names_and_parse():
    cls = kestrix.PaymentStructure
    assert cls.__doc__ == "Amortization structure of a leg."
    for position, name in enumerate(NAMES):
        value = getattr(cls, name)
        assert int(value) == position
        assert str(value) == name and repr(value) == f"PaymentStructure.{name}"
        assert cls.parse(name.lower()) is value
    with pytest.raises(kestrix.KestrixValueError) as info:
        cls.parse("Equal_Payments")
    assert "invalid PaymentStructure 'Equal_Payments' (expected one of: " + ", ".join(NAMES) + ")" in info.value.message
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize("given, name", [
    (kestrix.PaymentStructure.Zero, "Zero"), ("equalredemptions", "EqualRedemptions"), ("OTHER", "Other")])
def test_converter_takes_value_or_name(given, name):
    assert kestrix._testing.extract_payment_structure(given) == name


def test_converter_refuses_other_objects():
    with pytest.raises(kestrix.KestrixTypeError):
        kestrix._testing.extract_payment_structure(3)
    with pytest.raises(kestrix.KestrixValueError):
        kestrix._testing.extract_payment_structure("Annuity")


def test_overnight_probe_matches_the_native_rate():
    rate = kestrix._testing.sofr_overnight_rate("2024-03-01", "2024-06-03", 2, 0.03, "2024-01-02")
    assert rate == pytest.approx(0.029702752632849, abs=1e-12)
