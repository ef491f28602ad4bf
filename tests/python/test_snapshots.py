"""Market snapshots: selectors, selection rules, the store's JSON archive and contexts rebuilt from it."""
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import time

import pytest

import kestrix

DATE = "2024-01-02"
TENORS = ["1Y", "2Y", "5Y", "10Y"]
SOFR = [f"ois_USD_SOFR_{t}" for t in TENORS]
Rule = kestrix.SnapshotSelectionRule


def context(shift=0.0):
    quotes = kestrix.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
        {"identifier": i, "mid": 0.04 + shift, "bid": 0.039 + shift} for i in SOFR]})
    fx = kestrix.FxStore()
    fx.add("EUR", "USD", 1.1)
    return kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=SOFR)], fx=fx)


def at(hhmm):
    return f"{DATE}T{hhmm}:00Z"


def snapshot(hhmm, shift=0.0):
    return kestrix.MarketSnapshot.from_context(at(hhmm), context(shift))


@pytest.fixture
def store():
    s = kestrix.MarketSnapshotStore()
    s.insert(snapshot("12:00", 0.001))
    s.insert(snapshot("10:00"))
    return s


def test_rule_members():
    assert Rule.Closest is Rule.Closest and int(Rule.Previous) == 2
    assert repr(Rule.Exact) == "SnapshotSelectionRule.Exact"
    assert Rule.Closest == 1 and Rule.Closest != 2 and not (Rule.Closest == "Closest")
    with pytest.raises(TypeError):
        hash(Rule.Exact)
    with pytest.raises(TypeError):
        Rule.Exact < Rule.Closest


def test_selector_forms():
    s = kestrix.SnapshotSelector(at("10:00"))
    assert s.rule is Rule.Previous and str(s.level) == "Mid"
    assert list(s.to_dict()) == ["level", "rule", "timestamp"]
    assert kestrix.SnapshotSelector(at("10:00"), "CLOSEST").to_dict() == \
        kestrix.SnapshotSelector(at("10:00"), Rule.Closest).to_dict()
    with pytest.raises(kestrix.KestrixValueError, match="Expected Exact, Closest, or Previous"):
        kestrix.SnapshotSelector(at("10:00"), "closest ")
    with pytest.raises(TypeError):
        kestrix.SnapshotSelector(at("10:00"), 1)


@pytest.mark.parametrize("when,rule,expected", [
    ("11:00", "Previous", "10:00"), ("11:00", "Closest", "10:00"), ("11:00", "Exact", None),
    ("11:30", "Closest", "12:00"), ("09:00", "Previous", None), ("09:00", "Closest", "10:00"),
    ("13:00", "Closest", "12:00"), ("12:00", "Exact", "12:00"),
])
def test_selection(store, when, rule, expected):
    selector = kestrix.SnapshotSelector(at(when), rule)
    if expected is None:
        with pytest.raises(kestrix.KestrixError, match=f"No market snapshot for .* using {rule}") as info:
            store.select(selector)
        assert info.value.code == "not_found"
    else:
        assert store.select(selector).to_dict()["timestamp"].startswith(f"{DATE}T{expected}")


def test_empty_store_and_duplicates(store):
    empty = kestrix.MarketSnapshotStore()
    for rule in ("Exact", "Closest", "Previous"):
        with pytest.raises(kestrix.KestrixError, match="No market snapshot for"):
            empty.select(kestrix.SnapshotSelector(at("10:00"), rule))
    with pytest.raises(kestrix.KestrixValueError, match="Market snapshot already exists at"):
        store.insert(snapshot("10:00", 0.5))
    first = store.select(kestrix.SnapshotSelector(at("10:00"), "Exact"))
    assert first.quotes.to_dict() == context().quotes.to_dict()
    records = store.to_dict()["snapshots"]
    with pytest.raises(kestrix.KestrixValueError, match="invalid market snapshot archive: .*already exists"):
        kestrix.MarketSnapshotStore.from_dict([records[0], records[0]])


def test_dict_and_json_round_trips(store, tmp_path):
    snap = store.select(kestrix.SnapshotSelector(at("10:00")))
    assert list(snap.to_dict())[0] == "timestamp"
    assert list(store.to_dict()["snapshots"][0])[0] == "base_currency"
    assert str(snap.reference_date) == DATE
    again = kestrix.MarketSnapshotStore.from_dict(store.to_dict())
    assert [str(t) for t in again.timestamps] == [str(t) for t in store.timestamps]
    path = tmp_path / "archive.json"
    store.to_json(str(path))
    text = path.read_text()
    assert text.startswith("[\n  {\n    \"timestamp\"") and not text.endswith("\n")
    loaded = kestrix.MarketSnapshotStore.from_dict(json.load(open(path)))
    assert loaded.to_dict() == store.to_dict()
    kestrix.MarketSnapshotStore().to_json(str(path))
    assert path.read_text() == "[]"
    assert kestrix.MarketSnapshotStore.from_dict([]).timestamps == []
    assert kestrix.MarketSnapshotStore.from_dict({"snapshots": []}).timestamps == []
    with pytest.raises(TypeError):
        store.to_json(path)


def test_from_json_reads_the_archive_natively(store, tmp_path):
    path = tmp_path / "archive.json"
    store.to_json(str(path))
    loaded = kestrix.MarketSnapshotStore.from_json(str(path))
    assert loaded.to_dict() == store.to_dict()
    # Read back, the store writes the very text it was read from.
    again = tmp_path / "again.json"
    loaded.to_json(str(again))
    assert again.read_text() == path.read_text()
    # Any layout of the same values reads alike, non-ASCII text included.
    records = json.load(open(path))
    records[0]["curves"][0]["quotes"][0] = "ois_USD_SOFR_1Y\u00e9"
    path.write_text(json.dumps(records, separators=(",", ":"), ensure_ascii=False), encoding="utf-8")
    assert kestrix.MarketSnapshotStore.from_json(str(path)).to_dict() == kestrix.MarketSnapshotStore.from_dict(
        records).to_dict()
    trailing = r"invalid literal; last read: '.*<U\+0000>'; expected end of input"
    for text, match in (("[1,", "invalid market snapshot archive"), (json.dumps(records[:1] * 2), "already exists"),
                        ("[]\x00GARBAGE{{{", trailing), (json.dumps(records) + "\n\x00", trailing)):
        path.write_text(text)
        with pytest.raises(kestrix.KestrixValueError, match=match):
            kestrix.MarketSnapshotStore.from_json(str(path))
    with pytest.raises(kestrix.KestrixIOError):
        kestrix.MarketSnapshotStore.from_json(str(tmp_path / "missing.json"))
    with pytest.raises(kestrix.KestrixIOError):
        kestrix.MarketSnapshotStore.from_json(str(tmp_path))
    with pytest.raises(TypeError):
        kestrix.MarketSnapshotStore.from_json(path)


def test_to_json_replaces_the_file_whole_or_not_at_all(store, tmp_path):
    path = tmp_path / "archive.json"
    path.write_text("old")
    store.to_json(str(path))
    assert json.loads(path.read_text())[0]["timestamp"].startswith(f"{DATE}T10:00")
    assert os.listdir(tmp_path) == ["archive.json"]
    # A target that cannot be replaced: the error is io, and nothing is left behind.
    blocker = tmp_path / "blocked"
    blocker.mkdir()
    (blocker / "keep").write_text("x")
    with pytest.raises(kestrix.KestrixIOError):
        store.to_json(str(blocker))
    assert (blocker / "keep").read_text() == "x" and sorted(os.listdir(tmp_path)) == ["archive.json", "blocked"]
    with pytest.raises(kestrix.KestrixIOError):
        store.to_json(str(tmp_path / "missing" / "archive.json"))


def test_to_json_writes_through_links_and_keeps_the_mode(store, tmp_path):
    archive = tmp_path / "archives" / "archive.json"
    archive.parent.mkdir()
    archive.write_text("old")
    archive.chmod(0o600)
    # A relative link to a link to the archive, and a dangling link whose end the write makes.
    (tmp_path / "current").symlink_to("archives/archive.json")
    link = tmp_path / "latest"
    link.symlink_to(tmp_path / "current")
    dangling = tmp_path / "next"
    dangling.symlink_to("archives/next.json")
    store.to_json(str(link))
    store.to_json(str(dangling))
    assert link.is_symlink() and (tmp_path / "current").is_symlink() and dangling.is_symlink()
    assert json.loads(archive.read_text()) == json.loads((tmp_path / "archives" / "next.json").read_text())
    assert json.loads(archive.read_text())[0]["timestamp"].startswith(f"{DATE}T10:00")
    assert archive.stat().st_mode & 0o7777 == 0o600
    assert sorted(os.listdir(tmp_path / "archives")) == ["archive.json", "next.json"]


def test_to_json_refuses_what_it_cannot_replace_whole(store, tmp_path):
    pipe = tmp_path / "pipe"
    os.mkfifo(pipe)
    (tmp_path / "to_pipe").symlink_to("pipe")
    loop = tmp_path / "loop"
    loop.symlink_to("loop")
    for path, text in ((pipe, "is not a regular file"), (tmp_path / "to_pipe", "is not a regular file"),
                       (loop, "Too many levels of symbolic links"), (tmp_path / "a\0b", "embedded null byte"),
                       ("", "No such file or directory")):
        with pytest.raises(kestrix.KestrixIOError, match=text) as info:
            store.to_json(str(path))
        assert info.value.code == "io" and info.value.operation == "MarketSnapshotStore.to_json"
    # Nothing was written, not even the part of the path before the NUL.
    assert sorted(os.listdir(tmp_path)) == ["loop", "pipe", "to_pipe"] and pipe.is_fifo()


# The system reads a path only up to its first NUL: from_json refuses such a path as to_json does, rather than read
# the file named by the part before it.
@pytest.mark.parametrize("name", ["archive.json\0-not-this-file", "archive.json\0", "\0archive.json"],
                         ids=["inside_name", "at_end", "after_folder"])
def test_a_path_holding_a_nul_is_refused(store, tmp_path, name):
    store.to_json(str(tmp_path / "archive.json"))

    def refusal(call):
        with pytest.raises(kestrix.KestrixError) as info:
            call(str(tmp_path / name))
        e = info.value
        return type(e), e.code, e.operation.split(".")[-1], e.path, e.message

    written = refusal(kestrix.MarketSnapshotStore().to_json)
    assert written == (kestrix.KestrixIOError, "io", "to_json", None, "I/O error: embedded null byte in path")
    assert refusal(kestrix.MarketSnapshotStore.from_json) == written[:2] + ("from_json",) + written[3:]
    assert os.listdir(tmp_path) == ["archive.json"]


def archive_text(tmp_path, count, padding=0):
    store = kestrix.MarketSnapshotStore()
    for minute in range(count):
        store.insert(snapshot(f"10:{minute:02d}", minute * 1e-4))
    path = tmp_path / f"archive{count}.json"
    store.to_json(str(path))
    return path.read_bytes() + b" " * padding


# A pipe or a FIFO has no size to read ahead, and its bytes may come in more pieces than a file's size said: the
# reading keeps exactly the bytes given, as from a regular file, and a failure quotes no byte beyond them.
@pytest.mark.skipif(not os.path.exists("/dev/fd"), reason="reads a pipe through /dev/fd")
@pytest.mark.parametrize("text", [
    pytest.param(lambda tmp: b"[]", id="empty"),
    pytest.param(lambda tmp: archive_text(tmp, 3), id="three"),
    pytest.param(lambda tmp: archive_text(tmp, 40), id="forty"),
    # Over two of the reading's 4 MiB pieces.
    pytest.param(lambda tmp: archive_text(tmp, 3, padding=9 << 20), id="padded"),
    pytest.param(lambda tmp: b"[1,", id="truncated"),
])
@pytest.mark.parametrize("source", ["pipe", "fifo"])
def test_from_json_reads_a_pipe_as_a_file(tmp_path, text, source):
    data = text(tmp_path)
    regular = tmp_path / "regular.json"
    regular.write_bytes(data)

    def outcome(path):
        try:
            return kestrix.MarketSnapshotStore.from_json(str(path)).to_dict()
        except kestrix.KestrixError as e:
            return type(e), e.code, e.operation, e.message

    if source == "pipe":
        writer = subprocess.Popen(["cat", str(regular)], stdout=subprocess.PIPE)
        path = f"/dev/fd/{writer.stdout.fileno()}"
    else:
        path = tmp_path / "fifo"
        os.mkfifo(path)
        writer = subprocess.Popen(["sh", "-c", 'cat "$0" > "$1"', str(regular), str(path)])
    try:
        read = outcome(path)
    finally:
        if writer.stdout:
            writer.stdout.close()
        writer.wait(timeout=60)
    assert read == outcome(regular)


# Reads an archive from a pipe or a FIFO that the parent feeds, while the parent signals it. SIGALRM's handler only
# says that it ran; SIGINT's (Ctrl-C), SIGUSR1's (a stop of the caller's own) and SIGUSR2's (an Exception) raise, once
# each. Prints what the reading gave: whether the store read is the regular file's, or what was raised and whether it
# is the very object the handler raised or was caused by it.
SIGNALLED_READER = r"""
import json, os, signal, sys
import kestrix

path, regular = sys.argv[1:]


class Stop(BaseException):
    pass


class Refused(Exception):
    pass


raising = {signal.SIGINT: KeyboardInterrupt(), signal.SIGUSR1: Stop("the caller's handler stops the reading"),
           signal.SIGUSR2: Refused("the caller's handler fails")}
raised = []


def raise_once(signum, _):
    if signum in raising:
        raised.append(raising.pop(signum))
        raise raised[-1]


signal.signal(signal.SIGALRM, lambda *_: os.write(1, b"handled\n"))
for signum in raising:
    signal.signal(signum, raise_once)
expected = kestrix.MarketSnapshotStore.from_json(regular).to_dict()
print("ready", flush=True)
try:
    outcome = ["read", kestrix.MarketSnapshotStore.from_json(path).to_dict() == expected]
except BaseException as e:
    origin = "other" if not raised else "itself" if e is raised[0] else "cause" if e.__cause__ is raised[0] else "other"
    outcome = ["raised", type(e).__name__, origin, str(e)]
print(json.dumps(outcome), flush=True)
"""


class ChildLines:
    """The lines a child prints, each waited for while `between` runs every tenth of a second."""

    def __init__(self, child):
        self.child, self.buffer = child, b""

    def next(self, between=lambda: None):
        deadline = time.monotonic() + 60
        while b"\n" not in self.buffer:
            assert time.monotonic() < deadline, "the child printed nothing for a minute"
            between()
            if select.select([self.child.stdout], [], [], 0.1)[0]:
                chunk = os.read(self.child.stdout.fileno(), 4096)
                if not chunk:
                    return None
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def outcome(self, between=lambda: None):
        line = "handled"
        while line == "handled":
            line = self.next(between)
        return json.loads(line) if line else None


def blocked(child):
    # Asleep in a system call: after "ready" the reading's only wait is the open or a read of the pipe or FIFO.
    with open(f"/proc/{child.pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] == "S"


def signal_when_blocked(child, signum):
    # Sent again until heard: one that came just before the wait began would be handled only after it.
    return lambda: child.poll() is None and blocked(child) and child.send_signal(signum)


def open_writer(child, fifo):
    # Once the child has the FIFO open, or is opening it; None if it ended first.
    deadline = time.monotonic() + 60
    while child.poll() is None and time.monotonic() < deadline:
        try:
            file = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:  # no reader yet
            time.sleep(0.01)
            continue
        os.set_blocking(file, True)
        return os.fdopen(file, "wb")
    return None


# Python's own I/O makes a call again when a signal handler ran and did not raise, and ends with what a handler
# raised: the archive reading does the same, waiting in the read of a pipe or a FIFO or in the open of a FIFO whose
# writer has not come. Each row first signals a handler that returns, then feeds the archive, or signals one that
# raises: the reading waits for the writer until then, so only the signal can end it. What a handler raises ends the
# call as the caller's own code does anywhere: a stop as the very object raised, an Exception as the call's failure.
@pytest.mark.skipif(not os.path.exists("/proc/self/stat"), reason="sees a child's wait in /proc")
@pytest.mark.parametrize("source", ["pipe", "fifo_read", "fifo_open"])
@pytest.mark.parametrize("ending, expected", [
    ("fed", ["read", True]),
    (signal.SIGINT, ["raised", "KeyboardInterrupt", "itself"]),
    (signal.SIGUSR1, ["raised", "Stop", "itself"]),
    (signal.SIGUSR2, ["raised", "KestrixError", "cause"]),
], ids=["fed", "ctrl_c", "caller_stops", "caller_fails"])
def test_a_signal_handled_while_reading_a_pipe(tmp_path, source, ending, expected):
    regular = tmp_path / "regular.json"
    regular.write_bytes(archive_text(tmp_path, 3))
    fifo = tmp_path / "fifo"
    if source != "pipe":
        os.mkfifo(fifo)
    child = subprocess.Popen(
        [sys.executable, "-c", SIGNALLED_READER, "/dev/stdin" if source == "pipe" else str(fifo), str(regular)],
        stdin=subprocess.PIPE if source == "pipe" else subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, env=dict(os.environ))
    lines, writer = ChildLines(child), child.stdin
    try:
        assert lines.next() == "ready"
        if source == "fifo_read":
            writer = open_writer(child, fifo)
        first = lines.next(signal_when_blocked(child, signal.SIGALRM))
        if first != "handled":  # the reading ended at the first signal
            outcome = json.loads(first) if first else None
        elif ending == "fed":
            if source == "fifo_open":
                writer = open_writer(child, fifo)
            try:
                if writer:  # else the reading ended already
                    writer.write(regular.read_bytes())
                    writer.close()
            except BrokenPipeError:  # the reading ended already
                pass
            outcome = lines.outcome()
        else:
            outcome = lines.outcome(signal_when_blocked(child, ending))
    finally:
        for stream in (writer, child.stdin):
            try:
                if stream:
                    stream.close()
            except BrokenPipeError:
                pass
        child.kill()
        child.wait(timeout=60)
        err = child.stderr.read().decode()
        child.stdout.close()
        child.stderr.close()
    assert outcome and outcome[:3] == expected, (outcome, err)


# Counts the threads the process starts: run with this library preloaded, its pthread_create wraps the C library's.
THREAD_COUNTER = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
static int started;
int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*), void* argument) {
  static int (*create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (!create) create = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT, "pthread_create");
  __atomic_add_fetch(&started, 1, __ATOMIC_RELAXED);
  return create(thread, attributes, run, argument);
}
int threads_started(void) { return __atomic_load_n(&started, __ATOMIC_RELAXED); }
"""

COUNTING_CHILD = r"""
import ctypes, sys
import kestrix

started = ctypes.CDLL(None).threads_started
counts = []
for path, times in ((sys.argv[1], 200), (sys.argv[2], 3)):
    before = started()
    for _ in range(times):
        kestrix.MarketSnapshotStore.from_json(path)
    counts.append(started() - before)
print(*counts)
"""


# Freeing a small archive's text is cheaper than starting a thread for it: only a text whose pages take
# milliseconds to give back is freed on a thread of its own.
@pytest.mark.skipif(not shutil.which("cc") or not sys.platform.startswith("linux"), reason="needs a C compiler")
def test_only_a_large_archive_reading_starts_a_thread(tmp_path):
    (tmp_path / "counter.c").write_text(THREAD_COUNTER)
    counter = tmp_path / "counter.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(counter), str(tmp_path / "counter.c"), "-ldl"], check=True)
    small, large = tmp_path / "small.json", tmp_path / "large.json"
    small.write_bytes(archive_text(tmp_path, 1))
    large.write_bytes(archive_text(tmp_path, 1, padding=40 << 20))
    child = subprocess.run([sys.executable, "-c", COUNTING_CHILD, str(small), str(large)], capture_output=True,
                           text=True, timeout=120, env=dict(os.environ, LD_PRELOAD=str(counter)))
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["0", "3"]


def test_from_dict_lookup_passes_interrupts():
    class Raising(list):
        def __init__(self, error):
            super().__init__()
            self.error = error

        def __getitem__(self, key):
            if isinstance(key, str):
                raise self.error
            return super().__getitem__(key)

    assert kestrix.MarketSnapshotStore.from_dict(Raising(LookupError())).timestamps == []
    with pytest.raises(KeyboardInterrupt):
        kestrix.MarketSnapshotStore.from_dict(Raising(KeyboardInterrupt()))


def test_pricing_context_from_a_snapshot(store):
    selector = kestrix.SnapshotSelector(at("10:00"), level="Bid")
    fixings = kestrix.FixingStore()
    rebuilt = store.pricing_context(selector, fixings=fixings, anchor_fixings=False)
    assert isinstance(rebuilt, kestrix.PricingContext) and str(rebuilt.quote_level) == "Bid"
    assert rebuilt.anchor_fixings is False and rebuilt.snapshot_timestamp is not None
    with pytest.raises(kestrix.KestrixStateError):
        rebuilt.curve("SOFR")
    original = context()
    original.quote_level = "Bid"
    with original, rebuilt:
        assert rebuilt.curve("SOFR").discount_factor("2030-01-02") == \
            pytest.approx(original.curve("SOFR").discount_factor("2030-01-02"), rel=1e-14)
    with pytest.raises(TypeError):
        store.pricing_context(selector, anchor_fixings=None)
    with pytest.raises(kestrix.KestrixError, match="No market snapshot"):
        store.pricing_context(kestrix.SnapshotSelector(at("09:00")))


def test_pricing_context_inside_with_records_nothing(store):
    with context():
        before = kestrix._testing.tape_state()
        rebuilt = store.pricing_context(kestrix.SnapshotSelector(at("12:00")))
        assert kestrix._testing.tape_state() == before
    with rebuilt:
        assert rebuilt.fx.rate("EUR", "USD") == pytest.approx(1.1)
