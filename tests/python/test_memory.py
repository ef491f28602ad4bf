"""Running out of memory in a query is Python's MemoryError, never the end of the process: a child
interpreter caps its own address space a little above what it uses, then lists a thousand
years of business days (a quarter of a million Date objects), runs an XVA whose worker threads
run out, or reads an archive whose fast reader gives up late."""
import os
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
