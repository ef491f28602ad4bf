"""Quote identifiers reach the parser through QuoteStore.from_dict; every failure, for any input,
is one of the module's exceptions."""
import math

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import kestrix

DATE = "2024-01-02"


def build(identifier, **levels):
    return kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [{"identifier": identifier, **levels}]})


@pytest.mark.parametrize("identifier", [
    "discountfactor_EUR_ESTR_2030-06-28", "zerorate_EUR_ESTR_5Y_simple_annual_ACTUAL365",
    "fixedratedeposit_EUR_EURIBOR3m_3M", "future_USD_SOFR_H6_Actual360", "convexityadjustment_USD_SOFR_H6",
    "swap_EUR_EURIBOR6m_10Y_Annual_Semiannual_2_Thirty360_Actual360", "ois_USD_SOFR_5Y_Annual_Annual",
    "basisswap_USD_SOFR_TermSOFR3m_5Y", "fxforward_EURUSD_1Y_AnchorOutrightPrice",
    "fixfloatcrosscurrencyswap_USD_SOFR_EUR_5Y", "floatfloatcrosscurrencyswap_USD_SOFR_ESTR_EUR_5Y",
    "capfloor_USD_SOFR_5Y_Quarterly_Absolute_0.02_Black", "capletfloorlet_USD_SOFR_3M_1Y_ATM_Straddle_Normal",
    "swaption_USD_SOFR_1Y_5Y_ATM_Normal", "fxcall_EURUSD_1Y_Absolute_1.1", "fxput_EURUSD_1Y_Relative_0.1",
    "equitycall_USD_ACME_1Y_Absolute_100", "equityput_USD_ACME_1Y_Absolute_100",
    "fixedratebond_EUR_X_10Y_Semiannual_0.045_AnchorPrice", "cds_ACME_USD_5Y",
])
def test_every_kind_is_accepted(identifier):
    assert build(identifier, mid=0.01).value(identifier.upper()) == 0.01


@pytest.mark.parametrize("identifier, cls, message", [
    ("swap_EUR", kestrix.KestrixValueError, "Invalid value error: Identifier has fewer than 3 parts: swap_EUR"),
    ("swaps_EUR_X_1Y", kestrix.KestrixValueError, "Invalid value error: Unknown instrument type in identifier: swaps"),
    ("swap_EUR_X_1Q", kestrix.KestrixError, "Period operation error: Invalid time unit (Q)"),
    ("swap_EUR_X_1Y____bad", kestrix.KestrixValueError,
     "reading fixed day counter in swap quote swap_EUR_X_1Y____bad: Invalid value error: Invalid day counter: bad"),
    ("fxcall_EURUSD_1Y_Absolute_nan", kestrix.KestrixValueError,
     "Invalid value error: Bad strike in fxcall_EURUSD_1Y_Absolute_nan: strike value must be finite"),
    ("ois_USD_SOFR_5Y___2147483647", kestrix.KestrixValueError,
     "Invalid value error: Invalid OIS optional field 3: 2147483647"),
], ids=["short", "keyword", "tenor", "context", "nan-strike", "huge-lag"])
def test_identifier_refusals(identifier, cls, message):
    with pytest.raises(cls) as info:
        build(identifier)
    assert info.value.message == message
    assert info.value.operation == "QuoteStore.from_dict"


KEYWORDS = ["discountfactor", "zerorate", "fixedratedeposit", "fixedratebond", "basisswap", "ois", "swap",
            "equitycall", "equityput", "fxcall", "fxput", "fixfloatcrosscurrencyswap",
            "floatfloatcrosscurrencyswap", "fxforward", "future", "convexityadjustment", "capletfloorlet",
            "swaption", "capfloor", "cds"]
TOKENS = ["", "EUR", "usd", "EURUSD", "EUREUR", "SOFR", "EURIBOR6m", "1Y", "10y", "3M", "2030-06-28", "2030-02-30",
          "Annual", "quarterly", "OtherFrequency", "ATM", "Absolute", "relative", "0.01", "-1", "nan", "inf", "1e400",
          "Black", "Normal", "Straddle", "Actual360", "thirty360", "AnchorPrice", "AnchorForwardPoints", "2",
          "+5", "2147483648", "-2147483649", "TRUE", "customdate(2030-01-01)", "customdate(", "Simple", "é", "€€",
          "\x00", "Compounded", "UnitedStates(Sofr)", "TARGET", "1m", "H6"]

token_lists = st.tuples(st.sampled_from(KEYWORDS + ["Swap", "OIS", "bond", ""]),
                        st.lists(st.one_of(st.sampled_from(TOKENS), st.text(max_size=6)), max_size=30))


def expect_module_error_or_store(obj, reader):
    try:
        reader(obj)
    except kestrix.KestrixError:
        pass


@settings(max_examples=600, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(token_lists, st.sampled_from(["_", "_", "__"]))
def test_random_token_lists_parse_or_fail_with_module_errors(parts, separator):
    keyword, tokens = parts
    identifier = separator.join([keyword, *tokens])
    expect_module_error_or_store({"reference_date": DATE, "quotes": [{"identifier": identifier, "mid": 1.0}]},
                                 kestrix.QuoteStore.from_dict)


@settings(max_examples=300, deadline=None)
@given(st.text(max_size=80))
def test_random_text_parses_or_fails_with_module_errors(text):
    expect_module_error_or_store({"reference_date": DATE, "quotes": [{"identifier": text}]},
                                 kestrix.QuoteStore.from_dict)


json_like = st.recursive(
    st.one_of(st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=8)),
    lambda inner: st.one_of(st.lists(inner, max_size=4), st.dictionaries(st.text(max_size=8), inner, max_size=4)),
    max_leaves=12)
record_like = st.one_of(
    json_like,
    st.fixed_dictionaries({"reference_date": st.one_of(st.just(DATE), json_like),
                           "quotes": st.lists(st.dictionaries(st.sampled_from(["identifier", "mid", "bid", "ask"]),
                                                              st.one_of(st.sampled_from(TOKENS), json_like)))}),
    st.fixed_dictionaries({"values": st.dictionaries(st.sampled_from(["SOFR", "sofr", "Equity", "X"]),
                                                     st.dictionaries(st.sampled_from(["2024-01-02", "x"]),
                                                                     json_like))}),
    st.lists(st.fixed_dictionaries({"base": st.sampled_from(["EUR", "usd", 1]),
                                    "quote": st.sampled_from(["USD", "EUR"]), "rate": json_like})))


@settings(max_examples=400, deadline=None)
@given(record_like, st.sampled_from(["quotes", "fixings", "fx"]))
def test_store_readers_fail_only_with_module_errors(obj, which):
    reader = {"quotes": kestrix.QuoteStore.from_dict, "fixings": kestrix.FixingStore.from_dict,
              "fx": kestrix.FxStore.from_dict}[which]
    expect_module_error_or_store(obj, reader)


@settings(max_examples=200, deadline=None)
@given(st.sampled_from(TOKENS), st.sampled_from(TOKENS), st.floats(allow_nan=True, allow_infinity=True))
def test_store_methods_fail_only_with_module_errors(a, b, x):
    fx = kestrix.FxStore()
    fixings = kestrix.FixingStore()
    for call in (lambda: fx.add(a, b, x), lambda: fx.rate(a, b), lambda: fixings.add(a, b, x),
                 lambda: fixings.fixing(a, b)):
        try:
            call()
        except kestrix.KestrixError:
            pass
    if math.isfinite(x) and x > 0:
        assert all(math.isfinite(fx.rate(r["base"], r["quote"])) for r in fx.to_dict())


@pytest.mark.parametrize("obj, expected", [
    (5, {"Absolute": 5.0}), (-0.25, {"Absolute": -0.25}), ("atm", "Atm"), ("Atm", "Atm"),
    ({"Relative": 0.001}, {"Relative": 0.001}), ({"Absolute": 1}, {"Absolute": 1.0}),
], ids=["int", "float", "atm-lower", "atm-title", "relative-dict", "absolute-dict"])
def test_strike_converter_accepts(obj, expected):
    assert kestrix._testing.extract_strike(obj) == expected


@pytest.mark.parametrize("obj", [" atm", "0.05", "\ud800", None, [1], b"ATM", 10**400],
                         ids=["blank", "numeric-text", "surrogate", "none", "list", "bytes", "huge-int"])
def test_strike_converter_refuses_other_types(obj):
    with pytest.raises(kestrix.KestrixTypeError) as info:
        kestrix._testing.extract_strike(obj)
    assert (info.value.code, info.value.path) == ("invalid_type", "strike")
    assert info.value.expected == "float, 'ATM', or native tagged dict"


def test_strike_converter_reads_dicts_as_records():
    with pytest.raises(kestrix.KestrixValueError) as info:
        kestrix._testing.extract_strike({"Absolute": "x"})
    assert (info.value.code, info.value.path) == ("deserialization", "Absolute")
    assert info.value.message.startswith("Deserialization error: invalid strike: ")
