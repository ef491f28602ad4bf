// Tokens of the script lexer: kinds, data, debug renderings, and the positioned refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "scripting/parsing/lexer.hpp"
#include "support/result.hpp"

namespace kestrix::scripting {
namespace {

using K = TokenKind;

// Tokenizes `text` and joins each token's debug rendering with single blanks. A failure returns
// "ERR " followed by the error's display text, so success and failure rows compare as one string.
// Empty input gives "".
std::string kinds(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return "ERR " + tokens.error().to_string();
  std::string out;
  for (const auto& t : *tokens) {
    if (!out.empty()) out += ' ';
    out += t.debug();
  }
  return out;
}

// One lexer case: its test name, its input and the expected output of `kinds`.
struct LexRow {
  const char* name;
  std::string text;
  const char* tokens;  // debug renderings joined by blanks, or "ERR " and the display text
};

class LexerTable : public testing::TestWithParam<LexRow> {};

// A single string comparison covers kinds, payloads, order and the position in any error.
TEST_P(LexerTable, ReadsTheTokens) { EXPECT_EQ(kinds(GetParam().text), GetParam().tokens); }

// Newlines are tokens, but carriage returns are skipped. Comments run up to the newline and leave
// it as a token. A NUL byte ends the input, even inside a comment or string or before malformed
// bytes. Numbers take no sign, exponent or leading point, so `1e5` reads as 1 followed by
// identifier e5. Keywords match only in exact case. Error columns count code points from 1.
// Malformed, truncated and overlong sequences all report the same substitute text.
const LexRow kRows[] = {
    {"Empty", "", ""},
    {"BlanksAndComment", "  \t # note", ""},
    {"Compact", "x=1;", "Identifier(\"x\") Assign Value(Some(1.0), None) Semicolon"},
    {"Spaced", "x = 1 ;", "Identifier(\"x\") Assign Value(Some(1.0), None) Semicolon"},
    {"NewlineToken", "x\n=1", "Identifier(\"x\") Newline Assign Value(Some(1.0), None)"},
    {"CarriageReturnSkipped", "a\r\nb\r\n", "Identifier(\"a\") Newline Identifier(\"b\") Newline"},
    {"HashComment", "# note\nx", "Newline Identifier(\"x\")"},
    {"SlashComment", "// note\nx", "Newline Identifier(\"x\")"},
    {"CommentStopsAtNul", std::string("# a\0x", 5), ""},
    {"Power", "a**b", "Identifier(\"a\") Power Identifier(\"b\")"},
    {"SplitStars", "a* *b", "Identifier(\"a\") Multiply Multiply Identifier(\"b\")"},
    {"TwoPlus", "++", "Plus Plus"},
    {"AssignThenInferior", "=<", "Assign Inferior"},
    {"CompoundOperators", "+= -= *= /= == != >= <= > < /",
     "PlusAssign MinusAssign MultiplyAssign DivideAssign Equal NotEqual SuperiorOrEqual "
     "InferiorOrEqual Superior Inferior Divide"},
    {"Punctuation", "(){}[],.;",
     "OpenParen CloseParen OpenCurlyParen CloseCurlyParen OpenBracket CloseBracket Comma Dot "
     "Semicolon"},
    {"Keywords", "if then else end for and or not pays on in",
     "If Then Else End For And Or Not Pays On In"},
    {"Booleans", "true false", "Value(None, Some(true)) Value(None, Some(false))"},
    {"KeywordsAreCaseExact", "True PAYS iffy If",
     "Identifier(\"True\") Identifier(\"PAYS\") Identifier(\"iffy\") Identifier(\"If\")"},
    {"String", "\"EUR\"", "String(\"EUR\")"},
    {"StringSpansLines", "\"a\nb\" x", "String(\"a\\nb\") Identifier(\"x\")"},
    {"Numbers", "1.5 2. 100 0.25",
     "Value(Some(1.5), None) Value(Some(2.0), None) Value(Some(100.0), None) Value(Some(0.25), "
     "None)"},
    {"NoSignNoExponentNoLeadingPoint", "-1 1e5 .5",
     "Minus Value(Some(1.0), None) Value(Some(1.0), None) Identifier(\"e5\") Dot Value(Some(5.0), "
     "None)"},
    {"UnderscoreContinues", "x_1", "Identifier(\"x_1\")"},
    {"NulEndsInput", std::string("x = 1;\0 ?? \"", 12),
     "Identifier(\"x\") Assign Value(Some(1.0), None) Semicolon"},
    {"UnicodeLetters", "\xC3\xA9t\xC3\xA9 \xCE\xB1\xCE\xB2",
     "Identifier(\"\xC3\xA9t\xC3\xA9\") Identifier(\"\xCE\xB1\xCE\xB2\")"},
    {"OtherScriptDigitContinues", "x\xD9\xA3", "Identifier(\"x\xD9\xA3\")"},
    {"VowelSignContinuesAWord", "\xE0\xA4\x95\xE0\xA4\xBE",
     "Identifier(\"\xE0\xA4\x95\xE0\xA4\xBE\")"},
    {"CombiningAccentIsNoLetter", "x\xCC\x81",
     "ERR Parsing error: Invalid character: \xCC\x81 at line 1, column 2"},
    {"NextLineIsSpace",
     "a\xC2\x85"
     "b",
     "Identifier(\"a\") Identifier(\"b\")"},
    {"UnicodeSpacesSkipped",
     "a\xC2\xA0"
     "b\xE3\x80\x80"
     "c",
     "Identifier(\"a\") Identifier(\"b\") Identifier(\"c\")"},
    {"UnterminatedString", "x = \"abc",
     "ERR Parsing error: Unterminated string literal at line 1, column 5"},
    {"NulInString", std::string("\"a\0\"", 4),
     "ERR Parsing error: Unterminated string literal at line 1, column 1"},
    {"QuestionMark", "a\n  ?", "ERR Parsing error: Invalid character: ? at line 2, column 3"},
    {"BangAlone", "x ! y", "ERR Parsing error: Invalid character: ! at line 1, column 3"},
    {"TwoPoints", "3.14.15",
     "ERR Parsing error: Invalid numeric literal '3.14.15': invalid float literal at line 1, "
     "column 1"},
    {"LeadingUnderscore", "_x", "ERR Parsing error: Invalid character: _ at line 1, column 1"},
    {"OtherScriptDigitStarts", "\xD9\xA3x",
     "ERR Parsing error: Invalid character: \xD9\xA3 at line 1, column 1"},
    {"ColumnsCountCodePoints", "\xC3\xA9\xC3\xA9 $",
     "ERR Parsing error: Invalid character: $ at line 1, column 4"},
    {"MalformedByte", "ab \xFF",
     "ERR Parsing error: Invalid character: \xEF\xBF\xBD at line 1, column 4"},
    {"TruncatedSequence", "x = \"\xE2\x82\"",
     "ERR Parsing error: Invalid character: \xEF\xBF\xBD at line 1, column 6"},
    {"OverlongEncoding", "\xC0\xAF",
     "ERR Parsing error: Invalid character: \xEF\xBF\xBD at line 1, column 1"},
    {"MalformedAfterNulIgnored", std::string("x\0\xFF", 3), "Identifier(\"x\")"},
};

// Each instance is named after its row.
INSTANTIATE_TEST_SUITE_P(Texts, LexerTable, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The same text as an identifier and as a string is unequal. A number token and a boolean token
// are unequal. Two NaN value tokens are unequal, as NaN is with itself.
TEST(Token, EqualityComparesKindAndData) {
  EXPECT_EQ(Token::identifier("x"), Token::identifier("x"));
  EXPECT_NE(Token::identifier("x"), Token::identifier("y"));
  EXPECT_NE(Token::identifier("x"), Token::string("x"));
  EXPECT_EQ(Token::value(1.5), Token::value(1.5));
  EXPECT_NE(Token::value(1.0), Token::value(true));
  EXPECT_NE(Token::value(std::nan("")), Token::value(std::nan("")));
  EXPECT_EQ(Token(TokenKind::Semicolon), Token(TokenKind::Semicolon));
}

// Quotes and backslashes are escaped in the rendering, Eof renders as EOF, and 1e20 renders in
// exponent form.
TEST(Token, DebugRenderingEscapesTexts) {
  EXPECT_EQ(Token::string("a\"b\\c").debug(), "String(\"a\\\"b\\\\c\")");
  EXPECT_EQ(Token(TokenKind::Eof).debug(), "EOF");
  EXPECT_EQ(Token::value(1e20).debug(), "Value(Some(1e20), None)");
}

// A run of 400 nines overflows double and reads as +infinity instead of failing.
TEST(Lexer, HugeLiteralReadsAsInfinity) {
  auto tokens = tokenize(std::string(400, '9'));
  ASSERT_OK(tokens);
  EXPECT_EQ(tokens->at(0).number, std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace kestrix::scripting

namespace kestrix::scripting {
namespace {

// The parser's columns add these lengths, so they must match the renderings exactly.
TEST(Token, DebugLengthMatchesTheRendering) {
  // The cases cover numbers on either side of 1e-4 and of 1e16, zero, the long fraction of 0.1 +
  // 0.2, infinity, a boolean, a multi-byte identifier, an empty string, a string with quotes,
  // backslashes, a newline and a control byte, and two fixed kinds.
  const Token tokens[] = {
      Token::value(1.0),
      Token::value(100.0),
      Token::value(0.0325),
      Token::value(2.5),
      Token::value(1e-4),
      Token::value(9.9e-5),
      Token::value(1e15),
      Token::value(1e16),
      Token::value(0.0),
      Token::value(123456.75),
      Token::value(0.1 + 0.2),
      Token::value(true),
      Token::value(std::numeric_limits<double>::infinity()),
      Token::identifier("x"),
      Token::identifier("\xC3\xA9t\xC3\xA9"),
      Token::string(""),
      Token::string("a\"b\\c\nd\x01"),
      Token(TokenKind::Eof),
      Token(TokenKind::SuperiorOrEqual),
  };
  // debug_length must equal the byte size of debug(). The rendering is streamed on failure to show
  // which token differs.
  for (const auto& t : tokens) EXPECT_EQ(t.debug_length(), t.debug().size()) << t.debug();
}

}  // namespace
}  // namespace kestrix::scripting
