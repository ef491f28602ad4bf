"""Ctrl-C stops long native runs: a child interpreter starts one, gets SIGINT half a second later, and
must raise KeyboardInterrupt soon after, with its tape, context and results as they were before."""
import json
import os
import signal
import statistics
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
# Archives of SNAPSHOTS snapshots of 840 caplet quotes each, about 0.65 MB of JSON a snapshot, in the forms a
# reading may meet. Run after `import kestrix` in a child.
ARCHIVE = r"""
import json, os, tempfile

STAMPS = [f"2024-01-02T{m // 60:02d}:{m % 60:02d}:00Z" for m in range(SNAPSHOTS)]
FOLDER = tempfile.TemporaryDirectory()  # removed when the child ends


def archive_context(credit="ACME"):
    ids = [f"ois_USD_SOFR_{p}" for p in ("1Y", "5Y")]
    caplets = [f"capletfloorlet_USD_SOFR_3M_{3 * (i % 40 + 1)}M_Absolute_{0.01 + i // 40 * 0.001:.3f}_Straddle_Normal"
               for i in range(840)]
    quotes = kestrix.QuoteStore.from_dict({"reference_date": "2024-01-02", "quotes": [
        {"identifier": i, "mid": 0.04} for i in ids + caplets + ["cds_ACME_USD_5Y"]]})
    credit_curve = kestrix.CreditCurveConfiguration.from_dict({
        "market_index": {"Credit": credit}, "currency": "USD", "discount_index": "SOFR", "recovery": 0.4,
        "quotes": ["cds_ACME_USD_5Y"]})
    return kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=ids)],
                                  credit_curves=[credit_curve])


def archive_records(form="list"):
    # The snapshots share one snapshot's objects. The other forms: the last snapshot's credit curve named in
    # text beyond ASCII, the first snapshot's timestamp unreadable, the first timestamp again at the end.
    one = kestrix.MarketSnapshot.from_context(STAMPS[0], archive_context()).to_dict()
    records = [dict(one, timestamp=t) for t in STAMPS]
    if form == "non_ascii":
        accented = kestrix.MarketSnapshot.from_context(STAMPS[0], archive_context("Société Générale")).to_dict()
        records[-1] = dict(accented, timestamp=STAMPS[-1])
    elif form == "bad_first":
        records[0] = dict(one, timestamp="not a time")
    elif form == "duplicate":
        records[-1] = dict(one, timestamp=STAMPS[0])
    return records


def archive_path(form="list"):
    # One snapshot's text with each timestamp in turn (json.dumps of the whole list takes a second), the first and
    # last as they are, text beyond ASCII written as the store's own to_json writes it. The list under "snapshots"
    # that to_dict gives and text with an escape (the first snapshot's timestamp spelt with one) are read the general
    # way from their start.
    records = archive_records("list" if form in ("snapshots", "escaped") else form)
    text, stamp = json.dumps(records[1]), json.dumps(STAMPS[1])
    items = [json.dumps(records[0], ensure_ascii=False)]
    items += [text.replace(stamp, json.dumps(t), 1) for t in STAMPS[1:-1]]
    items += [json.dumps(records[-1], ensure_ascii=False)]
    listed = "[" + ",".join(items) + "]"
    if form == "snapshots":
        listed = '{"snapshots": ' + listed + "}"
    elif form == "escaped":
        first = json.dumps(STAMPS[0])
        listed = listed.replace(first, '"\\u0032' + first[2:], 1)
    path = os.path.join(FOLDER.name, "archive.json")
    with open(path, "w", encoding="utf-8") as file:
        file.write(listed)
    return path
"""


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


# 200 snapshots: about 130 MB as JSON, one to three seconds to read, convert or write uninterrupted.
SNAPSHOTS = 200
""" + ARCHIVE + r"""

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
    # A call that a loaded machine let end before the signal came is no sample: it is run again, a few times at most.
    for _ in range(3):
        out, err = signalled(case)
        if out.split()[:1] != ["finished"]:
            break
    assert out.split() == ["interrupted", "True", "True"], err


def signalled(case):
    child = subprocess.Popen([sys.executable, "-c", SIGNALLED, case], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    try:
        ready, folder = child.stdout.readline().split()
        assert ready == "ready"
        if case == "archive_to_json":
            # Once the temporary file is there: writing it takes a tenth of a second.
            deadline = time.monotonic() + 30
            while (not any(name.endswith(".tmp") for name in os.listdir(folder)) and child.poll() is None
                   and time.monotonic() < deadline):
                pass
        else:
            time.sleep(0.3)  # into the call, which runs for a second or more
        child.send_signal(signal.SIGINT)
        return child.communicate(timeout=60)
    finally:
        child.kill()
        child.wait()


# How late Ctrl-C is heard across a reading of an archive, as a share of the reading's own length. A timer signal
# every millisecond has a handler that the interpreter runs when the call next asks for signals, or once the call has
# returned: the longest time between two handlers is the longest a Ctrl-C could wait at any point of the reading, its
# end included. Then a handler raises KeyboardInterrupt, as Ctrl-C's does, at points across the reading, and the
# call must end soon after, however much it read before. On a shared machine one reading may run a third faster or
# slower than the one before, so every figure is judged against lengths taken in the same run, never one reading's.
LATENESS = r"""
import collections.abc, functools, inspect, itertools, json, signal, statistics, sys, time
import kestrix

SNAPSHOTS = 100
""" + ARCHIVE + r"""

source, form = sys.argv[1].split("_", 1)
STORE = inspect.unwrap(getattr(kestrix.MarketSnapshotStore, "from_" + source))


class Records(list):  # a caller's own list of records
    pass


class Sequence(collections.abc.Sequence):  # a caller's own sequence of records, no list
    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        return self.items[index]


def records_of(form):
    # The records as a caller may hold them: a list subclass or another sequence, the records as they are.
    if form in ("subclass", "sequence"):
        return (Records if form == "subclass" else Sequence)(archive_records())
    return archive_records(form)


read = functools.partial(STORE, archive_path(form) if source == "json" else records_of(form))
if sys.argv[3:] == ["alone"]:
    # No thread to spare: the process becomes an unprivileged user's only one, allowed no other.
    import resource, threading
    for name in [FOLDER.name] + [os.path.join(FOLDER.name, f) for f in os.listdir(FOLDER.name)]:
        os.chown(name, 65534, 65534)
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)
    resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
    try:
        threading.Thread(target=lambda: None).start()
        sys.exit("a thread could still be started")
    except RuntimeError:
        pass


def timed(stop_after=None):
    # One reading: read, refused, or stopped by a handler due `stop_after` seconds in; its length; the longest wait.
    heard, done, state = [], [], {"inside": True, "armed": stop_after is not None}

    def handler(*_):
        if not state["inside"]:
            return
        heard.append(time.monotonic())
        # Only a call still running is stopped: one that returned has filled `done` from C code before any handler
        # could run, and one that was refused is the exception being handled.
        if state["armed"] and heard[-1] >= start + stop_after and not done and sys.exc_info()[1] is None:
            state["armed"] = False
            raise KeyboardInterrupt

    signal.signal(signal.SIGALRM, handler)
    start = time.monotonic()
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        try:
            done.extend(itertools.starmap(read, [()]))
            outcome = "read"
        finally:
            end = time.monotonic()
            state["inside"] = False
    except KeyboardInterrupt:
        outcome = "stopped"
    except kestrix.KestrixError:
        outcome = "refused"
    signal.setitimer(signal.ITIMER_REAL, 0, 0)
    signal.signal(signal.SIGALRM, signal.SIG_IGN)
    done.clear()  # the store read, freed once the time is taken
    times = [start] + heard + [end]
    return outcome, end - start, max(b - a for a, b in zip(times, times[1:]))


bound = float(sys.argv[2])
timed()  # the first reading also maps the memory that later ones reuse
outcome, length, gap = timed()
lengths = [length]  # of the readings run to their end
# A hiccup of a loaded machine seldom comes three times in a row: a wait over the bound is taken again, up to twice,
# and the smallest share kept.
for _ in range(2):
    if gap <= bound * length:
        break
    _, again, again_gap = timed()
    lengths.append(again)
    if again_gap / again < gap / length:
        length, gap = again, again_gap
late = []
for share in (0.3, 0.6, 0.9):
    # Due at a share of the shortest reading seen: a stop that still comes after the end is no sample, and the reading
    # it let run to its end is one more length to place the next try by. A lateness over the bound is taken again, up
    # to twice.
    samples = []
    for _ in range(5):
        due = share * min(lengths)
        stopped, taken, _ = timed(due)
        if stopped != "stopped":
            lengths.append(taken)
        else:
            samples.append(taken - due)
            if samples[-1] < bound * statistics.median(lengths) or len(samples) == 3:
                break
    late += [min(samples)] if samples else []
print(json.dumps({"outcome": outcome, "length": length, "gap": gap, "lengths": lengths, "late": late}))
"""


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs interval timers")
@pytest.mark.parametrize("case, outcome", [
    ("json_list", "read"), ("json_snapshots", "read"), ("json_escaped", "read"), ("json_non_ascii", "read"),
    ("json_bad_first", "refused"), ("json_duplicate", "refused"), ("dict_list", "read"), ("dict_bad_first", "refused"),
    ("dict_subclass", "read"), ("dict_sequence", "read"),
])
def test_an_archive_reading_hears_ctrl_c_at_once_to_its_end(case, outcome):
    # Freeing what a reading built takes a tenth to a third of the reading: a twentieth is far more than asking
    # for signals every few thousand values, and far less than waiting for a free.
    share = 1 / 20
    child = subprocess.run([sys.executable, "-c", LATENESS, case, str(share)], capture_output=True, text=True,
                           timeout=300, env=dict(os.environ))
    assert child.returncode == 0, child.stderr
    seen = json.loads(child.stdout)
    assert seen["outcome"] == outcome
    # The longest wait against its own reading's length, each stop's lateness against the run's median length.
    assert seen["gap"] < share * seen["length"], seen
    bound = share * statistics.median(seen["lengths"])
    assert len(seen["late"]) == 3 and all(late < bound for late in seen["late"]), seen


# With no thread to spare for freeing what a stopped reading built, the reading frees it itself, and the stop is
# still what the caller gets.
@pytest.mark.skipif(not hasattr(os, "setuid") or os.geteuid() != 0, reason="needs to become another user")
@pytest.mark.parametrize("case", ["json_non_ascii", "dict_list"])
def test_a_stopped_reading_without_a_thread_to_spare_still_stops(case):
    child = subprocess.run([sys.executable, "-c", LATENESS, case, "1", "alone"], capture_output=True, text=True,
                           timeout=300, env=dict(os.environ))
    assert child.returncode == 0, child.stderr
    seen = json.loads(child.stdout)
    assert seen["outcome"] == "read" and len(seen["late"]) == 3, seen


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
