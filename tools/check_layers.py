#!/usr/bin/env python3
"""Fails when a native source file includes a module above its own.

Every file under src/ belongs to a unit: the longest entry of ORDER that is a prefix of its path
(so src/rates/interestrate.hpp is in "rates" but src/rates/bootstrapping/step.hpp is in
"rates/bootstrapping"). ORDER lists the units lowest first, once for the whole project.

Rules, for each `#include "..."` of a file in src/:
- The included file must be a file of src/: the core never includes the bindings or the tests.
- A file of the base (the first BASE_SIZE units) includes only base units at or below its own.
- A file above the base may include any unit. The units above the base are being built side by
  side and still include each other in both directions (volatility builders and models, curve
  elements and curves), so their relative order is written here but not yet enforced: move the
  base boundary up as they settle.

The order follows the includes of today's tree where it differs from the plan: rates (interest
rates and compounding) sits below indices, whose rate indices carry an interest rate; quotes sit
above instruments and volatility, whose conventions and strike types they read.

Usage: check_layers.py [SRC_DIR]   (default: src/ next to this script's folder)
Exit status 0 when every include goes down or sideways, 1 with one line per upward include.
"""
from __future__ import annotations

import re
import sys
from pathlib import Path

ORDER = [
    # The base, enforced.
    "utils",
    "ad",
    "math",
    "time",
    "currencies",
    "rates",
    "indices",
    # Above the base, in the order they are built.
    "instruments",
    "volatility",
    "quotes",
    "rates/yieldtermstructure",
    "rates/bootstrapping",
    "core",
    "models",
    "simulations",
    "pricers",
    "scripting",
    "xva",
]
BASE_SIZE = ORDER.index("indices") + 1

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = {".hpp", ".cpp", ".h", ".cc", ".inc"}


def unit_of(relative: str) -> str | None:
    """The unit of a path relative to src/, or None when no unit prefixes it."""
    best = None
    for unit in ORDER:
        if relative == unit or relative.startswith(unit + "/"):
            if best is None or len(unit) > len(best):
                best = unit
    return best


def check(src: Path) -> list[str]:
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src).as_posix()
        unit = unit_of(relative)
        if unit is None:
            problems.append(f"{relative}: folder not in the module order of tools/check_layers.py")
            continue
        rank = ORDER.index(unit)
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            where = f"{relative}:{number}"
            if not (src / target).is_file():
                problems.append(f'{where}: includes "{target}", which is not a file of src/')
                continue
            target_unit = unit_of(target)
            if target_unit is None or target_unit == unit or rank >= BASE_SIZE:
                continue
            target_rank = ORDER.index(target_unit)
            if target_rank > rank:
                problems.append(f'{where}: {unit} includes "{target}" from {target_unit}, which is above it')
    return problems


def main(argv: list[str]) -> int:
    src = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    problems = check(src)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"layer check: {len(problems)} include(s) break the module order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
