"""Record conversion from Python objects and JSON text, the failure report, and record output."""
import dataclasses
import functools
import json
import sys

import pytest

import kestrix
from kestrix import _testing as t

TENOR = {"length": 5, "units": "Years"}
SAMPLE = {"id": "SWAP_5Y", "value": 0.031, "tenor": TENOR}
READ_BACK = {"id": "SWAP_5Y", "value": 0.031, "days": None, "tenor": TENOR, "tenors": [], "active": True}


@dataclasses.dataclass
class TenorDC:
    length: int
    units: object


@dataclasses.dataclass
class SampleDC:
    id: str
    value: float
    tenor: object
    days: object = None


def test_reads_dict_with_defaults_and_leaves_input_unchanged():
    given = {**SAMPLE, "tenors": ({"length": 1, "units": "Days"},)}
    before = repr(given)
    out = t.read_sample(given)
    assert out == {**READ_BACK, "tenors": [{"length": 1, "units": "Days"}]}
    assert list(out) == ["id", "value", "days", "tenor", "tenors", "active"]
    assert repr(given) == before


def test_reads_dataclass_and_json_text():
    assert t.read_sample(SampleDC("SWAP_5Y", 0.031, TenorDC(5, "Years"))) == READ_BACK
    text = '{"id": "SWAP_5Y", "value": 0.031, "tenor": {"length": 5, "units": {"Years": null}}}'
    assert t.read_sample_json(text) == READ_BACK


def test_json_text_written_in_field_order():
    assert t.sample_json_text({**SAMPLE, "days": 3}) == (
        '{\n  "id": "SWAP_5Y",\n  "value": 0.031,\n  "days": 3,\n  "tenor": {\n    "length": 5,\n'
        '    "units": "Years"\n  },\n  "tenors": [],\n  "active": true\n}'
    )


def test_to_dict_sorts_keys_and_wraps_bare_variants():
    assert list(t.sample_to_dict(SAMPLE)) == ["active", "days", "id", "tenor", "tenors", "value"]
    assert t.units_to_dict("Weeks") == {"Weeks": None}


UNITS_EXPECTED = "one of `Days`, `Weeks`, `Months`, `Years`"
FIELDS_EXPECTED = "one of `id`, `value`, `days`, `tenor`, `tenors`, `active`"


@pytest.mark.parametrize(
    "text, message, path",
    [
        ('{"id": "a", "value": 1, "value": 2, "tenor": [1, "Days"]}', "duplicate field `value`", "."),
        ('{"id": "a", "tenor": [1, "Days"]}', "missing field `value`", "."),
        ('{"id": "a", "value": 1, "tenor": [1, "Days"], "x": 0}', f"unknown field `x`, expected {FIELDS_EXPECTED}", "x"),
        ('{"id": "a", "value": 1, "tenor": [1, "Hours"]}', f"unknown variant `Hours`, expected {UNITS_EXPECTED}",
         "tenor.units.Hours"),
        ('{"id": "a", "value": 1, "tenor": [1, 2]}', "invalid type: integer `2`, expected string or map", "tenor.units"),
        ('{"id": "a", "value": 1, "tenor": [1, {"Days": null, "Weeks": null}]}',
         "invalid value: map, expected map with a single key", "tenor.units"),
        ('{"id": "a", "value": 1, "tenor": [1, {"Days": 0}]}', "invalid type: integer `0`, expected unit",
         "tenor.units.Days"),
        ('{"id": "a", "value": 1, "tenor": [1, "Days"], "tenors": [[1, "Days"], {"length": 2}]}',
         "missing field `units`", "tenors[1]"),
    ],
    ids=["duplicate", "missing", "unknown_field", "unknown_variant", "enum_number", "enum_two_keys",
         "unit_with_value", "list_item"],
)
def test_json_text_failures(text, message, path):
    assert t.read_sample_json(text) == (message, path)


def failure(obj, reader=t.read_sample):
    with pytest.raises(kestrix.KestrixValueError) as info:
        reader(obj)
    return info.value


def test_missing_field_at_root():
    e = failure({"id": "a", "tenor": TENOR})
    assert e.code == "deserialization" and e.native_type == "DeserializationErr"
    assert e.message == "Deserialization error: invalid sample: Exception: missing field `value`"
    assert (e.path, e.actual, e.operation) == (None, "dict", None)
    assert type(e.__cause__) is Exception and str(e.__cause__) == "missing field `value`"


def test_failure_below_root_chains_the_unlabelled_error():
    e = failure({**SAMPLE, "tenor": {"length": 1, "units": "Fortnights"}})
    assert e.path == "tenor.units.Fortnights" and e.actual is None
    assert e.message == f"Deserialization error: invalid sample: Exception: unknown variant `Fortnights`, expected {UNITS_EXPECTED}"
    assert e.__cause__.path is None
    assert str(e.__cause__.__cause__).startswith("unknown variant")


@pytest.mark.parametrize(
    "given, cls, text, path, actual",
    [
        ({**SAMPLE, "tenor": {"length": 1, "units": 3}}, TypeError, "expected either a str or dict for enum",
         "tenor.units", "int"),
        ({**SAMPLE, "tenor": {"length": 1, "units": {}}}, ValueError,
         "expected tagged enum dict to have exactly 1 key", "tenor.units", "dict"),
        ({**SAMPLE, "tenor": "5Y"}, TypeError, "unexpected type: 'str' object is not an instance of 'Mapping'",
         "tenor", "str"),
        ({**SAMPLE, "tenor": None}, TypeError, "unexpected type: 'None' is not an instance of 'Mapping'",
         "tenor", "NoneType"),
        ({**SAMPLE, 5: 1}, TypeError, "dict keys must have type str", "?", None),
        ({**SAMPLE, (1, 2): 1}, TypeError, "dict keys must have type str", "?", None),
        ({**SAMPLE, "x": [1]}, Exception, f"unknown field `x`, expected {FIELDS_EXPECTED}", "x", "list"),
        ({**SAMPLE, "id": 5}, TypeError, "unexpected type: 'int' object is not an instance of 'str'", "id", "int"),
        ({**SAMPLE, "tenor": {"length": 1, "units": {"Hours": [1]}}}, Exception,
         f"unknown variant `Hours`, expected {UNITS_EXPECTED}", "tenor.units.Hours", "list"),
        ({**SAMPLE, "days": -1}, Exception, "invalid value: integer `-1`, expected u32", "days", "int"),
        ({**SAMPLE, "tenor": {"length": 1.5, "units": "Days"}}, TypeError,
         "unexpected type: 'float' object is not an instance of 'int'", "tenor.length", "float"),
        ({**SAMPLE, "days": 2**64}, Exception, "invalid value: integer `18446744073709551616`, expected u32",
         "days", "int"),
        ({**SAMPLE, "value": 10**400}, OverflowError, "int too large to convert to float", "value", "int"),
        ({**SAMPLE, "a\x00b": 1}, Exception, f"unknown field `a\x00b`, expected {FIELDS_EXPECTED}", "a\x00b", "int"),
    ],
    ids=["enum_int", "enum_empty_dict", "record_from_text", "record_from_none", "non_text_key", "tuple_key",
         "unknown_field", "text_from_int", "unknown_variant_in_dict", "integer_out_of_range", "integer_from_float",
         "integer_beyond_64_bits", "float_from_huge_int", "key_with_nul"],
)
def test_failure_report(given, cls, text, path, actual):
    e = failure(given)
    assert (e.path, e.actual) == (path, actual)
    cause = e.__cause__.__cause__
    assert type(cause) is cls and str(cause) == text
    assert e.message == f"Deserialization error: invalid sample: {cls.__qualname__}: {text}"


def test_numbers_of_other_types_read_through_their_number_protocols():
    from decimal import Decimal

    class Three:
        def __index__(self):
            return 3

    out = t.read_sample({**SAMPLE, "value": Decimal("0.5"), "days": True, "tenor": {"length": Three(), "units": "Days"}})
    assert (out["value"], out["days"], out["tenor"]["length"]) == (0.5, 1, 3)
    e = failure({**SAMPLE, "value": "0.5"})
    assert type(e.__cause__.__cause__) is TypeError and e.actual == "str"


def test_tuple_of_records_reads_like_a_list():
    assert t.read_samples((SAMPLE, SAMPLE)) == [READ_BACK, READ_BACK]
    e = failure((SAMPLE, SAMPLE, {"id": "c", "tenor": TENOR}), t.read_samples)
    assert (e.path, e.actual) == ("[2]", "dict")


def test_dataclass_fields_are_not_normalised_and_leave_actual_unset():
    e = failure(SampleDC("a", 1.0, TenorDC(1, object())))
    assert str(e.__cause__.__cause__) == "expected either a str or dict for enum"
    assert (e.path, e.actual) == ("tenor.units", None)


def test_dataclass_field_missing_from_instance():
    dc = SampleDC("a", 1.0, TenorDC(1, "Days"))
    del dc.__dict__["value"]
    e = failure(dc)
    assert type(e.__cause__.__cause__) is KeyError and e.path == "value"


def test_object_of_another_class_is_not_a_record():
    e = failure(t.Probe(1))
    assert str(e.__cause__) == "unexpected type: 'Probe' object is not an instance of 'Mapping'"
    assert e.path is None and e.actual == "Probe"


def test_serde_input_rebuilds_containers_only():
    inner = object()
    given = {"a": (1, [2, {"b": inner}])}
    out = t.serde_input(given)
    assert out == {"a": [1, [2, {"b": inner}]]} and out["a"][1][1]["b"] is inner
    assert out is not given


def test_module_objects_become_their_texts():
    given = {"d": kestrix.Date(2024, 1, 2), "p": [kestrix.Period.parse("5Y")], "f": (kestrix.DayCounter.Actual360,)}
    assert t.serde_input(given) == {"d": "2024-01-02", "p": ["5Y"], "f": ["Actual360"]}
    assert isinstance(given["d"], kestrix.Date)
    out = t.read_sample({**SAMPLE, "tenor": {"length": 5, "units": kestrix.TimeUnit.Years}})
    assert out == READ_BACK
    e = failure(SampleDC("a", 1.0, TenorDC(1, kestrix.TimeUnit.Years)))
    assert str(e.__cause__.__cause__) == "expected either a str or dict for enum"


def test_deep_nesting_is_refused_not_a_crash():
    deep = []
    for _ in range(100000):
        deep = [deep]
    with pytest.raises(kestrix.KestrixError) as info:
        t.read_json_value(deep)
    assert info.value.operation == "json value"
    assert t.read_sample_json("[" * 100000) == ("recursion limit exceeded", ".")


def test_hooks_that_empty_the_input_while_it_is_read_are_survived():
    class Vanish:
        def __getattribute__(self, name):
            holder.clear()
            return object.__getattribute__(self, name)

    for reader, holder in ((t.read_json_value, {"x": Vanish(), "y": [Vanish()]}), (t.read_sample, {"id": Vanish()})):
        with pytest.raises(kestrix.KestrixError):
            reader(holder)


def test_json_value_form():
    assert t.read_json_value({"b": (1, 2.5, None, True), "a": {"x": "y"}}) == '{"a":{"x":"y"},"b":[1,2.5,null,true]}'
    e = failure({"a": {1: 2}}, t.read_json_value)
    assert str(e.__cause__.__cause__) == "unexpected type: 'int' object is not an instance of 'str'"
    assert (e.path, e.actual) == ("a.?", None)
    e = failure([object()], t.read_json_value)
    assert str(e.__cause__.__cause__) == "unsupported type object"


def test_expect_dict():
    with pytest.raises(kestrix.KestrixTypeError) as info:
        t.expect_dict([1], "Swap.from_dict")
    e = info.value
    assert (e.operation, e.expected, e.actual) == ("Swap.from_dict", "dict", "list")
    assert e.message == "Invalid type error: expected dict, got list"
    assert str(e.__cause__.__cause__) == "'list' object is not an instance of 'dict'"

    class D(dict):
        pass

    d = D()
    assert t.expect_dict(d, "X") is d


@pytest.mark.parametrize(
    "location, path, operation, new_path",
    [("Loan.coupons[2]", "rate", "Loan", "coupons[2].rate"), ("Loan.coupons[2]", "[0]", "Loan", "coupons[2][0]"),
     ("Loan.coupons[2]", None, "Loan", "coupons[2]"), ("coupons", "rate", None, "coupons.rate")],
)
def test_at_path(location, path, operation, new_path):
    error = kestrix.KestrixError._make_error("M", "invalid_value", None, path)
    out = t.at_path(location, error)
    assert (out.operation, out.path) == (operation, new_path)


class Record:
    def __init__(self, content):
        self.content = content

    def to_dict(self):
        return self.content


@pytest.mark.parametrize(
    "content, text",
    [({"Record": {"a": 1, "b": "x"}}, "Record(a=1, b='x')"), ({"Record": [1, 2]}, "Record(Record=[1, 2])"),
     ({"k": {"a": 1}}, "Record(k={'a': 1})"), ({}, "Record()")],
)
def test_class_repr(content, text):
    assert t.class_repr(Record(content)) == text


def test_class_repr_refuses_non_dict():
    with pytest.raises(TypeError):
        t.class_repr(Record([1]))


def test_dataframe_keeps_column_order():
    pd = pytest.importorskip("pandas")
    df = t.dataframe([("b", [1, 2]), ("a", [3, 4])])
    assert isinstance(df, pd.DataFrame) and list(df.columns) == ["b", "a"]
    assert t.dataframe([]).empty


def test_dataframe_without_pandas(monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(kestrix.KestrixError) as info:
        t.dataframe([("a", [1])])
    e = info.value
    assert (e.code, e.native_type) == ("not_found", "NotFoundErr")
    assert e.message == "Not found error: pandas is required for DataFrame results (pip install pandas)"
    assert e.__cause__ is None


class FailingImport:
    """A finder placed first on the import path that fails the import of pandas with `error`."""

    def __init__(self, error):
        self.error = error

    def find_spec(self, name, path, target=None):
        if name == "pandas":
            raise self.error


def fail_pandas_import(monkeypatch, error):
    monkeypatch.delitem(sys.modules, "pandas", raising=False)
    monkeypatch.setattr(sys, "meta_path", [FailingImport(error), *sys.meta_path])


MISSING_PANDAS = ModuleNotFoundError("No module named 'pandas'", name="pandas")
OTHER_IMPORT_FAILURES = [KeyboardInterrupt(), MemoryError(), ImportError("numpy is broken", name="numpy"),
                         ImportError("no name given")]


# Only pandas itself not found reads as a missing pandas; any other failure of its import is raised
# as it came.
@pytest.mark.parametrize("error", [MISSING_PANDAS, *OTHER_IMPORT_FAILURES], ids=lambda e: f"{type(e).__name__}:{e}")
def test_dataframe_reports_only_a_missing_pandas(monkeypatch, error):
    fail_pandas_import(monkeypatch, error)
    with pytest.raises(BaseException) as info:
        t.dataframe([("a", [1])])
    if error is MISSING_PANDAS:
        assert info.value.code == "not_found" and info.value.__cause__ is None
        assert info.value.message.endswith("pandas is required for DataFrame results (pip install pandas)")
    else:
        assert info.value is error


# Every boolean field of a record read from Python. A row reads the record with the flag set to a
# value (left out for MISSING) and returns the record's form; it names the field's path and what None
# reads as. A flag is a bool, NumPy's bool or the integer 0 or 1 (NumPy's integers too); anything else
# is refused at the field, where its truth value would have switched the option on, with what a flag
# takes. A maker's parameters are its product's record. from_dict_list reads its records as JSON: a
# flag there is a bool only, and the refusal names the item, the field and the value as given.
DATE = "2024-01-02"
MISSING, REFUSED = object(), object()
CREDIT_CURVE = {"market_index": {"Credit": "ACME"}, "currency": "USD", "discount_index": "SOFR", "recovery": 0.4,
                "quotes": []}
CSA = {"collateral_index": "SOFR", "collateral_currency": "USD", "credit_spread": 0.01, "recovery": 0.4}
BOND = {"identifier": "FRB", "start_date": "2024-01-15", "maturity_date": "2034-01-15", "notional": 1e6,
        "rate": 0.045, "currency": "USD"}
STEPPED_BOND = {"identifier": "SCB", "start_date": "2024-01-15", "maturity_date": "2029-01-15", "notional": 1e6,
                "currency": "USD", "coupons": [{"Fixed": {"rate": 0.05}}], "notional_percentages": [1.0]}
LOAN_PRICER = {"instrument_type": "Loan", "models": [], "pricer": {"Loan": {}}}


def put(record, key, value):
    return dict(record) if value is MISSING else dict(record, **{key: value})


@functools.cache
def context():
    return kestrix.PricingContext(kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
        {"identifier": "ois_USD_SOFR_1Y", "mid": 0.04}]}), [], credit_curves=[
        kestrix.CreditCurveConfiguration.from_dict(CREDIT_CURVE)])


@functools.cache
def snapshot_archive():
    store = kestrix.MarketSnapshotStore()
    store.insert(kestrix.MarketSnapshot.from_context(f"{DATE}T10:00:00Z", context()))
    return json.dumps(store.to_dict()["snapshots"])


def snapshot_flag(records, record=None):
    """A snapshot whose list of records is one record (the archive's first, or the one given) with the flag set."""
    def read(value):
        archive = json.loads(snapshot_archive())
        curve = dict(record or archive[0][records][0])
        curve.pop("enable_extrapolation", None)
        archive[0][records] = [put(curve, "enable_extrapolation", value)]
        return kestrix.MarketSnapshotStore.from_dict(archive).to_dict()
    return read


def zero_curve_flag(value):
    curve = kestrix.ZeroRateTermStructure(DATE, ["2025-01-02"], [0.03]).to_dict()
    del curve["enable_extrapolation"]
    return kestrix.ZeroRateTermStructure.from_dict(put(curve, "enable_extrapolation", value)).to_dict()


def csa_flag(value):
    csa = kestrix.CsaTerms.from_dict(put(CSA, "variation_margin", value))
    return {name: getattr(csa, name) for name in dir(csa) if not name.startswith("_") and name != "from_dict"}


def overnight_flag(field):
    def read(value):
        details = {"accrual_start": DATE, "accrual_end": "2024-07-02", "notional": 100.0, "day_counter": "Actual360",
                   "market_index": "SOFR", "rate": 0.05, "overnight_conventions": put({}, field, value)}
        row = {"payment_date": "2024-07-02", "type": "FloatingRateCoupon", "amount": 5.0, "currency": "USD",
               "coupon_details": details}
        return kestrix.EvaluationResults(DATE, "T", cashflows=[row]).coupons["overnight_conventions"][0]
    return read


def maker_date_arithmetic(value):
    """A maker's own end_of_month, for a product without one: a month-end start moved by a tenor."""
    maker = kestrix.MakeSwap(**put(dict(identifier="S", start_date="2024-04-30", tenor="1M", fixed_rate=0.04,
                                        notional=1e6, currency="USD", market_index="SOFR"), "end_of_month", value))
    with context():
        return maker.build_using(context()).to_dict()["maturity_date"]


def listed(cls, record, key, value, wrap=None):
    """The second of two records read by from_dict_list, in a list (or in a one-key dict around it)."""
    records = [record, put(record, key, value)]
    return cls.from_dict_list(records if wrap is None else {wrap: records})[1].to_dict()


FLAGS = {
    # None switches extrapolation off here, where leaving the field out keeps it on.
    "curve": (lambda v: kestrix.CurveConfiguration.from_dict(put({"market_index": "SOFR"}, "enable_extrapolation",
                                                                 v)).to_dict(), "enable_extrapolation", False),
    "credit-curve": (lambda v: kestrix.CreditCurveConfiguration.from_dict(put(CREDIT_CURVE, "enable_extrapolation",
                                                                              v)).to_dict(),
                     "enable_extrapolation", MISSING),
    # A snapshot reads each of its records by that record's own rule for None.
    "snapshot-credit-curve": (snapshot_flag("credit_curves"), "[0].credit_curves[0].enable_extrapolation", MISSING),
    "snapshot-curve": (snapshot_flag("curves", {"market_index": "SOFR", "quotes": ["ois_USD_SOFR_1Y"]}),
                       "[0].curves[0].enable_extrapolation", False),
    "zero-curve": (zero_curve_flag, "enable_extrapolation", REFUSED),
    "loan-pricer": (lambda v: kestrix.PricerConfiguration.from_dict(
        {"instrument_type": "Loan", "models": [],
         "pricer": {"Loan": put({}, "rebuild_amortization_for_fair_rate", v)}}).to_dict(),
        "pricer.Loan.rebuild_amortization_for_fair_rate", REFUSED),
    "csa": (csa_flag, "variation_margin", MISSING),
    "observation-shift": (overnight_flag("observation_shift"),
                          "[0].coupon_details.overnight_conventions.observation_shift", MISSING),
    "compound-spread-daily": (overnight_flag("compound_spread_daily"),
                              "[0].coupon_details.overnight_conventions.compound_spread_daily", MISSING),
    "fixed-rate-bond": (lambda v: kestrix.FixedRateBond.from_dict(put(BOND, "end_of_month", v)).to_dict(),
                        "end_of_month", MISSING),
    "stepped-coupon-bond": (lambda v: kestrix.SteppedCouponBond.from_dict(put(STEPPED_BOND, "end_of_month",
                                                                              v)).to_dict(),
                            "end_of_month", MISSING),
    "fixed-rate-bond-maker": (lambda v: kestrix.MakeFixedRateBond.from_dict(put(BOND, "end_of_month",
                                                                                v)).build().to_dict(),
                              "end_of_month", MISSING),
    "stepped-coupon-bond-maker": (lambda v: kestrix.MakeSteppedCouponBond.from_dict(
        put(STEPPED_BOND, "end_of_month", v)).build().to_dict(), "end_of_month", MISSING),
    "make-instrument": (lambda v: kestrix.MakeInstrument(kestrix.FixedRateBond, put(BOND, "end_of_month",
                                                                                    v)).build().to_dict(),
                        "end_of_month", MISSING),
    "maker-date-arithmetic": (maker_date_arithmetic, "end_of_month", MISSING),
    "curve-list": (lambda v: listed(kestrix.CurveConfiguration, {"market_index": "SOFR"}, "enable_extrapolation", v),
                   "[1].enable_extrapolation", REFUSED),
    "credit-curve-list": (lambda v: listed(kestrix.CreditCurveConfiguration, CREDIT_CURVE, "enable_extrapolation",
                                           v, wrap="curves"), "curves[1].enable_extrapolation", REFUSED),
    "loan-pricer-list": (lambda v: listed(kestrix.PricerConfiguration, LOAN_PRICER, "pricer",
                                          {"Loan": put({}, "rebuild_amortization_for_fair_rate", v)}),
                         "[1].pricer.Loan.rebuild_amortization_for_fair_rate", REFUSED),
}
JSON_ROAD = {"curve-list", "credit-curve-list", "loan-pricer-list"}
ACCEPTED = ["True", "False", "1", "0", "np.True_", "np.False_", "np.int64(1)", "np.int8(0)"]
REFUSED_VALUES = ["2", "-1", "0.0", "1.0", "'true'", "'false'", "np.float64(1.0)", "[1]", "NamedLikeNumpy()"]
# How a refusal shows each value.
DESCRIBED = {"1": "integer `1`", "0": "integer `0`",
             "np.True_": "NumPy boolean `True`", "np.False_": "NumPy boolean `False`", "np.int64(1)": "integer `1`",
             "np.int8(0)": "integer `0`", "2": "integer `2`", "-1": "integer `-1`", "0.0": "floating point `0.0`",
             "1.0": "floating point `1.0`", "'true'": 'string "true"', "'false'": 'string "false"',
             "np.float64(1.0)": "floating point `1.0`", "[1]": "sequence", "NamedLikeNumpy()": "floating point `1.0`",
             "None": "null"}


def asked_truth(self):
    pytest.fail("its truth value was asked")


# A class of Python's own under the name of NumPy's boolean: no NumPy boolean, whatever its name.
NamedLikeNumpy = type("numpy.bool", (), {"__float__": lambda self: 1.0, "__bool__": asked_truth})


def value_of(text):
    """The value a row names; a NumPy one skips where NumPy is absent."""
    if text.startswith("np."):
        return eval(text, {"np": pytest.importorskip("numpy")})
    return eval(text, {"NamedLikeNumpy": NamedLikeNumpy})


@pytest.mark.parametrize("text", ACCEPTED + REFUSED_VALUES + ["None"])
@pytest.mark.parametrize("field", FLAGS)
def test_a_flag_reads_a_bool_or_0_or_1_and_refuses_anything_else_at_its_field(field, text):
    read, path, none = FLAGS[field]
    json_road = field in JSON_ROAD
    value = value_of(text)
    if text in (["True", "False"] if json_road else ACCEPTED):
        assert read(value) == read(bool(value)) != read(not value)
    elif value is None and none is not REFUSED:
        assert read(value) == read(none)
    else:
        with pytest.raises(kestrix.KestrixValueError) as info:
            read(value)
        described = DESCRIBED[text]
        if json_road:
            refusal = f"invalid type: {described}, expected a boolean"
        else:
            wrong = "value" if described.startswith("integer") else "type"
            refusal = f"invalid {wrong}: {described}, expected a boolean: True, False, 0 or 1"
        if info.value.path is None:  # a snapshot archive names the place in its text
            assert info.value.message.endswith(f": {path}: {refusal}")
        else:
            assert info.value.path == path and info.value.message.endswith(f"Exception: {refusal}")
            assert info.value.actual == type(value).__name__


def test_a_flag_argument_takes_numpys_bool_and_refuses_a_class_named_like_it():
    np = pytest.importorskip("numpy")
    make = lambda value: kestrix.CurveConfiguration("SOFR", enable_extrapolation=value).to_dict()  # noqa: E731
    assert make(np.False_) == make(False) != make(True)
    with pytest.raises(kestrix.KestrixTypeError) as info:
        make(NamedLikeNumpy())
    assert str(info.value.__cause__) == ("argument 'enable_extrapolation': 'numpy.bool' object cannot be "
                                         "converted to 'bool'")


# The same archive as a dict and as JSON text: from_dict reads 0 and 1 as flags and None as the key left out (a credit
# curve's rule), from_json refuses all three.
@pytest.mark.parametrize("value, read_as, shown", [(0, False, "integer `0`"), (1, True, "integer `1`"),
                                                   (None, True, "null")], ids=["0", "1", "None"])
def test_a_flag_in_json_is_a_boolean_only(tmp_path, value, read_as, shown):
    archive = json.loads(snapshot_archive())
    archive[0]["credit_curves"][0]["enable_extrapolation"] = value
    read = kestrix.MarketSnapshotStore.from_dict(archive).to_dict()["snapshots"][0]
    assert read["credit_curves"][0]["enable_extrapolation"] is read_as
    path = tmp_path / "archive.json"
    path.write_text(json.dumps(archive))
    with pytest.raises(kestrix.KestrixValueError) as info:
        kestrix.MarketSnapshotStore.from_json(str(path))
    assert str(info.value).endswith(f"enable_extrapolation: invalid type: {shown}, expected a boolean")


# None as a flag argument is no bool, and is refused as the wrong type: in the module's words where the argument
# takes any object, in the binding library's where its signature says bool. A bond's end_of_month, whose default is
# None, takes it as the argument left out.
NO_BOOL = "argument '{}': 'NoneType' object cannot be converted to 'bool'"
LEFT_OUT = object()
FLAG_ARGUMENTS = {
    "curve": (lambda **flag: kestrix.CurveConfiguration("SOFR", **flag), "enable_extrapolation", NO_BOOL),
    "csa": (lambda **flag: kestrix.CsaTerms("SOFR", "USD", 0.01, 0.4, **flag), "variation_margin", NO_BOOL),
    "zero-curve": (lambda **flag: kestrix.ZeroRateTermStructure(DATE, ["2025-01-02"], [0.03], **flag),
                   "enable_extrapolation", NO_BOOL),
    "tenor-zero-curve": (lambda **flag: kestrix.TenorBasedZeroRateTermStructure(DATE, ["1Y"], [0.03], **flag),
                         "enable_extrapolation", NO_BOOL),
    "loan-pricer": (lambda **flag: kestrix.PricerConfiguration.loan(**flag), "rebuild_amortization_for_fair_rate",
                    NO_BOOL),
    "context": (lambda **flag: kestrix.PricingContext(kestrix.QuoteStore.from_dict(
        {"reference_date": DATE, "quotes": []}), [], **flag), "anchor_fixings", NO_BOOL),
    "schedule": (lambda **flag: kestrix.Schedule(DATE, "2025-01-02", "3M", **flag), "end_of_month",
                 "incompatible function arguments"),
    "fixed-rate-bond": (lambda **flag: kestrix.FixedRateBond(**BOND, **flag).to_dict(), "end_of_month", LEFT_OUT),
    "stepped-coupon-bond": (lambda **flag: kestrix.SteppedCouponBond(**STEPPED_BOND, **flag).to_dict(),
                            "end_of_month", LEFT_OUT),
}


@pytest.mark.parametrize("make, name, refusal", FLAG_ARGUMENTS.values(), ids=FLAG_ARGUMENTS)
def test_none_as_a_flag_argument_is_the_wrong_type_unless_none_is_its_default(make, name, refusal):
    if refusal is LEFT_OUT:
        assert make(**{name: None}) == make()
        return
    with pytest.raises(kestrix.KestrixTypeError) as info:
        make(**{name: None})
    assert refusal.format(name) in str(info.value)


from hypothesis import given, settings, strategies as st  # noqa: E402

json_like = st.recursive(
    st.none() | st.booleans() | st.integers(-(2**70), 2**70) | st.floats() | st.text(max_size=8),
    lambda inner: st.lists(inner, max_size=4) | st.dictionaries(st.text(max_size=6), inner, max_size=4),
    max_leaves=20,
)


@settings(max_examples=200, deadline=None, derandomize=True)
@given(json_like)
def test_any_python_data_reads_or_fails_with_a_module_error(data):
    try:
        t.read_sample(data)
    except kestrix.KestrixError as e:
        assert e.code == "deserialization"


@settings(max_examples=200, deadline=None, derandomize=True)
@given(st.text(max_size=40))
def test_any_json_text_reads_or_reports(text):
    out = t.read_sample_json(text)
    assert isinstance(out, (dict, tuple))
