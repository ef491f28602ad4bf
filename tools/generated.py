"""What the generators in tools/ share: each writes a file from its source, or with --check only
says whether the file is current (CI and the tests run the check)."""
from __future__ import annotations

import argparse
import sys
from pathlib import Path


def check_requested(description: str) -> bool:
    """Whether the command line asks for --check only."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="only report whether the generated file is current")
    return parser.parse_args().check


def write_or_check(target: Path, text: str, check: bool, generator: str) -> int:
    """Writes `text` to `target`, or with `check` returns 1 (saying so) when `target` differs from it."""
    if not check:
        target.write_text(text, encoding="utf-8")
        return 0
    if target.exists() and target.read_text(encoding="utf-8") == text:
        return 0
    print(f"{target} is stale: run tools/{generator}", file=sys.stderr)
    return 1
