"""Running out of memory in a query is Python's MemoryError, never the end of the process: a child
interpreter caps its own address space a little above what it uses, then lists a thousand
years of business days (a quarter of a million Date objects)."""
import os
import subprocess
import sys

import pytest

CHILD = r"""
import resource, sys
import kestrix

def address_space():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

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
