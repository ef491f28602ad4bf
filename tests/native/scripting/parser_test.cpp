// The parser: tree shapes, precedence, built-ins and observations, and every message with its
// line and column. Rows give the text and the tree shape, or "ERR " and the error's display text.
#include <gtest/gtest.h>

#include <string>

#include "script_test_util.hpp"
#include "scripting/parsing/parser.hpp"
#include "support/result.hpp"

namespace kestrix::scripting {
namespace {

using testing_util::tree;

// One table case. `name` is also the generated test's name, so it must be unique and fit gtest's
// naming rules. `text` is the whole script, and `result` is compared verbatim with what `tree`
// renders.
struct ParseRow {
  const char* name;
  const char* text;
  const char* result;
};

// The fixture holds no state: the single TEST_P below runs every row of `kParseRows`.
class ParserTable : public testing::TestWithParam<ParseRow> {};

// Exact string equality means that any change to the rendering, the message wording, or the
// reported line and column fails the row.
TEST_P(ParserTable, BuildsTheTreeOrReportsTheError) {
  EXPECT_EQ(tree(GetParam().text), GetParam().result);
}

// The rows also fix grammar rules that the tree alone does not spell out. A line break ends a
// payment's amount unless the line ends on an operator. `on` must come before `in`. `x pays e`
// becomes `x = x + pays e`. `and` and `or` share one left-grouping level, as does `**`.
// Comparisons do not chain. A minus before a literal is folded into the constant. `min` and
// `range` need at least two arguments. Calls and arrays accept a trailing comma. Methods and
// indexing may follow only a name or another method or index.
const ParseRow kParseRows[] = {
    {"CommentsAndBlankLines", "# c\n", "Root"},
    {"TwoStatements", "x = 1;\ny = x * 2;",
     "Root(Assign(Variable(x), Constant(1)), Assign(Variable(y), Mul(Variable(x), Constant(2))))"},
    {"AssignOnNextLine", "x\n= 1;",
     "ERR Parsing error: Error at line 2, column 7: Expected token Semicolon, found Assign"},
    {"PaysWithoutSemicolon", "pays 100", "Root(Pays(Constant(100)))"},
    {"PaysDateAndCurrency", "pays 100 on \"2025-06-30\" in \"EUR\";",
     "Root(Pays(on 2025-06-30, in EUR, Constant(100)))"},
    {"PaysNothing", "pays;", "Root(Pays)"},
    {"PaysTwoAmounts", "pays 1 2;", "Root(Pays(Constant(1), Constant(2)))"},
    {"InBeforeOn", "pays 100 in \"EUR\" on \"2025-06-30\";",
     "ERR Parsing error: Error at line 1, column 42: Expected expression, found On"},
    {"AccumulatingPayment", "total pays 100;",
     "Root(Assign(Variable(total), Add(Variable(total), Pays(Constant(100)))))"},
    {"LineBreakEndsPayment", "pays 100\npays 200;",
     "Root(Pays(Constant(100)), Pays(Constant(200)))"},
    {"LineBreakBeforeAccumulatingPayment", "pays 100\ntotal pays 5;",
     "Root(Pays(Constant(100)), Assign(Variable(total), Add(Variable(total), Pays(Constant(5)))))"},
    {"AmountContinuesAcrossLines", "pays 1 +\n2;", "Root(Pays(Add(Constant(1), Constant(2))))"},
    {"OnAfterLineBreak", "pays 100\non \"2025-06-30\";",
     "Root(Pays(on 2025-06-30, Constant(100)))"},
    {"PaysInsideExpression", "x = 2 * pays 100;",
     "Root(Assign(Variable(x), Mul(Constant(2), Pays(Constant(100)))))"},
    {"IfWithoutParens", "if x > 1 { y = 1; }",
     "Root(If(Superior(Variable(x), Constant(1)), Assign(Variable(y), Constant(1))))"},
    {"IfWithParens", "if (x > 1) { y = 1; }",
     "Root(If(Superior(Variable(x), Constant(1)), Assign(Variable(y), Constant(1))))"},
    {"PaysNeedsSemicolonBeforeBrace", "if c { pays 1 }",
     "ERR Parsing error: Error at line 1, column 71: Expected expression, found CloseCurlyParen"},
    {"IfElse", "if c { pays 1; } else { y = 2; z = 3; }",
     "Root(If(Variable(c), Pays(Constant(1)), else, Assign(Variable(y), Constant(2)), "
     "Assign(Variable(z), Constant(3))))"},
    {"NoElseIf", "if c { } else if d { }",
     "ERR Parsing error: Error at line 1, column 51: Expected token OpenCurlyParen, found If"},
    {"EndInIfBody", "if c { x = 1;",
     "ERR Parsing error: Error at line 1, column 85: Unexpected end of input in if body"},
    {"EndInElseBody", "if c { } else { x = 1;",
     "ERR Parsing error: Error at line 1, column 118: Unexpected end of input in else body"},
    {"EndInForBody", "for i in range(0, 3) { s += i;",
     "ERR Parsing error: Error at line 1, column 171: Unexpected end of input in for body"},
    {"ForKeywordAsName", "for if in x { }",
     "ERR Parsing error: Error at line 1, column 3: Expected variable name"},
    {"ForReservedName", "for exp in x { }",
     "ERR Parsing error: Error at line 1, column 18: Reserved keyword"},
    {"ForWithoutIn", "for i x { }",
     "ERR Parsing error: Error at line 1, column 31: Expected 'in' after variable"},
    {"ReservedTarget", "exp = 1;",
     "ERR Parsing error: Error at line 1, column 1: Reserved keyword"},
    {"ThenStatement", "then x = 1;",
     "ERR Parsing error: Error at line 1, column 1: Expected expression, found Then"},
    {"CompoundAssignments", "x -= 1; x *= 2; x /= 3;",
     "Root(Assign(Variable(x), Sub(Variable(x), Constant(1))), Assign(Variable(x), "
     "Mul(Variable(x), Constant(2))), Assign(Variable(x), Div(Variable(x), Constant(3))))"},
    {"EmptyStatement", ";",
     "ERR Parsing error: Error at line 1, column 1: Expected expression, found Semicolon"},
    {"Precedence", "x = 1 + 2 * 3;",
     "Root(Assign(Variable(x), Add(Constant(1), Mul(Constant(2), Constant(3)))))"},
    {"Parentheses", "x = (1 + 2) * 3;",
     "Root(Assign(Variable(x), Mul(Add(Constant(1), Constant(2)), Constant(3))))"},
    {"PowerGroupsLeft", "x = 2 ** 3 ** 2;",
     "Root(Assign(Variable(x), Pow(Pow(Constant(2), Constant(3)), Constant(2))))"},
    {"AndOrShareALevel", "x = a or b and c;",
     "Root(Assign(Variable(x), And(Or(Variable(a), Variable(b)), Variable(c))))"},
    {"ComparisonInAnd", "x = x > 1 and y <= 2;",
     "Root(Assign(Variable(x), And(Superior(Variable(x), Constant(1)), "
     "InferiorOrEqual(Variable(y), Constant(2)))))"},
    {"ComparesSums", "x = a + b > c - d;",
     "Root(Assign(Variable(x), Superior(Add(Variable(a), Variable(b)), Sub(Variable(c), "
     "Variable(d)))))"},
    {"NoChainedComparison", "z = a < b < c;",
     "ERR Parsing error: Error at line 1, column 53: Expected token Semicolon, found Inferior"},
    {"MissingComparisonOperand", "x = 1 >",
     "ERR Parsing error: Error at line 1, column 40: Expected expression, found EOF"},
    {"NegativeLiteral", "x = -3;", "Root(Assign(Variable(x), Constant(-3)))"},
    {"NegVariable", "x = -x;", "Root(Assign(Variable(x), Neg(Variable(x))))"},
    {"NegOfNegativeLiteral", "x = - -3;", "Root(Assign(Variable(x), Neg(Constant(-3))))"},
    {"UnaryPlusDropped", "x = + + x;", "Root(Assign(Variable(x), Variable(x)))"},
    {"ConstantName", "x = 2.50;", "Root(Assign(Variable(x), Constant(2.5)))"},
    {"ConstantNameWithoutPoint", "x = 100000.0;", "Root(Assign(Variable(x), Constant(100000)))"},
    {"Booleans", "x = true == false;", "Root(Assign(Variable(x), Equal(True, False)))"},
    {"MinOneArgument", "x = min(a);",
     "ERR Parsing error: Error at line 1, column 67: Invalid number of arguments"},
    {"TrailingComma", "x = min(a, b,);",
     "Root(Assign(Variable(x), Min(Variable(a), Variable(b))))"},
    {"Builtins", "x = max(1, 2, 3) + ln(1) + exp(0) + pow(2, 3) + fif(a, b, c, d);",
     "Root(Assign(Variable(x), Add(Add(Add(Add(Max(Constant(1), Constant(2), Constant(3)), "
     "Ln(Constant(1))), Exp(Constant(0))), Pow(Constant(2), Constant(3))), Fif(Variable(a), "
     "Variable(b), Variable(c), Variable(d)))))"},
    {"EmptyArray", "x = [];", "Root(Assign(Variable(x), Array))"},
    {"ArrayWithoutComma", "x = [1 2];",
     "ERR Parsing error: Error at line 1, column 62: Expected comma or closing bracket"},
    {"ArrayTrailingComma", "x = [1, 2,];",
     "Root(Assign(Variable(x), Array(Constant(1), Constant(2))))"},
    {"NoPostfixAfterParens", "(x)[0];",
     "ERR Parsing error: Error at line 1, column 37: Expected token Semicolon, found OpenBracket"},
    {"NoPostfixAfterCall", "min(a, b).std();",
     "ERR Parsing error: Error at line 1, column 58: Expected token Semicolon, found Dot"},
    {"Std", "x.std();", "Root(Std(Variable(x)))"},
    {"StdWithArgument", "x.std(1);",
     "ERR Parsing error: Error at line 1, column 71: std expects no arguments"},
    {"MeanWithArgument", "x.mean(2);",
     "ERR Parsing error: Error at line 1, column 72: mean expects no arguments"},
    {"AppendWithoutArgument", "x.append();",
     "ERR Parsing error: Error at line 1, column 52: append expects one argument"},
    {"UnknownMethod", "x.size();", "ERR Parsing error: Error at line 1, column 50: Unknown method"},
    {"MethodNameMissing", "x.1;",
     "ERR Parsing error: Error at line 1, column 26: Expected method name"},
    {"MethodWithoutParens", "x.std;",
     "ERR Parsing error: Error at line 1, column 30: Expected token OpenParen, found Semicolon"},
    {"MethodChain", "x.append(1).mean();", "Root(Mean(Append(Variable(x), Constant(1))))"},
    {"IndexChain", "x[0][1];", "Root(Index(Index(Variable(x), [Constant(0)]), [Constant(1)]))"},
    {"ArgumentsWithoutComma", "x = min(a b);",
     "ERR Parsing error: Error at line 1, column 63: Expected comma or closing parenthesis"},
    {"SpotDefaultCounter", "x = Spot(\"EUR\");", "Root(Assign(Variable(x), Spot(EUR/USD)))"},
    {"SpotPairWithDate", "x = Spot(\"EUR\", \"JPY\", \"2025-01-31\");",
     "Root(Assign(Variable(x), Spot(EUR/JPY, 2025-01-31)))"},
    {"SpotNamedWithDate", "x = Spot(\"SX5E\", \"2025-01-31\");",
     "Root(Assign(Variable(x), Spot(\"SX5E\", 2025-01-31)))"},
    {"SpotLowerCaseIsNamed", "x = Spot(\"eur\");", "Root(Assign(Variable(x), Spot(\"eur\")))"},
    {"SpotSecondNotCurrency", "x = Spot(\"EUR\", \"2025-01-31\");",
     "ERR parsing currency at line 1, column 82: Invalid value error: Invalid currency: "
     "2025-01-31"},
    {"SpotBadDate", "x = Spot(\"SX5E\", \"2025-02-30\");",
     "ERR parsing date at line 1, column 83: Date parsing error: no possible date and time "
     "matching input"},
    {"SpotNotString", "x = Spot(a);",
     "ERR Parsing error: Error at line 1, column 49: Invalid string, expected string literal"},
    {"DfForms", "x = Df(\"2030-01-01\") + Df(\"2030-01-01\", \"ois\");",
     "Root(Assign(Variable(x), Add(Df(2030-01-01), Df(2030-01-01, \"ois\"))))"},
    {"DfNotString", "x = Df(d);",
     "ERR Parsing error: Error at line 1, column 47: Invalid string, expected string literal"},
    {"DfMissingComma", "x = Df(\"2030-01-01\" \"ois\");",
     "ERR Parsing error: Error at line 1, column 65: Expected token CloseParen, found "
     "String(\"ois\")"},
    {"RateIndex", "x = RateIndex(\"idx\", \"2025-01-01\", \"2025-07-01\");",
     "Root(Assign(Variable(x), RateIndex(idx, 2025-01-01, 2025-07-01)))"},
    {"RateIndexDateAfterParen", "x = RateIndex(\"idx\", \"2025-01-01\", \"2025-31-01\");",
     "ERR parsing date at line 1, column 121: Date parsing error: input is out of range"},
    {"RateIndexMissingEnd", "x = RateIndex(\"idx\", \"2025-01-01\");",
     "ERR Parsing error: Error at line 1, column 87: Expected token Comma, found CloseParen"},
    {"Cvg", "x = cvg(\"2025-01-01\", \"2025-07-01\", \"ACTUAL360\");",
     "Root(Assign(Variable(x), Cvg(String(\"2025-01-01\"), String(\"2025-07-01\"), "
     "String(\"ACTUAL360\"))))"},
    {"CvgBadDayCounter", "x = cvg(\"2025-01-01\", \"2025-07-01\", \"act/360\");",
     "ERR parsing day counter at line 1, column 119: Invalid value error: Invalid day counter: "
     "act/360"},
    {"CvgNotStrings", "x = cvg(a, b, c);",
     "ERR Parsing error: Error at line 1, column 107: Invalid argument, expected string"},
    {"CvgBadDate", "x = cvg(\"2025-01-01\", \"x\", \"actual360\");",
     "ERR parsing date at line 1, column 112: Date parsing error: input contains invalid "
     "characters"},
    {"BuiltinNameNotVariable", "x = min;",
     "ERR Parsing error: Error at line 1, column 33: Expected token OpenParen, found Semicolon"},
    {"NotInExpression", "x = not x;",
     "ERR Parsing error: Error at line 1, column 10: Expected expression, found Not"},
    {"ThenInExpression", "x = then;",
     "ERR Parsing error: Error at line 1, column 11: Expected expression, found Then"},
    {"EndInExpression", "x = end;",
     "ERR Parsing error: Error at line 1, column 10: Expected expression, found End"},
    {"StringExpression", "x = \"abc\";", "Root(Assign(Variable(x), String(\"abc\")))"},
    {"RangeOneArgument", "x = range(1);",
     "ERR Parsing error: Error at line 1, column 76: Invalid number of arguments"},
    {"MissingFinalSemicolon", "x = 1",
     "ERR Parsing error: Error at line 1, column 32: Expected token Semicolon, found EOF"},
    {"PaymentDateColumn", "pays 100 on \"2025-13-01\";",
     "ERR parsing date at line 1, column 56: Date parsing error: input is out of range"},
    {"PaymentCurrency", "pays 1 in \"eur\";",
     "ERR parsing currency at line 1, column 47: Invalid value error: Invalid currency: eur"},
    {"EndAfterOperator", "x = 1 +",
     "ERR Parsing error: Error at line 1, column 36: Unexpected end of expression"},
    {"LeadingLineBreakCountsLines", "\nx = ;",
     "ERR Parsing error: Error at line 2, column 31: Expected expression, found Semicolon"},
    {"UnclosedParen", "x = (1;",
     "ERR Parsing error: Error at line 1, column 47: Expected token CloseParen, found Semicolon"},
    {"IfWithoutBrace", "if c x = 1;",
     "ERR Parsing error: Error at line 1, column 31: Expected token OpenCurlyParen, found "
     "Identifier(\"x\")"},
    {"ForThenStatement", "for i in x { } y = 1;",
     "Root(For(i, [Variable(x)]), Assign(Variable(y), Constant(1)))"},
};

// The lambda names each instance after its row, for example
// `Texts/ParserTable.BuildsTheTreeOrReportsTheError/Precedence`. A duplicate or non-identifier
// name makes gtest reject the suite.
INSTANTIATE_TEST_SUITE_P(Texts, ParserTable, testing::ValuesIn(kParseRows),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty text, and a text holding only blank lines and a `//` comment, both give a childless
// Root. So `//` comments are accepted alongside the `#` form used in the table.
TEST(Parser, EmptyCodeIsAnEmptyRoot) {
  EXPECT_EQ(tree(""), "Root");
  EXPECT_EQ(tree("\n\n// only a comment\n"), "Root");
}

// The limit is checked at the boundary, with 100 arguments accepted and 101 rejected. Both `max`
// and `min` are tried above the limit.
TEST(Parser, MinAndMaxTakeAtMostOneHundredArguments) {
  // Builds `x = name(1, 1, ..., 1);` with `n` ones. For example, `n` = 3 gives `x = max(1, 1,
  // 1);`.
  auto call = [](const char* name, int n) {
    std::string text = std::string("x = ") + name + "(";
    for (int i = 0; i < n; ++i) text += (i ? ", 1" : "1");
    return text + ");";
  };
  // `rfind(prefix, 0) == 0` only tests that the rendering starts with the prefix. This confirms a
  // Max node without spelling out 100 constants.
  EXPECT_EQ(tree(call("max", 100)).rfind("Root(Assign(Variable(x), Max(", 0), 0u);
  // Searching for the message alone keeps the check independent of the reported column, which
  // grows with the text length.
  EXPECT_NE(tree(call("max", 101)).find("Invalid number of arguments"), std::string::npos);
  EXPECT_NE(tree(call("min", 101)).find("Invalid number of arguments"), std::string::npos);
}

// A failure while reading a date or a currency is wrapped in a Context that names what was being
// read and where. The wrapped error keeps its own kind. A plain syntax error is reported directly
// as ParsingErr, with no Context around it.
TEST(Parser, WrappedReaderErrorsKeepTheInnerKind) {
  auto date = Node::try_from("pays 100 on \"2025-13-01\";");
  ASSERT_ERR(date, Context, "parsing date at line 1, column 56");
  // Although the outer error is a Context, the kind it reports is the wrapped date-parsing one.
  EXPECT_EQ(date.error().kind().first, "date_parsing");
  auto currency = Node::try_from("pays 1 in \"eur\";");
  ASSERT_ERR(currency, Context, "parsing currency at line 1, column 47");
  // `innermost()` walks to the bottom of the chain, which here is the currency reader's
  // InvalidValueErr.
  EXPECT_EQ(currency.error().innermost().variant(), utils::ErrorKind::InvalidValueErr);
  auto syntax = Node::try_from("x = ;");
  EXPECT_ERR(syntax, ParsingErr,
             "Error at line 1, column 16: Expected expression, found Semicolon");
}

// Besides the rendered shape, parsed nodes carry typed payloads. Payments hold a Date and a
// Currency, discount factors hold a Date and a curve name, and constants hold both a value and
// their source text.
TEST(Parser, PayloadsOfObservationsAndPayments) {
  auto root =
      Node::try_from("pays 100 on \"2025-06-30\" in \"EUR\";\nx = Df(\"2030-01-01\", \"ois\");");
  ASSERT_OK(root);
  const Node& pays = root->children()[0];
  EXPECT_EQ(pays.date(), time::Date::from_ymd(2025, 6, 30));
  EXPECT_EQ(pays.currency(), currencies::Currency::EUR);
  // Straight after parsing, none of the slots used later for responses is set.
  EXPECT_FALSE(pays.payment_slot() || pays.discount_slot() || pays.fx_slot());
  // `children()[1]` of an Assign is its right-hand side, here the Df node; `children()[0]` is the
  // target Variable.
  const Node& df = root->children()[1].children()[1];
  EXPECT_EQ(df.date(), time::Date::from_ymd(2030, 1, 1));
  EXPECT_EQ(df.curve(), "ois");
  EXPECT_FALSE(df.slot.has_value());
  // This is the payload side of the NegativeLiteral row. The minus is folded into a single
  // constant rather than wrapped in a Neg node.
  auto neg = Node::try_from("x = -2;");
  ASSERT_OK(neg);
  const Node& c = neg->children()[0].children()[1];
  EXPECT_EQ(c.value, -2.0);
  // The constant's name keeps the folded sign, so it reads "-2" and not "2".
  EXPECT_EQ(c.name, "-2");
}

}  // namespace
}  // namespace kestrix::scripting
