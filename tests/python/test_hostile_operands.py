"""Operators with objects that were never constructed or have no text, and exception objects
made from fields of any type: every failure is one of the module's exceptions."""
import operator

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
