"""CSA terms, netting sets and the XVA configuration: argument reading, validation, forms and claims."""
import gc
import math

import pytest

import kestrix
from test_products_table import make

DATE = "2025-01-15"
CURVE = kestrix.ZeroRateTermStructure(DATE, ["2026-01-15", "2027-01-15", "2030-01-15"], [0.01, 0.011, 0.012])


def csa(*args, **kwargs):
    return kestrix.CsaTerms("SOFR", "USD", *args, **kwargs)


def swap_trade(**position):
    swap = kestrix.Swap("IRS", DATE, "2030-01-15", 1e6, 0.04, "USD", "SOFR")
    return kestrix.Trade(swap, DATE, **position)


CONFIG = {"model_configs": [{"market_index": "SOFR", "lambda": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}],
          "n_paths": 100, "seed": 7, "frequency": "Monthly"}


# CsaTerms: reading order, conversions and validation.

@pytest.mark.parametrize("args, kwargs, error, text", [
    (("x", 0.4), {}, kestrix.KestrixTypeError, "credit_spread"),
    ((0.01, None), {}, kestrix.KestrixTypeError, "recovery"),
    (("x", "y"), {}, kestrix.KestrixTypeError, "credit_spread"),
    ((0.01, 0.4), {"funding_spread": None}, kestrix.KestrixTypeError, "funding_spread"),
    ((0.01, 0.4), {"variation_margin": "false"}, kestrix.KestrixTypeError, "variation_margin"),
    ((0.01, 0.4), {"variation_margin": 1}, kestrix.KestrixTypeError, "variation_margin"),
    # Numbers are read before any index or currency is converted.
    ((0.01, 0.4), {"own_threshold": "1", "credit_index": 5}, kestrix.KestrixTypeError, "own_threshold"),
    ((0.01, 0.4), {"own_threshold": -1e-12}, kestrix.KestrixValueError,
     "CSA own_threshold must be finite and non-negative"),
    ((0.01, 0.4), {"counterparty_threshold": math.nan, "minimum_transfer_amount": -1.0}, kestrix.KestrixValueError,
     "CSA counterparty_threshold must be finite and non-negative"),
    ((0.01, 0.4), {"minimum_transfer_amount": math.inf}, kestrix.KestrixValueError,
     "CSA minimum_transfer_amount must be finite and non-negative"),
    ((-0.01, 0.4), {}, kestrix.KestrixValueError, "CSA credit_spread must be finite and non-negative"),
    ((0.01, 1.0), {}, kestrix.KestrixValueError, r"CSA recovery must be finite and in \[0, 1\)"),
    ((0.01, -0.1), {}, kestrix.KestrixValueError, r"CSA recovery must be finite and in \[0, 1\)"),
    ((0.01, 0.4), {"funding_spread": math.inf}, kestrix.KestrixValueError, "CSA funding_spread must be finite"),
], ids=["credit_spread_type", "recovery_none", "first_bad_number_wins", "funding_spread_none",
        "variation_margin_text", "variation_margin_int", "numbers_before_indices", "own_threshold_negative",
        "counterparty_threshold_first", "mta_infinite", "credit_spread_negative", "recovery_one", "recovery_negative",
        "funding_spread_infinite"])
def test_csa_terms_reading_order_and_validation(args, kwargs, error, text):
    with pytest.raises(error, match=text):
        csa(*args, **kwargs)


def test_csa_terms_conversion_order_and_optional_absence():
    # The funding curve converts first, then the collateral index, then the currency.
    with pytest.raises(kestrix.KestrixError) as curve_first:
        kestrix.CsaTerms("NOT_AN_INDEX", "XXX", 0.01, 0.4, funding_spread_curve=5)
    with pytest.raises(kestrix.KestrixError) as index_first:
        kestrix.CsaTerms("NOT_AN_INDEX", "XXX", 0.01, 0.4)
    assert "NOT_AN_INDEX" not in str(curve_first.value) and "NOT_AN_INDEX" in str(index_first.value)
    plain = csa(0.01, 0.4, credit_index=None, funding_index=None, funding_spread_curve=None)
    assert plain.credit_index is None and plain.funding_index is None and plain.funding_spread_curve is None
    assert csa(0.01, 0.4, own_threshold=-0.0).own_threshold == 0.0


def test_csa_terms_properties_are_copies():
    c = kestrix.CsaTerms(kestrix.MarketIndex.SOFR, kestrix.Currency.USD, 0.01, 0.4, 0.002,
                         kestrix.MarketIndex.credit("ACME"), CURVE, "ESTR", True, 1.0, 2.0, 3.0)
    assert c.collateral_index == kestrix.MarketIndex.SOFR and c.collateral_currency is kestrix.Currency.USD
    assert (c.credit_spread, c.recovery, c.funding_spread) == (0.01, 0.4, 0.002)
    assert (c.counterparty_threshold, c.own_threshold, c.minimum_transfer_amount) == (1.0, 2.0, 3.0)
    assert c.variation_margin is True
    assert c.credit_index == kestrix.MarketIndex.credit("ACME") and c.funding_index == kestrix.MarketIndex.ESTR
    curve = c.funding_spread_curve
    assert isinstance(curve, kestrix.ZeroRateTermStructure) and curve is not c.funding_spread_curve
    assert curve.to_dict() == CURVE.to_dict()


@pytest.mark.parametrize("terms, text", [
    (csa(0.01, 0.4), "CsaTerms(collateral_index=SOFR, collateral_currency=USD, credit_spread=0.01, recovery=0.4, "
                     "funding_spread=0)"),
    (csa(1.0, 0.0, funding_spread=0.0000125),
     "CsaTerms(collateral_index=SOFR, collateral_currency=USD, credit_spread=1, recovery=0, funding_spread=0.0000125)"),
    (csa(0.01, 0.4, funding_spread_curve=CURVE), "funding_spread_curve=[3 pillars])"),
    (csa(0.01, 0.4, funding_spread_curve=CURVE, funding_index="ESTR"), "funding_index=ESTR)"),
    (kestrix.CsaTerms(kestrix.MarketIndex.collateral("EUR", "USD"), "EUR", 0.01, 0.4),
     "CsaTerms(collateral_index=Collateral(EUR, USD), collateral_currency=EUR,"),
], ids=["flat", "number_forms", "curve", "index_over_curve", "data_index"])
def test_csa_terms_repr(terms, text):
    assert text in repr(terms)


def test_csa_terms_from_dict():
    minimal = kestrix.CsaTerms.from_dict({"collateral_index": "SOFR", "collateral_currency": "USD",
                                          "credit_spread": 0.01, "recovery": 0.4, "unknown": 1})
    assert type(minimal) is kestrix.CsaTerms
    assert (minimal.counterparty_threshold, minimal.own_threshold, minimal.minimum_transfer_amount) == (0, 0, 0)
    assert minimal.variation_margin is False and minimal.funding_spread == 0.0
    assert minimal.credit_index is None and minimal.funding_index is None and minimal.funding_spread_curve is None
    full = kestrix.CsaTerms.from_dict({"collateral_index": {"Collateral": ["EUR", "USD"]}, "collateral_currency": "EUR",
                                       "credit_spread": 0.01, "recovery": 0.4, "variation_margin": True,
                                       "funding_index": "ESTR", "funding_spread_curve": CURVE.to_dict()})
    assert full.variation_margin is True and full.funding_spread_curve.to_dict() == CURVE.to_dict()
    assert full.collateral_index == kestrix.MarketIndex.collateral("EUR", "USD")


@pytest.mark.parametrize("change, error, text", [
    ({"recovery": None}, kestrix.KestrixValueError, "(?=.*invalid csa terms)(?=.*recovery)"),
    ({"variation_margin": "false"}, kestrix.KestrixValueError, "(?=.*invalid csa terms)(?=.*variation_margin)"),
    ({"own_threshold": -1.0}, kestrix.KestrixValueError, "CSA own_threshold must be finite and non-negative"),
    ({"recovery": 1.0}, kestrix.KestrixValueError, "CSA recovery"),
], ids=["missing_recovery", "margin_flag_text", "negative_threshold", "recovery_one"])
def test_csa_terms_from_dict_failures(change, error, text):
    record = {"collateral_index": "SOFR", "collateral_currency": "USD", "credit_spread": 0.01, "recovery": 0.4}
    record.update(change)
    record = {k: v for k, v in record.items() if v is not None}
    with pytest.raises(error, match=text):
        kestrix.CsaTerms.from_dict(record)


# NettingSet.

def anchored():
    return dict(pricing_anchor=kestrix.BondPricingAnchor.z_spread(0.0))


ACCEPTED = {
    "Swap": lambda: kestrix.Trade(kestrix.Swap("IRS", DATE, "2030-01-15", 1e6, 0.04, "USD", "SOFR"), DATE),
    "CrossCurrencySwap": lambda: kestrix.Trade(make("CrossCurrencySwap"), DATE),
    "BasisSwap": lambda: kestrix.Trade(make("BasisSwap"), DATE),
    "FixFloatCrossCurrencySwap": lambda: kestrix.Trade(make("FixFloatCrossCurrencySwap"), DATE),
    "FixedRateBond": lambda: kestrix.Trade(
        kestrix.FixedRateBond("FRB", DATE, "2030-01-15", 1e6, 0.045, "USD"), DATE, **anchored()),
    "FloatingRateNote": lambda: kestrix.Trade(
        kestrix.FloatingRateNote("FRN", DATE, "2030-01-15", 1e6, 0.0, "USD", "SOFR"), DATE),
    "FixedRateDeposit": lambda: kestrix.Trade(
        kestrix.FixedRateDeposit("DEP", DATE, "2025-07-15", 1e6, 0.04, "USD"), DATE),
}


@pytest.mark.parametrize("name", ACCEPTED)
def test_netting_set_accepts_the_seven_products(name):
    trade = ACCEPTED[name]()
    ns = kestrix.NettingSet("A", [trade], csa(0.01, 0.4))
    assert len(ns) == 1 and ns.name == "A" and repr(ns) == "NettingSet(name='A', trades=1)"


@pytest.mark.parametrize("name, trades, c, error, text", [
    (5, [], csa(0.01, 0.4), kestrix.KestrixTypeError, "name"),
    ("A", [], {"collateral_index": "SOFR"}, kestrix.KestrixTypeError, "csa"),
    ("A", 5, csa(0.01, 0.4), TypeError, "not iterable"),
    ("A", [kestrix.Swap("IRS", DATE, "2030-01-15", 1e6, 0.04, "USD", "SOFR")], csa(0.01, 0.4),
     kestrix.KestrixTypeError, "NettingSet requires Trade objects, not bare instruments"),
    ("A", [kestrix.Trade(make("CapFloor"), DATE)], csa(0.01, 0.4), kestrix.KestrixValueError,
     "unsupported instrument type in netting set"),
    ("A", [kestrix.Trade(kestrix.FixedRateBond("FRB", DATE, "2030-01-15", 1e6, 0.045, "USD"), DATE)], csa(0.01, 0.4),
     kestrix.KestrixValueError, "bond Trade requires pricing_anchor"),
], ids=["name_type", "csa_dict", "not_iterable", "bare_instrument", "cap_floor", "bond_without_anchor"])
def test_netting_set_failures(name, trades, c, error, text):
    with pytest.raises(error, match=text):
        kestrix.NettingSet(name, trades, c)


def test_netting_set_keeps_trades_and_consumes_a_generator_once():
    trades = [swap_trade(), swap_trade(side="PayShort")]
    seen = []

    def generate():
        for t in trades:
            seen.append(t)
            yield t

    ns = kestrix.NettingSet("A", generate(), csa(0.01, 0.4))
    assert len(ns) == 2 and seen == trades
    referents = gc.get_referents(ns)
    assert all(any(r is t for r in referents) for t in trades)
    empty = kestrix.NettingSet("B", [], csa(0.01, 0.4))
    assert len(empty) == 0 and repr(empty) == "NettingSet(name='B', trades=0)"


# XvaConfig.

def test_xva_config_from_dict_and_no_constructor():
    config = kestrix.XvaConfig.from_dict(CONFIG)
    assert repr(config) == "XvaConfig(n_paths=100, seed=7, models=1)"
    with pytest.raises(TypeError):
        kestrix.XvaConfig()
    with pytest.raises(kestrix.KestrixValueError, match="(?=.*invalid xva config)(?=.*seed)"):
        kestrix.XvaConfig.from_dict({k: v for k, v in CONFIG.items() if k != "seed"})
    with pytest.raises(kestrix.KestrixValueError, match="(?=.*invalid xva config)(?=.*model_configs)"):
        kestrix.XvaConfig.from_dict(dict(CONFIG, model_configs=5))


def test_the_xva_classes_close_the_module_class_order():
    names = kestrix.__all__
    assert names[63] == "SwaptionType" and names[-1] == "KestrixError"
    assert names[93:98] == ["XvaConfig", "CsaTerms", "NettingSet", "XvaResult", "ExposureProfile"]
    for name in ("XvaResult", "ExposureProfile"):
        with pytest.raises(TypeError):
            getattr(kestrix, name)()
