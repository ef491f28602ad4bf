"""Ctrl-C stops long native runs: a child interpreter starts one, gets SIGINT half a second later, and
must raise KeyboardInterrupt soon after, with its tape, context and results as they were before."""
import os
import signal
import subprocess
import sys

import pytest

CHILD = r"""
import os, signal, sys
sys.path.insert(0, sys.argv[2])
import kestrix
import test_evaluate_script as s
import test_xva_run as x


def script(n_paths):
    context = s.make_context()
    context.__enter__()  # recording: the caller's tape must come out as it went in
    kestrix._testing.tape_leaf(1.0)
    product = kestrix.ScriptedProduct.from_dict(s.product(models=s.both()))
    return lambda long: context.evaluate_script(product, n_paths if long else 1000, 7)


def xva():
    context = x.make_context()
    context.initialize()
    def run(long):
        sets = [x.netting_set("a"), x.netting_set("b", side="LongReceive")]
        config = x.config(sigma=0.01, n_paths=10**7 if long else 50, frequency="Quarterly")
        return x.rows(context.run_xva(config, sets).xva_values)
    return run


def portfolio():
    context = x.make_context()
    context.initialize()
    trade = kestrix.Trade(x.sofr_swap(), x.DATE, side="PayShort")
    # A hundred million members from a few objects: portfolios of portfolios.
    book = kestrix.Portfolio("book", [kestrix.Portfolio("desk", [kestrix.Portfolio("unit", [trade] * 1000)] * 1000)] * 100)
    small = kestrix.Portfolio("small", [trade] * 10)
    return lambda long: context.evaluate(book if long else small, ["Value"]).price


run = {"script": lambda: script(10**8), "script_max_paths": lambda: script(2**64 - 1), "xva": xva,
       "portfolio": portfolio}[sys.argv[1]]()
before = run(False)
tape = kestrix._testing.tape_state()
# A child started with SIGINT ignored (a background job of a shell) would never see the Ctrl-C.
signal.signal(signal.SIGINT, signal.default_int_handler)
# A handler that does not raise runs during the run, and sends the SIGINT of a Ctrl-C.
signal.signal(signal.SIGALRM, lambda *_: os.kill(os.getpid(), signal.SIGINT))
signal.setitimer(signal.ITIMER_REAL, 0.5)
try:
    run(True)
    print("finished")
except KeyboardInterrupt:
    print("interrupted", kestrix._testing.tape_state() == tape, run(False) == before)
"""


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs interval timers")
@pytest.mark.parametrize("case", ["script", "script_max_paths", "xva", "portfolio"])
def test_ctrl_c_stops_a_long_run_and_leaves_the_state_as_it_was(case):
    # Uninterrupted, each run takes far longer than the timeout.
    child = subprocess.run([sys.executable, "-c", CHILD, case, os.path.dirname(os.path.abspath(__file__))],
                           capture_output=True, text=True, timeout=60, env=dict(os.environ))
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["interrupted", "True", "True"], child.stderr
