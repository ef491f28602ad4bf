#!/usr/bin/env python3
"""Generates the constant table of rate-index conventions from its text.

Reads the two Markdown tables of tools/data/rate_index_conventions.md (the conventions of each
index, then the conventions of its standard swap) and writes src/indices/rateindextable.cpp.

    python3 tools/gen_rate_indices.py            # rewrite the generated file
    python3 tools/gen_rate_indices.py --check    # exit 1 when the generated file is stale
"""

from __future__ import annotations

import re
import sys
from dataclasses import dataclass
from pathlib import Path

import generated

ROOT = Path(__file__).resolve().parent.parent
SOURCE = ROOT / "tools" / "data" / "rate_index_conventions.md"
TARGET = ROOT / "src" / "indices" / "rateindextable.cpp"

INDEX_HEADER = ["value", "index", "convention type", "currency", "fixing calendar", "day counter",
                "compounding", "rate frequency", "fixing lag", "frequency", "in arrears"]
SWAP_HEADER = ["index", "fixed-leg day counter", "fixed-leg compounding", "settlement days",
               "fixed-leg frequency", "floating-leg frequency", "floating-leg day counter"]

DAY_COUNTERS = {"Actual360", "Actual365", "Thirty360", "Thirty360US", "ActualActual", "Business252"}
COMPOUNDINGS = {"Simple", "Compounded", "Continuous", "SimpleThenCompounded", "CompoundedThenSimple"}
FREQUENCIES = {"NoFrequency", "Once", "Annual", "Semiannual", "EveryFourthMonth", "Quarterly",
               "Bimonthly", "Monthly", "EveryFourthWeek", "Biweekly", "Weekly", "Daily", "OtherFrequency"}
CONVENTIONS = {"Following", "ModifiedFollowing", "Preceding", "ModifiedPreceding", "Unadjusted",
               "HalfMonthModifiedFollowing", "Nearest"}
CURRENCIES = {"USD", "EUR", "JPY", "ZAR", "CLP", "CLF", "CHF", "BRL", "COP", "MXN", "AUD", "CAD", "CNY",
              "GBP", "NZD", "NOK", "SEK", "PEN", "CNH", "INR", "TWD", "HKD", "KRW", "DKK", "IDR"}
CALENDAR = re.compile(r"^[A-Za-z]+(\([A-Za-z]+\))?$")
# A fixed-leg frequency that depends on the swap tenor: "`Quarterly` below 4Y, else `Semiannual` (note 1)".
TENOR_SPLIT = re.compile(r"^`(\w+)` below 4Y, else `(\w+)`(?: \(note \d+\))?$")
SWAP_DEFAULTS = re.compile(
    r"For every index the fixed-leg rate definition has the frequency `(\w+)` and the "
    r"business-day convention is `(\w+)`")


class TableError(Exception):
    pass


@dataclass
class IndexRow:
    value: int
    index: str
    currency: str
    calendar: str
    day_counter: str
    compounding: str
    rate_frequency: str
    fixing_lag: int
    frequency: str
    in_arrears: bool


@dataclass
class SwapRow:
    index: str
    day_counter: str
    compounding: str
    settlement_days: int
    fixed_frequency_below_4y: str
    fixed_frequency_from_4y: str
    floating_frequency: str
    floating_day_counter: str


def cells(line: str) -> list[str]:
    return [c.strip() for c in line.strip().strip("|").split("|")]


def tables(text: str) -> dict[tuple[str, ...], list[list[str]]]:
    """Every Markdown table of the text, keyed by its header cells."""
    found: dict[tuple[str, ...], list[list[str]]] = {}
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        if lines[i].startswith("|") and i + 1 < len(lines) and set(lines[i + 1].replace("|", "")) <= {"-", " "}:
            header = tuple(cells(lines[i]))
            rows = []
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(cells(lines[i]))
                i += 1
            found[header] = rows
        else:
            i += 1
    return found


def name(cell: str, allowed: set[str], what: str) -> str:
    m = re.fullmatch(r"`(\w+)`", cell)
    if not m or m.group(1) not in allowed:
        raise TableError(f"not a {what}: {cell!r}")
    return m.group(1)


def parse(text: str) -> tuple[list[IndexRow], list[SwapRow], str, str]:
    found = tables(text)
    if tuple(INDEX_HEADER) not in found or tuple(SWAP_HEADER) not in found:
        raise TableError("the two convention tables were not found")
    defaults = SWAP_DEFAULTS.search(text)
    if not defaults:
        raise TableError("the swap-convention defaults sentence was not found")
    fixed_rate_frequency = defaults.group(1)
    if fixed_rate_frequency not in FREQUENCIES or defaults.group(2) not in CONVENTIONS:
        raise TableError("bad swap-convention defaults")

    indices = []
    for row in found[tuple(INDEX_HEADER)]:
        if len(row) != len(INDEX_HEADER):
            raise TableError(f"row of {len(row)} cells: {row}")
        value, index, _type, currency, calendar, dc, comp, rate_freq, lag, freq, arrears = row
        index_name = re.fullmatch(r"`(\w+)`", index)
        if not index_name or not CALENDAR.match(calendar) or arrears not in {"yes", "no"}:
            raise TableError(f"bad row: {row}")
        indices.append(IndexRow(int(value), index_name.group(1), name(currency, CURRENCIES, "currency"), calendar,
                                name(dc, DAY_COUNTERS, "day counter"), name(comp, COMPOUNDINGS, "compounding"),
                                name(rate_freq, FREQUENCIES, "frequency"), int(lag),
                                name(freq, FREQUENCIES, "frequency"), arrears == "yes"))
    if [r.value for r in indices] != list(range(len(indices))):
        raise TableError("index values are not 0, 1, 2, ... in order")

    swaps = []
    for row in found[tuple(SWAP_HEADER)]:
        if len(row) != len(SWAP_HEADER):
            raise TableError(f"row of {len(row)} cells: {row}")
        index, dc, comp, settlement, fixed_freq, float_freq, float_dc = row
        split = TENOR_SPLIT.match(fixed_freq)
        if split:
            below, above = split.group(1), split.group(2)
            if below not in FREQUENCIES or above not in FREQUENCIES:
                raise TableError(f"bad tenor-dependent frequency: {fixed_freq!r}")
        else:
            below = above = name(fixed_freq, FREQUENCIES, "frequency")
        swaps.append(SwapRow(name(index, {r.index for r in indices}, "index"), name(dc, DAY_COUNTERS, "day counter"),
                             name(comp, COMPOUNDINGS, "compounding"), int(settlement), below, above,
                             name(float_freq, FREQUENCIES, "frequency"), name(float_dc, DAY_COUNTERS, "day counter")))
    if [s.index for s in swaps] != [r.index for r in indices]:
        raise TableError("the swap table does not list the indices in the same order")
    return indices, swaps, fixed_rate_frequency, defaults.group(2)


def rate_definition(dc: str, comp: str, freq: str) -> str:
    return f"RateDefinition(DayCounter::{dc}, Compounding::{comp}, Frequency::{freq})"


def render(indices: list[IndexRow], swaps: list[SwapRow], fixed_rate_frequency: str, convention: str) -> str:
    out = [
        "// Generated by tools/gen_rate_indices.py from tools/data/rate_index_conventions.md: edit the",
        "// text and run the script again, never this file.",
        '#include "indices/rateindex.hpp"',
        "",
        "namespace kestrix::indices::detail {",
        "",
        "using currencies::Currency;",
        "using rates::Compounding;",
        "using rates::RateDefinition;",
        "using time::BusinessDayConvention;",
        "using time::DayCounter;",
        "using time::Frequency;",
        "",
        f"constinit const std::array<RateIndexRow, {len(indices)}> kRateIndexRows{{{{",
    ]
    for r, s in zip(indices, swaps):
        out.append(f"    {{MarketIndex::{r.index}, Currency::{r.currency}, \"{r.calendar}\",")
        out.append(f"     {rate_definition(r.day_counter, r.compounding, r.rate_frequency)},")
        out.append(f"     {r.fixing_lag}, Frequency::{r.frequency}, {'true' if r.in_arrears else 'false'},")
        out.append(f"     {{{rate_definition(s.day_counter, s.compounding, fixed_rate_frequency)},")
        out.append(f"      {s.settlement_days}, Frequency::{s.fixed_frequency_below_4y}, "
                   f"Frequency::{s.fixed_frequency_from_4y}, Frequency::{s.floating_frequency},")
        out.append(f"      DayCounter::{s.floating_day_counter}, BusinessDayConvention::{convention}}}}},")
    out += ["}};", "", "}  // namespace kestrix::indices::detail", ""]
    return "\n".join(out)


def main() -> int:
    check = generated.check_requested(__doc__)
    try:
        text = render(*parse(SOURCE.read_text(encoding="utf-8")))
    except TableError as error:
        print(f"{SOURCE}: {error}", file=sys.stderr)
        return 2
    return generated.write_or_check(TARGET, text, check, "gen_rate_indices.py")


if __name__ == "__main__":
    sys.exit(main())
