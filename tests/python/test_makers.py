"""Instrument makers: tenors resolved against a pricing context, the named makers and their checks."""
import subprocess
import sys
import threading

import pytest

import kestrix
from test_products_table import ROWS

DATE = "2025-01-15"
TENORS = ["1Y", "2Y", "3Y", "5Y", "7Y", "10Y"]
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]
SWAP = dict(identifier="S", notional=1e6, fixed_rate=0.04, currency="USD", market_index="SOFR")
CAPLET = dict(identifier="CL", strike=0.025, currency="USD", market_index="SOFR", payoff_type="Caplet")
EVENT_CODE = "pays 100;"

NAMED = {
    "MakeSwap": "Swap", "MakeFloatFloatCrossCurrencySwap": "CrossCurrencySwap",
    "MakeCrossCurrencySwap": "CrossCurrencySwap", "MakeBasisSwap": "BasisSwap",
    "MakeFixFloatCrossCurrencySwap": "FixFloatCrossCurrencySwap", "MakeFixedRateBond": "FixedRateBond",
    "MakeSteppedCouponBond": "SteppedCouponBond", "MakeFloatingRateNote": "FloatingRateNote",
    "MakeFixedRateDeposit": "FixedRateDeposit", "MakeLoan": "Loan", "MakeFxForward": "FxForward",
    "MakeFxEuropeanOption": "FxOption", "MakeFxOption": "FxOption", "MakeEquityEuropeanOption": "EquityOption",
    "MakeEquityOption": "EquityOption", "MakeCreditDefaultSwap": "CreditDefaultSwap", "MakeCapFloor": "CapFloor",
    "MakeCapletFloorlet": "CapletFloorlet", "MakeRateFutures": "RateFutures", "MakeSwaption": "EuropeanSwaption",
    "MakeEuropeanSwaption": "EuropeanSwaption", "MakeEquityForward": "EquityForward",
    "MakeScriptedProduct": "ScriptedProduct", "MakeTrade": "Trade",
}


class Recorder:
    """A product of no known class: it keeps the keyword arguments it was made with."""

    def __init__(self, **parameters):
        self.parameters = parameters


def recorder(name, base=Recorder):
    # The maker recognises a product by the class names along its __mro__.
    return type(name, (base,), {})


@pytest.fixture(scope="module")
def context():
    quotes = kestrix.QuoteStore.from_dict(
        {"reference_date": DATE, "quotes": [{"identifier": i, "mid": 0.04} for i in IDS]})
    c = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=IDS)])
    c.initialize()
    return c


def made(product, context=None, **parameters):
    maker = kestrix.MakeInstrument(product, parameters)
    return (maker.build() if context is None else maker.build_using(context)).parameters


def test_the_24_named_makers_with_their_aliases_docs_and_markers():
    assert list(NAMED) == [n for n in vars(kestrix) if n.startswith("Make") and n != "MakeInstrument"]
    for name, product in NAMED.items():
        maker = getattr(kestrix, name)
        assert maker.__bases__ == (kestrix.MakeInstrument,)
        assert (maker.__name__, maker.__qualname__, maker.__module__) == (name, name, "kestrix")
        assert vars(maker)["_kestrix_constructor"] is True
        assert maker.__doc__ == (f"Reusable maker for {product}; check is_resolved(), then call build() "
                                 "or build_using(context).")
        assert name not in kestrix.__all__
    assert kestrix.__all__[-2:] == ["MakeInstrument", "KestrixError"]
    assert kestrix._initialize_makers.__doc__ == "Create named makers from the registered native product types."
    assert callable(kestrix._instrument_maker)
    assert kestrix.__doc__ == ""
    assert kestrix.MakeInstrument.__doc__.startswith(
        "Reusable construction parameters shared by the named product makers.\n"
        "Makers are not instruments and cannot be placed into a Trade.")


@pytest.mark.parametrize("pair", [("MakeCrossCurrencySwap", "MakeFloatFloatCrossCurrencySwap"),
                                  ("MakeFxOption", "MakeFxEuropeanOption"),
                                  ("MakeEquityOption", "MakeEquityEuropeanOption"),
                                  ("MakeSwaption", "MakeEuropeanSwaption")])
def test_aliases_make_the_same_product(pair):
    first, second = (getattr(kestrix, name) for name in pair)
    assert first.__doc__ == second.__doc__
    with pytest.raises(kestrix.UnresolvedProductErr) as one:
        first(start_tenor="1Y", expiry_tenor="1Y").build()
    with pytest.raises(kestrix.UnresolvedProductErr) as other:
        second(start_tenor="1Y", expiry_tenor="1Y").build()
    assert one.value.message == other.value.message


def test_make_swap_from_tenors_equals_the_explicit_swap(context):
    maker = kestrix.MakeSwap(start_tenor="2D", tenor="5Y", **SWAP)
    assert not maker.is_resolved()
    with pytest.raises(kestrix.UnresolvedProductErr) as caught:
        maker.build()
    assert caught.value.message == (
        "Unresolved product: Swap requires an explicit start_date instead of start_tenor and an explicit "
        "maturity_date instead of tenor. Supply these inputs explicitly or call maker.build_using(context) "
        "with an active PricingContext")
    assert caught.value.operation == "MakeInstrument.build"
    swap = maker.build_using(context)
    assert (str(swap.start_date), str(swap.maturity_date)) == ("2025-01-17", "2030-01-17")
    explicit = kestrix.Swap(start_date="2025-01-17", maturity_date="2030-01-17", **SWAP)
    assert swap.to_dict() == explicit.to_dict()
    # The maker keeps its tenors.
    assert maker["start_tenor"] == "2D" and "start_date" not in maker.keys()


def test_swap_without_calendar_or_index_and_the_calendar_defaults(context):
    no_index = kestrix.MakeSwap(identifier="S", start_tenor="2D", tenor="5Y")
    with pytest.raises(kestrix.KestrixValueError, match="market_index is required") as caught:
        no_index.build_using(context)
    assert caught.value.operation == "MakeInstrument.build_using"
    assert caught.value.details == {"python_type": "ValueError"}
    # A basis swap counts on the null calendar, unadjusted: 2026-01-17 is a Saturday.
    basis = recorder("BasisSwap")
    assert made(basis, context, start_tenor="2D", tenor="1Y")["maturity_date"] == "2026-01-17"
    assert made(basis, context, start_tenor="2D", tenor="1Y", calendar="TARGET",
                business_day_convention="Following")["maturity_date"] == "2026-01-19"
    # A subclass of a product class is that product: a swap needs its index.
    with pytest.raises(kestrix.KestrixValueError, match="market_index is required"):
        kestrix.MakeInstrument(type("MySwap", (kestrix.Swap,), {}), {"start_tenor": "2D"}).build_using(context)


@pytest.mark.parametrize("maker, product, tenors, dates", [
    ("MakeCapFloor", "CapFloor", dict(start_tenor="2D", tenor="1Y", calendar="TARGET"),
     dict(start_date="2025-01-17", maturity_date="2026-01-19")),
    ("MakeSwaption", "EuropeanSwaption", dict(expiry_tenor="1Y", tenor="5Y"),
     dict(expiry_date="2026-01-15", maturity_date="2031-01-15")),
    ("MakeCreditDefaultSwap", "CreditDefaultSwap", dict(start_tenor="1D", tenor="5Y"),
     dict(start_date="2025-01-16", maturity_date="2030-01-16")),
    ("MakeFxOption", "FxOption", dict(expiry_tenor="6M"), dict(expiry_date="2025-07-15")),
    ("MakeRateFutures", "RateFutures", dict(start_tenor="2M", tenor="3M"),
     dict(start_date="2025-03-15", end_date="2025-06-15")),
])
def test_product_makers_resolve_their_dates(context, maker, product, tenors, dates):
    terms = {k: v for k, v in ROWS[product][0].items() if k not in dates}
    built = getattr(kestrix, maker)(**terms, **tenors).build_using(context)
    assert type(built) is getattr(kestrix, product)
    assert {k: str(built.to_dict()[k]) for k in dates} == dates
    assert built.to_dict() == getattr(kestrix, product)(**terms, **dates).to_dict()


def test_resolution_settings_reach_only_products_that_accept_them(context):
    settings = dict(calendar="TARGET", business_day_convention="Following", end_of_month=False,
                    reference_date="2025-02-03")
    plain = made(Recorder, context, start_tenor="0D", tenor="1M", **settings)
    assert plain == {"start_date": "2025-02-03", "maturity_date": "2025-03-03"}

    class Calendared(Recorder):
        def __init__(self, calendar=None, **parameters):
            super().__init__(calendar=calendar, **parameters)

    assert made(Calendared, context, start_tenor="0D", tenor="1M", **settings)["calendar"] == "TARGET"


class MySwapMaker(kestrix.MakeSwap):
    pass


def test_a_makers_own_end_of_month_is_refused_as_its_parameter_and_a_bonds_as_the_bonds_field(context):
    # Where the product has no such field, the maker's parameter is named by the maker's class; a bond reads the
    # flag as its own field, as its from_dict does.
    month_end_swap = dict(SWAP, start_date="2024-04-30", tenor="1M")
    bond = dict(identifier="FRB", start_date="2024-01-15", tenor="10Y", notional=1e6, rate=0.045, currency="USD")
    for maker, owner in [(kestrix.MakeSwap(**month_end_swap, end_of_month=2), "MakeSwap"),
                         (kestrix.MakeInstrument(kestrix.Swap, dict(month_end_swap, end_of_month=2)), "MakeInstrument"),
                         (MySwapMaker(**month_end_swap, end_of_month=2), "MySwapMaker"),
                         (kestrix.MakeFixedRateBond(**bond, end_of_month=2), "FixedRateBond")]:
        with pytest.raises(kestrix.KestrixValueError) as caught:
            maker.build_using(context)
        error = caught.value
        assert error.message == (f"Deserialization error: invalid {owner}: Exception: invalid value: integer `2`, "
                                 "expected a boolean: True, False, 0 or 1")
        assert (error.operation, error.path, error.contexts) == ("MakeInstrument.build_using", "end_of_month", (owner,))
        assert (error.__cause__.operation, error.__cause__.path) == (owner, "end_of_month")


def test_maturity_tenor_is_stored_as_the_last_key():
    maker = kestrix.MakeSwap(maturity_tenor="5Y", identifier="S", start_date=DATE)
    assert list(maker.to_dict()) == ["identifier", "start_date", "tenor"]
    assert maker["tenor"] == "5Y"


@pytest.mark.parametrize("parameters, error, message", [
    ({"start_date": DATE, "start_tenor": "2D"}, kestrix.KestrixValueError,
     "supply start_date or start_tenor, not both"),
    ({"maturity_date": DATE, "tenor": "1Y"}, kestrix.KestrixValueError, "supply maturity_date or tenor, not both"),
    ({"tenor": "1Y", "maturity_tenor": None}, kestrix.KestrixValueError, "supply tenor or maturity_tenor, not both"),
    ({"call_schedule": [], "call_schedule_tenors": None}, kestrix.KestrixValueError,
     "supply call_schedule or call_schedule_tenors, not both"),
    ({"events": [], "event_tenors": []}, kestrix.KestrixValueError, "supply events or event_tenors, not both"),
    ({"context": None}, kestrix.KestrixValueError, "Supply the context to build_using, not as a maker parameter"),
    ({"start_date": "someday"}, kestrix.KestrixError, ""),
    ({"start_tenor": "soon"}, kestrix.KestrixError, ""),
])
def test_construction_checks(parameters, error, message):
    with pytest.raises(error) as caught:
        kestrix.MakeSwap(**parameters)
    assert message in caught.value.message
    assert caught.value.operation == "MakeInstrument"


@pytest.mark.parametrize("arguments", [("Swap", {}), (kestrix.Swap, [("a", 1)]), (kestrix.Swap,)])
def test_constructor_arguments_are_typed(arguments):
    with pytest.raises(kestrix.KestrixTypeError):
        kestrix.MakeInstrument(*arguments)


def test_none_is_not_given():
    # One of a date and its tenor as None passes; a tenor as None is not open and is dropped.
    maker = kestrix.MakeInstrument(Recorder, {"start_date": DATE, "start_tenor": None, "maturity_date": None,
                                              "tenor": "1Y", "call_schedule": None, "call_schedule_tenors": []})
    assert not maker.is_resolved()
    resolved = kestrix.MakeInstrument(Recorder, {"start_date": DATE, "start_tenor": None, "maturity_date": "2026-01-15",
                                                 "tenor": None, "call_schedule_tenors": [], "event_tenors": []})
    assert resolved.is_resolved()
    assert resolved.build().parameters == {"start_date": DATE, "maturity_date": "2026-01-15"}


def test_empty_tenor_lists_become_empty_results(context):
    parameters = dict(start_date=DATE, maturity_date="2030-01-15", call_schedule_tenors=[], event_tenors=[],
                      prepayment_tenors=[])
    assert made(Recorder, **parameters) == {"start_date": DATE, "maturity_date": "2030-01-15"}
    resolved = made(Recorder, context, **parameters)
    assert resolved["call_schedule"] == [] and resolved["events"] == []
    assert resolved["prepayment"] == {"CprCurve": []}


def test_call_and_prepayment_tenors_count_from_the_start(context):
    resolved = made(Recorder, context, start_date="2025-03-10", maturity_date="2030-03-10",
                    call_schedule_tenors=[("1Y", 100.0), ["2Y", "3Y", 101.0]],
                    prepayment_tenors=[("1Y", 0.05), ("2Y", 0.04)])
    first, second = resolved["call_schedule"]
    assert isinstance(first, kestrix.CallScheduleEntry)
    assert first.to_dict() == {"start_date": "2026-03-10", "end_date": None, "strike": 100.0}
    assert second.to_dict() == {"start_date": "2027-03-10", "end_date": "2028-03-10", "strike": 101.0}
    assert resolved["prepayment"] == {"CprCurve": [["2026-03-10", 0.05], ["2027-03-10", 0.04]]}


@pytest.mark.parametrize("key, tenors, error, message", [
    ("call_schedule_tenors", [("1Y",)], kestrix.KestrixValueError,
     "call entries require (tenor, strike) or (start_tenor, end_tenor, strike)"),
    ("call_schedule_tenors", ["1Y2"], kestrix.KestrixValueError, "call entries require"),
    ("call_schedule_tenors", [("1Y", 0.0)], kestrix.KestrixValueError,
     "Bond call strike must be finite and positive, got 0"),
    ("call_schedule_tenors", [("2Y", "1Y", 100.0)], kestrix.KestrixValueError,
     "Bond call window end date must not precede its start date"),
    ("call_schedule_tenors", None, kestrix.KestrixTypeError, "not iterable"),
    ("prepayment_tenors", [["1Y", 0.05]], kestrix.KestrixTypeError, "prepayment_tenors items must be"),
    ("event_tenors", [("6M", EVENT_CODE, 1)], kestrix.KestrixTypeError, "event_tenors items must be"),
    ("event_tenors", [("soon", EVENT_CODE)], kestrix.KestrixError, "soon"),
])
def test_tenor_list_failures(context, key, tenors, error, message):
    maker = kestrix.MakeInstrument(Recorder, {"start_date": DATE, "maturity_date": "2030-01-15", key: tenors})
    with pytest.raises(error) as caught:
        maker.build_using(context)
    assert message in caught.value.message
    assert maker.to_dict()[key] == tenors  # a failure leaves the maker unchanged


@pytest.mark.parametrize("product", ["FxOption", "EquityOption", "FxForward", "EquityForward", "CapletFloorlet",
                                     "EuropeanSwaption", "Trade"])
@pytest.mark.parametrize("key", ["call_schedule_tenors", "prepayment_tenors"])
def test_tenor_lists_need_a_start_date(context, product, key):
    # Every date of the product is given, so only the missing start date can fail.
    dates = dict(expiry_date=DATE, delivery_date=DATE, start_accrual_date=DATE, end_accrual_date="2025-04-15",
                 maturity_date="2030-01-15", trade_date=DATE, calendar="TARGET")
    maker = kestrix.MakeInstrument(recorder(product), {**dates, key: []})
    with pytest.raises(kestrix.KestrixValueError) as caught:
        maker.build_using(context)
    assert caught.value.message == f"Invalid value error: {product} has no start_date to count {key} from"


def test_event_tenors_count_from_the_reference_date(context):
    maker = kestrix.MakeScriptedProduct(event_tenors=[("6M", EVENT_CODE)], currency="USD")
    assert not maker.is_resolved()
    product = maker.build_using(context)
    assert product.to_dict()["events"] == [{"date": "2025-07-15", "code": EVENT_CODE}]
    moved = kestrix.MakeScriptedProduct(event_tenors=[("6M", EVENT_CODE)], currency="USD",
                                        reference_date="2025-02-01").build_using(context)
    assert moved.to_dict()["events"][0]["date"] == "2025-08-01"
    # Only reference_date is taken away; the script reader refuses the other settings.
    with pytest.raises(kestrix.KestrixValueError, match="calendar"):
        kestrix.MakeScriptedProduct(event_tenors=[("6M", EVENT_CODE)], currency="USD",
                                    calendar="TARGET").build_using(context)


def test_build_using_needs_an_initialized_context_and_every_required_date(context):
    quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [{"identifier": IDS[0], "mid": 0.04}]})
    idle = kestrix.PricingContext(quotes, [])
    maker = kestrix.MakeInstrument(Recorder, {"start_tenor": "0D", "tenor": "1Y", "reference_date": DATE})
    with pytest.raises(kestrix.KestrixStateError, match="PricingContext is not initialized"):
        maker.build_using(idle)
    with pytest.raises(kestrix.KestrixTypeError):
        maker.build_using("context")
    with pytest.raises(kestrix.KestrixValueError) as caught:
        kestrix.MakeInstrument(Recorder, {"tenor": "1Y"}).build_using(context)
    assert (caught.value.code, caught.value.message) == ("missing_value", "Value not set error: start_date")


def test_caplet_payment_and_fixing_follow_the_accrual_dates(context):
    caplet = kestrix.MakeCapletFloorlet(start_accrual_date=DATE, end_accrual_date="2025-04-15", **CAPLET).build()
    assert (str(caplet.fixing_date), str(caplet.payment_date)) == (DATE, "2025-04-15")
    resolved = made(recorder("CapletFloorlet"), context, start_tenor="1M", tenor="3M")
    assert resolved == {"start_accrual_date": "2025-02-15", "end_accrual_date": "2025-05-15",
                        "fixing_date": "2025-02-15", "payment_date": "2025-05-15"}
    with pytest.raises(kestrix.KestrixValueError) as caught:
        kestrix.MakeCapletFloorlet(end_accrual_date="2025-04-15", **CAPLET).build()
    assert (caught.value.code, caught.value.message) == ("missing_value", "Value not set error: start_accrual_date")


def test_fx_forward_fixing_counts_from_the_reference_date(context):
    forward = recorder("FxForward")
    assert made(forward, context, delivery_tenor="1Y") == {"delivery_date": "2026-01-15"}
    assert made(forward, context, delivery_tenor="1Y", fixing_tenor="6M") == {
        "delivery_date": "2026-01-15", "fixing_date": "2025-07-15"}


def test_loan_maker_needs_an_observation_of_a_floating_first_coupon(context):
    terms = dict(identifier="L", start_date=DATE, maturity_date="2030-01-15", notional=1e6, currency="USD",
                 coupons=[kestrix.FloatingRateCoupon("SOFR", 0.01)])
    maker = kestrix.MakeLoan(**terms)
    assert not maker.is_resolved()
    with pytest.raises(kestrix.UnresolvedProductErr) as caught:
        maker.build()
    assert caught.value.message == (
        "Unresolved product: Loan requires an initial floating coupon observation (or an explicit amortization_rate "
        "or first coupon fixing). Supply these inputs explicitly or call maker.build_using(context) with an active "
        "PricingContext")
    assert kestrix.MakeLoan(repayment="Bullet", **terms).is_resolved()
    assert kestrix.MakeLoan(amortization_rate=0.01, **terms).is_resolved()
    assert kestrix.MakeLoan(**{**terms, "coupons": [kestrix.FixedRateCoupon(0.05)]}).is_resolved()
    with pytest.raises(kestrix.KestrixValueError, match="invalid loan repayment") as caught:
        kestrix.MakeLoan(repayment="Weekly", **terms).is_resolved()
    assert caught.value.operation == "MakeInstrument.is_resolved"
    loan = maker.build_using(context)
    assert isinstance(loan, kestrix.Loan) and loan.to_dict()["amortization_rate"] is not None
    assert made(recorder("Loan"), context, start_date=DATE, maturity_date="2030-01-15")["context"] is context


def test_make_trade_counts_its_trade_date_from_the_reference_date(context):
    swap = kestrix.Swap(start_date=DATE, maturity_date="2030-01-15", **SWAP)
    trade = kestrix.MakeTrade(instrument=swap, side="PayShort", trade_tenor="0D").build_using(context)
    assert isinstance(trade, kestrix.Trade)
    assert (trade.trade_date, trade.side, trade.instrument) == (context.reference_date, kestrix.Side.PayShort, swap)


def test_a_trade_refuses_a_maker():
    with pytest.raises(kestrix.UnresolvedProductErr) as caught:
        kestrix.Trade(kestrix.MakeSwap(start_tenor="2D", tenor="5Y", **SWAP), DATE)
    assert caught.value.message.endswith(
        "Build the instrument first with instrument_maker.build() or instrument_maker.build_using(context), "
        "then pass the concrete instrument to Trade")


def test_named_maker_protocol():
    maker = kestrix.MakeSwap(start_tenor="2D", tenor="5Y", **SWAP)
    assert isinstance(maker, kestrix.MakeInstrument) and type(maker) is kestrix.MakeSwap
    assert repr(maker).startswith("MakeSwap(start_tenor='2D', tenor='5Y', identifier='S'")
    again = kestrix.MakeSwap.from_dict(maker.to_dict())
    assert type(again) is kestrix.MakeSwap and again.to_dict() == maker.to_dict()
    with pytest.raises(TypeError):
        kestrix.MakeSwap(SWAP)
    with pytest.raises(kestrix.KestrixTypeError) as caught:
        kestrix.MakeSwap.from_dict([1, 2])
    assert caught.value.operation == "MakeSwap.from_dict"
    with pytest.raises(kestrix.KestrixValueError) as caught:
        kestrix.MakeSwap.from_dict({"context": 1})
    assert caught.value.operation == "MakeSwap.from_dict" and "MakeInstrument" in caught.value.contexts
    with pytest.raises(KeyError):
        maker["start_date"]

    class Mine(kestrix.MakeSwap):
        pass

    assert type(Mine.from_dict({"tenor": "1Y"})) is Mine


def test_copies_are_deep_for_containers_and_shallow_for_values():
    day = kestrix.Date(2025, 1, 15)
    events = [{"date": day, "code": EVENT_CODE}]
    maker = kestrix.MakeScriptedProduct(events=events, currency="USD")
    events.append("changed")
    first = maker.to_dict()
    assert dict(maker) == first and len(first["events"]) == 1
    first["events"].clear()
    assert len(maker.to_dict()["events"]) == 1
    assert maker.to_dict()["events"][0]["date"] is day


HOSTILE_PARAMETERS = """
import sys
import kestrix
cyclic = []
cyclic.append(cyclic)
deep = {}
level = deep
for _ in range(50000):
    level["a"] = {}
    level = level["a"]
makers = [getattr(kestrix, name) for name in sys.argv[1:]]
for value, refused in ((cyclic, kestrix.KestrixValueError), (deep, kestrix.KestrixStateError)):
    attempts = [lambda: kestrix.MakeInstrument(kestrix.Swap, {"a": (1, value)})]
    for maker in makers:
        attempts += [lambda: maker(identifier=value), lambda: maker.from_dict({"events": [value]})]
    for attempt in attempts:
        try:
            attempt()
            raise AssertionError("accepted")
        except refused:
            pass
print("ok")
"""


def test_parameters_that_contain_themselves_or_nest_too_deep_are_refused():
    # A child process: the unbounded copy ended the interpreter with a segmentation fault.
    child = subprocess.run([sys.executable, "-c", HOSTILE_PARAMETERS, *NAMED], capture_output=True,
                           text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "ok"
    shared = [1]
    assert kestrix.MakeSwap(a=[shared, (shared, shared)]).to_dict() == {"a": [[1], ([1], [1])]}


def test_a_maker_is_bound_to_its_thread():
    maker = kestrix.MakeSwap(tenor="1Y")
    caught = []

    def use():
        try:
            maker.to_dict()
        except BaseException as error:  # the thread error derives from BaseException only
            caught.append(error)

    worker = threading.Thread(target=use)
    worker.start()
    worker.join()
    assert "kestrix::instruments::makers::MakeInstrument is unsendable, but sent to another thread" in str(caught[0])
