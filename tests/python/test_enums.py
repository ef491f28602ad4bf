"""The enumeration classes: one object per variant, int, equality, stable hash, names and parse."""
import struct

import pytest

import kestrix
from kestrix import BusinessDayConvention, DateGenerationRule, Frequency, TimeUnit

CLASSES = {
    Frequency: "NoFrequency Once Annual Semiannual EveryFourthMonth Quarterly Bimonthly Monthly "
    "EveryFourthWeek Biweekly Weekly Daily OtherFrequency",
    TimeUnit: "Days Weeks Months Years",
    BusinessDayConvention: "Following ModifiedFollowing HalfMonthModifiedFollowing Preceding "
    "ModifiedPreceding Unadjusted Nearest",
    DateGenerationRule: "Backward Forward Zero ThirdWednesday ThirdWednesdayInclusive Twentieth "
    "TwentiethIMM OldCDS CDS CDS2015",
}


def siphash13_zero_keys(data: bytes) -> int:
    """An independent SipHash-1-3 with both keys 0, as a signed 64-bit number."""
    mask = (1 << 64) - 1
    rotl = lambda x, b: ((x << b) | (x >> (64 - b))) & mask
    v = [0x736F6D6570736575, 0x646F72616E646F6D, 0x6C7967656E657261, 0x7465646279746573]

    def sip_round():
        v[0] = (v[0] + v[1]) & mask; v[1] = rotl(v[1], 13) ^ v[0]; v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & mask; v[3] = rotl(v[3], 16) ^ v[2]
        v[0] = (v[0] + v[3]) & mask; v[3] = rotl(v[3], 21) ^ v[0]
        v[2] = (v[2] + v[1]) & mask; v[1] = rotl(v[1], 17) ^ v[2]; v[2] = rotl(v[2], 32)

    tail = len(data) % 8
    blocks = [data[i:i + 8] for i in range(0, len(data) - tail, 8)]
    blocks.append(data[len(data) - tail:] + bytes(7 - tail) + bytes([len(data) & 0xFF]))
    for block in blocks:
        m = int.from_bytes(block, "little")
        v[3] ^= m
        sip_round()
        v[0] ^= m
    v[2] ^= 0xFF
    for _ in range(3):
        sip_round()
    h = v[0] ^ v[1] ^ v[2] ^ v[3]
    h = h - (1 << 64) if h >= 1 << 63 else h
    return -2 if h == -1 else h


@pytest.mark.parametrize("cls", list(CLASSES), ids=lambda c: c.__name__)
def test_variants_in_position_order(cls):
    names = CLASSES[cls].split()
    for position, name in enumerate(names):
        value = getattr(cls, name)
        assert int(value) == position
        assert str(value) == name
        assert repr(value) == f"{cls.__name__}.{name}"
        assert cls.parse(name.upper()) is value
        assert cls.parse(name.lower()) is value
        assert hash(value) == siphash13_zero_keys(struct.pack("<Q", position))
        assert value  # every value is true, position 0 included


def test_parse_failure_lists_every_name():
    with pytest.raises(kestrix.KestrixValueError) as info:
        Frequency.parse(" Annual")
    e = info.value
    assert e.code == "invalid_value"
    assert e.operation == "Frequency.parse"
    assert e.message == (
        "Invalid value error: invalid Frequency ' Annual' (expected one of: NoFrequency, Once, Annual, "
        "Semiannual, EveryFourthMonth, Quarterly, Bimonthly, Monthly, EveryFourthWeek, Biweekly, Weekly, "
        "Daily, OtherFrequency)")
    assert str(e).startswith("[invalid_value] Frequency.parse: Invalid value error: invalid Frequency ' Annual'")
    for bad in ["", "every_fourth_month", "Annual ", "\u00c4nnual"]:
        with pytest.raises(kestrix.KestrixValueError, match=f"invalid Frequency '{bad}'"):
            Frequency.parse(bad)
    with pytest.raises(TypeError):
        Frequency.parse(3)


def test_equality_hash_and_order():
    assert Frequency.Annual != 2 and not Frequency.Annual == 2
    assert Frequency.Annual != "Annual"
    assert Frequency.Annual != None and not Frequency.Annual == None  # noqa: E711
    assert Frequency.Annual == Frequency.parse("annual")
    # Same position in another class: equal hashes, not equal values.
    assert hash(Frequency.Annual) == hash(DateGenerationRule.Zero)
    assert Frequency.Annual != DateGenerationRule.Zero
    with pytest.raises(TypeError):
        Frequency.Annual < Frequency.Daily
    with pytest.raises(TypeError):
        [0, 1][Frequency.Once]
    assert {TimeUnit.Days: 1}[TimeUnit.parse("DAYS")] == 1
    assert hash(Frequency.NoFrequency) == -4800647303603446203


def test_no_constructor_no_subclass():
    with pytest.raises(TypeError):
        Frequency()
    with pytest.raises(TypeError):
        type("Sub", (Frequency,), {})
    assert Frequency.__doc__ == "Payment / coupon frequency."
    assert DateGenerationRule.__doc__ == "Schedule date-generation rule."


def test_native_conversion_by_name():
    # Period.frequency hands native frequencies back; Period.units native time units.
    assert kestrix.Period(3, "Months").frequency() is Frequency.Quarterly
    assert kestrix.Period(0, "Days").frequency() is Frequency.NoFrequency
    assert kestrix.Period(2, "weeks").units is TimeUnit.Weeks
    assert kestrix.Period.from_frequency(Frequency.EveryFourthMonth) == kestrix.Period(4, "Months")
