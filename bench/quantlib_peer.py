"""QuantLib as the speed peer of the Python benchmarks: installed once into build/quantlib (never
into site-packages, and never imported by the library or its tests), pinned to one release so
that ratios stay comparable between runs. None when it cannot be installed here."""
import importlib
import os
import statistics
import subprocess
import sys
import timeit

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEER = os.path.join(ROOT, "build", "quantlib")
VERSION = "1.44"


def quantlib():
    if PEER not in sys.path:
        sys.path.insert(0, PEER)
    try:
        import QuantLib
        return QuantLib
    except ImportError:
        pass
    subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--disable-pip-version-check",
                    "--target", PEER, f"QuantLib=={VERSION}"],
                   check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The folder may have been created just now: let the import system look again.
    importlib.invalidate_caches()
    try:
        import QuantLib
        return QuantLib
    except ImportError:
        return None


def median_us(stmt, context, calls=200, repeat=7):
    runs = timeit.repeat(stmt, globals=context, number=calls, repeat=repeat)
    return statistics.median(runs) / calls * 1e6
