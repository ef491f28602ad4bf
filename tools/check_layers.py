#!/usr/bin/env python3
"""Fails when a native source file includes a unit above its own, or reaches into the AD core.

ORDER lists the units of src/ lowest first, once for the whole project. A unit is a folder or a
named list of files. Every file under src/ belongs to one unit: the list that names it, else the
longest folder of ORDER that prefixes its path (so src/rates/interestrate.hpp is in "rates" but
src/rates/bootstrapping/step.hpp is in "rates/bootstrapping").

Rules, for each `#include "..."` of a file in src/:
- The included file must be a file of src/: the core never includes the bindings or the tests.
- The included file's unit is the file's own or one below it.
And for every line of a file outside src/ad:
- It does not name ad::detail: the AD core's internals stay its own, and code outside it records
  hand-written nodes through the public operations (see the file comment of ad/dual.hpp).

The units, lowest first:
  utils, ad, math, time, currencies, rates, indices    the base
  vocabulary                                            list
  instruments, quotes
  market interfaces                                     list
  market-resolved makers                                list
  volatility, rates/yieldtermstructure, rates/bootstrapping, models, simulations, core, pricers,
  scripting, xva

A file's path follows the name of its type, so some headers that many modules speak are filed
under a module high in the order. The lists give them the place their includes need:
- vocabulary: what instruments implement and carry (instrument, trade, collateral, pillars and
  maker inputs from core; the request records of core's market data, which loans carry; the
  prepayment model of loans; the volatility vocabulary of options and quotes). It needs only the
  base, and instruments, the lowest module speaking it, come right after it.
- market interfaces: what the market is made of and how a pricer asks it (the curve, surface,
  cube, path-model and simulation interfaces; core's elements and their store; the market data
  answer with the model, calibration and pricer definitions it carries; the calibration
  interfaces; the simulation-model interface of xva; the CDS leg sums shared by the hazard-rate
  strip and the CDS pricer). Above instruments and quotes, as the answer holds quote stores and a
  calibration prices quoted instruments; below volatility, curves, models and simulations, which
  implement these interfaces and read the elements. An upper type that one of them only refers to
  is declared, not included.
- market-resolved makers: the loan maker's implementation, whose build_using asks a market for
  its first index rate, right above the market interfaces it reads; its header only declares the
  market and stays with the instruments.
A listed header's .cpp stays in its folder's unit unless listed itself.

The order of the folders: rates (interest rates and compounding) sits below indices, whose rate
indices carry an interest rate; quotes sit above instruments, whose conventions they read, and
below volatility, whose builders read quotes; core holds the pricing context and builds curves,
surfaces, models and simulations, so it sits above them; pricers answer core's requests; scripting
values scripts on core's market; xva evaluates claims and scripts.

Usage: check_layers.py [SRC_DIR]   (default: src/ next to this script's folder)
Exit status 0 when every include goes down or sideways and nothing outside src/ad names
ad::detail, 1 with one line per upward include or naming.
"""
from __future__ import annotations

import re
import sys
from pathlib import Path

VOCABULARY = [
    "core/collateral.hpp",
    "core/instrument.hpp",
    "core/makeinstrument.hpp",
    "core/makerinput.hpp",
    "core/pillars.hpp",
    "core/trade.hpp",
    "core/marketdatahandling/constructedelementrequest.hpp",
    "core/marketdatahandling/discountrequest.hpp",
    "core/marketdatahandling/fixingrequest.hpp",
    "core/marketdatahandling/forwardraterequest.hpp",
    "core/marketdatahandling/fxrequest.hpp",
    "core/marketdatahandling/spotrequest.hpp",
    "models/prepaymentmodel.hpp",
    "models/prepaymentmodelconfiguration.hpp",
    "volatility/volatilityindexing.hpp",
]

MARKET_INTERFACES = [
    # Implemented by the curves, surfaces, cubes, path models and simulations.
    "rates/yieldtermstructure/interestratestermstructure.hpp",
    "volatility/volatilitysurface.hpp",
    "volatility/volatilitycube.hpp",
    "models/montecarloengine.hpp",
    "simulations/simulation.hpp",
    # The elements and their store; a simulation element keeps its Hull-White report.
    "core/elements/creditcurveelement.hpp",
    "core/elements/curveelement.hpp",
    "core/elements/montecarlosimulationelement.hpp",
    "core/elements/sharedhandle.hpp",
    "core/elements/volatilitycubelement.hpp",
    "core/elements/volatilityelements.hpp",
    "core/elements/volatilitysurfaceelement.hpp",
    "core/marketdatahandling/constructedelementstore.hpp",
    "models/hullwhite/hullwhitecalibrationquality.hpp",
    # The market data answer, the definitions it carries and the calibrations its cache keeps.
    "core/marketdatahandling/marketdata.hpp",
    "core/marketdatahandling/calibrationcache.hpp",
    "core/pricerconfiguration.hpp",
    "models/modelconfiguration.hpp",
    "volatility/modelcalibration.hpp",
    # Implemented by the curve bootstrap and the Hull-White calibration.
    "core/calibrationpricer.hpp",
    "core/calibrationprocess.hpp",
    # Implemented by the LGM market model, driven by scripts and claims.
    "xva/visitors/marketmodel.hpp",
    "xva/visitors/preprocessorexecutor.hpp",
    # Shared by the hazard-rate strip and the CDS pricer.
    "pricers/credit/cdslegs.hpp",
]

MARKET_RESOLVED_MAKERS = [
    "instruments/fixedincome/makeloan.cpp",
]

ORDER: list[str | tuple[str, list[str]]] = [
    "utils",
    "ad",
    "math",
    "time",
    "currencies",
    "rates",
    "indices",
    ("vocabulary", VOCABULARY),
    "instruments",
    "quotes",
    ("market interfaces", MARKET_INTERFACES),
    ("market-resolved makers", MARKET_RESOLVED_MAKERS),
    "volatility",
    "rates/yieldtermstructure",
    "rates/bootstrapping",
    "models",
    "simulations",
    "core",
    "pricers",
    "scripting",
    "xva",
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
AD_DETAIL = re.compile(r"\bad::detail\b")
SOURCE_SUFFIXES = {".hpp", ".cpp", ".h", ".cc", ".inc"}

RANK = {(unit if isinstance(unit, str) else unit[0]): rank for rank, unit in enumerate(ORDER)}
LISTED = {name: unit[0] for unit in ORDER if not isinstance(unit, str) for name in unit[1]}
FOLDERS = [unit for unit in ORDER if isinstance(unit, str)]


def unit_of(relative: str) -> str | None:
    """The unit of a path relative to src/, or None when no unit holds it."""
    if relative in LISTED:
        return LISTED[relative]
    best = None
    for folder in FOLDERS:
        if relative == folder or relative.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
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
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            where = f"{relative}:{number}"
            if unit != "ad" and AD_DETAIL.search(line):
                problems.append(f"{where}: names ad::detail, which only src/ad may use")
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if not (src / target).is_file():
                problems.append(f'{where}: includes "{target}", which is not a file of src/')
                continue
            target_unit = unit_of(target)
            if target_unit is not None and RANK[target_unit] > RANK[unit]:
                problems.append(f'{where}: {unit} includes "{target}" from {target_unit}, which is above it')
    return problems


def main(argv: list[str]) -> int:
    src = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    problems = check(src)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"layer check: {len(problems)} line(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
