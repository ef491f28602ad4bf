"""Portfolios valued as one object through the member dispatch."""
import pytest

import kestrix
from test_product_pricing import DATE, context  # noqa: F401 (fixture)
from test_products_table import make


class Quoted:
    def __init__(self, price):
        self.price = price

    def evaluate(self, trade, requests, context):
        return kestrix.EvaluationResults(DATE, "q", price=self.price)


class Interrupting:
    def evaluate(self, trade, requests, context):
        raise KeyboardInterrupt


class Custom(kestrix.Instrument):
    pass


def sofr_swap():
    return kestrix.Swap("S", "2025-01-14", "2030-01-14", 1e6, 0.035, "USD", "SOFR")


def swap_trade():
    return kestrix.Trade(sofr_swap(), DATE)


@pytest.mark.parametrize("identifier, trades, error, text", [
    ("  ", [1], kestrix.KestrixValueError, "A portfolio requires an identifier"),
    ("P", [], kestrix.KestrixValueError, "A portfolio requires at least one trade"),
    ("P", "ab", TypeError, "Can't extract `str` to `Vec`"),
    (5, [1], TypeError, "identifier"),
])
def test_construction_errors(identifier, trades, error, text):
    with pytest.raises(error) as info:
        kestrix.Portfolio(identifier, trades)
    assert text in str(info.value)


def test_length_repr_and_identifier():
    t = swap_trade()
    p = kestrix.Portfolio("P", [t, t])
    assert len(p) == 2 and p.identifier == "P"
    assert repr(p) == 'Portfolio(identifier="P", trades=2)'
    assert repr(kestrix.Portfolio('a"b', trades=[t])) == 'Portfolio(identifier="a\\"b", trades=1)'
    with pytest.raises(TypeError):
        class Sub(kestrix.Portfolio):
            pass


def test_the_same_trade_twice_is_twice_the_trade(context):
    t = swap_trade()
    alone = context.evaluate(t, ["Value", "Sensitivities"])
    both = context.evaluate(kestrix.Portfolio("P", [t, t]), ["Value", "Sensitivities"])
    assert both.identifier == "P"
    assert both.price == pytest.approx(2 * alone.price, rel=1e-12)
    single = dict(alone.raw_sensitivities)
    for label, v in both.raw_sensitivities:
        assert v == pytest.approx(2 * single[label], rel=1e-12, abs=1e-9)


def test_nested_portfolios_are_valued_recursively(context):
    t = swap_trade()
    inner = kestrix.Portfolio("I", [t])
    outer = kestrix.Portfolio("O", [inner, t])
    assert context.evaluate(outer).price == pytest.approx(2 * context.evaluate(t).price, rel=1e-12)


def test_member_failure_names_position_and_class(context):
    p = kestrix.Portfolio("P", [swap_trade(), sofr_swap()])
    with pytest.raises(kestrix.KestrixValueError) as info:
        context.evaluate(p)
    assert info.value.code == "invalid_value"
    assert any("pricing portfolio member 2" in c for c in info.value.contexts)
    assert "TypeError: native pricing requires Trade(instrument, trade_date, side), not a bare instrument" in str(
        info.value)


# A notional near the largest double: the fixed leg's sum or the sensitivities overflow. A trade
# alone is refused as a portfolio refuses to add it, naming the trade.
@pytest.mark.parametrize("notional, rate, requests", [(1.7e308, 1.0, ["Value"]), (1e308, 0.035, ["Sensitivities"])],
                         ids=["value", "sensitivities"])
def test_a_nonfinite_result_is_refused_alone_too(context, notional, rate, requests):
    huge = kestrix.Trade(kestrix.Swap("S", "2025-01-14", "2030-01-14", notional, rate, "USD", "SOFR"), DATE)
    with pytest.raises(kestrix.KestrixValueError) as info:
        context.evaluate(huge, requests)
    assert info.value.message.endswith("evaluating trade S: Invalid value error: Nonfinite evaluation result")
    with pytest.raises(kestrix.KestrixValueError, match="Nonfinite aggregation result"):
        context.evaluate(kestrix.Portfolio("P", [huge]), requests)


def test_futures_are_refused_under_value_unless_a_pricer_is_registered(context):
    futures = kestrix.Trade(make("RateFutures"), DATE)
    p = kestrix.Portfolio("P", [swap_trade(), futures])
    with pytest.raises(kestrix.KestrixValueError) as info:
        context.evaluate(p, ["Value"])
    assert "Portfolio monetary aggregation requires currency-valued results; rate futures return quotes" in str(
        info.value)
    context.register_pricer(kestrix.Trade, Quoted(3.0))
    try:
        assert context.evaluate(kestrix.Portfolio("P", [futures, futures]), ["Value"]).price == 6.0
    finally:
        context.unregister_pricer(kestrix.Trade)


def test_a_member_interrupt_is_not_a_pricing_failure(context):
    context.register_pricer(Custom, Interrupting())
    try:
        with pytest.raises(KeyboardInterrupt):
            context.evaluate(kestrix.Portfolio("P", [swap_trade(), Custom("c")]))
    finally:
        context.unregister_pricer(Custom)


def test_a_registered_portfolio_pricer_takes_over(context):
    context.register_pricer(kestrix.Portfolio, Quoted(7.0))
    try:
        assert context.evaluate(kestrix.Portfolio("P", [1, 2])).price == 7.0
    finally:
        context.unregister_pricer(kestrix.Portfolio)
