// Bad input never crashes the front end: seeded byte noise, token soup and damaged valid
// scripts either compile or fail with a script error wrapped with the event's date.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "scripting/visitors/ifconditiontransform.hpp"
#include "scripting/visitors/ifprocessor.hpp"
#include "scripting/visitors/varindexer.hpp"
#include "support/result.hpp"

namespace kestrix::scripting {
namespace {

// These scripts together use every statement form, built-in and method. They seed the damaged
// inputs and must themselves pass `ValidScriptsCompile`. The last one starts with `total pays 5`
// and no semicolon, so it relies on the line break ending the payment.
const std::array<std::string_view, 6> kValidScripts = {
    "notional = 1000000;\nrate = RateIndex(\"EURIBOR6m\", \"2025-01-01\", \"2025-07-01\");\n"
    "pays notional * (rate + 0.001) * cvg(\"2025-01-01\", \"2025-07-01\", \"actual360\") on "
    "\"2025-07-03\" in \"EUR\";",
    "s = Spot(\"SX5E\");\nif s > 4000 and s <= 5000 { total pays max(s - 4000, 0); } else { total "
    "= total + 1; }",
    "x = [1, 2, 3];\nfor i in range(0, 3) { x = x.append(i ** 2); }\nm = x.mean() - x.std() + "
    "x[0];",
    "d = Df(\"2030-01-01\", \"ESTR\") * Df(\"2031-01-01\");\nif not_a != d { y = fif(d, 1, 0, "
    "0.5); }",
    "# comment\n// another\nfx = Spot(\"EUR\", \"USD\");\nv = -fx + - -2 + exp(ln(fx)) / pow(2, "
    "3);",
    "total pays 5\nif (a < b) or (c >= d) { if e == f { g -= 1; h *= 2; k /= 3; } }",
};

// Fragments that glue into plausible-looking but mostly broken scripts.
const std::array<std::string_view, 64> kVocabulary = {
    "x",
    "y",
    "total",
    "if",
    "else",
    "for",
    "in",
    "on",
    "pays",
    "then",
    "end",
    "and",
    "or",
    "not",
    "true",
    "false",
    "Spot",
    "Df",
    "RateIndex",
    "cvg",
    "min",
    "max",
    "exp",
    "ln",
    "pow",
    "fif",
    "range",
    ".std()",
    ".mean()",
    ".append(",
    "(",
    ")",
    "{",
    "}",
    "[",
    "]",
    ",",
    ".",
    ";",
    "\n",
    "=",
    "==",
    "!=",
    "+=",
    "-=",
    "*",
    "**",
    "/",
    "+",
    "-",
    "<",
    ">=",
    "1",
    "2.5",
    "1.2.3",
    "\"EUR\"",
    "\"2025-06-30\"",
    "\"2025-13-01\"",
    "\"actual360\"",
    "\"eur\"",
    "# c\n",
    "!",
    "\"",
    "\xC3\xA9",
};

// Runs the front-end stages in order: stream parsing, variable indexing, then the two `if`
// visitors, each stage only if the previous one succeeded. Unexpected outcomes are appended to
// `failures` instead of being asserted, so one run reports all of them.
void check_one(const std::string& text, std::vector<std::string>& failures) {
  const time::Date date = time::Date::from_ymd(2025, 6, 30);
  auto stream = EventStream::try_from({{text, date}});
  if (!stream) {
    const auto& inner = stream.error().innermost();
    const auto kind = inner.variant();
    // Parsing may fail only with a syntax, date or currency-value kind at the bottom of the chain,
    // and its first context must name the event date. Any other failure is recorded.
    const bool kind_ok = kind == utils::ErrorKind::ParsingErr ||
                         kind == utils::ErrorKind::DateParsingErr ||
                         kind == utils::ErrorKind::InvalidValueErr;
    const auto contexts = stream.error().contexts();
    if (!kind_ok || contexts.empty() ||
        contexts.front() != "parsing script event dated 2025-06-30") {
      failures.push_back(text + " -> " + stream.error().to_string());
    }
    return;
  }
  VarIndexer indexer;
  // Indexing checks quoted currencies against the local currency, so it is set before visiting.
  // Only an InvalidValueErr is tolerated from this stage.
  indexer.local_currency = currencies::Currency::USD;
  if (auto r = indexer.visit_events(*stream); !r) {
    if (r.error().innermost().variant() != utils::ErrorKind::InvalidValueErr) {
      failures.push_back(text + " -> " + r.error().to_string());
    }
    return;
  }
  // The results of both visitors are discarded: only reaching the end without a crash is checked
  // here.
  for (auto& e : stream->events) IfConditionTransform().visit(e.node);
  IfProcessor processor;
  for (auto& e : stream->events) (void)processor.visit(e.node);
}

TEST(ScriptRobustness, RandomInputsFailCleanly) {
  // The fixed seed makes the 10000 inputs identical on every run, so a recorded failure can be
  // reproduced.
  std::mt19937_64 rng(20261212);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::vector<std::string> failures;
  std::size_t parsed = 0;
  // `i % 3` rotates the three generators, so each produces about a third of the inputs.
  for (int i = 0; i < 10000; ++i) {
    std::string text;
    switch (i % 3) {
      case 0: {  // byte noise, biased toward the language's own characters
        const std::size_t n = pick(48);
        for (std::size_t k = 0; k < n; ++k) {
          // One byte in four is drawn from the full 0–255 range. The others come from the
          // language's characters, where `pick(24)` can also reach the literal's terminating NUL.
          text.push_back(pick(4) == 0 ? static_cast<char>(rng() & 0xFF)
                                      : "x1 (){}[];=+-*/<>!\".,#\n"[pick(24)]);
        }
        break;
      }
      case 1: {  // token soup
        // Each input has between 1 and 24 fragments. The space after each one keeps neighbouring
        // fragments from merging into a single token.
        const std::size_t n = 1 + pick(24);
        for (std::size_t k = 0; k < n; ++k) {
          text += kVocabulary[pick(kVocabulary.size())];
          text += ' ';
        }
        break;
      }
      default: {  // a valid script cut short, or with one byte dropped or replaced
        text = kValidScripts[pick(kValidScripts.size())];
        // Every seed script is non-empty, so `at` lies in [0, size). That keeps the cut, the erase
        // and the replacement within the text.
        const std::size_t at = pick(text.size());
        switch (pick(3)) {
          case 0: text.resize(at); break;
          case 1: text.erase(at, 1); break;
          // The replacement set includes an explicit NUL byte, so a script can end up with a NUL
          // inside it.
          default: text[at] = "x1 (){}[];=+-*/<>!\".,#\n\0"[pick(25)]; break;
        }
        break;
      }
    }
    check_one(text, failures);
    // This is a separate parse of the same text, counting how many inputs the parser alone
    // accepts.
    if (Node::try_from(text)) ++parsed;
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
  // The generator must reach both outcomes, or the test proves little.
  EXPECT_GT(parsed, 300u);
  EXPECT_LT(parsed, 9000u);
}

// Each seed must both parse and pass every later stage of `check_one` without a recorded failure.
TEST(ScriptRobustness, ValidScriptsCompile) {
  std::vector<std::string> failures;
  for (auto text : kValidScripts) {
    ASSERT_OK(Node::try_from(text)) << text;
    check_one(std::string(text), failures);
  }
  EXPECT_TRUE(failures.empty()) << failures.front();
}

}  // namespace
}  // namespace kestrix::scripting
