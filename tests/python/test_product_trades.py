"""The native trades the product rows build from a Trade: position rules and build failures."""
import pytest

import kestrix
from test_products_table import ROWS, make

native = kestrix._testing.native_trade
DATE = "2025-01-10"
D1 = "2026-01-15"


def trade(product, **position):
    return kestrix.Trade(product, DATE, **position)


@pytest.mark.parametrize("name, position, expected", [
    ("BasisSwap", {}, {"notional": 1e6}),
    ("BasisSwap", {"notional": 5e6}, {"notional": 5e6}),
    ("CrossCurrencySwap", {"foreign_notional": 2e6}, {"domestic_notional": 1e6, "foreign_notional": 2e6}),
    ("FixFloatCrossCurrencySwap", {"domestic_notional": 3e6}, {"domestic_notional": 3e6, "foreign_notional": 9e5}),
    ("CapFloor", {}, {"notional": 1e6}),
    ("CapFloor", {"notional": 5e6}, {"notional": 5e6}),
    ("CapletFloorlet", {}, {"notional": 1.0}),
    ("CapletFloorlet", {"notional": 3.0}, {"notional": 3.0}),
    ("RateFutures", {}, {"notional": 1.0, "contract_size": 2500.0}),
    ("RateFutures", {"num_contracts": 12}, {"notional": 12.0}),
    ("FxOption", {"notional": 2e6}, {"notional": 2e6}),
    ("EquityForward", {"notional": 10}, {"notional": 10.0}),
    ("EquityOption", {}, {"notional": 1.0}),
    ("CreditDefaultSwap", {}, {"notional": 1.0}),
    ("EuropeanSwaption", {}, {"notional": 1e6, "underlying": "SW_underlying"}),
    ("EuropeanSwaption", {"notional": 4e6}, {"notional": 4e6}),
])
def test_position_rules(name, position, expected):
    extra = {"forward_price": 1.1} if name == "FxForward" else {}
    built = native(trade(make(name, **extra), side="PayShort", **position))
    for key, value in expected.items():
        assert built[key] == value, key
    assert built["side"] == "PayShort" and built["trade_date"] == kestrix.Date(2025, 1, 10)


# An amount the product's trade would not read is refused, naming the ones it reads: a cross-currency
# swap reads its two legs' notionals, futures their number of contracts, every other product its
# notional.
@pytest.mark.parametrize("product, position, unread, read", [
    (lambda: make("CrossCurrencySwap"), {"notional": 7e6}, "notional", "domestic_notional and foreign_notional"),
    (lambda: make("FixFloatCrossCurrencySwap"), {"notional": 7e6, "foreign_notional": 1e6}, "notional",
     "domestic_notional and foreign_notional"),
    (lambda: make("CrossCurrencySwap"), {"num_contracts": 2}, "num_contracts", "domestic_notional and foreign_notional"),
    (lambda: make("RateFutures"), {"notional": 9e6}, "notional", "num_contracts"),
    (lambda: make("RateFutures"), {"foreign_notional": 1.0}, "foreign_notional", "num_contracts"),
    (lambda: make("FxForward", forward_price=1.1), {"domestic_notional": 5.0, "foreign_notional": 6.0},
     "domestic_notional", "notional"),
    (lambda: make("CapFloor"), {"num_contracts": 3}, "num_contracts", "notional"),
    (lambda: kestrix.Swap("S", "2025-01-15", "2030-01-15", 1e6, 0.03, "USD", "SOFR"), {"foreign_notional": 1e6},
     "foreign_notional", "notional"),
    (lambda: kestrix.FixedRateBond("B", "2025-01-15", "2030-01-15", 100.0, 0.03, "USD"), {"domestic_notional": 1e6},
     "domestic_notional", "notional"),
    (lambda: kestrix.Loan("L", "2025-01-15", "2030-01-15", 1e6, [kestrix.FixedRateCoupon(0.05)], "USD"),
     {"num_contracts": 2}, "num_contracts", "notional"),
], ids=["xccy-notional", "fixfloat-notional", "xccy-contracts", "futures-notional", "futures-leg", "fx-legs",
        "cap-contracts", "swap-leg", "bond-leg", "loan-contracts"])
def test_unread_position_amounts_are_refused(product, position, unread, read):
    instrument = product()
    with pytest.raises(kestrix.KestrixValueError) as info:
        trade(instrument, **position)
    assert info.value.message == f"{type(instrument).__name__} trades take no {unread}; give {read}"
    assert info.value.operation == "Trade"


# The bond fields are read by the two bond classes alone; on any other product they are refused, at
# construction and by with_pricing_anchor, naming the field and the classes that read it.
OTHER_PRODUCTS = {
    **{name: (lambda name=name: make(name, **({"forward_price": 1.1} if name == "FxForward" else {})))
       for name in ROWS},
    "Swap": lambda: kestrix.Swap("S", "2025-01-15", "2030-01-15", 1e6, 0.03, "USD", "SOFR"),
    "FloatingRateNote": lambda: kestrix.FloatingRateNote("FRN", DATE, "2030-01-15", 1e6, 0.0, "USD", "SOFR"),
    "FixedRateDeposit": lambda: kestrix.FixedRateDeposit("DEP", DATE, "2025-07-15", 1e6, 0.04, "USD"),
    "Loan": lambda: kestrix.Loan("L", "2025-01-15", "2030-01-15", 1e6, [kestrix.FixedRateCoupon(0.05)], "USD"),
}
BOND_FIELDS = {"pricing_anchor": kestrix.BondPricingAnchor.z_spread(0.05), "settlement_date": "2025-01-14",
               "spread_day_counter": "Actual365"}


@pytest.mark.parametrize("name", OTHER_PRODUCTS)
def test_bond_fields_are_refused_on_other_products(name):
    instrument = OTHER_PRODUCTS[name]()
    refusals = [lambda field=field, value=value: trade(instrument, **{field: value})
                for field, value in BOND_FIELDS.items()]
    refusals.append(lambda: trade(instrument).with_pricing_anchor(BOND_FIELDS["pricing_anchor"]))
    for refused, field in zip(refusals, [*BOND_FIELDS, "pricing_anchor"]):
        with pytest.raises(kestrix.KestrixValueError) as info:
            refused()
        assert info.value.message == (
            f"{name} trades take no {field}; only FixedRateBond and SteppedCouponBond trades read it")
    # A field of the wrong type is still that field's type error.
    with pytest.raises(kestrix.KestrixValueError) as info:
        trade(instrument, settlement_date="2025/01/14")
    assert info.value.code == "date_parsing"


def test_bonds_read_the_bond_fields():
    bond = kestrix.FixedRateBond("B", "2025-01-15", "2030-01-15", 100.0, 0.03, "USD")
    held = trade(bond, **BOND_FIELDS).with_pricing_anchor(kestrix.BondPricingAnchor.z_spread(0.01))
    assert str(held.settlement_date) == "2025-01-14" and held.pricing_anchor.to_dict() == {"ZSpread": 0.01}


def test_product_notional_is_kept_when_a_trade_overrides_it():
    swap = make("BasisSwap")
    native(trade(swap, notional=5e6))
    assert swap.notional == 1e6


def test_quarterly_cap_has_four_caplets():
    built = native(trade(make("CapFloor", identifier="CAP")))
    periods = [("2025-01-15", "2025-04-15"), ("2025-04-15", "2025-07-15"), ("2025-07-15", "2025-10-15"),
               ("2025-10-15", "2026-01-15")]
    assert [(str(s), str(e)) for _, _, s, e, _ in built["caplets"]] == periods
    assert built["caplets"][0][0] == "CAP:2025-01-15-2025-04-15"
    for _, fixing, start, end, payment in built["caplets"]:
        assert fixing == start and payment == end


def test_lone_ndf_term_gives_a_deliverable_forward():
    assert native(trade(make("FxForward", forward_price=1.1, fixing_date="2026-01-13")))["deliverable"]
    assert not native(trade(make("FxForward", forward_price=1.1, fixing_date=D1,
                                 settlement_currency="USD")))["deliverable"]


@pytest.mark.parametrize("name, extra, error, text", [
    ("CapFloor", dict(maturity_date="2025-01-15"), kestrix.KestrixValueError,
     "CapFloor schedule must have at least two dates"),
    ("RateFutures", dict(market_index=kestrix.MarketIndex.equity("SPX")), kestrix.KestrixValueError,
     "Index is not rate index"),
    ("FxForward", {}, kestrix.KestrixError, "Either forward price or forward points"),
    ("FxForward", dict(forward_points=0.01, fixing_date="2026-01-16", settlement_currency="USD"),
     kestrix.KestrixValueError, "NDF fixing date cannot be after delivery date"),
    ("CreditDefaultSwap", dict(maturity_date="2025-01-15", recovery=1.0), kestrix.KestrixValueError,
     "CDS maturity date must be after start date"),
    ("CreditDefaultSwap", dict(recovery=1.0), kestrix.KestrixValueError, "CDS recovery must be in [0, 1), got 1"),
    ("CreditDefaultSwap", dict(recovery=float("nan")), kestrix.KestrixValueError,
     "CDS recovery must be in [0, 1), got NaN"),
])
def test_build_failures(name, extra, error, text):
    with pytest.raises(error) as info:
        native(trade(make(name, **extra)))
    assert text in str(info.value)


@pytest.mark.parametrize("name, extra, expected", [
    ("CreditDefaultSwap", dict(recovery=0.0), {"recovery": 0.0}),
    # Fixed on the delivery date itself.
    ("FxForward", dict(forward_points=0.01, fixing_date=D1, settlement_currency="USD"),
     {"deliverable": False, "fixing_date": kestrix.Date(2026, 1, 15), "settlement_currency": "USD",
      "forward_price": None, "forward_points": 0.01}),
    ("FxForward", dict(forward_price=1.1, forward_points=0.01),
     {"deliverable": True, "forward_price": 1.1, "forward_points": 0.01}),
], ids=["cds-zero-recovery", "ndf-fixed-at-delivery", "price-and-points"])
def test_edge_values_that_build(name, extra, expected):
    built = native(trade(make(name, **extra)))
    for key, value in expected.items():
        assert built[key] == value, key
