// The script parser: statements and blocks, operators by precedence, built-in calls and market
// observations, each syntax error with its line and column.
#include "scripting/parsing/parser.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "time/daycounter.hpp"
#include "utils/interrupt.hpp"
#include "utils/stack.hpp"

namespace kestrix::scripting {

// Counts the nesting levels a rule opens and gives them back when the rule is done.
class NestingLevels {
 public:
  // Every level opened through this object is given back by the destructor, on error returns as
  // well. The parser's depth is therefore the same after a rule as before it.
  explicit NestingLevels(Parser& parser) : parser_(parser) {}
  NestingLevels(const NestingLevels&) = delete;
  NestingLevels& operator=(const NestingLevels&) = delete;
  ~NestingLevels() { parser_.depth_ -= opened_; }

  [[nodiscard]] utils::Result<void> open() {
    // Refuses before counting, so depth_ never exceeds kMaxDepth.
    if (parser_.depth_ >= Parser::kMaxDepth) {
      return std::unexpected(parser_.invalid_syntax_err(
          fmt::format("Nesting deeper than {} levels", Parser::kMaxDepth)));
    }
    ++parser_.depth_;
    ++opened_;
    return {};
  }

 private:
  Parser& parser_;
  std::size_t opened_ = 0;
};

namespace {

// Tests the length before comparing texts. Every name accepted here must have an entry in
// kBuiltins, because parse_builtin_call dereferences its lookup without an end check.
bool is_builtin_call(std::string_view name) noexcept {
  switch (name.size()) {
    case 2: return name == "ln";
    case 3:
      return name == "exp" || name == "pow" || name == "min" || name == "max" || name == "cvg" ||
             name == "fif";
    case 5: return name == "range";
    default: return false;
  }
}

}  // namespace

// Looks at the raw next token with no newline skipping, so the statement dispatch sees an operator
// only when it directly follows the identifier.
TokenKind Parser::next_kind() const noexcept {
  return pos_ + 1 < tokens_.size() ? tokens_[pos_ + 1].kind : TokenKind::Eof;
}

// True when a Newline that advance jumped over sits just before the current token. parse_pays uses
// it to end a payment's amounts at a line break.
bool Parser::newline_before_current() const noexcept {
  return pos_ > 0 && pos_ <= tokens_.size() && tokens_[pos_ - 1].kind == TokenKind::Newline;
}

// Skips every Newline right after the current token, then steps once, so after any advance the
// current token is never a Newline. Example: with [x, Newline, =] at 0, it skips to 1 and lands on
// "=" at 2. Each move that ends at or past the end adds one to end_moves_, which column() charges
// 3 each.
void Parser::advance() {
  while (pos_ + 1 < tokens_.size() && tokens_[pos_ + 1].kind == TokenKind::Newline) ++pos_;
  if (pos_ < tokens_.size()) ++pos_;
  if (pos_ >= tokens_.size()) ++end_moves_;
}

// The line is 1 plus the line breaks passed. The column restarts at 1 on each line and grows by
// the rendering length of every token moved onto: the tokens after the last line break up to the
// current one (the very first token is where the parse starts, not moved onto), and EOF (3) once
// per move past the last token. Computed only when a message needs it.
std::size_t Parser::line() const noexcept {
  // Counts the Newline tokens before the current position, clamped to the token count when the
  // parse has moved past the end.
  const std::size_t end = std::min(pos_, tokens_.size());
  return 1 + static_cast<std::size_t>(
                 std::count_if(tokens_.begin(), tokens_.begin() + static_cast<std::ptrdiff_t>(end),
                               [](const Token& t) { return t.kind == TokenKind::Newline; }));
}

std::size_t Parser::column() const {
  // The last token counted is the current one, or the final token once the position has run past
  // the end. An empty list counts nothing, and its column is 1 plus 3 per move.
  const std::size_t last = std::min(pos_, tokens_.size() - (tokens_.empty() ? 0 : 1));
  std::size_t first = 1;
  for (std::size_t i = std::min(pos_, tokens_.size()); i-- > 0;) {
    if (tokens_[i].kind == TokenKind::Newline) {
      first = i + 1;
      break;
    }
  }
  std::size_t column = 1;
  // Example: with [Identifier("x"), Assign] and the current token Assign, only Assign (6) is
  // counted, giving column 7. At the first token nothing is counted, giving column 1.
  for (std::size_t i = first; i <= last && i < tokens_.size(); ++i)
    column += tokens_[i].debug_length();
  return column + 3 * end_moves_;
}

utils::KXError Parser::invalid_syntax_err(std::string_view message) const {
  return utils::KXError::parsing(
      fmt::format("Error at line {}, column {}: {}", line(), column(), message));
}

utils::KXError Parser::unexpected_token_err(const Token& expected, const Token& found) const {
  return invalid_syntax_err(
      fmt::format("Expected token {}, found {}", expected.debug(), found.debug()));
}

// Keeps the lower-level error, for example from a date, currency or day counter reader, and adds
// what was being parsed and the current line and column as context.
utils::KXError Parser::parsing_context(utils::KXError error, std::string_view message) const {
  return std::move(error).context(
      fmt::format("{} at line {}, column {}", message, line(), column()));
}

utils::Result<void> Parser::expect_token(const Token& token) const {
  if (current() == token) return {};
  return std::unexpected(unexpected_token_err(token, current()));
}

utils::Result<void> Parser::expect_not_reserved(std::string_view name) const {
  // Names longer than nine bytes skip the search. The shortcut holds only while no entry of
  // kReservedWords is longer than that.
  if (name.size() <= 9 &&
      std::find(kReservedWords.begin(), kReservedWords.end(), name) != kReservedWords.end()) {
    return std::unexpected(invalid_syntax_err("Reserved keyword"));
  }
  return {};
}

utils::Result<time::Date> Parser::read_date(std::string_view text) const {
  // Dates are written year-month-day with hyphens. Any other form is refused, with the reader's
  // error kept under a "parsing date" context.
  auto date = time::Date::from_str(text, "%Y-%m-%d");
  if (!date) return std::unexpected(parsing_context(std::move(date.error()), "parsing date"));
  return *date;
}

utils::Result<currencies::Currency> Parser::read_currency(std::string_view text) const {
  auto currency = currencies::Currency::try_from(text);
  if (!currency)
    return std::unexpected(parsing_context(std::move(currency.error()), "parsing currency"));
  return *currency;
}

utils::Result<Node> Parser::parse() {
  std::vector<Node> statements;
  // advance only skips newlines after the current token, so a leading Newline is stepped over
  // here. Empty input gives a Root with no children.
  if (!tokens_.empty() && tokens_.front().kind == TokenKind::Newline) advance();
  while (current_kind() != TokenKind::Eof) {
    KX_TRY(statement, parse_expression());
    statements.push_back(std::move(statement));
  }
  return Node(NodeKind::Root, std::move(statements));
}

utils::Result<Node> Parser::parse_expression() {
  // Once per statement, nested or not: a script may hold millions.
  KX_CHECK(utils::check_interrupt());
  // Dispatches each statement kind. An identifier followed directly by "=", a compound operator or
  // "pays" starts an assignment or a payment. Any other identifier falls through to an expression
  // statement, which must end with a Semicolon. A payment's Semicolon is optional, and if and for
  // need none because their blocks close with a brace.
  switch (current_kind()) {
    case TokenKind::Pays: {
      KX_TRY(pays, parse_pays());
      if (current_kind() == TokenKind::Semicolon) advance();
      return pays;
    }
    case TokenKind::If: return parse_if();
    case TokenKind::For: return parse_for();
    case TokenKind::Identifier:
      switch (next_kind()) {
        case TokenKind::Assign: {
          KX_TRY(target, parse_variable());
          return parse_assign(std::move(target));
        }
        case TokenKind::PlusAssign:
        case TokenKind::MinusAssign:
        case TokenKind::MultiplyAssign:
        case TokenKind::DivideAssign: {
          KX_TRY(target, parse_variable());
          return parse_compound_assign(std::move(target));
        }
        case TokenKind::Pays: return parse_accumulating_pays();
        default: break;
      }
      break;
    default: break;
  }
  KX_TRY(expr, parse_expr());
  KX_CHECK(expect_token(TokenKind::Semicolon));
  advance();
  return expr;
}

// «total pays x;» is «total = total + pays x;»; the Semicolon is optional as after any payment.
[[gnu::noinline]] utils::Result<Node> Parser::parse_accumulating_pays() {
  KX_TRY(target, parse_variable());
  KX_TRY(pays, parse_pays());
  if (current_kind() == TokenKind::Semicolon) advance();
  // The target is copied, deeply, into the Add and then moved into the Assign. Example: "total
  // pays x" becomes Assign(total, Add(total, Pays(x))).
  Node sum = Node::binary(NodeKind::Add, target, std::move(pays));
  return Node::binary(NodeKind::Assign, std::move(target), std::move(sum));
}

[[gnu::noinline]] utils::Result<Node> Parser::parse_assign(Node target) {
  KX_CHECK(expect_token(TokenKind::Assign));
  advance();
  KX_TRY(value, parse_expr());
  KX_CHECK(expect_token(TokenKind::Semicolon));
  advance();
  return Node::binary(NodeKind::Assign, std::move(target), std::move(value));
}

[[gnu::noinline]] utils::Result<Node> Parser::parse_compound_assign(Node target) {
  NodeKind kind = NodeKind::Add;
  switch (current_kind()) {
    case TokenKind::PlusAssign: kind = NodeKind::Add; break;
    case TokenKind::MinusAssign: kind = NodeKind::Sub; break;
    case TokenKind::MultiplyAssign: kind = NodeKind::Mul; break;
    case TokenKind::DivideAssign: kind = NodeKind::Div; break;
    // parse_expression calls this only on the four compound tokens, so the default is unreachable
    // from it.
    default: utils::fatal("compound assignment without its operator");
  }
  advance();
  KX_TRY(value, parse_expr());
  KX_CHECK(expect_token(TokenKind::Semicolon));
  advance();
  // Example: "x -= y;" becomes Assign(x, Sub(x, y)), with the target copied as in
  // parse_accumulating_pays.
  Node op = Node::binary(kind, target, std::move(value));
  return Node::binary(NodeKind::Assign, std::move(target), std::move(op));
}

[[gnu::noinline]] utils::Result<Node> Parser::parse_pays() {
  KX_CHECK(expect_token(TokenKind::Pays));
  advance();
  std::vector<Node> amounts;
  // Reads amounts until a token that cannot start one. Several amounts are allowed, and none at
  // all ("pays;") gives a Pays with no amounts.
  for (;;) {
    const TokenKind k = current_kind();
    if (k == TokenKind::Eof || k == TokenKind::Semicolon || k == TokenKind::CloseParen ||
        k == TokenKind::On || k == TokenKind::In) {
      break;
    }
    // A line break ends the amounts, so that an unterminated payment does not swallow the next
    // statement.
    if (!amounts.empty() && newline_before_current()) break;
    KX_TRY(amount, parse_expr());
    amounts.push_back(std::move(amount));
  }
  std::optional<time::Date> pay_date;
  std::optional<currencies::Currency> currency;
  // The date clause must come before the currency clause, because each is tested once and in this
  // order.
  if (current_kind() == TokenKind::On) {
    advance();
    KX_TRY(text, parse_string());
    KX_ASSIGN(pay_date, read_date(text.name));
  }
  if (current_kind() == TokenKind::In) {
    advance();
    KX_TRY(text, parse_string());
    KX_ASSIGN(currency, read_currency(text.name));
  }
  return Node::pays(std::move(amounts), pay_date, currency);
}

// The caller has already consumed the opening brace; this consumes the closing one. Statements in
// a block follow the same rules as top-level ones.
utils::Result<std::vector<Node>> Parser::parse_block(std::string_view eof_message) {
  std::vector<Node> statements;
  while (current_kind() != TokenKind::CloseCurlyParen) {
    if (current_kind() == TokenKind::Eof) return std::unexpected(invalid_syntax_err(eof_message));
    KX_TRY(statement, parse_expression());
    statements.push_back(std::move(statement));
  }
  advance();
  return statements;
}

[[gnu::noinline]] utils::Result<Node> Parser::parse_if() {
  NestingLevels levels(*this);
  KX_CHECK(levels.open());
  KX_CHECK(expect_token(TokenKind::If));
  advance();
  KX_TRY(condition, parse_conditions());
  KX_CHECK(expect_token(TokenKind::OpenCurlyParen));
  advance();
  std::vector<Node> children;
  // An If's children are laid out as the condition, then the then-statements, then the
  // else-statements. Example: "if c { a; } else { b; d; }" gives [c, a, b, d] with else_start 2.
  children.push_back(std::move(condition));
  KX_TRY(then_block, parse_block("Unexpected end of input in if body"));
  for (auto& s : then_block) children.push_back(std::move(s));
  std::optional<std::size_t> else_start;
  if (current_kind() == TokenKind::Else) {
    advance();
    KX_CHECK(expect_token(TokenKind::OpenCurlyParen));
    advance();
    // Taken before the else block is read, so an empty else block gives else_start equal to the
    // child count.
    else_start = children.size();
    KX_TRY(else_block, parse_block("Unexpected end of input in else body"));
    for (auto& s : else_block) children.push_back(std::move(s));
  }
  return Node::if_(std::move(children), else_start);
}

[[gnu::noinline]] utils::Result<Node> Parser::parse_for() {
  NestingLevels levels(*this);
  KX_CHECK(levels.open());
  KX_CHECK(expect_token(TokenKind::For));
  advance();
  if (current_kind() != TokenKind::Identifier)
    return std::unexpected(invalid_syntax_err("Expected variable name"));
  std::string name = current().text;
  // The loop variable obeys the same reserved-word rule as any assigned variable.
  KX_CHECK(expect_not_reserved(name));
  advance();
  if (current_kind() != TokenKind::In)
    return std::unexpected(invalid_syntax_err("Expected 'in' after variable"));
  advance();
  // The iterable is any expression. It is stored apart from the body's children, as the node's
  // side.
  KX_TRY(iterable, parse_expr());
  KX_CHECK(expect_token(TokenKind::OpenCurlyParen));
  advance();
  KX_TRY(body, parse_block("Unexpected end of input in for body"));
  return Node::for_(std::move(name), std::move(body), std::move(iterable));
}

[[gnu::noinline]] utils::Result<Node> Parser::parse_string() {
  if (current_kind() != TokenKind::String) {
    return std::unexpected(invalid_syntax_err("Invalid string, expected string literal"));
  }
  // The text goes in the node's name field; every caller that needs a literal (dates, currencies,
  // curve and index names) reads it from there.
  Node node = Node::string(current().text);
  advance();
  return node;
}

// The same binary rule serves both entries. Expressions check for a missing operand after "and" or
// "or", and if conditions do not.
utils::Result<Node> Parser::parse_expr() { return parse_binary(1, true); }

utils::Result<Node> Parser::parse_conditions() { return parse_binary(1, false); }

namespace {

// The binding level of a binary operator: 1 "and" / "or", 2 comparisons, 3 "+" / "-",
// 4 "*" / "/", 5 "**"; 0 for any other token.
int binding_level(TokenKind kind) noexcept {
  switch (kind) {
    case TokenKind::And:
    case TokenKind::Or: return 1;
    case TokenKind::Equal:
    case TokenKind::NotEqual:
    case TokenKind::Superior:
    case TokenKind::Inferior:
    case TokenKind::SuperiorOrEqual:
    case TokenKind::InferiorOrEqual: return 2;
    case TokenKind::Plus:
    case TokenKind::Minus: return 3;
    case TokenKind::Multiply:
    case TokenKind::Divide: return 4;
    case TokenKind::Power: return 5;
    default: return 0;
  }
}

// left = kind(left, right), out of line so that the recursive rule's frame holds no temporaries.
[[gnu::noinline]] void combine(Node& left, NodeKind kind, Node& right) {
  left = Node::binary(kind, std::move(left), std::move(right));
}

NodeKind binary_kind(TokenKind kind) noexcept {
  switch (kind) {
    case TokenKind::And: return NodeKind::And;
    case TokenKind::Or: return NodeKind::Or;
    case TokenKind::Equal: return NodeKind::Equal;
    case TokenKind::NotEqual: return NodeKind::NotEqual;
    case TokenKind::Superior: return NodeKind::Superior;
    case TokenKind::Inferior: return NodeKind::Inferior;
    case TokenKind::SuperiorOrEqual: return NodeKind::SuperiorOrEqual;
    case TokenKind::InferiorOrEqual: return NodeKind::InferiorOrEqual;
    case TokenKind::Plus: return NodeKind::Add;
    case TokenKind::Minus: return NodeKind::Sub;
    case TokenKind::Multiply: return NodeKind::Mul;
    case TokenKind::Divide: return NodeKind::Div;
    // Only Power reaches the default, because parse_binary calls this only for tokens with a
    // nonzero level.
    default: return NodeKind::Pow;
  }
}

}  // namespace

// The five operator levels in one loop (precedence climbing), so that a parenthesis costs a few
// stack frames instead of one per level. It binds as the level-by-level grammar does: every
// level groups left to right, a right operand is read at the next tighter level (a comparison's
// at the additive level), and once a comparison or a logical operator is built no comparison
// joins the expression (comparisons do not chain). After "and", "or" (in expressions, not in
// if conditions), "+", "-", "*", "/" and "**" the end of input is "Unexpected end of expression";
// after a comparison the missing operand is reported by the primary rule.
utils::Result<Node> Parser::parse_binary(int min_level, bool check_end_logical) {
  NestingLevels levels(*this);
  KX_TRY(left, parse_var_const_func());
  bool closed = false;
  for (;;) {
    const TokenKind k = current_kind();
    const int level = binding_level(k);
    // Example "a + b * c - d": the right operand of "+" is read at level 4 and takes "b * c", then
    // stops at "-", which is below 4. The loop then builds (a + b * c) - d.
    if (level == 0 || level < min_level || (level == 2 && closed)) return left;
    // Each operator in a chain opens one level and keeps it until the rule returns. A long flat
    // chain such as "1 + 1 + ... + 1" therefore counts toward kMaxDepth, as does the left-nested
    // tree it builds.
    KX_CHECK(levels.open());
    advance();
    const bool check_end = level == 1 ? check_end_logical : level != 2;
    if (check_end && current_kind() == TokenKind::Eof) {
      return std::unexpected(invalid_syntax_err("Unexpected end of expression"));
    }
    // "**" reads its right operand at level 6, where no operator binds, so 2 ** 3 ** 2 groups as
    // (2 ** 3) ** 2. A comparison's right operand is read at the additive level.
    KX_TRY(right, parse_binary(level == 2 ? 3 : level + 1, true));
    combine(left, binary_kind(k), right);
    // After "a < b" a second comparison stops the loop, so "a < b < c" leaves "<" for the caller,
    // which then fails on its Semicolon check. "a < b and c < d" still works, because the right
    // side of "and" is parsed fresh.
    if (level <= 2) closed = true;
  }
}

utils::Result<Node> Parser::parse_var_const_func() {
  NestingLevels levels(*this);
  // Unary plus signs are dropped; each still counts as a level.
  while (current_kind() == TokenKind::Plus) {
    KX_CHECK(levels.open());
    advance();
  }
  const Token& token = current();
  switch (token.kind) {
    case TokenKind::OpenParen: {
      KX_CHECK(levels.open());
      advance();
      KX_TRY(inner, parse_expr());
      KX_CHECK(expect_token(TokenKind::CloseParen));
      advance();
      return inner;
    }
    case TokenKind::Minus: {
      KX_CHECK(levels.open());
      advance();
      // A minus directly before a numeric literal folds into a negative Constant, binding tighter
      // than "**": "-2 ** 2" parses as Pow(Constant(-2), 2). Any other operand is wrapped in Neg.
      if (current_kind() == TokenKind::Value && current().number) {
        const double negated = -*current().number;
        advance();
        return Node::constant(negated);
      }
      KX_TRY(operand, parse_var_const_func());
      return Node::unary(NodeKind::Neg, std::move(operand));
    }
    case TokenKind::OpenBracket: KX_CHECK(levels.open()); return parse_array();
    case TokenKind::Value: {
      if (token.boolean) {
        const bool b = *token.boolean;
        advance();
        return Node(b ? NodeKind::True : NodeKind::False);
      }
      // A Value always carries either a boolean or a number, so the fallback is never reached for
      // tokens made by the lexer.
      const double x = token.number.value_or(0.0);
      advance();
      return Node::constant(x);
    }
    case TokenKind::String: return parse_string();
    case TokenKind::Identifier: {
      const std::string& name = token.text;
      // Spot, Df and RateIndex are matched by exact text and take precedence over variables of the
      // same name. Built-in call names open a level; other identifiers must not be reserved words.
      if (name == "Spot") return parse_spot();
      if (name == "Df") return parse_df();
      if (name == "RateIndex") return parse_rate_index();
      if (is_builtin_call(name)) {
        KX_CHECK(levels.open());
        return parse_builtin_call();
      }
      KX_TRY(variable, parse_variable());
      return parse_postfix(std::move(variable));
    }
    // Used as an operand, a payment takes amounts until it meets a stop token such as a closing
    // parenthesis.
    case TokenKind::Pays: KX_CHECK(levels.open()); return parse_pays();
    default:
      return std::unexpected(
          invalid_syntax_err(fmt::format("Expected expression, found {}", token.debug())));
  }
}

[[gnu::noinline]] utils::Result<Node> Parser::parse_array() {
  advance();
  std::vector<Node> elements;
  // Commas separate elements, and a trailing comma is accepted ("[1, 2,]"), because the loop tests
  // for the bracket again after each comma. "[]" gives an empty Array.
  while (current_kind() != TokenKind::CloseBracket) {
    KX_TRY(element, parse_expr());
    elements.push_back(std::move(element));
    if (current_kind() == TokenKind::Comma) {
      advance();
    } else if (current_kind() != TokenKind::CloseBracket) {
      return std::unexpected(invalid_syntax_err("Expected comma or closing bracket"));
    }
  }
  advance();
  // Allows postfix forms on a literal array, such as "[1, 2].mean()" or "[1, 2][0]".
  return parse_postfix(Node(NodeKind::Array, std::move(elements)));
}

[[gnu::noinline]] utils::Result<Node> Parser::parse_builtin_call() {
  const std::string name = current().text;
  advance();
  KX_TRY(args, parse_function_args());
  KX_CHECK(expect_token(TokenKind::CloseParen));
  advance();
  struct Builtin {
    std::string_view name;
    NodeKind kind;
    std::size_t min_args;
    std::size_t max_args;
  };
  static constexpr Builtin kBuiltins[] = {
      {"ln", NodeKind::Ln, 1, 1},     {"exp", NodeKind::Exp, 1, 1},
      {"pow", NodeKind::Pow, 2, 2},   {"min", NodeKind::Min, 2, 100},
      {"max", NodeKind::Max, 2, 100}, {"cvg", NodeKind::Cvg, 3, 3},
      {"fif", NodeKind::Fif, 4, 4},   {"range", NodeKind::Range, 2, 2},
  };
  const Builtin* b = std::find_if(std::begin(kBuiltins), std::end(kBuiltins),
                                  [&](const Builtin& x) { return x.name == name; });
  // The count is checked only after the closing parenthesis is consumed, so the error points just
  // past the call. min and max take 2 to 100 arguments.
  if (args.size() < b->min_args || args.size() > b->max_args) {
    return std::unexpected(invalid_syntax_err("Invalid number of arguments"));
  }
  // cvg takes three string literals: a start date, an end date and a day counter name. Each is
  // checked here, so a bad literal fails at parse time, while the node keeps the three strings.
  if (b->kind == NodeKind::Cvg) {
    for (const auto& a : args) {
      if (a.kind != NodeKind::String)
        return std::unexpected(invalid_syntax_err("Invalid argument, expected string"));
    }
    KX_CHECK(read_date(args[0].name));
    KX_CHECK(read_date(args[1].name));
    if (auto dc = time::DayCounter::try_from(args[2].name); !dc) {
      return std::unexpected(parsing_context(std::move(dc.error()), "parsing day counter"));
    }
  }
  return Node(b->kind, std::move(args));
}

utils::Result<std::vector<Node>> Parser::parse_function_args() {
  KX_CHECK(expect_token(TokenKind::OpenParen));
  advance();
  std::vector<Node> args;
  // Leaves the closing parenthesis as the current token for the caller to expect and consume. A
  // trailing comma is accepted as in arrays.
  while (current_kind() != TokenKind::CloseParen) {
    KX_TRY(arg, parse_expr());
    args.push_back(std::move(arg));
    if (current_kind() == TokenKind::Comma) {
      advance();
    } else if (current_kind() != TokenKind::CloseParen) {
      return std::unexpected(invalid_syntax_err("Expected comma or closing parenthesis"));
    }
  }
  return args;
}

[[gnu::noinline]] utils::Result<Node> Parser::parse_postfix(Node base) {
  NestingLevels levels(*this);
  // Applies methods and subscripts left to right: "x.append(1)[0]" gives Index(Append(x, 1), 0).
  // Each step opens a level, because each one wraps the tree one level deeper.
  for (;;) {
    if (current_kind() == TokenKind::Dot) {
      KX_CHECK(levels.open());
      advance();
      if (current_kind() != TokenKind::Identifier)
        return std::unexpected(invalid_syntax_err("Expected method name"));
      const std::string method = current().text;
      advance();
      // Arguments are parsed before the method name is checked, so an unknown method is reported
      // after its argument list.
      KX_TRY(args, parse_function_args());
      KX_CHECK(expect_token(TokenKind::CloseParen));
      advance();
      if (method == "std" || method == "mean") {
        if (!args.empty())
          return std::unexpected(invalid_syntax_err(method + " expects no arguments"));
        base = Node::unary(method == "std" ? NodeKind::Std : NodeKind::Mean, std::move(base));
      } else if (method == "append") {
        if (args.size() != 1)
          return std::unexpected(invalid_syntax_err("append expects one argument"));
        base = Node::binary(NodeKind::Append, std::move(base), std::move(args.front()));
      } else {
        return std::unexpected(invalid_syntax_err("Unknown method"));
      }
    } else if (current_kind() == TokenKind::OpenBracket) {
      KX_CHECK(levels.open());
      advance();
      KX_TRY(position, parse_expr());
      KX_CHECK(expect_token(TokenKind::CloseBracket));
      advance();
      base = Node::index(std::move(base), std::move(position));
    } else {
      return base;
    }
  }
}

[[gnu::noinline]] utils::Result<Node> Parser::parse_variable() {
  // Callers reach this only with an Identifier as the current token; a reserved name is refused
  // before anything is consumed.
  std::string name = current().text;
  KX_CHECK(expect_not_reserved(name));
  advance();
  return Node::variable(std::move(name));
}

[[gnu::noinline]] utils::Result<Node> Parser::parse_spot() {
  advance();
  KX_CHECK(expect_token(TokenKind::OpenParen));
  advance();
  KX_TRY(first, parse_string());
  SpotUnderlying underlying;
  std::optional<time::Date> date;
  // A first string that reads as a currency code makes an FX pair, with USD as the second currency
  // unless another is given. Any other text names an underlying. After a currency, the next string
  // is always read as the second currency, so a date needs both currencies written first.
  if (auto currency = currencies::Currency::try_from(first.name)) {
    CurrencyPair pair{*currency, currencies::Currency::USD};
    if (current_kind() == TokenKind::Comma) {
      advance();
      KX_TRY(second, parse_string());
      KX_ASSIGN(pair.second, read_currency(second.name));
      if (current_kind() == TokenKind::Comma) {
        advance();
        KX_TRY(text, parse_string());
        KX_ASSIGN(date, read_date(text.name));
      }
    }
    underlying = pair;
  } else {
    underlying = std::move(first.name);
    if (current_kind() == TokenKind::Comma) {
      advance();
      KX_TRY(text, parse_string());
      KX_ASSIGN(date, read_date(text.name));
    }
  }
  KX_CHECK(expect_token(TokenKind::CloseParen));
  advance();
  return Node::spot(std::move(underlying), date);
}

[[gnu::noinline]] utils::Result<Node> Parser::parse_df() {
  advance();
  KX_CHECK(expect_token(TokenKind::OpenParen));
  advance();
  KX_TRY(text, parse_string());
  // The date is required, and the curve name is optional.
  KX_TRY(date, read_date(text.name));
  std::optional<std::string> curve;
  if (current_kind() == TokenKind::Comma) {
    advance();
    KX_TRY(name, parse_string());
    curve = std::move(name.name);
  }
  KX_CHECK(expect_token(TokenKind::CloseParen));
  advance();
  return Node::df(date, std::move(curve));
}

[[gnu::noinline]] utils::Result<Node> Parser::parse_rate_index() {
  advance();
  KX_CHECK(expect_token(TokenKind::OpenParen));
  advance();
  KX_TRY(name, parse_string());
  KX_CHECK(expect_token(TokenKind::Comma));
  advance();
  KX_TRY(start_text, parse_string());
  KX_CHECK(expect_token(TokenKind::Comma));
  advance();
  KX_TRY(end_text, parse_string());
  KX_CHECK(expect_token(TokenKind::CloseParen));
  advance();
  // The dates are read only after the closing parenthesis is consumed, so a bad date is reported
  // at the position after the call.
  KX_TRY(start, read_date(start_text.name));
  KX_TRY(end, read_date(end_text.name));
  return Node::rate_index(std::move(name.name), start, end);
}

utils::Result<Node> Node::try_from(std::string_view text) {
  KX_TRY(tokens, tokenize(text));
  // Every level opens on a token of its own, so the tokens bound the depth the parse reaches.
  const std::size_t depth = std::min(tokens.size(), Parser::kMaxDepth + 1);
  // The parse runs on a stack of that size whatever the calling thread has. The lambda captures
  // the tokens by reference and moves them into the Parser.
  return utils::with_stack(stack_for_depth(depth),
                           [&tokens] { return Parser(std::move(tokens)).parse(); });
}

}  // namespace kestrix::scripting
