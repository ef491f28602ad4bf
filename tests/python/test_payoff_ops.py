"""kestrix.PayoffOps: trees from the index leaf, constants and operators; evaluation and records."""
import subprocess
import sys

import pytest

import kestrix

P = kestrix.PayoffOps
FINITE = "Coupon rates, spreads, fixings, and payoff constants must be finite"


@pytest.mark.parametrize("payoff, fixing, expected", [
    (P.Max(P.Index, 0.0), -0.01, 0.0),
    (P.Max(P.Index, 0.0), 0.02, 0.02),
    (P.Min(P.Index, 0.05) + 0.01, 0.07, 0.06),
    (P.Min(P.Index, 0.05) + 0.01, 0.03, 0.04),
    (0.01 + P.Index, 0.02, 0.03),
    (1 - P.Index, 0.25, 0.75),
    (P.Index - 1, 0.25, -0.75),
    (2 * P.Index, 0.02, 0.04),
    (P.Times(P.Index, P.Index), 0.5, 0.25),
    (P.Index.max(0.01).min(0.03), 0.05, 0.03),
], ids=["floor_below", "floor_above", "cap_plus_above", "cap_plus_below", "radd", "rsub", "sub", "rmul", "square",
        "methods"])
def test_evaluation(payoff, fixing, expected):
    assert payoff.eval(fixing) == pytest.approx(expected, abs=1e-15)


@pytest.mark.parametrize("payoff, form", [
    (P.Min(P.Index, 0.05) + 0.01, {"Plus": [{"Min": ["Index", {"Const": 0.05}]}, {"Const": 0.01}]}),
    (0.01 + P.Index, {"Plus": [{"Const": 0.01}, "Index"]}),
    (2 * P.Index, {"Times": ["Index", {"Const": 2.0}]}),
    (1 - P.Index, {"Minus": [{"Const": 1.0}, "Index"]}),
    (P.Index, {"Index": None}),
    (P.Const(0.03), {"Const": 0.03}),
], ids=["cap_plus", "radd", "rmul_keeps_payoff_left", "rsub", "index", "const"])
def test_serialised_forms_round_trip(payoff, form):
    assert payoff.to_dict() == form
    assert P.from_dict(form).to_dict() == form


def test_from_dict_accepts_leaf_text_numbers_and_pairs():
    assert P.from_dict("Index").to_dict() == {"Index": None}
    assert P.from_dict(0.03).to_dict() == {"Const": 0.03}
    assert P.from_dict({"Max": ("Index", {"Const": 0.0})}).eval(-1.0) == 0.0
    assert repr(P.Index) == "PayoffOps(Index=None)"
    assert list(P.Const(0.5).keys()) == ["Const"] and P.Const(0.5)["Const"] == 0.5


@pytest.mark.parametrize("build", [
    lambda: P.Const(float("nan")),
    lambda: P.Index + float("inf"),
    lambda: P.Index.eval(float("nan")),
    lambda: P.Max(P.Index, float("-inf")),
], ids=["const_nan", "add_inf", "eval_nan", "static_inf"])
def test_non_finite_numbers_are_refused(build):
    with pytest.raises(kestrix.KestrixValueError, match=FINITE):
        build()


def test_unreadable_operands_raise_the_reader_error():
    with pytest.raises(kestrix.KestrixError, match="invalid payoff operations"):
        P.Index + None
    with pytest.raises(kestrix.KestrixError, match="invalid payoff operations"):
        None + P.Index
    with pytest.raises(kestrix.KestrixError, match="invalid payoff operations"):
        P.from_dict({"Max": ["Index"]})
    with pytest.raises(TypeError):
        P()
    with pytest.raises(TypeError):
        -P.Index


def test_combining_leaves_inputs_unchanged():
    p = P.Max(P.Index, 0.0)
    before = p.to_dict()
    q = p + 1
    r = q * p
    assert p.to_dict() == before
    assert r.eval(0.5) == pytest.approx(1.5 * 0.5)


PAYOFFS_AT_THE_BOUND = """
import threading
import kestrix

P = kestrix.PayoffOps
shown = []


def run():
    # Nested on the left and on the right, 1000 levels each.
    for grow in (lambda p: p + 1.0, lambda p: 1.0 + p):
        p = P.Index
        for _ in range(999):
            p = grow(p)
        again = P.from_dict(p.to_dict())
        shown.append((again.eval(0.5), repr(again) == repr(p), repr(p)[:40]))


threading.stack_size(1 << 20)
worker = threading.Thread(target=run)
worker.start()
worker.join()
print(shown)
"""


def test_payoffs_at_the_bound_round_trip_and_show_on_one_mib_of_stack():
    child = subprocess.run([sys.executable, "-c", PAYOFFS_AT_THE_BOUND], capture_output=True,
                           text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == repr([
        (999.5, True, "PayoffOps(Plus=[{'Plus': [{'Plus': [{'Pl"),
        (999.5, True, "PayoffOps(Plus=[{'Const': 1.0}, {'Plus':")])


def test_nesting_is_bounded():
    p = P.Index
    for _ in range(999):
        p = p + 1.0
    assert p.eval(0.5) == pytest.approx(999.5)
    with pytest.raises(kestrix.KestrixValueError, match="nests deeper than 1000 levels"):
        p + 1.0
    with pytest.raises(kestrix.KestrixValueError, match="nests deeper than 1000 levels"):
        P.Max(1.0, p)
