"""kestrix.Loan with its repayment and prepayment terms: resolution, records, fixing requests, pricing."""
import math
import threading

import pytest

import kestrix

DATE = "2024-01-02"
TENORS = ["1M", "3M", "6M", "1Y", "2Y", "3Y", "5Y", "7Y", "10Y", "30Y"]
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]
UNRESOLVED = "Loan needs an initial floating coupon observation for amortization"
KEYS = ["amortization_rate", "business_day_convention", "calendar", "coupons", "credit_index", "currency",
        "fixing_frequency", "fixing_lag", "identifier", "index_tenor", "maturity_date", "notional",
        "payment_frequency", "prepayment", "recovery", "repayment", "start_date"]
R, M = kestrix.LoanRepaymentStructure, kestrix.PrepaymentModelConfiguration


def loan(coupons=None, **kwargs):
    coupons = coupons if coupons is not None else [kestrix.FixedRateCoupon(0.05)]
    return kestrix.Loan("L1", DATE, "2029-01-02", 1e6, coupons, "USD", **kwargs)


def floating():
    return kestrix.FloatingRateCoupon("SOFR", 0.01)


@pytest.fixture
def context():
    quotes = kestrix.QuoteStore.from_dict(
        {"reference_date": DATE, "quotes": [{"identifier": i, "mid": 0.04} for i in IDS]})
    c = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=IDS)])
    with c:
        yield c


def test_fixed_loan_resolves_from_its_coupon_and_round_trips():
    fixed = loan()
    d = fixed.to_dict()
    assert list(d) == KEYS and d["amortization_rate"] == 0.05
    assert d["recovery"] is None and fixed.recovery is None and fixed.start_date == DATE
    assert dict(fixed) == d and repr(fixed).startswith("Loan(amortization_rate=0.05")
    assert kestrix.Loan.from_dict(d).to_dict() == d
    assert (fixed.notional, fixed.currency) == (1e6, kestrix.Currency.USD)
    requests = fixed.coupon_fixing_requests
    assert list(requests.columns) == ["market_index", "fixing_date", "start_date", "end_date"] and len(requests) == 0


@pytest.mark.parametrize("kwargs, rate", [
    ({"repayment": "Bullet"}, 0.0),
    ({"amortization_rate": 0.04}, 0.04),
    ({"repayment": {"Balloon": {"residual_fraction": 0.3}}, "amortization_rate": 0.03}, 0.03),
], ids=["bullet", "given_rate", "balloon_given_rate"])
def test_floating_loans_that_need_no_observation(kwargs, rate):
    built = loan([floating()], **kwargs)
    assert built.amortization_rate == rate


@pytest.mark.parametrize("kwargs", [{}, {"repayment": "French"}, {"repayment": R.balloon(0.2)}],
                         ids=["default", "french", "balloon"])
def test_amortising_floating_loan_without_rate_or_context_is_unresolved(kwargs):
    with pytest.raises(kestrix.KestrixError) as info:
        loan([floating()], **kwargs)
    assert info.value.code == "unresolved_product" and UNRESOLVED in str(info.value)


def test_context_resolves_the_first_observation_without_tape_nodes(context):
    built = loan([floating()], context=context)
    assert built.amortization_rate == pytest.approx(0.05, abs=2e-3)
    assert kestrix._testing.tape_state()[1] == 0
    rebuilt = kestrix.Loan.from_dict(built.to_dict())
    assert rebuilt.to_dict() == built.to_dict()
    value = context.evaluate(kestrix.Trade(built, DATE)).price
    assert context.evaluate(kestrix.Trade(rebuilt, DATE)).price == pytest.approx(value, rel=1e-14)
    assert context.evaluate(kestrix.Trade(built, DATE, notional=2e6)).price == pytest.approx(2 * value, rel=1e-10)
    with pytest.raises(kestrix.KestrixError, match="Invalid loan dates or principal"):
        context.evaluate(kestrix.Trade(built, DATE, notional=0.0))


def test_uninitialized_context_fails_even_for_a_fixed_loan():
    quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": []})
    with pytest.raises(kestrix.KestrixStateError, match="PricingContext is not initialized"):
        loan(context=kestrix.PricingContext(quotes, []))


def test_fixing_requests_list_each_index_and_date_once(context):
    built = loan([floating()], context=context, payment_frequency="Monthly", fixing_frequency="Quarterly")
    requests = built.coupon_fixing_requests
    pairs = list(zip(requests["market_index"], requests["fixing_date"]))
    # Three monthly periods share each quarterly reset: twenty resets over five years.
    assert len(pairs) == len(set(pairs)) == 20 and set(requests["market_index"]) == {"SOFR"}
    assert list(requests["fixing_date"]) == sorted(requests["fixing_date"])


@pytest.mark.parametrize("kwargs, error, text", [
    ({"coupons": []}, kestrix.KestrixError, "Loan requires at least one coupon definition"),
    ({"coupons": [kestrix.FixedRateCoupon(0.05), 5]}, kestrix.KestrixTypeError, "coupon"),
    ({"repayment": "bullet"}, kestrix.KestrixError, "invalid loan repayment"),
    ({"prepayment": {"Cpr": 0.05, "None": None}}, kestrix.KestrixError, "invalid prepayment"),
    ({"repayment": R.balloon(1.5)}, kestrix.KestrixError, "Loan balloon fraction must be in [0, 1]"),
    ({"prepayment": M.constant_annual_cpr(-0.1)}, kestrix.KestrixError, "Invalid CPR parameters or curve dates"),
    ({"fixing_lag": 2 ** 40}, kestrix.KestrixValueError, "argument 'fixing_lag': out of range for a 32-bit integer"),
    ({"recovery": "high", "coupons": 5}, kestrix.KestrixTypeError, "recovery"),
], ids=["no_coupons", "bad_entry", "repayment_case", "two_prepayment_kinds", "balloon_range", "negative_cpr",
        "lag_overflow", "binding_arguments_first"])
def test_construction_failures(kwargs, error, text):
    terms = {"coupons": [kestrix.FixedRateCoupon(0.05)]}
    terms.update(kwargs)
    with pytest.raises(error) as info:
        loan(**terms)
    assert text in str(info.value)


def test_failing_coupon_entry_is_labelled():
    with pytest.raises(kestrix.KestrixTypeError) as info:
        loan([kestrix.FixedRateCoupon(0.05), kestrix.FixedRateCoupon(0.04), 5])
    assert info.value.operation == "Loan" and info.value.path.startswith("coupons[2]")


def test_attributes_subclasses_and_thread_binding():
    class Desk(kestrix.Loan):
        pass

    built = Desk.from_dict(loan().to_dict())
    assert type(built) is Desk and repr(built).startswith("Desk(")
    assert "Constructs a loan from keyword-compatible construction parameters." in Desk.from_dict.__doc__
    built.book = "retail"
    assert built.book == "retail"
    with pytest.raises(AttributeError, match="Loan has no attribute 'context'"):
        built.context
    # A missing attribute stays an AttributeError through the guard, whatever its name.
    assert not hasattr(built, "\udcff")
    caught = []
    worker = threading.Thread(target=lambda: caught.append(_try(lambda: built.notional)))
    worker.start()
    worker.join()
    assert "unsendable, but sent to another thread" in str(caught[0])
    with pytest.raises(kestrix.KestrixTypeError):
        kestrix.Loan.from_dict([1])


@pytest.mark.parametrize("term, form", [
    (R.bullet(), {"Bullet": None}),
    (R.french(), {"French": None}),
    (R.balloon(0.25), {"Balloon": {"residual_fraction": 0.25}}),
    (M.no_prepayment(), {"None": None}),
    (M.constant_annual_cpr(0.05), {"Cpr": 0.05}),
    (M.dated_annual_cpr([("2025-01-01", 0.05), (kestrix.Date(2026, 1, 1), 0.04)]),
     {"CprCurve": [["2025-01-01", 0.05], ["2026-01-01", 0.04]]}),
    (M.dated_annual_cpr([]), {"CprCurve": []}),
    (M.refinancing_incentive(0.02, 1.5, 0.3),
     {"Refinancing": {"base_cpr": 0.02, "incentive_multiplier": 1.5, "maximum_cpr": 0.3}}),
], ids=["bullet", "french", "balloon", "none", "cpr", "curve", "empty_curve", "refinancing"])
def test_term_record_forms(term, form):
    assert term.to_dict() == form and dict(term) == form
    assert list(term.keys()) == list(form)
    assert type(term).from_dict(form).to_dict() == form
    assert type(term).from_dict(term).to_dict() == form
    assert repr(term).startswith(f"{type(term).__name__}({next(iter(form))}=")


def test_term_readers():
    assert R.from_dict("Bullet").to_dict() == {"Bullet": None}
    assert M.from_dict("None").to_dict() == {"None": None}
    assert M.from_dict({"CprCurve": [("2025-01-01", 0.05)]}).to_dict() == {"CprCurve": [["2025-01-01", 0.05]]}
    for bad in ({"bullet": None}, {"Cpr": 0.05, "None": None}, "Balloon"):
        with pytest.raises(kestrix.KestrixValueError, match="invalid"):
            (R if bad != {"Cpr": 0.05, "None": None} else M).from_dict(bad)
    with pytest.raises(kestrix.KestrixTypeError, match="points"):
        M.dated_annual_cpr([["2025-01-01", 0.05]])
    with pytest.raises(kestrix.KestrixTypeError, match="residual_fraction"):
        R.balloon("half")
    with pytest.raises(TypeError):
        R()


@pytest.mark.parametrize("form, path", [
    ({"Cpr": math.nan}, "Cpr"),
    ({"Cpr": -math.inf}, "Cpr"),
    ({"CprCurve": [["2025-01-01", 0.05], ["2026-01-01", math.inf]]}, "CprCurve[1][1]"),
    ({"Refinancing": {"base_cpr": 0.02, "incentive_multiplier": math.nan, "maximum_cpr": 0.3}},
     "Refinancing.incentive_multiplier"),
], ids=["cpr-nan", "cpr-inf", "curve", "refinancing"])
def test_non_finite_prepayment_rates_are_refused(form, path):
    # Written back they would be None, which does not read; ranges are left to the loan build.
    with pytest.raises(kestrix.KestrixValueError, match="expected a finite f64") as info:
        M.from_dict(form)
    assert info.value.code == "deserialization" and path in str(info.value)
    assert M.from_dict({"Cpr": 2.0}).to_dict() == {"Cpr": 2.0}


def _try(function):
    try:
        function()
    except BaseException as error:  # noqa: BLE001
        return error
    return None


def test_loan_configuration_is_used_when_present(context):
    built = loan([floating()], context=context)
    plain = context.evaluate(kestrix.Trade(built, DATE)).price
    context.pricer_configurations = [kestrix.PricerConfiguration.loan()]
    with context:
        configured = context.evaluate(kestrix.Trade(built, DATE)).price
    assert configured == pytest.approx(plain, rel=1e-12)
