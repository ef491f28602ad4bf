"""Operators with objects that were never constructed or have no text, and exception objects
made from fields of any type: every failure is one of the module's exceptions."""
import json
import operator
import subprocess
import sys

import pytest

import kestrix
from kestrix import Currency, Date, DateTime, MarketIndex, Period


def blank(cls):
    return cls.__new__(cls)


def ready_objects():
    return {
        "Date": Date(2024, 1, 2),
        "DateTime": DateTime.parse("2024-01-02T10:00:00Z"),
        "Period": Period.parse("6M"),
        "Currency": Currency.EUR,
        "MarketIndex": next(v for v in vars(MarketIndex).values() if isinstance(v, MarketIndex)),
    }


EQUALITY = [(name, op) for name in ("Date", "DateTime", "Period", "Currency", "MarketIndex")
            for op in (operator.eq, operator.ne)]
ORDERING = [(name, op) for name in ("Date", "DateTime")
            for op in (operator.lt, operator.le, operator.gt, operator.ge)]


@pytest.mark.parametrize("name,op", EQUALITY + ORDERING,
                         ids=[f"{n}-{o.__name__}" for n, o in EQUALITY + ORDERING])
def test_operator_with_an_unconstructed_operand_raises_the_module_error(name, op):
    ready = ready_objects()[name]
    empty = blank(type(ready))
    for left, right in ((ready, empty), (empty, ready), (empty, empty)):
        with pytest.raises(kestrix.KestrixTypeError, match=f"an initialised {name}"):
            op(left, right)
    # A foreign operand is left to Python: == falls back to identity, ordering refuses.
    assert (ready == 5) is False and (ready != 5) is True
    if op in (operator.lt, operator.le, operator.gt, operator.ge):
        with pytest.raises(TypeError):
            op(ready, 5)


@pytest.mark.parametrize("expr", [
    lambda d: d - blank(Date),
    lambda d: blank(Date) - d,
    lambda d: blank(Date) + 1,
    lambda d: d + blank(Period),
], ids=["date-minus-blank", "blank-minus-date", "blank-plus-days", "date-plus-blank-period"])
def test_date_arithmetic_with_an_unconstructed_operand(expr):
    with pytest.raises(kestrix.KestrixTypeError):
        expr(Date(2024, 1, 2))


@pytest.mark.parametrize("expr", [
    lambda: Date(2024, 1, 2) + "\ud800",
    lambda: Date(2024, 1, 2) - "\ud800",
    lambda: Date(2024, 1, 2).add_period("\ud800"),
    lambda: Currency.EUR == Currency.parse("\ud800"),
], ids=["add", "sub", "add_period", "enum-parse"])
def test_text_without_utf8_form_is_the_module_error(expr):
    with pytest.raises(kestrix.KestrixError):
        expr()


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")

    def __repr__(self):
        raise RuntimeError("no repr")


@pytest.mark.parametrize("kwargs,text", [
    ({"path": 5}, "[unexpected] 5: m"),
    ({"operation": 5}, "[unexpected] 5: m"),
    ({"operation": "Op", "path": ("a", 1)}, "[unexpected] Op.('a', 1): m"),
    ({"path": Unprintable()}, "[unexpected] <unprintable Unprintable>: m"),
    ({"code": 7}, "[7] m"),
    ({"details": 5}, "[unexpected] m"),
    ({"contexts": 5}, "[unexpected] m"),
], ids=["int-path", "int-operation", "tuple-path", "unprintable-path", "int-code", "int-details",
        "int-contexts"])
def test_exception_with_fields_of_any_type_is_made_and_printed(kwargs, text):
    error = kestrix.KestrixError("m", **kwargs)
    assert str(error) == text
    assert repr(error).startswith("KestrixError(message='m'")
    assert error.to_dict()["message"] == "m"
    assert isinstance(error.details, dict)


@pytest.mark.parametrize("message,shown", [
    (10**5000, "<unprintable int>"),
    (Unprintable(), "<unprintable Unprintable>"),
    (12, "12"),
], ids=["huge-int", "unprintable", "int"])
def test_exception_message_without_text_becomes_a_placeholder(message, shown):
    error = kestrix.KestrixValueError(message, "invalid_value", path=10**5000)
    assert error.message == shown
    assert str(error) == f"[invalid_value] <unprintable int>: {shown}"
    assert "path=<unprintable int>" in repr(error)


def module_classes():
    return [c for c in vars(kestrix).values()
            if isinstance(c, type) and c.__module__ == "kestrix" and not issubclass(c, BaseException)]


# Operands for the special methods that take one (constructors get one they do not expect); the
# rest are called without.
SPECIAL_ARGUMENTS = {name: (object(),) for name in (
    "__init__", "__getitem__", "__getattr__", "__contains__", "__eq__", "__ne__", "__lt__", "__le__",
    "__gt__", "__ge__", "__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__")}
SPECIAL_ARGUMENTS["__getattr__"] = ("missing",)
SPECIAL_ARGUMENTS["__exit__"] = (None, None, None)
# The answers by which the data model's protocols end an index, a lookup or an iteration.
PROTOCOL_ERRORS = {"__getitem__": LookupError, "__getattr__": AttributeError, "__next__": StopIteration}


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_every_special_method_of_every_class_fails_with_the_module_error():
    called = 0
    for cls in module_classes():
        try:
            blank = cls.__new__(cls)
        except kestrix.KestrixError:
            continue  # needs arguments; its methods are met through the classes built on it
        for name, member in vars(cls).items():
            if not (name.startswith("__") and name.endswith("__")) or not callable(member):
                continue
            called += 1
            try:
                if name == "__new__":
                    cls.__new__(cls, object())
                else:
                    getattr(blank, name)(*SPECIAL_ARGUMENTS.get(name, ()))
            except kestrix.KestrixError:
                pass
            except PROTOCOL_ERRORS.get(name, ()):
                pass
    assert called > 200


# Members that read their self in the module's own code: an instance never initialised (or an object of another
# class) is refused by the binding layer as an argument of the wrong type, as every other class refuses it; a
# property is no guarded call and refuses it as a plain TypeError, as Swap's do.
SWAP_ARGS = ("S", "2025-01-15", "2026-01-15", 1e6, 0.04, "USD", "SOFR")
SELF_REFUSED = {
    "loan-to_dict": lambda: blank(kestrix.Loan).to_dict(),
    "loan-keys": lambda: dict(blank(kestrix.Loan)),
    "loan-item": lambda: blank(kestrix.Loan)["identifier"],
    "loan-repr": lambda: repr(blank(kestrix.Loan)),
    "loan-parameter-attribute": lambda: blank(kestrix.Loan).start_date,
    "loan-hasattr": lambda: hasattr(blank(kestrix.Loan), "missing"),
    "loan-notional": lambda: blank(kestrix.Loan).notional,
    "loan-currency": lambda: blank(kestrix.Loan).currency,
    "loan-coupon_fixing_requests": lambda: blank(kestrix.Loan).coupon_fixing_requests,
    "loan-to_dict-of-a-swap": lambda: kestrix.Loan.to_dict(kestrix.Swap(*SWAP_ARGS)),
    "context-enter": lambda: blank(kestrix.PricingContext).__enter__(),
    "context-exit": lambda: blank(kestrix.PricingContext).__exit__(None, None, None),
    "context-evaluate": lambda: blank(kestrix.PricingContext).evaluate(kestrix.Swap(*SWAP_ARGS)),
    "context-enter-of-an-object": lambda: kestrix.PricingContext.__enter__(object()),
    "scenario-enter": lambda: blank(kestrix.Scenario).__enter__(),
    "instrument-init-of-a-blank-swap": lambda: kestrix.Instrument.__init__(blank(kestrix.Swap), "S"),
}


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("call", SELF_REFUSED.values(), ids=SELF_REFUSED)
def test_a_self_that_holds_no_object_is_refused_as_the_wrong_type(call):
    with pytest.raises(TypeError, match="incompatible function arguments") as caught:
        call()
    if isinstance(caught.value, kestrix.KestrixError):
        assert caught.value.code == "invalid_type"


# Every class's __new__(cls), then every member (its bases' too) on that instance, with a plausible value for each
# required parameter, so that a call gets past its arguments to its self, and the protocols Python runs on it. One
# child for all: each outcome is printed before the next call, so a child that ends the process shows the call.
BLANK_SWEEP = r"""
import copy, json, re, sys, warnings, weakref
import kestrix
warnings.simplefilter("ignore")
LATER = "2025-01-02"
PLAUSIBLE = {"s": "x", "key": "identifier", "obj": {}, "identifier": "X", "name": "X", "notional": 1e6,
             "rate": 0.04, "value": 1.0, "currency": "USD", "market_index": "SOFR", "index": "SOFR",
             "tenor": "1Y", "period": "1Y", "frequency": "Annual", "calendar": "TARGET", "day_counter": "Actual360",
             "year": 2024, "month": 1, "day": 2, "other": 1, "end": LATER, "maturity_date": LATER, "to": LATER}


def plausible(name):
    if name in PLAUSIBLE:
        return PLAUSIBLE[name]
    return "2024-01-02" if "date" in name or name in ("start", "from_", "expiry") else "x"


def argument_lists(member):
    function = getattr(member, "__func__", member)
    while hasattr(function, "__wrapped__"):
        function = function.__wrapped__
    lists = [()]
    for text, *_ in getattr(function, "__nb_signature__", None) or ():
        found = re.match(r"def \w+\((.*)\)", text, re.S)
        names = [p.split(":")[0].strip() for p in found.group(1).split(",") if found and "=" not in p]
        lists.append(tuple(plausible(n) for n in names if n and n not in ("self", "cls", "/", "*")
                           and not n.startswith("*")))
    return list({repr(a): a for a in lists}.values())


def outcome(call):
    try:
        call()
    except kestrix.KestrixError as error:
        return error.code
    except Exception:
        return "refused"
    except BaseException as error:
        return f"ended by {type(error).__name__}"
    return "ok"


def show(*row):
    print(json.dumps(row), flush=True)


PROTOCOLS = {"repr": repr, "str": str, "hash": hash, "hasattr": lambda b: hasattr(b, "missing"),
             "deepcopy": copy.deepcopy, "dict": dict, "iter": lambda b: list(iter(b))}
# Given "foreign": each member on a self that is no instance of its class (an int, a weak proxy whose object is
# gone), and each class method on such a class, in place of an instance never initialised.
FOREIGN = sys.argv[1:] == ["foreign"]
gone = type("Gone", (), {})()
DEAD = weakref.proxy(gone)
del gone
for cls in [c for c in vars(kestrix).values() if isinstance(c, type) and c.__module__ == "kestrix"
            and not issubclass(c, BaseException)]:
    if FOREIGN:
        selves = {" of an int": 5, " of a dead proxy": DEAD}
    else:
        try:
            selves = {"": cls.__new__(cls)}
        except kestrix.KestrixError:
            continue  # needs arguments, and makes an initialised instance
    for owner in [k for k in cls.__mro__ if k.__module__ == "kestrix"]:
        for name, member in vars(owner).items():
            if name in ("__new__", "__del__") or (name.startswith("_") and not name.endswith("__")):
                continue
            where = f"{cls.__name__}.{name}" if owner is cls else f"{cls.__name__}.{owner.__name__}.{name}"
            for label, blank in selves.items():
                if isinstance(member, property):
                    show(where + label, "", outcome(lambda: member.__get__(blank, cls)))
                elif not callable(function := getattr(member, "__func__", member)):
                    continue
                elif FOREIGN:
                    for args in argument_lists(member) if not isinstance(member, staticmethod) else ():
                        show(where + label, repr(args), outcome(lambda: function(blank, *args)))
                else:
                    for args in argument_lists(member):
                        # Each __init__ on an instance of its own, which it may initialise.
                        target = cls.__new__(cls) if name == "__init__" else blank
                        bound = member.__get__(target, cls) if hasattr(member, "__get__") else member
                        show(where, repr(args), outcome(lambda: bound(*args)))
    for name, protocol in PROTOCOLS.items() if not FOREIGN else ():
        show(f"{cls.__name__} {name}()", "", outcome(lambda: protocol(selves[""])))
"""


# A self that is no instance of the class at all is refused as the binding layer refuses it, or, by the members that
# read the self's own to_dict or __eq__ (the mapping protocol, a rule's !=), as a value without it.
@pytest.mark.parametrize("selves", [(), ("foreign",)], ids=["never-initialised", "of-another-class"])
def test_no_member_of_an_instance_never_initialised_fails_as_the_module_or_ends_the_process(tmp_path, selves):
    child = subprocess.run([sys.executable, "-c", BLANK_SWEEP, *selves], capture_output=True, text=True,
                           timeout=120, cwd=tmp_path)
    calls = [json.loads(line) for line in child.stdout.splitlines()]
    assert child.returncode == 0, (calls[-1:], child.stderr[-2000:])
    assert len(calls) > 2000
    failed = [call for call in calls if call[2] == "unexpected" or call[2].startswith("ended by")]
    assert not failed, failed


@pytest.mark.parametrize("parameters,shown", [
    ({"\udcff": 1}, "MakeSwap(\udcff=1)"),
    ({"huge": 10**5000}, None),
], ids=["key-without-utf8", "int-without-text"])
def test_a_maker_repr_shows_any_text_or_fails_as_the_module(parameters, shown):
    maker = kestrix.MakeSwap(**parameters)
    if shown is not None:
        assert repr(maker) == shown
        return
    with pytest.raises(kestrix.KestrixValueError) as caught:
        repr(maker)
    assert caught.value.operation == "MakeInstrument.__repr__"
    assert type(caught.value.__cause__) is ValueError
