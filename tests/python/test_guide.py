"""The user's guide runs as printed and its tables are the module's, so that it cannot drift."""
import contextlib
import io
import pathlib
import re
import sys

import pytest

import kestrix

ROOT = pathlib.Path(__file__).resolve().parents[2]
GUIDE = ROOT / "docs" / "guide.md"
sys.path.insert(0, str(ROOT / "tools"))
import gen_guide_tables  # noqa: E402


def code_blocks(text):
    """(line of the block's first line, code) of every Python block, in order."""
    return [(text.count("\n", 0, m.start(1)), m.group(1)) for m in re.finditer(r"```python\n(.*?)```", text, re.S)]


def test_code_blocks_run_in_order():
    # The blocks share one namespace, as they do for a reader who runs them one after another; each
    # keeps its line numbers, so that a failure points at the guide's own line.
    blocks = code_blocks(GUIDE.read_text(encoding="utf-8"))
    assert blocks, "the guide has no Python code"
    namespace = {}
    for line, code in blocks:
        with contextlib.redirect_stdout(io.StringIO()):
            exec(compile("\n" * line + code, str(GUIDE), "exec"), namespace)


def test_tables_are_what_the_module_gives():
    text = GUIDE.read_text(encoding="utf-8")
    assert gen_guide_tables.splice(text, gen_guide_tables.tables()) == text, "run tools/gen_guide_tables.py"


def test_the_readme_links_the_guide():
    assert "(docs/guide.md)" in (ROOT / "README.md").read_text(encoding="utf-8")


# The index table's conventions are read from the text the module's index table is generated from;
# a swap quote on each index, repriced by a swap built from the table's columns alone, holds every
# column of the table to what the module does with the quote.
CONVENTIONS = gen_guide_tables.index_conventions()


@pytest.mark.parametrize("index,swap", CONVENTIONS, ids=[index.index for index, _ in CONVENTIONS])
def test_index_table_reprices_each_swap_quote(index, swap):
    date = "2024-01-02"
    calendar = kestrix.Calendar(index.calendar)
    start = calendar.adjust(calendar.advance(date, f"{swap.settlement_days}D"), "Following")
    for tenor, fixed in (("2Y", swap.fixed_frequency_below_4y), ("5Y", swap.fixed_frequency_from_4y)):
        quote = f"swap_{index.currency}_{index.index}_{tenor}"
        store = kestrix.QuoteStore.from_dict({"reference_date": date, "quotes": [{"identifier": quote, "mid": 0.03}]})
        context = kestrix.PricingContext(store, [kestrix.CurveConfiguration(index.index, quotes=[quote])],
                                         csa_policy=kestrix.SingleCurveCSADiscountPolicy(index.currency, index.index))
        maturity = f"{int(str(start)[:4]) + int(tenor[0])}{str(start)[4:]}"
        product = kestrix.Swap("S", start, maturity, 1.0, 0.03, index.currency, index.index,
                               day_counter=swap.day_counter, compounding=swap.compounding,
                               fixed_leg_frequency=fixed, floating_leg_frequency=swap.floating_frequency)
        with context:
            fair = context.evaluate(kestrix.Trade(product, date), ["FairRate"]).fair_rate
        assert fair == pytest.approx(0.03, abs=1e-10), quote
