"""The product classes as rows of one protocol: defaults, key order, round trips and read order."""
import math

import pytest

import kestrix

D0, D1 = "2025-01-15", "2026-01-15"

# name: (required arguments, defaults the record shows after construction)
ROWS = {
    "BasisSwap": (
        dict(identifier="B", start_date=D0, maturity_date=D1, notional=1e6, currency="USD",
             pay_market_index="SOFR", receive_market_index="SOFR"),
        {"pay_spread": None, "receive_spread": None, "pay_leg_frequency": "Quarterly",
         "receive_leg_frequency": "Quarterly"}),
    "CrossCurrencySwap": (
        dict(identifier="X", start_date=D0, maturity_date=D1, domestic_notional=1e6, foreign_notional=9e5,
             domestic_currency="USD", foreign_currency="EUR", domestic_market_index="SOFR",
             foreign_market_index="ESTR"),
        {"domestic_spread": 0.0, "foreign_spread": 0.0, "domestic_leg_frequency": "Semiannual",
         "foreign_leg_frequency": "Semiannual"}),
    "FixFloatCrossCurrencySwap": (
        dict(identifier="F", start_date=D0, maturity_date=D1, domestic_notional=1e6, foreign_notional=9e5,
             fixed_rate=0.04, domestic_currency="USD", foreign_currency="EUR", floating_index="ESTR"),
        {"spread": None, "day_counter": "Actual360", "compounding": "Simple", "rate_frequency": "Semiannual",
         "domestic_leg_frequency": "Semiannual", "foreign_leg_frequency": "Semiannual"}),
    "CapFloor": (
        dict(identifier="C", start_date=D0, maturity_date=D1, strike=0.04, notional=1e6, currency="USD",
             market_index="SOFR", cap_floor_type="Cap"),
        {"frequency": "Quarterly"}),
    "CapletFloorlet": (
        dict(identifier="CL", fixing_date=D0, start_accrual_date=D0, end_accrual_date="2025-04-15",
             payment_date="2025-04-15", strike=0.025, currency="USD", market_index="SOFR", payoff_type="Caplet"),
        {"strike": {"Absolute": 0.025}}),
    "RateFutures": (
        dict(identifier="FUT", start_date="2025-03-19", end_date="2025-06-18", futures_price=96.0,
             market_index="SOFR"),
        {"contract_size": None}),
    "FxForward": (
        dict(identifier="FX", delivery_date=D1, base_currency="EUR", quote_currency="USD"),
        {"forward_price": None, "forward_points": None, "day_counter": None, "fixing_date": None,
         "settlement_currency": None}),
    "FxOption": (
        dict(identifier="FO", expiry_date=D1, strike=1.1, option_type="put", base_currency="EUR",
             quote_currency="USD"),
        {"option_type": "Put"}),
    "EquityForward": (
        dict(identifier="EF", market_index=kestrix.MarketIndex.equity("SPX"), delivery_date=D1, strike=5000.0,
             currency="USD"),
        {"day_counter": "Actual360"}),
    "EquityOption": (
        dict(identifier="EO", market_index=kestrix.MarketIndex.equity("SPX"), expiry_date=D1, strike="atm",
             option_type="Call"),
        {"strike": "Atm"}),
    "EuropeanSwaption": (
        dict(identifier="SW", expiry_date=D1, maturity_date="2031-01-15", strike=0.04, notional=1e6,
             currency="USD", market_index="SOFR"),
        {"swaption_type": "Payer", "day_counter": "Actual360", "compounding": "Simple", "rate_frequency": "Annual",
         "fixed_leg_frequency": "Annual", "floating_leg_frequency": "Quarterly", "calendar": None}),
    "CreditDefaultSwap": (
        dict(identifier="CDS", start_date=D0, maturity_date="2030-01-15", spread=0.01, currency="USD",
             credit_index=kestrix.MarketIndex.credit("ACME"), discount_index="SOFR"),
        {"recovery": 0.4, "premium_frequency": "Quarterly", "day_counter": "Actual360"}),
}

TERMS = "swaption requires finite strike, non-negative finite notional, and maturity after expiry"

KEY_COUNTS = {"BasisSwap": 11, "CrossCurrencySwap": 13, "FixFloatCrossCurrencySwap": 15, "CapFloor": 9,
              "CapletFloorlet": 9, "RateFutures": 6, "FxForward": 9, "FxOption": 6, "EquityForward": 6,
              "EquityOption": 5, "EuropeanSwaption": 14, "CreditDefaultSwap": 10}


def make(name, **extra):
    arguments = dict(ROWS[name][0])
    arguments.update(extra)
    return getattr(kestrix, name)(**arguments)


@pytest.mark.parametrize("name", ROWS)
def test_defaults_keys_and_round_trip(name):
    product = make(name)
    cls = getattr(kestrix, name)
    assert isinstance(product, kestrix.Instrument)
    d = product.to_dict()
    assert list(d) == sorted(d) and len(d) == KEY_COUNTS[name]
    assert set(d) == set(ROWS[name][0]) | set(ROWS[name][1])
    for key, value in ROWS[name][1].items():
        assert d[key] == value, key
    assert product.keys() == list(d) and dict(product) == d
    assert product.identifier == ROWS[name][0]["identifier"]
    again = cls.from_dict(d)
    assert type(again) is cls and again.to_dict() == d
    assert repr(product).startswith(name + "(")
    # Every record field is a property; every property but the identifier returns a fresh copy.
    for key in d:
        getattr(product, key)


def documented(cls, key):
    return (getattr(cls, key).__doc__ or "").startswith("Read-only")


@pytest.mark.parametrize("name", ROWS)
def test_property_docs(name):
    cls = getattr(kestrix, name)
    assert cls.__doc__
    assert "Builds a product using the same fields and defaults as its constructor." in cls.from_dict.__doc__
    assert not documented(cls, "identifier")
    for key in make(name).to_dict():
        if documented(cls, key):
            assert getattr(cls, key).__doc__ == f"Read-only contractual `{key}` input. Collections are returned as copies."


def test_undocumented_properties_of_the_float_float_swap():
    cls = kestrix.CrossCurrencySwap
    bare = {"identifier", "start_date", "maturity_date", "domestic_currency", "foreign_currency",
            "domestic_market_index", "foreign_market_index"}
    for key in make("CrossCurrencySwap").to_dict():
        assert documented(cls, key) == (key not in bare), key


@pytest.mark.parametrize("name, bad, text", [
    ("BasisSwap", dict(notional="x", currency=5), "notional"),
    ("BasisSwap", dict(start_date=5, currency=5), "Date, 'YYYY-MM-DD' string or datetime.date"),
    ("BasisSwap", dict(currency=5, pay_market_index=5), "currency enum or string"),
    ("BasisSwap", dict(pay_leg_frequency=5), "frequency enum or string"),
    ("CrossCurrencySwap", dict(domestic_spread=None), "domestic_spread"),
    ("CrossCurrencySwap", dict(foreign_currency=5, domestic_market_index=5), "currency enum or string"),
    ("FixFloatCrossCurrencySwap", dict(fixed_rate="x", start_date=5), "fixed_rate"),
    ("FixFloatCrossCurrencySwap", dict(day_counter=5, compounding=5), "day counter enum or string"),
    ("CapFloor", dict(market_index=5, currency=5), "MarketIndex, string, or native tagged dict"),
    ("CapFloor", dict(cap_floor_type=5), "cap/floor type enum or string"),
    ("CapletFloorlet", dict(strike="deep", payoff_type=5), "caplet/floorlet type enum or string"),
    ("CapletFloorlet", dict(strike="deep"), "float, 'ATM', or native tagged dict"),
    ("RateFutures", dict(market_index=5, start_date=5), "MarketIndex, string, or native tagged dict"),
    ("FxForward", dict(forward_points="x", delivery_date=5), "forward_points"),
    ("FxOption", dict(option_type=5, base_currency=5), "option type enum or string"),
    ("EquityForward", dict(strike=math.inf, market_index=5), "strike must be finite"),
    ("EquityForward", dict(strike=math.nan), "strike must be finite"),
    ("CreditDefaultSwap", dict(recovery=None), "recovery"),
    ("EuropeanSwaption", dict(maturity_date=D1), TERMS),
    ("EuropeanSwaption", dict(notional=-1.0), TERMS),
    ("EuropeanSwaption", dict(notional=math.nan), TERMS),
    ("EuropeanSwaption", dict(strike=math.nan, currency=5), TERMS),
    ("EuropeanSwaption", dict(strike=math.nan, expiry_date=5), "Date, 'YYYY-MM-DD' string or datetime.date"),
    ("EuropeanSwaption", dict(swaption_type=5), "swaption type enum or string"),
    ("CreditDefaultSwap", dict(credit_index=5, discount_index=5), "MarketIndex, string, or native tagged dict"),
])
def test_first_error_by_read_order(name, bad, text):
    with pytest.raises((TypeError, ValueError)) as info:
        make(name, **bad)
    assert text in str(info.value)


def test_unknown_option_names():
    with pytest.raises(ValueError, match=r"invalid OptionType 'sideways' \(expected one of: Call, Put\)"):
        make("FxOption", option_type="sideways")
    with pytest.raises(ValueError, match=r"invalid CapFloorType 'collar' \(expected one of: Cap, Floor\)"):
        make("CapFloor", cap_floor_type="collar")


@pytest.mark.parametrize("given, stored", [
    (0.025, {"Absolute": 0.025}), ("atm", "Atm"), ("ATM", "Atm"), ({"Relative": 0.005}, {"Relative": 0.005}),
    (95, {"Absolute": 95.0}),
])
def test_strike_forms(given, stored):
    caplet = make("CapletFloorlet", strike=given)
    option = make("EquityOption", strike=given)
    assert caplet.strike == stored and caplet.to_dict()["strike"] == stored
    assert option.strike == stored
    assert kestrix.CapletFloorlet.from_dict(caplet.to_dict()).strike == stored


def test_equity_option_keeps_an_infinite_strike():
    option = make("EquityOption", strike=math.inf)
    assert option.to_dict()["strike"] == {"Absolute": None}


def test_properties_return_native_forms():
    cap = make("CapFloor", cap_floor_type="floor")
    assert cap.cap_floor_type is kestrix.CapFloorType.Floor and cap.frequency is kestrix.Frequency.Quarterly
    assert cap.start_date == kestrix.Date(2025, 1, 15) and cap.start_date is not cap.start_date
    fut = make("RateFutures")
    assert fut.contract_size is None
    assert make("RateFutures", contract_size=2500).to_dict()["contract_size"] == 2500.0
    fwd = make("FxForward", fixing_date="2026-01-13", settlement_currency="USD", day_counter="Actual365")
    assert fwd.day_counter is kestrix.DayCounter.Actual365 and fwd.settlement_currency is kestrix.Currency.USD
    assert fwd.fixing_date == kestrix.Date(2026, 1, 13)
    assert make("EquityForward", strike=-1.0).strike == -1.0
    ccs = make("CrossCurrencySwap")
    assert ccs.domestic_spread == 0.0 and ccs.foreign_leg_frequency is kestrix.Frequency.Semiannual


def test_swaption_accepts_zero_notionals_and_a_calendar():
    assert make("EuropeanSwaption", notional=-0.0).notional == 0.0
    swaption = make("EuropeanSwaption", calendar="TARGET")
    assert isinstance(swaption.calendar, kestrix.Calendar)
    assert kestrix.EuropeanSwaption.from_dict(swaption.to_dict()).to_dict() == swaption.to_dict()


def test_credit_index_is_always_a_credit_index():
    cds = make("CreditDefaultSwap")
    assert cds.credit_index == kestrix.MarketIndex.credit("ACME")
    from_rate = make("CreditDefaultSwap", credit_index="SOFR")
    assert from_rate.credit_index == kestrix.MarketIndex.credit("SOFR")
    assert kestrix.CreditDefaultSwap.from_dict(from_rate.to_dict()).to_dict() == from_rate.to_dict()


def test_nothing_relating_fields_is_checked_at_construction():
    make("CapFloor", start_date=D1, maturity_date=D0)
    make("RateFutures", start_date=D1, end_date=D0)
    make("FxOption", base_currency="USD", quote_currency="USD")
    make("CreditDefaultSwap", start_date=D1, maturity_date=D1, recovery=1.0)
    make("BasisSwap", receive_market_index="SOFR")


@pytest.mark.parametrize("name", ROWS)
def test_signature_names_the_record_fields(name):
    import inspect

    parameters = inspect.signature(getattr(kestrix, name)).parameters
    assert set(parameters) == set(make(name).to_dict())
    assert all(p.default is inspect.Parameter.empty for k, p in parameters.items() if k in ROWS[name][0]
               and k not in ("domestic_spread", "foreign_spread", "recovery"))


@pytest.mark.parametrize("name, argument, default", [
    ("CreditDefaultSwap", "recovery", 0.4),
    ("CrossCurrencySwap", "domestic_spread", 0.0),
    ("SteppedCouponBond", "units", 100.0),
    ("Swap", "spread", None),
    ("FixedRateBond", "first_coupon_date", None),
])
def test_signature_shows_each_default(name, argument, default):
    import inspect

    assert inspect.signature(getattr(kestrix, name)).parameters[argument].default == default
