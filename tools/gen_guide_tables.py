#!/usr/bin/env python3
"""Writes the tables of docs/guide.md that the module itself holds.

Each table sits in the guide between `<!-- table: NAME -->` and `<!-- end table -->`; everything
else in the guide is prose written by hand. The tables come from the installed `kestrix` module:
the product classes' signatures and the defaults their records show, the records' keys with what
`from_dict` requires and fills in, the requests each product answers on an example market, and
the rate indices the module names (with the conventions of tools/data/rate_index_conventions.md,
the text the module's own index table is generated from). The quote grammar is not readable from
the module, so its rows are written here, and every example identifier is parsed by the module
before it is written.

    python3 tools/gen_guide_tables.py            # rewrite the tables in docs/guide.md
    python3 tools/gen_guide_tables.py --check    # exit 1 when a table is stale
"""

from __future__ import annotations

import json
import re
import sys
from pathlib import Path

import kestrix

ROOT = Path(__file__).resolve().parent.parent
GUIDE = ROOT / "docs" / "guide.md"
sys.path.insert(0, str(ROOT / "tools"))
import gen_rate_indices  # noqa: E402  (the parser of the index-convention text)
import generated  # noqa: E402

TABLE = re.compile(r"(<!-- table: (?P<name>[\w-]+) -->\n)(?P<body>.*?)(<!-- end table -->)", re.S)


def markdown(header: list[str], rows: list[list[str]]) -> str:
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(cell.replace("|", "\\|") for cell in row) + " |" for row in rows]
    return "\n".join(lines) + "\n"


def code(text: object) -> str:
    return f"`{text}`"


# ---- Quote identifiers ------------------------------------------------------------------------

# keyword, the tokens after it ([...] may be left out), an example, the longest form, what reads it.
QUOTE_KINDS = [
    ("discountfactor", "CCY_INDEX_TENOR-or-DATE", "discountfactor_USD_SOFR_5Y",
     "discountfactor_USD_SOFR_2029-01-04", "curve (a node as given)"),
    ("zerorate", "CCY_INDEX_TENOR-or-DATE[_COMPOUNDING_FREQUENCY_DAYCOUNTER]", "zerorate_EUR_ESTR_10Y",
     "zerorate_EUR_ESTR_10Y_Compounded_Annual_Actual365", "curve (a node as given)"),
    ("fixedratedeposit", "CCY_INDEX_TENOR[_DAYCOUNTER]", "fixedratedeposit_USD_SOFR_3M",
     "fixedratedeposit_USD_SOFR_3M_Actual365", "curve"),
    ("future", "CCY_INDEX_IMMCODE[_DAYCOUNTER]", "future_USD_SOFR_H4", "future_USD_SOFR_H4_Actual360",
     "curve"),
    ("ois", "CCY_INDEX_TENOR[_FIELD]... (up to 24 fields, next table)", "ois_USD_SOFR_10Y",
     "ois_USD_SOFR_10Y_Annual_Annual_2_0", "curve"),
    ("swap", "CCY_INDEX_TENOR[_FIXEDFREQ_FLOATFREQ_SETTLEMENTDAYS_FIXEDDAYCOUNTER_FLOATDAYCOUNTER]",
     "swap_EUR_EURIBOR6m_10Y", "swap_EUR_EURIBOR6m_10Y_Annual_Semiannual_2_Thirty360_Actual360", "curve"),
    ("basisswap", "CCY_PAYINDEX_RECEIVEINDEX_TENOR[_PAYFREQ_RECEIVEFREQ_PAYDAYCOUNTER_RECEIVEDAYCOUNTER]",
     "basisswap_USD_TermSOFR3m_SOFR_5Y", "basisswap_USD_TermSOFR3m_SOFR_5Y_Quarterly_Quarterly_Actual360_Actual360",
     "curve (of either index)"),
    ("fixedratebond", "CCY_INDEX_TENOR[_FREQUENCY]_COUPON[_STRATEGY][_DAYCOUNTER[_YIELDDAYCOUNTER]]",
     "fixedratebond_USD_TermSOFR12m_5Y_0.035",
     "fixedratebond_USD_TermSOFR12m_5Y_Semiannual_0.035_AnchorPrice_ActualActual_ActualActual",
     "curve"),
    ("fxforward", "PAIR_TENOR_STRATEGY", "fxforward_EURUSD_1Y_AnchorOutrightPrice",
     "fxforward_EURUSD_3M_AnchorForwardPoints", "collateral curve"),
    ("fixfloatcrosscurrencyswap",
     "CCY_FOREIGNINDEX_FOREIGNCCY_TENOR[_FIXEDFREQ_FLOATFREQ_FIXEDDAYCOUNTER_FLOATDAYCOUNTER]",
     "fixfloatcrosscurrencyswap_USD_ESTR_EUR_5Y",
     "fixfloatcrosscurrencyswap_USD_ESTR_EUR_5Y_Semiannual_Quarterly_Actual360_Actual360", "collateral curve"),
    ("floatfloatcrosscurrencyswap",
     "CCY_INDEX_FOREIGNINDEX_FOREIGNCCY_TENOR[_FREQ_FOREIGNFREQ_DAYCOUNTER_FOREIGNDAYCOUNTER]",
     "floatfloatcrosscurrencyswap_USD_SOFR_ESTR_EUR_5Y",
     "floatfloatcrosscurrencyswap_USD_SOFR_ESTR_EUR_5Y_Quarterly_Quarterly_Actual360_Actual360", "collateral curve"),
    ("cds", "NAME_CCY_TENOR[_DAYCOUNTER]", "cds_ACME_USD_5Y", "cds_ACME_USD_5Y_Actual360", "credit curve"),
    ("capletfloorlet", "CCY_INDEX_INDEXTENOR_EXPIRY_STRIKE_STRATEGY_VOLTYPE[_DAYCOUNTER]",
     "capletfloorlet_USD_SOFR_3M_1Y_ATM_Straddle_Black",
     "capletfloorlet_USD_SOFR_3M_1Y_Absolute_0.04_Straddle_Normal_Actual360", "surface"),
    ("capfloor", "CCY_INDEX_TENOR[_FREQUENCY]_STRIKE_VOLTYPE[_DAYCOUNTER]", "capfloor_USD_SOFR_5Y_ATM_Black",
     "capfloor_USD_SOFR_5Y_Quarterly_Absolute_0.04_Normal_Actual360", "nothing (a surface refuses it)"),
    ("swaption", "CCY_INDEX_EXPIRY_TENOR[_FIXEDFREQ[_FLOATFREQ]]_STRIKE_VOLTYPE[_FIXEDDAYCOUNTER[_FLOATDAYCOUNTER]]",
     "swaption_USD_SOFR_1Y_5Y_ATM_Black",
     "swaption_USD_SOFR_1Y_5Y_Annual_Quarterly_Relative_0.005_Normal_Actual360_Actual360",
     "cube"),
    ("fxcall", "PAIR_EXPIRY_STRIKEKIND_VALUE", "fxcall_EURUSD_1Y_Absolute_1.10", "fxcall_EURUSD_1Y_Absolute_1.10",
     "surface"),
    ("fxput", "PAIR_EXPIRY_STRIKEKIND_VALUE", "fxput_EURUSD_1Y_Absolute_1.05", "fxput_EURUSD_1Y_Absolute_1.05",
     "surface"),
    ("equitycall", "CCY_NAME_EXPIRY_STRIKEKIND_VALUE", "equitycall_USD_SPX_1Y_Absolute_5000",
     "equitycall_USD_SPX_1Y_Absolute_5000", "surface"),
    ("equityput", "CCY_NAME_EXPIRY_STRIKEKIND_VALUE", "equityput_USD_SPX_1Y_Absolute_4500",
     "equityput_USD_SPX_1Y_Absolute_4500", "surface"),
    ("convexityadjustment", "CCY_INDEX_IMMCODE", "convexityadjustment_USD_SOFR_H4", "convexityadjustment_USD_SOFR_H4",
     "nothing (stored only)"),
]

# The optional fields of an OIS identifier, in order after the tenor: what each is, its value when
# left out or empty, and an example.
OIS_FIELDS = [
    ("fixed-leg frequency", "Annual", "Annual"),
    ("floating-leg frequency", "Annual", "Annual"),
    ("settlement days", "2 (SONIA 0, CORRA 1)", "2"),
    ("payment lag in business days", "2 for SOFR and SOFRCompounded, else 0", "2"),
    ("fixed-leg day counter", "the index's", "Actual360"),
    ("settlement calendar", "the index's", "UnitedStates(Sofr)"),
    ("fixed-leg calendar", "the index's", "UnitedStates(Sofr)"),
    ("floating-leg calendar", "the index's", "UnitedStates(Sofr)"),
    ("payment calendar", "the index's", "UnitedStates(Sofr)"),
    ("business-day convention", "ModifiedFollowing", "ModifiedFollowing"),
    ("termination-date convention", "the business-day convention", "ModifiedFollowing"),
    ("payment convention", "Following", "Following"),
    ("date-generation rule", "Backward", "Backward"),
    ("end of month", "whether the start is its month's last business day", "false"),
    ("forward start", "none", "0D"),
    ("first date", "none", "2024-01-04"),
    ("next-to-last date", "none", "2033-01-04"),
    ("averaging", "Compound", "Simple"),
    ("lookback days", "0", "0"),
    ("lockout days", "0", "0"),
    ("observation shift", "false", "false"),
    ("compound spread daily", "false", "false"),
    ("pillar", "LastRelevantDate", "CustomDate(2034-01-06)"),
    ("floating-leg day counter", "the index's", "Actual360"),
]
OIS_EXAMPLE = "ois_USD_SOFR_10Y_" + "_".join(example for _, _, example in OIS_FIELDS)


def parses(identifier: str) -> bool:
    try:
        kestrix.QuoteStore.from_dict(
            {"reference_date": "2024-01-02", "quotes": [{"identifier": identifier, "mid": 0.01}]})
    except kestrix.KestrixError:
        return False
    return True


def quote_kinds_table() -> str:
    for keyword, _, example, longest, _ in QUOTE_KINDS:
        for identifier in (example, longest):
            if not parses(identifier):
                raise SystemExit(f"the module refuses the {keyword} example {identifier}")
    rows = [[code(k), code(g), code(e), w] for k, g, e, _, w in QUOTE_KINDS]
    return markdown(["keyword", "tokens after the keyword", "example", "read by"], rows)


def ois_fields_table() -> str:
    if not parses(OIS_EXAMPLE) or parses(OIS_EXAMPLE + "_0"):
        raise SystemExit(f"the module does not read {len(OIS_FIELDS)} OIS fields as {OIS_EXAMPLE}")
    rows = [[str(i), what, default, code(example)] for i, (what, default, example) in enumerate(OIS_FIELDS, 1)]
    return markdown(["position", "field", "when left out or empty", "example"], rows)


# ---- Rate indices -----------------------------------------------------------------------------

def module_index_names() -> list[str]:
    """The plain market indices the module names as class constants."""
    return [n for n in dir(kestrix.MarketIndex) if isinstance(getattr(kestrix.MarketIndex, n), kestrix.MarketIndex)]


def index_conventions():
    text = (ROOT / "tools" / "data" / "rate_index_conventions.md").read_text(encoding="utf-8")
    indices, swaps, _, _ = gen_rate_indices.parse(text)
    return list(zip(indices, swaps))


def fixed_frequency(swap) -> str:
    if swap.fixed_frequency_below_4y == swap.fixed_frequency_from_4y:
        return swap.fixed_frequency_from_4y
    return f"{swap.fixed_frequency_below_4y} below 4Y, else {swap.fixed_frequency_from_4y}"


def rate_indices_table() -> str:
    names = set(module_index_names())
    rows = []
    for index, swap in index_conventions():
        if index.index not in names:
            raise SystemExit(f"the module has no MarketIndex.{index.index}")
        rows.append([code(index.index), index.currency, index.calendar, index.day_counter, index.frequency,
                     "yes" if index.in_arrears else "no", str(index.fixing_lag), str(swap.settlement_days),
                     f"{fixed_frequency(swap)} / {swap.day_counter}",
                     f"{swap.floating_frequency} / {swap.floating_day_counter}"])
    return markdown(["index", "currency", "calendar", "day counter", "tenor", "overnight", "fixing lag",
                     "`swap_` settlement days", "`swap_` fixed leg", "`swap_` floating leg"], rows)


# ---- Product defaults -------------------------------------------------------------------------

D0, D1 = "2025-01-15", "2030-01-15"
SPX = kestrix.MarketIndex.equity("SPX")
ACME = kestrix.MarketIndex.credit("ACME")
# The required arguments of each product class, in the order the classes are tried.
PRODUCTS = {
    "FixedRateBond": (D0, D1, 1e6, 0.04, "USD"),
    "SteppedCouponBond": (D0, D1, 1e6, "USD", [kestrix.FixedRateCoupon(0.04)], [1.0]),
    "FloatingRateNote": (D0, D1, 1e6, 0.001, "USD", "SOFR"),
    "FixedRateDeposit": (D0, D1, 1e6, 0.04, "USD"),
    "Loan": (D0, D1, 1e5, [kestrix.FixedRateCoupon(0.05)], "USD"),
    "Swap": (D0, D1, 1e6, 0.04, "USD", "SOFR"),
    "BasisSwap": (D0, D1, 1e6, "USD", "TermSOFR3m", "SOFR"),
    "CrossCurrencySwap": (D0, D1, 1.1e6, 1e6, "USD", "EUR", "SOFR", "ESTR"),
    "FixFloatCrossCurrencySwap": (D0, D1, 1.1e6, 1e6, 0.04, "USD", "EUR", "ESTR"),
    "CapFloor": ("2025-01-17", D1, 0.04, 1e6, "USD", "SOFR", "Cap"),
    "CapletFloorlet": ("2026-01-15", "2026-01-15", "2026-04-15", "2026-04-15", 0.04, "USD", "SOFR", "Caplet"),
    "EuropeanSwaption": ("2026-01-15", "2031-01-15", 0.04, 1e6, "USD", "SOFR"),
    "RateFutures": ("2025-03-19", "2025-06-18", 95.80, "SOFR"),
    "FxForward": ("2026-01-15", "EUR", "USD"),
    "FxOption": ("2026-01-15", 1.12, "Call", "EUR", "USD"),
    "EquityForward": (SPX, "2026-01-15", 5100.0, "USD"),
    "EquityOption": (SPX, "2026-01-15", 5200.0, "Call"),
    "CreditDefaultSwap": (D0, D1, 0.01, "USD", ACME, "SOFR"),
}


def signature(cls) -> list[tuple[str, bool]]:
    """The constructor's arguments after `self`: (name, has a default)."""
    text = cls.__init__.__doc__.splitlines()[0]
    inner = text[text.index("(") + 1:text.rindex(")")]
    return [(p.split("=")[0].split(":")[0].strip(), "=" in p) for p in inner.split(", ")[1:]]


def shown(value) -> str:
    return json.dumps(value) if isinstance(value, (dict, list)) else str(value)


# What some products need besides their required arguments to be priced on the example market.
PRICED_WITH = {"FxForward": {"forward_price": 1.12}}
# The record values that follow from a required argument rather than being a default.
DERIVED = {("Loan", "amortization_rate"): "the fixed coupon's rate"}


def product(name: str, **extra):
    return getattr(kestrix, name)(name, *PRODUCTS[name], **extra)


def product_defaults_table() -> str:
    rows = []
    for name in PRODUCTS:
        cls = getattr(kestrix, name)
        arguments = signature(cls)
        record = product(name).to_dict()
        required = [a for a, optional in arguments if not optional]
        if len(required) != len(PRODUCTS[name]) + 1:
            raise SystemExit(f"{name} takes {len(required)} required arguments")
        defaults = [f"{a}={DERIVED.get((name, a)) or shown(record[a])}" for a, optional in arguments
                    if optional and a in record]
        rows.append([code(name), ", ".join(required), ", ".join(defaults)])
    return markdown(["class", "required arguments", "optional arguments, as the record shows them when left out"], rows)


# ---- Configuration records --------------------------------------------------------------------

HULL_WHITE = {"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}
# Each record with the smallest input the module reads, in the guide's order.
RECORDS = [
    ("CurveConfiguration", {"market_index": "SOFR", "quotes": ["ois_USD_SOFR_1Y"]}),
    ("CurveConfiguration", {"market_index": {"Equity": "SPX"}, "base_index": "SOFR", "spread_index": "SOFR"}),
    ("CreditCurveConfiguration", {"market_index": {"Credit": "ACME"}, "currency": "USD", "discount_index": "SOFR",
                                  "recovery": 0.4, "quotes": ["cds_ACME_USD_5Y"]}),
    ("VolatilitySurfaceConfiguration",
     {"market_index": "SOFR", "quotes": ["capletfloorlet_USD_SOFR_3M_1Y_ATM_Straddle_Black"]}),
    ("VolatilityCubeConfiguration", {"market_index": "SOFR", "quotes": ["swaption_USD_SOFR_1Y_5Y_ATM_Black"]}),
    ("SimulationConfiguration", {"market_index": "SOFR", "horizon": "10Y",
                                 "model": {"Lgm": {"lambda": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}}),
    ("PricerConfiguration", {"instrument_type": "EuropeanSwaption", "pricer": "HullWhiteClosedForm", "models": [
        {"market_index": "SOFR", "model": {"HullWhite": {"alpha": 0.03, "parameter_source": {
            "Calibrated": {"source": {"Cube": {"market_index": "SOFR"}}}}}}}]}),
    ("PricerConfiguration", {"instrument_type": "SteppedCouponBond", "pricer": {"BackwardFourierEvolution": {}}}),
    ("PricerConfiguration", {"instrument_type": "Loan", "pricer": {"Loan": {}}}),
    ("CsaTerms", {"collateral_index": "SOFR", "collateral_currency": "USD", "credit_spread": 0.01, "recovery": 0.4}),
    ("XvaConfig", {"model_configs": [{"market_index": "SOFR", "lambda": 0.03,
                                      "parameter_source": {"Fixed": {"sigma": 0.009}}}],
                   "fx_configs": [{"foreign_currency": "EUR", "fx_vol": 0.08, "rho": 0.1}],
                   "n_paths": 1000, "seed": 7, "frequency": "Monthly"}),
]


def read_back(cls, record: dict) -> dict | None:
    """What the module keeps of a record: its to_dict(), else its properties, else nothing."""
    made = cls.from_dict(record)
    if hasattr(made, "to_dict"):
        return made.to_dict()
    names = [n for n in dir(cls) if not n.startswith("_") and n != "from_dict"]
    return {n: getattr(made, n) for n in names} or None


def drop(node, path: tuple):
    """A copy of the record without the key at `path` ("[]" steps into a list's first element)."""
    head, rest = path[0], path[1:]
    if head == "[]":
        return [drop(node[0], rest)] + node[1:]
    if not rest:
        return {k: v for k, v in node.items() if k != head}
    return {**node, head: drop(node[head], rest)}


def required(cls, record: dict, path: tuple) -> bool:
    """Whether from_dict refuses the record without the key at `path`."""
    try:
        cls.from_dict(drop(record, path))
    except kestrix.KestrixError:
        return True
    return False


# The names of the one-key maps that hold a record of their own (a model, a parameter source, a
# calibration source, a pricer with parameters); other one-key maps are values such as
# {"Credit": "ACME"}.
VARIANTS = {"HullWhite", "Lgm", "BrownianMotion", "Fixed", "Calibrated", "Cube", "Surface",
            "BackwardFourierEvolution", "TreeBased", "Loan"}


def walk(record: dict, path: tuple = ()):
    """(path, value) of every leaf of a record; a path steps into variants and lists."""
    for key, value in record.items():
        here = path + (key,)
        if isinstance(value, dict) and len(value) == 1 and next(iter(value)) in VARIANTS:
            (variant, body), = value.items()
            yield from walk(body, here + (variant,)) if isinstance(body, dict) else [(here + (variant,), body)]
        elif isinstance(value, dict) and len(value) > 1:
            yield from walk(value, here)
        elif isinstance(value, list) and value and isinstance(value[0], dict):
            yield from walk(value[0], here + ("[]",))
        else:
            yield here, value


def dotted(path: tuple) -> str:
    return ".".join(path).replace(".[]", "[]")


def kind(value) -> str:
    """The Python type a key takes, from the value the module gave or was given ("" for None)."""
    if isinstance(value, bool):
        return "bool"
    for python, name in ((int, "int"), (float, "float"), (str, "str"), (list, "list"), (dict, "dict")):
        if isinstance(value, python):
            return name
    return ""


def record_keys_table() -> str:
    rows, seen = [], set()
    for name, record in RECORDS:
        cls = getattr(kestrix, name)
        given = dict(walk(record))
        kept = read_back(cls, record)
        leaves = dict(walk(kept)) if kept is not None else {}
        leaves.update({p: v for p, v in given.items() if p not in leaves})
        for path, value in leaves.items():
            if (name, dotted(path)) in seen:
                continue
            seen.add((name, dotted(path)))
            if path not in given:
                need = f"default {code(shown(value))}"
            elif required(cls, record, path):
                need = f"required, e.g. {code(shown(value))}"
            else:
                left_out = read_back(cls, drop(record, path))
                need = "optional" if left_out is None else f"default {code(shown(dict(walk(left_out)).get(path)))}"
            rows.append([code(name), code(dotted(path)), kind(given.get(path, value)), need])
    return markdown(["record", "key", "type", "required, optional or default"], rows)


# ---- Pricers -----------------------------------------------------------------------------------

INSTRUMENT_TYPES = ["FixedRateBond", "SteppedCouponBond", "FloatingRateNote", "FixedRateDeposit", "Loan", "Swap", "OIS",
                    "BasisSwap", "FloatFloatCrossCurrencySwap", "FixFloatCrossCurrencySwap", "FxForward",
                    "FxEuropeanOption", "EquityEuropeanOption", "CreditDefaultSwap", "CapFloor", "CapletFloorlet",
                    "EuropeanSwaption", "RateFutures"]
PRICERS = ["DiscountedCashflow", "Bond", {"Loan": {}}, {"TreeBased": {}}, {"BackwardFourierEvolution": {}},
           "BlackClosedForm", "BlackMonteCarlo", "HullWhiteClosedForm", "FxForward", "CreditDefaultSwap", "RateFutures"]


def pricers_table() -> str:
    """The pricers a context accepts for each instrument type (it checks them when it starts)."""
    empty = kestrix.QuoteStore.from_dict({"reference_date": "2024-01-02", "quotes": []})
    rows = []
    for instrument_type in INSTRUMENT_TYPES:
        accepted = []
        for pricer in PRICERS:
            configuration = kestrix.PricerConfiguration.from_dict(
                {"instrument_type": instrument_type, "pricer": pricer})
            try:
                kestrix.PricingContext(empty, [], pricer_configurations=[configuration]).initialize()
            except kestrix.KestrixError:
                continue
            accepted.append(code(shown(pricer)))
        rows.append([code(instrument_type), ", ".join(accepted)])
    return markdown(["instrument_type", "pricer"], rows)


# ---- Requests ---------------------------------------------------------------------------------

DATE = D0
ATTRIBUTES = {"Value": "price", "FairRate": "fair_rate", "Sensitivities": "sensitivities", "Cashflows": "cashflows",
              "YieldToMaturity": "yield_to_maturity", "ModifiedDuration": "modified_duration", "ZSpread": "z_spread",
              "OAS": "oas"}


def example_market() -> kestrix.PricingContext:
    """One market on which every product class prices: USD and EUR curves, a SOFR basis curve, the
    EUR/USD collateral curve, caplet, FX and equity volatilities, a credit curve and Hull-White."""
    tenors = ["1Y", "2Y", "3Y", "5Y", "7Y", "10Y"]
    levels = {**{f"ois_USD_SOFR_{t}": r for t, r in zip(tenors, [0.0420, 0.0395, 0.0380, 0.0370, 0.0368, 0.0370])},
              **{f"ois_EUR_ESTR_{t}": r for t, r in zip(tenors, [0.0285, 0.0270, 0.0262, 0.0258, 0.0260, 0.0265])}}
    basis = {f"basisswap_USD_TermSOFR3m_SOFR_{t}": 0.001 for t in ("1Y", "5Y", "10Y")}
    collateral = {"fxforward_EURUSD_3M_AnchorForwardPoints": 0.0045, "fxforward_EURUSD_1Y_AnchorForwardPoints": 0.0170,
                  "fxforward_EURUSD_2Y_AnchorOutrightPrice": 1.1330, "fxforward_EURUSD_5Y_AnchorOutrightPrice": 1.1750,
                  "fxforward_EURUSD_10Y_AnchorOutrightPrice": 1.2300}
    smile = {"0.03": 0.26, "0.04": 0.24, "0.05": 0.25}
    caplets = {f"capletfloorlet_USD_SOFR_3M_{e}_Absolute_{k}_Straddle_Black": v
               for e in ("6M", "1Y", "2Y", "5Y") for k, v in smile.items()}
    fx_vols = {f"fxcall_EURUSD_{e}_Absolute_{k}": v for e in ("6M", "1Y", "2Y") for k, v in
               (("1.05", 0.085), ("1.10", 0.080), ("1.15", 0.083))}
    equity_vols = {f"equitycall_USD_SPX_{e}_Absolute_{k}": v for e in ("6M", "1Y", "2Y") for k, v in
                   (("4500", 0.22), ("5000", 0.20), ("5500", 0.19))}
    cds = {"cds_ACME_USD_1Y": 0.008, "cds_ACME_USD_3Y": 0.010, "cds_ACME_USD_5Y": 0.012}
    every = {**levels, **basis, **collateral, **caplets, **fx_vols, **equity_vols, **cds}
    quotes = kestrix.QuoteStore.from_dict(
        {"reference_date": DATE, "quotes": [{"identifier": i, "mid": v} for i, v in every.items()]})
    fx = kestrix.FxStore()
    fx.add("EUR", "USD", 1.10)
    fixings = kestrix.FixingStore()
    fixings.add(SPX, DATE, 5100.0)

    def surface(index, ids):
        return kestrix.VolatilitySurfaceConfiguration.from_dict(
            {"market_index": index, "quotes": list(ids), "extrapolation_policy": "Flat"})

    hull_white = [{"market_index": "SOFR", "model": HULL_WHITE}]
    return kestrix.PricingContext(
        quotes,
        [kestrix.CurveConfiguration("SOFR", quotes=[i for i in levels if "SOFR" in i]),
         kestrix.CurveConfiguration("ESTR", quotes=[i for i in levels if "ESTR" in i]),
         kestrix.CurveConfiguration("TermSOFR3m", quotes=list(basis)),
         kestrix.CurveConfiguration(kestrix.MarketIndex.collateral("EUR", "USD"), quotes=list(collateral)),
         kestrix.CurveConfiguration.composite(SPX, "SOFR", "SOFR")],
        fixings=fixings, fx=fx,
        volatility_surfaces=[surface("SOFR", caplets), surface({"FxPair": {"base": "EUR", "quote": "USD"}}, fx_vols),
                             surface({"Equity": "SPX"}, equity_vols)],
        credit_curves=[kestrix.CreditCurveConfiguration.from_dict(
            {"market_index": {"Credit": "ACME"}, "currency": "USD", "discount_index": "SOFR", "recovery": 0.4,
             "quotes": list(cds)})],
        pricer_configurations=[
            kestrix.PricerConfiguration.from_dict(
                {"instrument_type": "EuropeanSwaption", "pricer": "HullWhiteClosedForm", "models": hull_white}),
            kestrix.PricerConfiguration.from_dict(
                {"instrument_type": "SteppedCouponBond", "pricer": {"TreeBased": {}}, "models": hull_white})],
        csa_policy=kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR"))


def example_trades() -> dict[str, object]:
    anchor = {"pricing_anchor": kestrix.BondPricingAnchor.clean_price(100.0)}
    trades = {name: kestrix.Trade(product(name, **PRICED_WITH.get(name, {})), DATE,
                                  **(anchor if "Bond" in name else {})) for name in PRODUCTS}
    trades["Portfolio"] = kestrix.Portfolio("BOOK", [trades["Swap"], trades["CapFloor"]])
    return trades


def requests_table() -> str:
    """What each product answers to each request alone: yes, None, or the refusal's message."""
    context = example_market()
    refusals: list[str] = []
    rows = []
    with context:
        for name, trade in example_trades().items():
            row = [code(name)]
            for request, attribute in ATTRIBUTES.items():
                try:
                    answer = getattr(context.evaluate(trade, [request]), attribute)
                except kestrix.KestrixError as error:
                    if error.message not in refusals:
                        refusals.append(error.message)
                    row.append(f"refused ({refusals.index(error.message) + 1})")
                    continue
                row.append("None" if answer is None else "yes")
            rows.append(row)
    notes = "".join(f"- ({i}) \"{message}\"\n" for i, message in enumerate(refusals, 1))
    return markdown(["product", *ATTRIBUTES], rows) + ("\n" + notes if notes else "")


def tables() -> dict[str, str]:
    return {
        "quote-kinds": quote_kinds_table(),
        "ois-fields": ois_fields_table(),
        "rate-indices": rate_indices_table(),
        "product-defaults": product_defaults_table(),
        "record-keys": record_keys_table(),
        "pricers": pricers_table(),
        "requests": requests_table(),
    }


def splice(text: str, generated: dict[str, str]) -> str:
    def replace(match: re.Match) -> str:
        name = match.group("name")
        if name not in generated:
            raise SystemExit(f"docs/guide.md names an unknown table {name!r}")
        return match.group(1) + generated[name] + match.group(4)
    return TABLE.sub(replace, text)


def main() -> int:
    check = generated.check_requested(__doc__)
    updated = splice(GUIDE.read_text(encoding="utf-8"), tables())
    return generated.write_or_check(GUIDE, updated, check, "gen_guide_tables.py")


if __name__ == "__main__":
    sys.exit(main())
