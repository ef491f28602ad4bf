"""The layer check of tools/check_layers.py on small source trees, and on the repository's own."""
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "tools" / "check_layers.py"

# Shared files of every fake tree: one per unit that the cases include.
BASE_FILES = {
    "utils/errors.hpp": "",
    "time/date.hpp": '#include "utils/errors.hpp"\n',
    "rates/interestrate.hpp": '#include "time/date.hpp"\n',
    "indices/rateindex.hpp": '#include "rates/interestrate.hpp"\n',
    "quotes/quote.hpp": '#include "indices/rateindex.hpp"\n',
    "core/pillars.hpp": "",
}


def run(tmp_path, files):
    for name, text in {**BASE_FILES, **files}.items():
        path = tmp_path / "src" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return subprocess.run([sys.executable, str(SCRIPT), str(tmp_path / "src")], capture_output=True, text=True)


FAILING = [
    ("upward_within_base", {"utils/format.hpp": '#include "time/date.hpp"\n'},
     'utils/format.hpp:1: utils includes "time/date.hpp" from time, which is above it'),
    ("base_includes_upper", {"indices/fxpair.hpp": '\n#include "quotes/quote.hpp"\n'},
     'indices/fxpair.hpp:2: indices includes "quotes/quote.hpp" from quotes, which is above it'),
    ("core_includes_bindings", {"quotes/store.cpp": '#include "common/enums.hpp"\n'},
     'quotes/store.cpp:1: includes "common/enums.hpp", which is not a file of src/'),
    ("unknown_folder", {"gadgets/widget.hpp": ""},
     "gadgets/widget.hpp: folder not in the module order"),
    # Every unit is enforced, the upper ones too.
    ("models_include_pricers", {"models/hullwhite/model.hpp": '#include "pricers/swaption.hpp"\n',
                                "pricers/swaption.hpp": ""},
     'models/hullwhite/model.hpp:1: models includes "pricers/swaption.hpp" from pricers, which is above it'),
    # The AD core's internals are its own: code above it uses the public operations.
    ("pricer_names_ad_detail", {"pricers/flows.cpp": "double a = ad::detail::settle<double>(x);\n"},
     "pricers/flows.cpp:1: names ad::detail, which only src/ad may use"),
    # A listed header ranks with its list, not its folder: it may not reach back into core.
    ("listed_header_includes_its_folder",
     {"core/elements/curveelement.hpp": '#include "core/pricingcontext.hpp"\n', "core/pricingcontext.hpp": ""},
     'core/elements/curveelement.hpp:1: market interfaces includes "core/pricingcontext.hpp" from core, '
     "which is above it"),
]


@pytest.mark.parametrize("files,message", [row[1:] for row in FAILING], ids=[row[0] for row in FAILING])
def test_an_upward_include_fails(tmp_path, files, message):
    result = run(tmp_path, files)
    assert result.returncode == 1
    assert message in result.stderr


def test_downward_and_listed_includes_pass(tmp_path):
    result = run(tmp_path, {
        # Instruments and curves reach headers filed under core through the lists; the curve
        # element reaches the curve interface in its own list; core's own files, the element's
        # implementation among them, include the curves below core.
        "instruments/swap.hpp": '#include "core/instrument.hpp"\n#include "core/pillars.hpp"\n',
        "core/instrument.hpp": "",
        "rates/yieldtermstructure/interestratestermstructure.hpp": '#include "rates/interestrate.hpp"\n',
        "core/elements/curveelement.hpp": '#include "rates/yieldtermstructure/interestratestermstructure.hpp"\n',
        "rates/yieldtermstructure/discounttermstructure.hpp": '#include "core/elements/curveelement.hpp"\n',
        "core/elements/curveelement.cpp": '#include "rates/yieldtermstructure/discounttermstructure.hpp"\n',
        "time/calendars/weekend.hpp": '#  include "time/date.hpp"\n#include <vector>\n',
        # The AD core names its own internals.
        "ad/dual.hpp": "inline bool f() { return ad::detail::t_forward; }\n",
    })
    assert result.returncode == 0, result.stderr


# The repository's tree with one upward edge put back: the edges this order removed, and a plain one.
REAL_TREE_EDGES = [
    ("instruments/fixedincome/makeloan.hpp", "core/marketdatahandling/marketdata.hpp",
     "instruments includes \"core/marketdatahandling/marketdata.hpp\" from market interfaces"),
    ("core/pricingcontext.hpp", "scripting/scriptvaluation.hpp",
     "core includes \"scripting/scriptvaluation.hpp\" from scripting"),
    ("quotes/quotestore.hpp", "volatility/volatilitysurface.hpp",
     "quotes includes \"volatility/volatilitysurface.hpp\" from market interfaces"),
    ("models/montecarloengine.hpp", "core/pricingcontext.hpp",
     "market interfaces includes \"core/pricingcontext.hpp\" from core"),
]


@pytest.mark.parametrize("name,target,message", REAL_TREE_EDGES, ids=[row[0] for row in REAL_TREE_EDGES])
def test_an_upward_include_in_the_repository_fails(tmp_path, name, target, message):
    src = tmp_path / "src"
    shutil.copytree(ROOT / "src", src)
    with open(src / name, "a") as file:
        file.write(f'#include "{target}"\n')
    result = subprocess.run([sys.executable, str(SCRIPT), str(src)], capture_output=True, text=True)
    assert result.returncode == 1
    assert result.stderr.count(", which is above it") == 1
    assert f"{name}:" in result.stderr and message in result.stderr


def test_the_repository_passes():
    result = subprocess.run([sys.executable, str(SCRIPT)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
