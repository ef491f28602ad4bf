"""Ctrl-C stops long native runs: a child interpreter starts one, gets SIGINT half a second later, and
must raise KeyboardInterrupt soon after, with its tape, context and results as they were before."""
import os
import signal
import subprocess
import sys
import time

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


# Set-up work that runs long without a solver step or a path to poll at. The parent sends the SIGINT:
# inside the call the child holds the interpreter, so no timer of its own would run there.
SIGNALLED = r"""
import functools, inspect, itertools, json, os, signal, sys, tempfile
import kestrix

# What must hold after the interruption, besides the tape.
afterwards = []
# The store's calls without the module's Python wrapper, see `done` below.
STORE = {name: inspect.unwrap(getattr(kestrix.MarketSnapshotStore, name))
         for name in ("from_json", "from_dict", "to_dict", "to_json")}


def curve_2000y():
    # Every business day of two millennia counted one by one, outside the calendars' precomputed
    # years: minutes uninterrupted.
    ids = [f"ois_USD_SOFR_{p}" for p in ("2000Y", "2Y", "10Y")]
    quotes = kestrix.QuoteStore.from_dict(
        {"reference_date": "0001-01-01", "quotes": [{"identifier": i, "mid": 0.05} for i in ids]})
    context = kestrix.PricingContext(
        quotes, [kestrix.CurveConfiguration(market_index="SOFR", quotes=ids, day_counter="Business252")])
    return context.initialize


# A million statements and a syntax error on the last line: a parse that stops at the signal never
# reaches the error.
SCRIPT = {"events": [{"date": "2025-01-02", "code": "x = 0;\n" + "x = x + 1;\n" * 10**6 + "x = ;\n"}],
          "currency": "USD", "models": [{"market_index": "SOFR", "model": {
              "Lgm": {"lambda": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}}]}


def script_evaluate():
    ids = [f"ois_USD_SOFR_{p}" for p in ("1Y", "5Y")]
    quotes = kestrix.QuoteStore.from_dict(
        {"reference_date": "2024-01-02", "quotes": [{"identifier": i, "mid": 0.04} for i in ids]})
    context = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=ids)])
    context.initialize()
    return lambda: context.evaluate_script(SCRIPT, 10)


# 200 snapshots of 840 caplet quotes each: about 130 MB as JSON, one to three seconds to read, convert or write
# uninterrupted.
STAMPS = [f"2024-01-02T{m // 60:02d}:{m % 60:02d}:00Z" for m in range(200)]
FOLDER = tempfile.TemporaryDirectory()  # removed when the child ends


def archive_context():
    ids = [f"ois_USD_SOFR_{p}" for p in ("1Y", "5Y")]
    caplets = [f"capletfloorlet_USD_SOFR_3M_{3 * (i % 40 + 1)}M_Absolute_{0.01 + i // 40 * 0.001:.3f}_Straddle_Normal"
               for i in range(840)]
    quotes = kestrix.QuoteStore.from_dict({"reference_date": "2024-01-02", "quotes": [
        {"identifier": i, "mid": 0.04} for i in ids + caplets]})
    return kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=ids)])


def archive_records():
    # The snapshots share one snapshot's objects.
    one = kestrix.MarketSnapshot.from_context(STAMPS[0], archive_context()).to_dict()
    return [dict(one, timestamp=t) for t in STAMPS]


def archive_path(form="list"):
    # One snapshot's text with each timestamp in turn: json.dumps of the whole list takes a second. The
    # other forms are read the general way from their start: the list under "snapshots" that to_dict
    # gives, and text with an escape (here the first snapshot's own timestamp, spelt with one).
    text, stamp = json.dumps(archive_records()[0]), json.dumps(STAMPS[0])
    listed = "[" + ",".join(text.replace(stamp, json.dumps(t), 1) for t in STAMPS) + "]"
    if form == "snapshots":
        listed = '{"snapshots": ' + listed + "}"
    elif form == "escaped":
        listed = listed.replace(stamp, '"\\u0032' + stamp[2:], 1)
    path = os.path.join(FOLDER.name, "archive.json")
    with open(path, "w") as file:
        file.write(listed)
    return path


def archive_store():
    context = archive_context()
    store = kestrix.MarketSnapshotStore()
    for t in STAMPS:
        store.insert(kestrix.MarketSnapshot.from_context(t, context))
    last = store.select(kestrix.SnapshotSelector(STAMPS[-1])).to_dict()
    afterwards.append(lambda: len(store.timestamps) == len(STAMPS) and
                      store.select(kestrix.SnapshotSelector(STAMPS[-1])).to_dict() == last)
    return store


def text_of(path):
    with open(path) as file:
        return file.read()


def archive_to_json():
    store = archive_store()
    # Its snapshots' texts made by a first write: the stop then lands while the file is written.
    warm = os.path.join(FOLDER.name, "warm.json")
    store.to_json(warm)
    os.remove(warm)
    previous = kestrix.MarketSnapshotStore()
    previous.insert(store.select(kestrix.SnapshotSelector(STAMPS[0])))
    path = os.path.join(FOLDER.name, "previous.json")
    previous.to_json(path)
    text = text_of(path)
    # The previous archive whole, and no temporary file beside it.
    afterwards.append(lambda: text_of(path) == text and os.listdir(FOLDER.name) == ["previous.json"])
    return functools.partial(STORE["to_json"], store, path)


run = {"curve_2000y": curve_2000y, "script_evaluate": script_evaluate,
       "script_from_dict": lambda: lambda: kestrix.ScriptedProduct.from_dict(SCRIPT),
       "archive_from_json": lambda: functools.partial(STORE["from_json"], archive_path()),
       "archive_from_json_snapshots": lambda: functools.partial(STORE["from_json"], archive_path("snapshots")),
       "archive_from_json_escaped": lambda: functools.partial(STORE["from_json"], archive_path("escaped")),
       "archive_from_dict": lambda: functools.partial(STORE["from_dict"], archive_records()),
       "archive_to_dict": lambda: functools.partial(STORE["to_dict"], archive_store()),
       "archive_to_json": archive_to_json}[sys.argv[1]]()
tape = kestrix._testing.tape_state()
signal.signal(signal.SIGINT, signal.default_int_handler)
print("ready", FOLDER.name, flush=True)
# The result goes into `done` through C code alone (a native call, without Python code around it) before the
# interpreter next handles a signal: a call that ran to its end and only then met its KeyboardInterrupt leaves it
# filled.
done = []
try:
    done.extend(itertools.starmap(run, [()]))
    print("finished")
except KeyboardInterrupt:
    print("finished" if done else "interrupted", kestrix._testing.tape_state() == tape,
          all(holds() for holds in afterwards))
except kestrix.KestrixError as e:
    print("failed", e)
"""


@pytest.mark.parametrize("case", ["curve_2000y", "script_from_dict", "script_evaluate", "archive_from_json",
                                  "archive_from_json_snapshots", "archive_from_json_escaped", "archive_from_dict",
                                  "archive_to_dict", "archive_to_json"])
def test_ctrl_c_from_outside_stops_long_set_up_work(case):
    child = subprocess.Popen([sys.executable, "-c", SIGNALLED, case], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    try:
        ready, folder = child.stdout.readline().split()
        assert ready == "ready"
        if case == "archive_to_json":
            # Once the temporary file is there: writing it takes a tenth of a second.
            deadline = time.monotonic() + 30
            while not any(name.endswith(".tmp") for name in os.listdir(folder)) and time.monotonic() < deadline:
                pass
        else:
            time.sleep(0.3)  # into the call, which runs for a second or more
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
        child.wait()
    assert out.split() == ["interrupted", "True", "True"], err


# A run whose SIGINT arrives after its last poll, or is seen by a poll, and which then fails: the
# caller gets the KeyboardInterrupt whatever the failure. The first row is the failed calibration
# the module used to report when the signal came during a bootstrap's final check.
PROBED = r"""
import signal
import kestrix

signal.signal(signal.SIGINT, signal.default_int_handler)
for failure, polled in (("solver", False), ("internal", True), ("memory", True)):
    try:
        kestrix._testing.signalled_run(failure, polled)
        print("finished")
    except BaseException as e:
        print(type(e).__name__)
"""


def test_a_run_failing_after_a_signal_raises_the_signal():
    child = subprocess.run([sys.executable, "-c", PROBED], capture_output=True, text=True, timeout=60,
                           env=dict(os.environ))
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["KeyboardInterrupt"] * 3, child.stderr
