"""Running out of memory in a query is Python's MemoryError, never the end of the process: a child
interpreter caps its own address space a little above what it uses, then lists a thousand
years of business days (a quarter of a million Date objects), runs an XVA whose worker threads
run out, or reads an archive whose fast reader gives up late; or a thread's first call into kestrix
finds nothing left to allocate. A call short of memory returns its whole result or raises
MemoryError: never another error, nor a result with a part missing. A thread's stack is not such memory:
a run whose worker finds no room for it says that it cannot start the worker."""
import os
import re
import shutil
import subprocess
import sys

import pytest

# The process's address space in bytes, for a child capping its own a little above it.
ADDRESS_SPACE = r"""
def address_space():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
"""

CHILD = ADDRESS_SPACE + r"""
import resource, sys
import kestrix

resource.setrlimit(resource.RLIMIT_AS, (address_space() + int(sys.argv[1]) * 2**20, resource.RLIM_INFINITY))
try:
    days = kestrix.Calendar.TARGET.business_day_list("2000-01-01", "2999-12-31")
    print("listed", len(days))
except MemoryError:
    print("MemoryError")
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="reads the address space from /proc")
@pytest.mark.parametrize("headroom_mb", [0, 4, 12, 24, 40, 256])
def test_list_query_under_a_capped_address_space_raises_memory_error(headroom_mb):
    child = subprocess.run([sys.executable, "-c", CHILD, str(headroom_mb)], capture_output=True, text=True,
                           timeout=120, env=dict(os.environ))
    assert child.returncode == 0, child.stderr
    assert "terminate called" not in child.stderr
    outcome = child.stdout.split()
    assert outcome in (["MemoryError"], ["listed", "256026"])
    if headroom_mb == 256:
        assert outcome[0] == "listed"


# A twenty-year swap on a daily grid: each worker's model holds its closed forms for every answer of every
# date, about a hundred megabytes allocated on the worker, well within the run's memory estimate but
# above the cap. Two workers, so that their stacks and allocator arenas fit under the cap on any machine.
XVA_CHILD = ADDRESS_SPACE + r"""
import os, resource, sys
sys.path.insert(0, sys.argv[2])
import kestrix
import test_xva_run as t

def netting_sets():
    swap = t.sofr_swap(maturity="2044-01-04")
    return [kestrix.NettingSet(f"n{i}", [kestrix.Trade(swap, t.DATE)], t.usd_csa(variation_margin=True))
            for i in range(int(sys.argv[1]))]

os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])
context = t.make_context()
context.initialize()
small = t.config(sigma=0.01, n_paths=20, frequency="Quarterly")
before = t.rows(context.run_xva(small, netting_sets()).xva_values)
resource.setrlimit(resource.RLIMIT_AS, (address_space() + 40 * 2**20, resource.RLIM_INFINITY))
try:
    context.run_xva(t.config(sigma=0.01, n_paths=8, frequency="Daily"), netting_sets())
    print("finished")
except MemoryError:
    print("MemoryError")
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(t.rows(context.run_xva(small, netting_sets()).xva_values) == before)
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/status") or not hasattr(os, "sched_setaffinity"),
                    reason="reads the address space from /proc and sets the CPU affinity")
@pytest.mark.parametrize("netting_sets", [1, 6])
def test_xva_workers_out_of_memory_raise_memory_error(netting_sets):
    child = subprocess.run([sys.executable, "-c", XVA_CHILD, str(netting_sets),
                            os.path.dirname(os.path.abspath(__file__))],
                           capture_output=True, text=True, timeout=300, env=dict(os.environ))
    assert child.returncode == 0, child.stderr
    assert "terminate called" not in child.stderr
    # Afterwards, with memory back, the same context gives the same figures as before.
    assert child.stdout.split() == ["MemoryError", "True"], child.stderr


# A thread's stack is no memory of the interpreter's or of the module's heap: when the cap leaves no room for the
# stack of a run's first worker (half the default size of a new thread's stack is left, and no run before kept a
# stack for reuse), the run cannot start its work and says so; once the cap is lifted, the context gives the figures
# a new context gives.
STACKLESS_XVA_CHILD = ADDRESS_SPACE + r"""
import ctypes, resource, sys
sys.path.insert(0, sys.argv[1])
import kestrix
import test_xva_run as t

def default_stack_size():
    libc = ctypes.CDLL(None)
    attributes, size = ctypes.create_string_buffer(256), ctypes.c_size_t()
    assert libc.pthread_getattr_default_np(attributes) == 0
    assert libc.pthread_attr_getstacksize(attributes, ctypes.byref(size)) == 0
    libc.pthread_attr_destroy(attributes)
    return size.value

def run(context):
    sets = [t.netting_set(f"n{i}") for i in range(2)]
    return t.rows(context.run_xva(t.config(sigma=0.01, n_paths=20, frequency="Quarterly"), sets).xva_values)

def initialized():
    context = t.make_context()
    context.initialize()
    return context

context = initialized()
resource.setrlimit(resource.RLIMIT_AS, (address_space() + default_stack_size() // 2, resource.RLIM_INFINITY))
try:
    run(context)
    outcome = "finished"
except kestrix.KestrixStateError as error:
    outcome = str(error)
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(outcome)
print(run(context) == run(initialized()))
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/status") or not sys.platform.startswith("linux"),
                    reason="reads the address space from /proc and the C library's default thread stack")
def test_xva_workers_without_room_for_their_stacks_raise_a_state_error():
    child = subprocess.run([sys.executable, "-c", STACKLESS_XVA_CHILD, os.path.dirname(os.path.abspath(__file__))],
                           capture_output=True, text=True, timeout=300, env=dict(os.environ))
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == ["[evaluation] PricingContext.run_xva: cannot start a worker thread: "
                                         "Resource temporarily unavailable", "True"], child.stderr


# An archive whose text the fast reader gives up on late (an escape after a million members): what it read is
# freed as the other reader takes over, and running out of memory anywhere on the way is a MemoryError. The
# cap is set a little higher at each reading, from where the first reader runs out to where both read it whole.
ARCHIVE_CHILD = ADDRESS_SPACE + r"""
import os, resource, sys, tempfile
import kestrix

with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "archive.json")
    with open(path, "w") as file:
        file.write('{"snapshots": {' + ", ".join(f'"k{i}": {i}' for i in range(10**6)) + ', "\\u0041": 1}}')
    outcomes = []
    for headroom_mb in range(100, 520, 40):
        resource.setrlimit(resource.RLIMIT_AS, (address_space() + headroom_mb * 2**20, resource.RLIM_INFINITY))
        try:
            kestrix.MarketSnapshotStore.from_json(path)
            outcomes.append("read")
        except MemoryError:
            outcomes.append("MemoryError")
        except kestrix.KestrixValueError:
            outcomes.append("refused")  # the snapshots are no list
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print(*outcomes)
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="reads the address space from /proc")
def test_an_archive_reading_under_a_capped_address_space_raises_memory_error():
    child = subprocess.run([sys.executable, "-c", ARCHIVE_CHILD], capture_output=True, text=True, timeout=300,
                           env=dict(os.environ))
    assert child.returncode == 0, child.stderr
    assert "terminate called" not in child.stderr
    outcomes = child.stdout.split()
    assert len(outcomes) == 11 and set(outcomes) <= {"MemoryError", "refused"}, outcomes
    assert outcomes[-1] == "refused"


# A child makes a row's input, takes what memory that left free, then runs the row's call with its
# address space capped at what it uses plus each headroom in turn (MB), until the call ends otherwise
# than with MemoryError; last, it runs the call uncapped. It prints the outcome of each run: MemoryError,
# or the result (as `shown` shows it) or the class of what was raised, with a digest of its text.
SWEEP_CHILD = ADDRESS_SPACE + r"""
import hashlib, resource, sys
import kestrix

setup, call, shown, headrooms = sys.argv[1:5]


def refusal(function):
    # The module's error a call ends with, as its result.
    try:
        return function()
    except kestrix.KestrixError as refused:
        return type(refused).__name__, str(refused)


exec(setup)
call = compile(call, "<call>", "eval")
INF = resource.RLIM_INFINITY
result = error = None


def run(headroom_mb=None):
    global result, error
    result = error = None
    if headroom_mb is not None:
        resource.setrlimit(resource.RLIMIT_AS, (address_space() + int(headroom_mb * 2**20), INF))
    try:
        result = eval(call)
    except BaseException as raised:
        error = raised
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (INF, INF))
    if isinstance(error, MemoryError):
        return "MemoryError"
    kind, text = ("result", repr(eval(shown))) if error is None else (type(error).__qualname__, str(error))
    return f"{kind}:{hashlib.sha256(text.encode('utf-8', 'surrogatepass')).hexdigest()}"


# The memory the set-up freed is taken, so that a cap leaves the call its headroom and no more.
held, taken = [None] * 10**6, 0
resource.setrlimit(resource.RLIMIT_AS, (address_space(), INF))
for size in (2**20, 2**16, 2**12, 2**9, 200, 64, 16):
    try:
        while taken < len(held):
            held[taken] = bytes(size)
            taken += 1
    except MemoryError:
        pass
resource.setrlimit(resource.RLIMIT_AS, (INF, INF))

for headroom in map(float, headrooms.split()):
    outcome = run(headroom)
    print(outcome, flush=True)
    if outcome != "MemoryError":
        break
del held
print(run())
"""

QUOTES = """quotes = {{"reference_date": "2024-01-02",
          "quotes": [{{"identifier": f"ois_USD_SOFR_{{i}}D", "mid": 0.04}} for i in range(1, {n} + 1)]}}
"""
SNAPSHOT = QUOTES + """snapshot = kestrix.MarketSnapshot.from_context(
    "2024-01-02T10:00:00Z", kestrix.PricingContext(kestrix.QuoteStore.from_dict(quotes), []))
"""
DAYS = """import datetime
days = [str(datetime.date({year}, 1, 1) + datetime.timedelta(days=i)) for i in range({n})]
"""
EVENTS = DAYS.format(year=2025, n=20_000) + """code = "pays 1.0 + 1.0 + 1.0 + 1.0 + 1.0 + 1.0 + 1.0 + 1.0;"
product = kestrix.ScriptedProduct.from_dict({"events": [{"date": d, "code": code} for d in days], "currency": "USD"})
"""
CURVE = DAYS.format(year=2024, n=50_000) + """rates = [0.04] * len(days)
curve = kestrix.ZeroRateTermStructure("2023-12-29", days, rates)
"""
NAMES = 'configuration = kestrix.CurveConfiguration("SOFR", quotes=[f"name{i}" for i in range(300_000)])\n'
SIMULATION = """ids = [f"ois_USD_SOFR_{t}" for t in ("1Y", "5Y", "10Y", "30Y")]
quotes = {"reference_date": "2024-01-02", "quotes": [{"identifier": i, "mid": 0.04} for i in ids]}
model = {"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}
context = kestrix.PricingContext(
    kestrix.QuoteStore.from_dict(quotes), [kestrix.CurveConfiguration("SOFR", quotes=ids)],
    simulations=[kestrix.SimulationConfiguration.from_dict({
        "market_index": "SOFR", "n_paths": 1, "seed": 7, "horizon": "150Y", "frequency": "Daily",
        "day_counter": "Actual365", "model": model})])
context.__enter__()
simulation = context.simulation("SOFR")
"""
ARCHIVE = """import datetime
empty = {{"quotes": {{"reference_date": "2024-01-02", "quotes": {{}}}}, "fx": [], "curves": [], "credit_curves": [],
         "volatility_surfaces": [], "volatility_cubes": [], "simulations": [], "pricers": [], "base_currency": "USD",
         "base_index": "SOFR"}}
start = datetime.datetime(2000, 1, 1, tzinfo=datetime.timezone.utc)
archive = kestrix.MarketSnapshotStore.from_dict(
    [dict(empty, timestamp=(start + datetime.timedelta(minutes=i)).isoformat()) for i in range({n})])
"""
# A script whose range of a million numbers is the one large allocation of its run, made inside the engine.
SCRIPT = """ids = ["ois_USD_SOFR_1Y", "ois_USD_SOFR_5Y"]
quotes = {"reference_date": "2024-01-02", "quotes": [{"identifier": i, "mid": 0.04} for i in ids]}
context = kestrix.PricingContext(kestrix.QuoteStore.from_dict(quotes),
                                 [kestrix.CurveConfiguration("SOFR", quotes=ids)])
context.__enter__()
context.initialize()
lgm = {"Lgm": {"lambda": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}
script = {"events": [{"date": "2025-01-02", "code": "a = range(1, 1000000);\\nv = 0;\\nv pays 1;"}],
          "currency": "USD", "models": [{"market_index": "SOFR", "model": lgm}]}
"""
TEXT = 'store = kestrix.QuoteStore.from_dict({"reference_date": "2024-01-02", "quotes": []})\ntext = "x" * 2**23\n'
PANDAS = """import numpy  # its BLAS ends the process when it cannot allocate: only kestrix's import of pandas is tried
store = kestrix.QuoteStore.from_dict({"reference_date": "2024-01-02",
                                      "quotes": [{"identifier": "ois_USD_SOFR_1Y", "mid": 0.04}]})
"""

# Headrooms in MB: whole ones, and quarters where a whole one would leave too few places to run out in.
WHOLE = " ".join(str(n) for n in range(161))
QUARTERS = " ".join(str(n / 4) for n in range(641))

# One row per call that ran out of memory into a fault, an abort, another error or a result with a part
# missing: its set-up, the call, what of the result is compared, the headrooms, and what else than
# MemoryError it may raise short of memory.
SWEEPS = {
    # Python input walked into a copy of plain containers.
    "QuoteStore.from_dict": (QUOTES.format(n=20_000), "kestrix.QuoteStore.from_dict(quotes)", "result.to_dict()",
                             WHOLE, ()),
    "FxStore.from_dict": ('rates = [{"base": "EUR", "quote": "USD", "rate": 1 + i / 1e6} for i in range(20_000)]\n',
                          "kestrix.FxStore.from_dict(rates)", "result.to_dict()", WHOLE, ()),
    "FixingStore.from_dict": (
        DAYS.format(year=1950, n=20_000) + 'fixings = {"values": {"SOFR": dict.fromkeys(days, 0.01)}}\n',
        "kestrix.FixingStore.from_dict(fixings)", '[result.fixing("SOFR", d) for d in days]', WHOLE, ()),
    # Records written back as dicts and lists, and the reprs made of those.
    "MarketSnapshot.to_dict": (SNAPSHOT.format(n=4_000), "snapshot.to_dict()", "result", QUARTERS, ()),
    "MarketSnapshotStore.to_dict": (ARCHIVE.format(n=5_000), "archive.to_dict()", "result", QUARTERS, ()),
    "ScriptedProduct.to_dict": (EVENTS, "product.to_dict()", "result", QUARTERS, ()),
    "CurveConfiguration.to_dict": (NAMES, "configuration.to_dict()", "result", WHOLE, ()),
    "repr(CurveConfiguration)": (NAMES, "repr(configuration)", "result", WHOLE, ()),
    # Lists of the module's objects.
    "ZeroRateTermStructure.dates": (CURVE, "curve.dates", "[str(d) for d in result]", WHOLE, ()),
    # One shock made once, listed 50,000 times: the query makes each of its objects.
    "Scenario.shocks": (
        'scenario = kestrix.Scenario([kestrix.Shock("q", 0.01, kestrix.ScenarioType.Absolute)] * 50_000)\n',
        "scenario.shocks", "[repr(s) for s in result]", WHOLE, ()),
    "Simulation.dates": (SIMULATION, "simulation.dates()", "[str(d) for d in result]", WHOLE, ()),
    "MarketSnapshotStore.timestamps": (ARCHIVE.format(n=50_000), "archive.timestamps", "[str(t) for t in result]",
                                       WHOLE, ()),
    # Text arguments of 8 MB.
    "QuoteStore.value": (TEXT, "refusal(lambda: store.value(text))", "result", WHOLE, ()),
    "MarketIndex.equity": (TEXT, "kestrix.MarketIndex.equity(text)", "str(result)", WHOLE, ()),
    "MarketIndex.parse": (TEXT, "refusal(lambda: kestrix.MarketIndex.parse(text))", "result", WHOLE, ()),
    "Date.parse": (TEXT, "refusal(lambda: kestrix.Date.parse(text))", "result", WHOLE, ()),
    "DateTime.parse": (TEXT, "refusal(lambda: kestrix.DateTime.parse(text))", "result", WHOLE, ()),
    # The script engine's own allocations.
    "evaluate_script": (SCRIPT, "context.evaluate_script(script, 1, 7)", "result", WHOLE, ()),
    # pandas imported for a table: what failed its import (a library that could not be mapped) comes out
    # as raised.
    "QuoteStore.to_dataframe": (PANDAS, "store.to_dataframe()", 'result.to_dict("list")', WHOLE, ("ImportError",)),
}


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="reads the address space from /proc")
@pytest.mark.parametrize("setup, call, shown, headrooms, raised", SWEEPS.values(), ids=SWEEPS)
def test_a_call_short_of_memory_returns_its_whole_result_or_raises_memory_error(setup, call, shown, headrooms,
                                                                                raised):
    child = subprocess.run([sys.executable, "-c", SWEEP_CHILD, setup, call, shown, headrooms], capture_output=True,
                           text=True, timeout=300, env=dict(os.environ))
    assert child.returncode == 0, child.stderr[-3000:]
    *capped, uncapped = child.stdout.split()
    # Every capped run but the last ran out of memory; the last returns what the uncapped run returns,
    # or raises what the row allows.
    if capped[-1].split(":")[0] not in raised:
        assert capped[-1] == uncapped and uncapped.startswith("result:"), (capped, uncapped)


# A thread's first call into kestrix made when the C library has nothing left to allocate: the address space
# capped at what the child uses, then every block the C library still had taken, in each size down to the
# smallest. The call raises MemoryError (or returns) and the process goes on: the module's thread-local
# variables are set up with each thread, also with one that ran when kestrix was imported, and what kestrix
# keeps for a thread until the thread ends is registered without allocating. A thread the child starts takes
# the C++ runtime's state for its first exception before the cap, as the import takes it for the importing
# thread: that state is the runtime's, which the guide's section 8 names. `seeded`: seven blocks of each small
# size are kept from before the cap and given back after it, into the thread's cache of free blocks, which
# malloc draws on and calloc does not; what calloc can still find is then taken too. So the call's first small
# allocations succeed and it comes to the spare stack that a thread of 32 KiB needs for the shortest script,
# kept until the thread ends, whose registration would need calloc.
FIRST_CALL_CHILD = ADDRESS_SPACE + r"""
import ctypes, resource, sys, threading

where, stack_kb, seeded = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "seeded"
setup, call = compile(sys.argv[4], "<setup>", "exec"), compile(sys.argv[5], "<call>", "eval")
INF = resource.RLIM_INFINITY
libc = ctypes.CDLL(None)
libc.malloc.restype = libc.calloc.restype = ctypes.c_void_p
libc.malloc.argtypes = [ctypes.c_size_t]
libc.calloc.argtypes = [ctypes.c_size_t, ctypes.c_size_t]
libc.free.argtypes = [ctypes.c_void_p]


def first_call():
    exec(setup, globals())
    kept = [libc.malloc(size) for size in range(24, 1033, 16) for _ in range(7)] if seeded else []
    resource.setrlimit(resource.RLIMIT_AS, (address_space(), INF))
    for size in (2**20, 2**16, 2**12, *range(1040, 0, -16)):
        while libc.malloc(size):
            pass
    for block in kept:
        libc.free(block)
    for size in range(1040, 0, -16):
        while libc.calloc(1, size):
            pass
    try:
        eval(call)
        return "returned"
    except MemoryError:
        return "MemoryError"


def on_thread(go, outcome):
    ctypes.CDLL("libstdc++.so.6").__cxa_get_globals()
    go.wait()
    outcome.append(first_call())


outcome, go = [], threading.Event()
if stack_kb:
    threading.stack_size(stack_kb * 1024)
thread = threading.Thread(target=on_thread, args=(go, outcome))
if where == "thread started before the import":
    thread.start()
import kestrix
if where == "main thread":
    outcome.append(first_call())
else:
    if where == "thread started after the import":
        thread.start()
    go.set()
    thread.join()
resource.setrlimit(resource.RLIMIT_AS, (INF, INF))
print(*outcome)
"""

CURVE_RECORD = """import datetime
days = [str(datetime.date(2024, 1, 1) + datetime.timedelta(days=i)) for i in range(1, 10_001)]
curve = {"reference_date": "2024-01-01", "dates": days, "rates": [0.04] * len(days), "interpolator": "Linear",
         "rate_definition": {"day_counter": "Actual365", "compounding": "Continuous", "frequency": "Annual"},
         "enable_extrapolation": False}
"""
SHORTEST_SCRIPT = 'script = {"events": [{"date": "2025-01-02", "code": ""}], "currency": "USD"}\n'
SCRIPT_CONTEXT = SHORTEST_SCRIPT + """ids = ["ois_USD_SOFR_1Y", "ois_USD_SOFR_5Y"]
quotes = {"reference_date": "2024-01-02", "quotes": [{"identifier": i, "mid": 0.04} for i in ids]}
context = kestrix.PricingContext(kestrix.QuoteStore.from_dict(quotes),
                                 [kestrix.CurveConfiguration("SOFR", quotes=ids)])
context.__enter__()
"""
CURVE_FROM_DICT = "kestrix.ZeroRateTermStructure.from_dict(curve)"
AFTER = "thread started after the import"
# Where the thread runs, its stack in KiB (0: the default), whether small blocks are seeded, the set-up and the call.
FIRST_CALLS = {
    "main thread": ("main thread", 0, "", CURVE_RECORD, CURVE_FROM_DICT),
    "thread started before the import": ("thread started before the import", 0, "", CURVE_RECORD, CURVE_FROM_DICT),
    AFTER: (AFTER, 0, "", CURVE_RECORD, CURVE_FROM_DICT),
    "spare stack of ScriptedProduct.from_dict": (AFTER, 32, "seeded", SHORTEST_SCRIPT,
                                                 "kestrix.ScriptedProduct.from_dict(script)"),
    "spare stack of evaluate_script": (AFTER, 32, "seeded", SCRIPT_CONTEXT, "context.evaluate_script(script, 1, 7)"),
}


@pytest.mark.skipif(not os.path.exists("/proc/self/status") or not sys.platform.startswith("linux"),
                    reason="reads the address space from /proc and calls the C++ runtime of Linux")
@pytest.mark.parametrize("where, stack_kb, seeded, setup, call", FIRST_CALLS.values(), ids=FIRST_CALLS)
def test_a_threads_first_call_with_no_memory_left_raises_memory_error(where, stack_kb, seeded, setup, call):
    child = subprocess.run([sys.executable, "-c", FIRST_CALL_CHILD, where, str(stack_kb), seeded, setup, call],
                           capture_output=True, text=True, timeout=120, env=dict(os.environ))
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.split() in (["MemoryError"], ["returned"])


# What the test above cannot reach in a child, read from the module itself: its thread-local block is one that
# the C library sets up with each thread, and it registers no thread_local destructor with the C library (the
# tape, a payment's scratch and a quote identifier's parts are kept until their thread ends as the spare stack is).
@pytest.mark.skipif(not shutil.which("readelf") or not sys.platform.startswith("linux"), reason="reads an ELF module")
def test_the_modules_thread_locals_need_no_allocation_of_the_c_library():
    import kestrix
    dynamic = subprocess.run(["readelf", "--dynamic", "--dyn-syms", "--wide", kestrix.__file__], capture_output=True,
                             text=True, check=True).stdout
    assert re.search(r"\(FLAGS\).*\bSTATIC_TLS\b", dynamic)
    assert "__cxa_thread_atexit" not in dynamic
