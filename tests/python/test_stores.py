"""The quote, fixing and FX store classes and the quote enumeration classes."""
import math

import pytest

import kestrix

DATE = "2024-01-02"


def store(*quotes):
    return kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": list(quotes)})


@pytest.fixture
def quotes():
    return store({"identifier": "SWAP_EUR_EURIBOR6M_10Y", "mid": 0.03},
                 {"identifier": "ois_USD_SOFR_5Y", "mid": 0.04, "bid": 0.039, "ask": 0.041})


def test_quote_store_lookup_ignores_case_and_keeps_stored_identifier(quotes):
    assert quotes.value("swap_eur_euribor6m_10y") == 0.03
    assert quotes.value("OIS_USD_SOFR_5Y", "BID") == 0.039
    assert quotes.value("ois_USD_SOFR_5Y", level="Ask") == 0.041
    assert quotes.levels("swap_EUR_EURIBOR6m_10Y") == (0.03, None, None)
    assert quotes.identifiers() == ["SWAP_EUR_EURIBOR6M_10Y", "ois_USD_SOFR_5Y"]
    assert len(quotes) == 2
    assert quotes.reference_date == kestrix.Date(2024, 1, 2)
    assert repr(quotes) == "QuoteStore(reference_date='2024-01-02', quotes=2)"
    frame = quotes.to_dataframe()
    assert list(frame.columns) == ["identifier", "mid", "bid", "ask"]
    assert list(frame["identifier"]) == ["SWAP_EUR_EURIBOR6M_10Y", "ois_USD_SOFR_5Y"]


@pytest.mark.parametrize("identifier, level, code, message", [
    ("nope_x_y", "bid ", "not_found", "quote 'nope_x_y' was not found"),
    ("ois_USD_SOFR_5Y", " bid", "invalid_value",
     "invalid quote level ' bid' (expected 'mid', 'bid', or 'ask')"),
    ("swap_eur_euribor6m_10y", "ASK", "not_found", "quote 'swap_eur_euribor6m_10y' has no ASK level"),
], ids=["missing-before-level", "blank-level", "absent-side"])
def test_quote_store_value_failures(quotes, identifier, level, code, message):
    with pytest.raises(kestrix.KestrixError) as info:
        quotes.value(identifier, level)
    assert info.value.code == code
    assert info.value.operation == "QuoteStore.value"
    assert info.value.message.endswith(message)


@pytest.mark.parametrize("level", [kestrix.Level.Mid, None], ids=["enum", "none"])
def test_quote_store_level_must_be_text(quotes, level):
    with pytest.raises(TypeError):
        quotes.value("ois_USD_SOFR_5Y", level)


def test_empty_store():
    empty = store()
    assert len(empty) == 0 and empty.identifiers() == []
    assert list(empty.to_dataframe().columns) == ["identifier", "mid", "bid", "ask"]
    assert len(empty.to_dataframe()) == 0
    assert repr(empty) == "QuoteStore(reference_date='2024-01-02', quotes=0)"


def test_quote_store_round_trips_through_its_dict(quotes):
    again = kestrix.QuoteStore.from_dict(quotes.to_dict())
    assert again.to_dict() == quotes.to_dict()


@pytest.mark.parametrize("obj, text", [
    ({}, "missing field `reference_date`"),
    ({"quotes": []}, "missing field `reference_date`"),
    ({"reference_date": DATE}, "missing field `quotes`"),
    ({"reference_date": DATE, "quotes": [{"mid": 1.0}]}, "missing field `identifier`"),
    ({"reference_date": DATE, "quotes": [{"identifier": "swap_EUR_X_1Y", "mid": math.inf}]},
     "quote level mid must be a finite number"),
], ids=["empty", "no-date", "no-quotes", "no-identifier", "infinite-level"])
def test_quote_store_reader_failures(obj, text):
    with pytest.raises(kestrix.KestrixValueError) as info:
        kestrix.QuoteStore.from_dict(obj)
    assert info.value.code == "deserialization"
    assert "invalid quotes" in info.value.message and text in info.value.message


@pytest.mark.parametrize("records, message", [
    ([{"identifier": "swap_EUR_EURIBOR6m_10Y"}, {"identifier": "swap_EUR"}],
     "Identifier has fewer than 3 parts: swap_EUR"),
    ([{"identifier": "swap_EUR_X_1Y"}, {"identifier": "SWAP_eur_x_1y"}],
     "duplicate quote identifier (case insensitive): swap_eur_x_1y"),
], ids=["bad-identifier-last", "case-duplicate"])
def test_quote_store_build_failures(records, message):
    with pytest.raises(kestrix.KestrixValueError) as info:
        store(*records)
    assert info.value.code == "invalid_value"
    assert info.value.message == "Invalid value error: " + message


def test_fixing_store():
    fixings = kestrix.FixingStore()
    fixings.add("SOFR", "2024-01-03", 0.052)
    fixings.add("SOFR", kestrix.Date(2024, 1, 1), 0.05)
    fixings.add({"Other": "SOFR"}, "2024-01-01", 9.0)
    fixings.add(kestrix.MarketIndex.ESTR, "2024-01-01", 0.04)
    assert fixings.fixing("ESTR", "2024-01-01") == 0.04
    fixings.add("SOFR", "2024-01-03", 0.053)
    assert fixings.fixing("SOFR", "2024-01-03") == 0.053
    assert fixings.fixing({"Other": "SOFR"}, "2024-01-01") == 9.0
    frame = fixings.to_dataframe("SOFR")
    assert list(frame["date"]) == ["2024-01-01", "2024-01-03"]
    assert list(frame["value"]) == [0.05, 0.053]
    assert repr(fixings) == "FixingStore(...)"
    with pytest.raises(kestrix.KestrixError, match=r"Index SONIA not found in fixings data\.") as info:
        fixings.fixing("SONIA", "2024-01-01")
    assert info.value.code == "not_found"
    with pytest.raises(kestrix.KestrixError,
                       match=r"Fixings of index SOFR for date 2024-01-02 not found in fixings data\."):
        fixings.fixing("SOFR", "2024-01-02")


@pytest.mark.parametrize("args", [(42, "not a date", "x"), (None, None, None)], ids=["wrong-types", "nones"])
def test_fixing_store_argument_order_and_refusals(args):
    fixings = kestrix.FixingStore()
    with pytest.raises(kestrix.KestrixTypeError) as info:
        fixings.add(*args)
    assert info.value.path == "value"
    with pytest.raises(kestrix.KestrixValueError) as info:
        fixings.add("sofr", "2024-01-01", 1.0)
    assert info.value.code == "parsing"
    with pytest.raises(kestrix.KestrixValueError, match="must be finite"):
        fixings.add("SOFR", "2024-01-01", math.nan)


def test_fixing_store_from_dict():
    fixings = kestrix.FixingStore.from_dict({"values": {"SOFR": {"2024-01-02": 0.05}}, "note": 1})
    assert fixings.fixing("SOFR", "2024-01-02") == 0.05
    with pytest.raises(kestrix.KestrixValueError, match="invalid fixings.*missing field `values`"):
        kestrix.FixingStore.from_dict({})


@pytest.mark.parametrize("values, path", [
    ({"nonsense": {"2024-01-02": 0.05}}, "values.nonsense"),
    ({"SOFR": {"2024-13-02": 0.05}}, "values.SOFR.2024-13-02"),
], ids=["unknown-index", "bad-date"])
def test_fixing_store_failure_names_each_key_once(values, path):
    with pytest.raises(kestrix.KestrixValueError) as info:
        kestrix.FixingStore.from_dict({"values": values})
    assert info.value.path == path


def test_fx_store_rates():
    fx = kestrix.FxStore()
    assert fx.rate("EUR", "EUR") == 1.0
    fx.add("EUR", "USD", 1.1)
    assert fx.rate("USD", "EUR") == pytest.approx(1 / 1.1)
    fx.add(kestrix.Currency.USD, "JPY", 150)
    assert fx.rate("EUR", "JPY") == pytest.approx(165.0)
    with pytest.raises(kestrix.KestrixError, match="No exchange rate path between EUR and GBP") as info:
        fx.rate("EUR", "GBP")
    assert info.value.code == "not_found"
    assert repr(fx) == "FxStore(...)"


@pytest.mark.parametrize("args, cls, text", [
    (("EUR", "USD", 0.0), kestrix.KestrixValueError, "Invalid FX rate for EUR/USD: 0"),
    (("EUR", "USD", -1.0), kestrix.KestrixValueError, "Invalid FX rate for EUR/USD: -1"),
    (("EUR", "USD", math.nan), kestrix.KestrixValueError, "Invalid FX rate for EUR/USD: NaN"),
    ((1, 2, "x"), kestrix.KestrixTypeError, "expected float"),
    ((None, None, None), kestrix.KestrixTypeError, "expected float, got NoneType"),
    (("EUR", None, 1.0), kestrix.KestrixTypeError, "expected currency enum or string, got NoneType"),
    (("EUR", 5, 1.0), kestrix.KestrixTypeError, "expected currency enum or string"),
    (("EUR", "USDX", 1.0), kestrix.KestrixValueError, "invalid Currency 'USDX'"),
], ids=["zero", "negative", "nan", "rate-first", "rate-none", "quote-none", "currency-type", "currency-name"])
def test_fx_store_add_refusals(args, cls, text):
    with pytest.raises(cls, match=text):
        kestrix.FxStore().add(*args)


def test_fx_store_from_dict():
    fx = kestrix.FxStore.from_dict([{"base": "CLP", "quote": "USD", "rate": 0.00111},
                                    {"base": "EUR", "quote": "USD", "rate": 1.1},
                                    {"base": "EUR", "quote": "USD", "rate": 1.2}])
    assert fx.rate("CLP", "USD") == 0.00111
    assert fx.rate("EUR", "USD") == 1.2
    assert kestrix.FxStore.from_dict(fx.to_dict()).to_dict() == fx.to_dict()
    assert kestrix.FxStore.from_dict([]).to_dict() == []
    with pytest.raises(kestrix.KestrixValueError, match="invalid fx rates.*missing field `rate`"):
        kestrix.FxStore.from_dict([{"base": "EUR", "quote": "USD"}])
    with pytest.raises(kestrix.KestrixValueError, match="Invalid FX rate for EUR/USD"):
        kestrix.FxStore.from_dict([{"base": "EUR", "quote": "USD", "rate": -1}])
    with pytest.raises(kestrix.KestrixValueError, match="rate of EUR/USD must be a finite number"):
        kestrix.FxStore.from_dict([{"base": "EUR", "quote": "USD", "rate": math.inf}])


@pytest.mark.parametrize("cls, names", [
    (kestrix.Level, ["Mid", "Bid", "Ask"]),
    (kestrix.Interpolator, ["Linear", "LogLinear", "CubicSpline"]),
    (kestrix.VolatilityType, ["Black", "Normal"]),
    (kestrix.SmileType, ["Strike", "Delta", "LogMoneyness"]),
    (kestrix.ScenarioType, ["Absolute", "Relative"]),
], ids=lambda x: getattr(x, "__name__", "names"))
def test_enumeration_classes(cls, names):
    for position, name in enumerate(names):
        value = getattr(cls, name)
        assert int(value) == position
        assert str(value) == name and repr(value) == f"{cls.__name__}.{name}"
        assert cls.parse(name.upper()) is value
    with pytest.raises(kestrix.KestrixValueError) as info:
        cls.parse(" " + names[0])
    assert f"invalid {cls.__name__} ' {names[0]}' (expected one of: {', '.join(names)})" in info.value.message
    assert {cls.parse(names[0].lower()): 1}[getattr(cls, names[0])] == 1


def test_level_converter():
    assert kestrix._testing.extract_level("BID") == "Bid"
    assert kestrix._testing.extract_level(kestrix.Level.Ask) == "Ask"
    for obj in (5, None):
        with pytest.raises(kestrix.KestrixTypeError) as info:
            kestrix._testing.extract_level(obj)
        assert (info.value.path, info.value.expected) == ("quote_level", "quote level enum or string")
