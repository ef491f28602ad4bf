"""Currency, Compounding and MarketIndex: values, names, parse, stable hashes and the index converter."""
import struct
import subprocess
import sys

import pytest

import kestrix
from kestrix import Compounding, Currency, MarketIndex
from test_enums import siphash13_zero_keys

CODES = "USD EUR JPY ZAR CLP CLF CHF BRL COP MXN AUD CAD CNY GBP NZD NOK SEK PEN CNH INR TWD HKD KRW DKK IDR".split()
PLAIN = (
    "FedFunds CDI DESTR KOFR ZARONIA BBSW1m BBSW2m BBSW3m BBSW4m BBSW6m BKBM1m BKBM2m BKBM3m BKBM4m BKBM6m "
    "NIBOR1m NIBOR3m NIBOR6m NIBOR12m SHIBOR1d SHIBOR1w SHIBOR2w SHIBOR1m SHIBOR3m SHIBOR6m SHIBOR12m EURIBOR1w "
    "SOFR SOFRCompounded TermSOFR1m TermSOFR3m TermSOFR6m TermSOFR12m ESTR EURIBOR1m EURIBOR3m EURIBOR6m "
    "EURIBOR12m SONIA TONAR TIBOR3m TIBOR6m SARON CORRA AONIA NZONIA NOWA SWESTR ICP VIX"
).split()


def test_currency_variants_and_descriptions():
    for position, code in enumerate(CODES):
        c = getattr(Currency, code)
        assert (int(c), str(c), repr(c), c.code) == (position, code, f"Currency.{code}", code)
        assert Currency.parse(code.lower()) is c
        assert hash(c) == siphash13_zero_keys(struct.pack("<Q", position))
    assert (Currency.USD.name, Currency.USD.symbol, Currency.USD.numeric_code) == ("US Dollar", "$", 840)
    assert (Currency.EUR.symbol, Currency.GBP.symbol, Currency.KRW.symbol) == ("\u20ac", "\u00a3", "\u20a9")
    assert [getattr(Currency, c).precision for c in ("JPY", "CLP", "KRW", "CLF", "USD")] == [0, 0, 0, 4, 2]
    assert Currency.CNH.numeric_code == Currency.CNY.numeric_code == 156
    assert Currency.CNH != Currency.CNY and (int(Currency.CNY), int(Currency.CNH)) == (12, 18)
    assert Currency.parse("Usd") is Currency.USD
    assert {Currency.EUR: 1}[Currency.parse("eur")] == 1
    assert Currency.USD != "USD" and Currency.USD != 0 and not (Currency.USD == 0)
    with pytest.raises(TypeError):
        Currency.USD < Currency.EUR


@pytest.mark.parametrize("text", ["US", "USDX", " usd", "XYZ", ""])
def test_currency_parse_failures_list_every_code(text):
    with pytest.raises(kestrix.KestrixValueError) as info:
        Currency.parse(text)
    assert info.value.code == "invalid_value"
    assert info.value.message == (
        f"Invalid value error: invalid Currency '{text}' (expected one of: {', '.join(CODES)})")


def test_compounding_names_and_positions():
    names = "Simple Compounded Continuous SimpleThenCompounded CompoundedThenSimple".split()
    assert [int(getattr(Compounding, n)) for n in names] == list(range(5))
    assert Compounding.parse("CONTINUOUS") is Compounding.Continuous
    with pytest.raises(kestrix.KestrixValueError, match="invalid Compounding 'cont' \\(expected one of: Simple, "):
        Compounding.parse("cont")


def test_market_index_class_attributes_and_parse():
    assert MarketIndex.SOFR is MarketIndex.SOFR
    parsed = MarketIndex.parse("sofr")
    assert parsed == MarketIndex.SOFR and parsed is not MarketIndex.SOFR and hash(parsed) == hash(MarketIndex.SOFR)
    assert {MarketIndex.SOFR, parsed} == {MarketIndex.SOFR}
    assert MarketIndex.parse("eUrIbOr3m") == MarketIndex.parse("EURIBOR3M") == MarketIndex.EURIBOR3m
    for position, name in enumerate(PLAIN):
        index = getattr(MarketIndex, name)
        assert str(index) == name and repr(index) == f"MarketIndex('{name}')"
        assert hash(index) == siphash13_zero_keys(struct.pack("<Q", position))


@pytest.mark.parametrize("text", [" SOFR", "Equity", "Other", "EQ:ACME", "FxPair(EURUSD)"])
def test_market_index_parse_refuses_all_but_plain_names(text):
    with pytest.raises(kestrix.KestrixValueError) as info:
        MarketIndex.parse(text)
    assert info.value.message == (
        f"Invalid value error: invalid MarketIndex '{text}' (expected one of: {', '.join(PLAIN)})")


def test_market_index_builders():
    acme = MarketIndex.equity("ACME")
    assert (str(acme), repr(acme)) == ("EQ:ACME", "MarketIndex('EQ:ACME')")
    assert str(MarketIndex.credit("ACME")) == "CREDIT:ACME"
    assert str(MarketIndex.fx_pair("eur", Currency.USD)) == "FxPair(EURUSD)"
    assert str(MarketIndex.collateral("USD", "EUR")) == "COLL:USD/EUR"
    assert str(MarketIndex.collateral(Currency.USD, Currency.USD)) == "COLL:USD/USD"
    other = MarketIndex.other("SOFR")
    assert str(other) == "SOFR" and other != MarketIndex.SOFR and hash(other) != hash(MarketIndex.SOFR)
    assert MarketIndex.equity("ACME") != MarketIndex.equity("acme") and acme != MarketIndex.credit("ACME")
    assert MarketIndex.equity("") == MarketIndex.equity("")
    assert hash(acme) == siphash13_zero_keys(struct.pack("<Q", 50) + b"ACME\xff")
    assert hash(MarketIndex.fx_pair("EUR", "USD")) == siphash13_zero_keys(struct.pack("<QQQ", 51, 1, 0))
    assert hash(MarketIndex.collateral("USD", "EUR")) == siphash13_zero_keys(struct.pack("<QQQ", 52, 0, 1))


def test_market_index_builder_and_comparison_failures():
    with pytest.raises(kestrix.KestrixValueError) as info:
        MarketIndex.fx_pair("USD", "usd")
    assert info.value.message == "Invalid value error: FxPair: base and quote must differ, got USD/USD"
    with pytest.raises(kestrix.KestrixTypeError) as info:
        MarketIndex.collateral(840, "EUR")
    assert (info.value.expected, info.value.path) == ("currency enum or string", "currency")
    with pytest.raises(kestrix.KestrixValueError, match="invalid Currency 'XXX'"):
        MarketIndex.fx_pair("XXX", "USD")
    for other in ("SOFR", None, 27):
        assert MarketIndex.SOFR != other and not (MarketIndex.SOFR == other)
    with pytest.raises(TypeError):
        MarketIndex.SOFR < MarketIndex.ESTR
    with pytest.raises(TypeError):
        int(MarketIndex.SOFR)
    with pytest.raises(TypeError):
        MarketIndex()


@pytest.mark.parametrize(
    "obj, expected",
    [
        ("SOFR", MarketIndex.SOFR),
        (MarketIndex.equity("ACME"), MarketIndex.equity("ACME")),
        ({"Equity": "ACME"}, MarketIndex.equity("ACME")),
        ({"FxPair": {"base": "EUR", "quote": "USD"}}, MarketIndex.fx_pair("EUR", "USD")),
        ({"Collateral": ("USD", "EUR")}, MarketIndex.collateral("USD", "EUR")),
        ({"SOFR": None}, MarketIndex.SOFR),
    ],
    ids=["name", "object", "equity_dict", "fx_pair_dict", "collateral_tuple", "unit_dict"],
)
def test_market_index_converter_accepts(obj, expected):
    assert kestrix._testing.extract_market_index(obj) == expected


@pytest.mark.parametrize("text", ["sofr", "Equity"])
def test_market_index_converter_text_is_exact(text):
    with pytest.raises(kestrix.KestrixValueError) as info:
        kestrix._testing.extract_market_index(text)
    assert info.value.code == "parsing"
    assert info.value.message.startswith(f"Parsing error: invalid market index '{text}': ")


def test_market_index_converter_failures():
    with pytest.raises(kestrix.KestrixTypeError) as info:
        kestrix._testing.extract_market_index(42)
    assert (info.value.path, info.value.expected) == ("market_index", "MarketIndex, string, or native tagged dict")
    with pytest.raises(kestrix.KestrixValueError) as info:
        kestrix._testing.extract_market_index({"Collateral": ["USD"]})
    assert "expected sequence of length 2, got 1" in info.value.message


def test_market_index_inside_records_becomes_its_serialised_form():
    assert kestrix._testing.serde_input({"i": [MarketIndex.SOFR, MarketIndex.collateral("USD", "EUR"), Currency.EUR]}) == {
        "i": ["SOFR", {"Collateral": ["USD", "EUR"]}, "EUR"]}


def test_interpreter_exits_cleanly_after_a_failed_record_read():
    # The failure message names collections.abc types; the interpreter must still shut down cleanly.
    code = (
        "import kestrix\n"
        "try:\n"
        "    kestrix._testing.extract_market_index({'Collateral': 'USDEUR'})\n"
        "except kestrix.KestrixError:\n"
        "    pass\n"
    )
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stderr) == (0, "")
