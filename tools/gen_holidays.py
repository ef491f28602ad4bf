#!/usr/bin/env python3
"""Generates src/time/calendars/holiday_tables.hpp from src/time/calendars/holidays.txt.

The holiday rules and date tables of the market calendars are constants written as text (see
the head of holidays.txt for the grammar); this script checks them and writes them out as C++
arrays. It is deterministic: running it twice gives the same header.

    python3 tools/gen_holidays.py            # rewrite the header
    python3 tools/gen_holidays.py --check    # fail when the header is out of date
"""

from __future__ import annotations

import datetime
import re
import sys
from pathlib import Path

import generated

ROOT = Path(__file__).resolve().parent.parent
SOURCE = ROOT / "src/time/calendars/holidays.txt"
TARGET = ROOT / "src/time/calendars/holiday_tables.hpp"

OBSERVANCES = ["Unmoved", "WeekendToMonday", "SundayToMonday", "WeekendPlusTwoDays", "NearestWeekday"]
WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"]
# Year bounds of a rule that has none: the whole range of dates.
MIN_YEAR, MAX_YEAR = -262143, 262142


class SourceError(Exception):
    pass


def month_day(text: str, where: str) -> tuple[int, int]:
    m = re.fullmatch(r"(\d\d)-(\d\d)", text)
    if not m:
        raise SourceError(f"{where}: expected MM-DD, got {text!r}")
    month, day = int(m.group(1)), int(m.group(2))
    # Every rule date must exist in every year, so 29 February is refused.
    try:
        datetime.date(2023, month, day)
    except ValueError:
        raise SourceError(f"{where}: {text} is not a date of every year") from None
    return month, day


def parse_rule(words: list[str], where: str) -> dict:
    bounds = {"from": MIN_YEAR, "until": MAX_YEAR}
    while len(words) >= 2 and words[-2] in bounds:
        bounds[words[-2]] = int(words[-1])
        words = words[:-2]
    if len(words) >= 2 and words[-2] in bounds:
        raise SourceError(f"{where}: repeated year bound")
    if bounds["from"] > bounds["until"]:
        raise SourceError(f"{where}: empty year range")
    kind = words[0]
    rule = {"first": bounds["from"], "last": bounds["until"], "month": 0, "day": 0,
            "observance": "Unmoved", "weekday": "Sunday", "offset": 0}
    if kind == "fixed" and len(words) == 3:
        rule["kind"] = "FixedDate"
        rule["month"], rule["day"] = month_day(words[1], where)
        if words[2] not in OBSERVANCES:
            raise SourceError(f"{where}: unknown observance {words[2]!r}")
        rule["observance"] = words[2]
    elif kind in ("weekday", "on") and len(words) == 3:
        rule["kind"] = "WeekdayOnOrAfter" if kind == "weekday" else "DateOnWeekday"
        rule["month"], rule["day"] = month_day(words[1], where)
        if words[2] not in WEEKDAYS:
            raise SourceError(f"{where}: unknown weekday {words[2]!r}")
        rule["weekday"] = words[2]
    elif kind == "easter" and len(words) == 2:
        rule["kind"] = "EasterOffset"
        rule["offset"] = int(words[1])
    else:
        raise SourceError(f"{where}: cannot read rule {' '.join(words)!r}")
    return rule


def parse_table_line(line: str, where: str) -> list[int]:
    m = re.fullmatch(r"- (\d{4}): (.+)", line)
    if not m:
        raise SourceError(f"{where}: expected '- YEAR: MM-DD,DD; ...', got {line!r}")
    year = int(m.group(1))
    numbers = []
    for group in m.group(2).split(";"):
        gm = re.fullmatch(r"(\d\d)-(\d\d(?:,\d\d)*)", group.strip())
        if not gm:
            raise SourceError(f"{where}: cannot read {group.strip()!r}")
        month = int(gm.group(1))
        for day_text in gm.group(2).split(","):
            day = int(day_text)
            try:
                datetime.date(year, month, day)
            except ValueError:
                raise SourceError(f"{where}: {year}-{month:02}-{day:02} does not exist") from None
            numbers.append(year * 10000 + month * 100 + day)
    return numbers


def parse(text: str) -> list[tuple[str, str, list]]:
    blocks: list[tuple[str, str, list]] = []
    names: set[str] = set()
    for number, raw in enumerate(text.splitlines(), start=1):
        where = f"{SOURCE.name}:{number}"
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        words = line.split()
        if words[0] in ("rules", "table"):
            if len(words) != 2 or not re.fullmatch(r"k[A-Z][A-Za-z0-9]*", words[1]):
                raise SourceError(f"{where}: expected '{words[0]} kName'")
            if words[1] in names:
                raise SourceError(f"{where}: {words[1]} given twice")
            names.add(words[1])
            blocks.append((words[0], words[1], []))
        elif not blocks:
            raise SourceError(f"{where}: entry outside a block")
        elif blocks[-1][0] == "rules":
            blocks[-1][2].append(parse_rule(words, where))
        else:
            blocks[-1][2].extend(parse_table_line(line, where))
    for kind, name, entries in blocks:
        if not entries:
            raise SourceError(f"{name} is empty")
        if kind == "table" and any(a >= b for a, b in zip(entries, entries[1:])):
            raise SourceError(f"{name}: dates are not strictly ascending")
    return blocks


def render(blocks: list[tuple[str, str, list]]) -> str:
    out = [
        "// Holiday rules and date tables of the market calendars.",
        "// Generated by tools/gen_holidays.py from holidays.txt: edit that file and rerun the script.",
        "#pragma once",
        "",
        "#include <array>",
        "#include <cstdint>",
        "",
        '#include "time/calendars/traits.hpp"',
        "",
        "namespace kestrix::time::calendars::tables {",
        "",
    ]
    for kind, name, entries in blocks:
        if kind == "rules":
            out.append(f"inline constexpr std::array<DatedHoliday, {len(entries)}> {name}{{{{")
            for r in entries:
                out.append(
                    f"    {{{{HolidayKind::{r['kind']}, {r['month']}, {r['day']}, "
                    f"Observance::{r['observance']}, {WEEKDAYS.index(r['weekday']) + 1}, {r['offset']}}}, "
                    f"{r['first']}, {r['last']}}},")
            out.append("}};")
        else:
            out.append(f"inline constexpr std::array<std::uint32_t, {len(entries)}> {name}{{{{")
            for i in range(0, len(entries), 8):
                out.append("    " + " ".join(f"{n}u," for n in entries[i:i + 8]))
            out.append("}};")
        out.append("")
    out.append("}  // namespace kestrix::time::calendars::tables")
    out.append("")
    return "\n".join(out)


def main() -> int:
    check = generated.check_requested(__doc__)
    try:
        text = render(parse(SOURCE.read_text(encoding="utf-8")))
    except SourceError as e:
        print(f"gen_holidays: {e}", file=sys.stderr)
        return 1
    return generated.write_or_check(TARGET, text, check, "gen_holidays.py")


if __name__ == "__main__":
    sys.exit(main())
