"""The Side and Request classes and the conversion of request lists."""
import pytest

import kestrix


@pytest.mark.parametrize("text, side", [
    ("LongReceive", kestrix.Side.LongReceive), ("receive", kestrix.Side.LongReceive), ("LONG", kestrix.Side.LongReceive),
    ("SHORT", kestrix.Side.PayShort), ("pay", kestrix.Side.PayShort), ("payshort", kestrix.Side.PayShort),
], ids=lambda x: str(x))
def test_side_parse_accepts_the_direction_words(text, side):
    assert kestrix.Side.parse(text) is side


@pytest.mark.parametrize("text", ["buy", "longreceive ", ""], ids=["other-word", "trailing-blank", "empty"])
def test_side_parse_refuses_other_texts(text):
    with pytest.raises(kestrix.KestrixValueError) as info:
        kestrix.Side.parse(text)
    assert f"invalid Side '{text}' (expected 'LongReceive' or 'PayShort')" in str(info.value)


def test_side_positions_and_sign():
    assert int(kestrix.Side.LongReceive) == 0 and int(kestrix.Side.PayShort) == 1
    assert kestrix.Side.LongReceive.sign() == 1.0 and kestrix.Side.PayShort.sign() == -1.0
    assert repr(kestrix.Side.PayShort) == "Side.PayShort"


@pytest.mark.parametrize("text, expected", [
    ("Value", kestrix.Request.Value), ("npv", kestrix.Request.Value), (" YIELD_TO_MATURITY ", kestrix.Request.YieldToMaturity),
    ("ytm", kestrix.Request.YieldToMaturity), ("z_spread", kestrix.Request.ZSpread), ("Cash_Flows", kestrix.Request.Cashflows),
    ("FairRate", kestrix.Request.FairRate()), ("Fair_Rate(2)", kestrix.Request.FairRate(2)),
    ("fairrate( +007 )", kestrix.Request.FairRate(7)),
    ("FairRate(18446744073709551615)", kestrix.Request.FairRate(18446744073709551615)),
    # Unicode blanks and ASCII separators are white space to Python's strip, visible ASCII is not.
    ("\u00a0Value\u2003", kestrix.Request.Value), ("\x1czspread\x1f", kestrix.Request.ZSpread),
], ids=lambda x: str(x))
def test_request_parse_forms(text, expected):
    assert kestrix.Request.parse(text) == expected


@pytest.mark.parametrize("text", [
    "Z-Spread", "FairRate()", "FairRate(-1)", "FairRate(1.0)", "FairRate(1e3)", "FairRate (1)",
    "FairRate(18446744073709551616)", "FairRate(+)",
], ids=["hyphen", "empty-target", "negative", "decimal", "exponent", "blank-before-paren", "beyond-64-bits", "lone-plus"])
def test_request_parse_refuses(text):
    with pytest.raises(kestrix.KestrixValueError) as info:
        kestrix.Request.parse(text)
    assert info.value.code == "invalid_value"
    assert f"invalid Request '{text}'; use FairRate(nonnegative_index) for a targeted quote" in str(info.value)


def test_request_text_forms_equality_and_hash():
    assert str(kestrix.Request.FairRate(3)) == "FairRate(3)"
    assert repr(kestrix.Request.Sensitivities) == "Request.Sensitivities"
    assert kestrix.Request.FairRate(3).index == 3 and kestrix.Request.Value.index is None
    assert kestrix.Request.FairRate(1) != kestrix.Request.FairRate(2)
    assert hash(kestrix.Request.FairRate(1)) == hash(kestrix.Request.parse("fairrate(1)"))
    assert kestrix.Request.Value != "Value"
    with pytest.raises(TypeError):
        kestrix.Request.Value < kestrix.Request.OAS
    with pytest.raises(TypeError):
        kestrix.Request()


def test_fair_rate_index_must_be_an_integer():
    with pytest.raises(kestrix.KestrixTypeError):
        kestrix.Request.FairRate(None)
    with pytest.raises(kestrix.KestrixValueError, match="argument 'index': out of range"):
        kestrix.Request.FairRate(-1)


class Echo:
    def evaluate(self, trade, requests, context):
        return kestrix.EvaluationResults("2024-01-02", "echo", sensitivities=[(str(r), 0.0) for r in requests])


def requests_seen(requests):
    evaluator = kestrix.Evaluator()
    evaluator.register(object, Echo())
    return [label for label, _ in evaluator.evaluate(object(), None, requests).raw_sensitivities]


@pytest.mark.parametrize("requests, seen", [
    (None, ["Value"]), ([], []), (("value", kestrix.Request.Cashflows, "Value"), ["Value", "Cashflows", "Value"]),
    (["FairRate(1)", "Sensitivities"], ["FairRate(1)", "Sensitivities"]),
], ids=["default", "empty", "tuple-with-repeats", "one-fair-rate"])
def test_request_lists_reach_the_pricer_in_order(requests, seen):
    assert requests_seen(requests) == seen


def test_request_list_errors():
    with pytest.raises(kestrix.KestrixValueError) as info:
        requests_seen(["FairRate", "fairrate(2)"])
    assert "Request one fair-rate target per evaluation" in str(info.value)
    with pytest.raises(kestrix.KestrixTypeError) as info:
        requests_seen([1])
    assert info.value.path == "requests" and "Request enum or string" in str(info.value)
    with pytest.raises(kestrix.KestrixTypeError) as info:
        requests_seen("Value")
    assert "Can't extract `str` to `Vec`" in str(info.value)
