#include "scripting/parsing/parser.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "time/daycounter.hpp"

namespace kestrix::scripting {

// Counts the nesting levels a rule opens and gives them back when the rule is done.
class NestingLevels {
 public:
  explicit NestingLevels(Parser& parser) : parser_(parser) {}
  NestingLevels(const NestingLevels&) = delete;
  NestingLevels& operator=(const NestingLevels&) = delete;
  ~NestingLevels() { parser_.depth_ -= opened_; }

  [[nodiscard]] utils::Result<void> open() {
    if (parser_.depth_ >= Parser::kMaxDepth) {
      return std::unexpected(parser_.invalid_syntax_err(fmt::format("Nesting deeper than {} levels", Parser::kMaxDepth)));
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

const Token kEof{TokenKind::Eof};

bool is_builtin_call(std::string_view name) noexcept {
  return name == "ln" || name == "exp" || name == "pow" || name == "min" || name == "max" || name == "cvg" ||
         name == "fif" || name == "range";
}

}  // namespace

const Token& Parser::current() const noexcept { return pos_ < tokens_.size() ? tokens_[pos_] : kEof; }

TokenKind Parser::next_kind() const noexcept {
  return pos_ + 1 < tokens_.size() ? tokens_[pos_ + 1].kind : TokenKind::Eof;
}

bool Parser::newline_before_current() const noexcept {
  return pos_ > 0 && pos_ <= tokens_.size() && tokens_[pos_ - 1].kind == TokenKind::Newline;
}

void Parser::advance() {
  while (pos_ + 1 < tokens_.size() && tokens_[pos_ + 1].kind == TokenKind::Newline) {
    ++pos_;
    ++line_;
    column_ = 1;
  }
  if (pos_ < tokens_.size()) ++pos_;
  const Token& t = current();
  switch (t.kind) {
    case TokenKind::Identifier:
    case TokenKind::String:
    case TokenKind::Value:
      column_ += t.debug().size();
      break;
    default:
      column_ += token_kind_name(t.kind).size();
      break;
  }
}

utils::KXError Parser::invalid_syntax_err(std::string_view message) const {
  return utils::KXError::parsing(fmt::format("Error at line {}, column {}: {}", line_, column_, message));
}

utils::KXError Parser::unexpected_token_err(const Token& expected, const Token& found) const {
  return invalid_syntax_err(fmt::format("Expected token {}, found {}", expected.debug(), found.debug()));
}

utils::KXError Parser::parsing_context(utils::KXError error, std::string_view message) const {
  return std::move(error).context(fmt::format("{} at line {}, column {}", message, line_, column_));
}

utils::Result<void> Parser::expect_token(const Token& token) const {
  if (current() == token) return {};
  return std::unexpected(unexpected_token_err(token, current()));
}

utils::Result<void> Parser::expect_not_reserved(std::string_view name) const {
  if (std::find(kReservedWords.begin(), kReservedWords.end(), name) != kReservedWords.end()) {
    return std::unexpected(invalid_syntax_err("Reserved keyword"));
  }
  return {};
}

utils::Result<time::Date> Parser::read_date(std::string_view text) const {
  auto date = time::Date::from_str(text, "%Y-%m-%d");
  if (!date) return std::unexpected(parsing_context(std::move(date.error()), "parsing date"));
  return *date;
}

utils::Result<currencies::Currency> Parser::read_currency(std::string_view text) const {
  auto currency = currencies::Currency::try_from(text);
  if (!currency) return std::unexpected(parsing_context(std::move(currency.error()), "parsing currency"));
  return *currency;
}

utils::Result<Node> Parser::parse() {
  std::vector<Node> statements;
  if (!tokens_.empty() && tokens_.front().kind == TokenKind::Newline) {
    ++line_;
    column_ = 1;
    advance();
  }
  while (current_kind() != TokenKind::Eof) {
    KX_TRY(statement, parse_expression());
    statements.push_back(std::move(statement));
  }
  return Node(NodeKind::Root, std::move(statements));
}

utils::Result<Node> Parser::parse_expression() {
  switch (current_kind()) {
    case TokenKind::Pays: {
      KX_TRY(pays, parse_pays());
      if (current_kind() == TokenKind::Semicolon) advance();
      return pays;
    }
    case TokenKind::If:
      return parse_if();
    case TokenKind::For:
      return parse_for();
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
        case TokenKind::Pays: {
          KX_TRY(target, parse_variable());
          KX_TRY(pays, parse_pays());
          if (current_kind() == TokenKind::Semicolon) advance();
          Node sum = Node::binary(NodeKind::Add, target, std::move(pays));
          return Node::binary(NodeKind::Assign, std::move(target), std::move(sum));
        }
        default:
          break;
      }
      break;
    default:
      break;
  }
  KX_TRY(expr, parse_expr());
  KX_CHECK(expect_token(TokenKind::Semicolon));
  advance();
  return expr;
}

utils::Result<Node> Parser::parse_assign(Node target) {
  KX_CHECK(expect_token(TokenKind::Assign));
  advance();
  KX_TRY(value, parse_expr());
  KX_CHECK(expect_token(TokenKind::Semicolon));
  advance();
  return Node::binary(NodeKind::Assign, std::move(target), std::move(value));
}

utils::Result<Node> Parser::parse_compound_assign(Node target) {
  NodeKind kind = NodeKind::Add;
  switch (current_kind()) {
    case TokenKind::PlusAssign: kind = NodeKind::Add; break;
    case TokenKind::MinusAssign: kind = NodeKind::Sub; break;
    case TokenKind::MultiplyAssign: kind = NodeKind::Mul; break;
    case TokenKind::DivideAssign: kind = NodeKind::Div; break;
    default: utils::fatal("compound assignment without its operator");
  }
  advance();
  KX_TRY(value, parse_expr());
  KX_CHECK(expect_token(TokenKind::Semicolon));
  advance();
  Node op = Node::binary(kind, target, std::move(value));
  return Node::binary(NodeKind::Assign, std::move(target), std::move(op));
}

utils::Result<Node> Parser::parse_pays() {
  KX_CHECK(expect_token(TokenKind::Pays));
  advance();
  std::vector<Node> amounts;
  for (;;) {
    const TokenKind k = current_kind();
    if (k == TokenKind::Eof || k == TokenKind::Semicolon || k == TokenKind::CloseParen || k == TokenKind::On ||
        k == TokenKind::In) {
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

utils::Result<Node> Parser::parse_if() {
  NestingLevels levels(*this);
  KX_CHECK(levels.open());
  KX_CHECK(expect_token(TokenKind::If));
  advance();
  KX_TRY(condition, parse_conditions());
  KX_CHECK(expect_token(TokenKind::OpenCurlyParen));
  advance();
  std::vector<Node> children;
  children.push_back(std::move(condition));
  KX_TRY(then_block, parse_block("Unexpected end of input in if body"));
  for (auto& s : then_block) children.push_back(std::move(s));
  std::optional<std::size_t> else_start;
  if (current_kind() == TokenKind::Else) {
    advance();
    KX_CHECK(expect_token(TokenKind::OpenCurlyParen));
    advance();
    else_start = children.size();
    KX_TRY(else_block, parse_block("Unexpected end of input in else body"));
    for (auto& s : else_block) children.push_back(std::move(s));
  }
  return Node::if_(std::move(children), else_start);
}

utils::Result<Node> Parser::parse_for() {
  NestingLevels levels(*this);
  KX_CHECK(levels.open());
  KX_CHECK(expect_token(TokenKind::For));
  advance();
  if (current_kind() != TokenKind::Identifier) return std::unexpected(invalid_syntax_err("Expected variable name"));
  std::string name = current().text;
  KX_CHECK(expect_not_reserved(name));
  advance();
  if (current_kind() != TokenKind::In) return std::unexpected(invalid_syntax_err("Expected 'in' after variable"));
  advance();
  KX_TRY(iterable, parse_expr());
  KX_CHECK(expect_token(TokenKind::OpenCurlyParen));
  advance();
  KX_TRY(body, parse_block("Unexpected end of input in for body"));
  return Node::for_(std::move(name), std::move(body), std::move(iterable));
}

utils::Result<Node> Parser::parse_string() {
  if (current_kind() != TokenKind::String) {
    return std::unexpected(invalid_syntax_err("Invalid string, expected string literal"));
  }
  Node node = Node::string(current().text);
  advance();
  return node;
}

utils::Result<Node> Parser::parse_expr() { return parse_logical(true); }

utils::Result<Node> Parser::parse_conditions() { return parse_logical(false); }

// "and" and "or" share one level, grouped left to right.
utils::Result<Node> Parser::parse_logical(bool check_end) {
  NestingLevels levels(*this);
  KX_TRY(left, parse_condition_element());
  for (;;) {
    const TokenKind k = current_kind();
    if (k != TokenKind::And && k != TokenKind::Or) return left;
    advance();
    if (check_end && current_kind() == TokenKind::Eof) {
      return std::unexpected(invalid_syntax_err("Unexpected end of expression"));
    }
    KX_CHECK(levels.open());
    KX_TRY(right, parse_condition_element());
    left = Node::binary(k == TokenKind::And ? NodeKind::And : NodeKind::Or, std::move(left), std::move(right));
  }
}

utils::Result<Node> Parser::parse_condition_element() {
  KX_TRY(left, parse_arith_expr());
  NodeKind kind;
  switch (current_kind()) {
    case TokenKind::Equal: kind = NodeKind::Equal; break;
    case TokenKind::NotEqual: kind = NodeKind::NotEqual; break;
    case TokenKind::Superior: kind = NodeKind::Superior; break;
    case TokenKind::Inferior: kind = NodeKind::Inferior; break;
    case TokenKind::SuperiorOrEqual: kind = NodeKind::SuperiorOrEqual; break;
    case TokenKind::InferiorOrEqual: kind = NodeKind::InferiorOrEqual; break;
    default: return left;
  }
  advance();
  NestingLevels levels(*this);
  KX_CHECK(levels.open());
  KX_TRY(right, parse_arith_expr());
  return Node::binary(kind, std::move(left), std::move(right));
}

utils::Result<Node> Parser::parse_arith_expr() {
  NestingLevels levels(*this);
  KX_TRY(left, parse_expr_l2());
  for (;;) {
    const TokenKind k = current_kind();
    if (k != TokenKind::Plus && k != TokenKind::Minus) return left;
    advance();
    if (current_kind() == TokenKind::Eof) return std::unexpected(invalid_syntax_err("Unexpected end of expression"));
    KX_CHECK(levels.open());
    KX_TRY(right, parse_expr_l2());
    left = Node::binary(k == TokenKind::Plus ? NodeKind::Add : NodeKind::Sub, std::move(left), std::move(right));
  }
}

utils::Result<Node> Parser::parse_expr_l2() {
  NestingLevels levels(*this);
  KX_TRY(left, parse_expr_l3());
  for (;;) {
    const TokenKind k = current_kind();
    if (k != TokenKind::Multiply && k != TokenKind::Divide) return left;
    advance();
    if (current_kind() == TokenKind::Eof) return std::unexpected(invalid_syntax_err("Unexpected end of expression"));
    KX_CHECK(levels.open());
    KX_TRY(right, parse_expr_l3());
    left = Node::binary(k == TokenKind::Multiply ? NodeKind::Mul : NodeKind::Div, std::move(left), std::move(right));
  }
}

utils::Result<Node> Parser::parse_expr_l3() {
  NestingLevels levels(*this);
  KX_TRY(left, parse_var_const_func());
  while (current_kind() == TokenKind::Power) {
    advance();
    if (current_kind() == TokenKind::Eof) return std::unexpected(invalid_syntax_err("Unexpected end of expression"));
    KX_CHECK(levels.open());
    KX_TRY(right, parse_var_const_func());
    left = Node::binary(NodeKind::Pow, std::move(left), std::move(right));
  }
  return left;
}

utils::Result<Node> Parser::parse_var_const_func() {
  NestingLevels levels(*this);
  // Unary plus signs are dropped; each still counts as a level.
  while (current_kind() == TokenKind::Plus) {
    advance();
    KX_CHECK(levels.open());
  }
  const Token& token = current();
  switch (token.kind) {
    case TokenKind::OpenParen: {
      advance();
      KX_CHECK(levels.open());
      KX_TRY(inner, parse_expr());
      KX_CHECK(expect_token(TokenKind::CloseParen));
      advance();
      return inner;
    }
    case TokenKind::Minus: {
      advance();
      KX_CHECK(levels.open());
      if (current_kind() == TokenKind::Value && current().number) {
        const double negated = -*current().number;
        advance();
        return Node::constant(negated);
      }
      KX_TRY(operand, parse_var_const_func());
      return Node::unary(NodeKind::Neg, std::move(operand));
    }
    case TokenKind::OpenBracket: {
      KX_CHECK(levels.open());
      advance();
      std::vector<Node> elements;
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
      return parse_postfix(Node(NodeKind::Array, std::move(elements)));
    }
    case TokenKind::Value: {
      if (token.boolean) {
        const bool b = *token.boolean;
        advance();
        return Node(b ? NodeKind::True : NodeKind::False);
      }
      const double x = token.number.value_or(0.0);
      advance();
      return Node::constant(x);
    }
    case TokenKind::String:
      return parse_string();
    case TokenKind::Identifier: {
      const std::string& name = token.text;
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
    case TokenKind::Pays:
      KX_CHECK(levels.open());
      return parse_pays();
    default:
      return std::unexpected(invalid_syntax_err(fmt::format("Expected expression, found {}", token.debug())));
  }
}

utils::Result<Node> Parser::parse_builtin_call() {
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
      {"ln", NodeKind::Ln, 1, 1},      {"exp", NodeKind::Exp, 1, 1},   {"pow", NodeKind::Pow, 2, 2},
      {"min", NodeKind::Min, 2, 100},  {"max", NodeKind::Max, 2, 100}, {"cvg", NodeKind::Cvg, 3, 3},
      {"fif", NodeKind::Fif, 4, 4},    {"range", NodeKind::Range, 2, 2},
  };
  const Builtin* b = std::find_if(std::begin(kBuiltins), std::end(kBuiltins), [&](const Builtin& x) { return x.name == name; });
  if (args.size() < b->min_args || args.size() > b->max_args) {
    return std::unexpected(invalid_syntax_err("Invalid number of arguments"));
  }
  if (b->kind == NodeKind::Cvg) {
    for (const auto& a : args) {
      if (a.kind != NodeKind::String) return std::unexpected(invalid_syntax_err("Invalid argument, expected string"));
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

utils::Result<Node> Parser::parse_postfix(Node base) {
  NestingLevels levels(*this);
  for (;;) {
    if (current_kind() == TokenKind::Dot) {
      KX_CHECK(levels.open());
      advance();
      if (current_kind() != TokenKind::Identifier) return std::unexpected(invalid_syntax_err("Expected method name"));
      const std::string method = current().text;
      advance();
      KX_TRY(args, parse_function_args());
      KX_CHECK(expect_token(TokenKind::CloseParen));
      advance();
      if (method == "std" || method == "mean") {
        if (!args.empty()) return std::unexpected(invalid_syntax_err(method + " expects no arguments"));
        base = Node::unary(method == "std" ? NodeKind::Std : NodeKind::Mean, std::move(base));
      } else if (method == "append") {
        if (args.size() != 1) return std::unexpected(invalid_syntax_err("append expects one argument"));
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

utils::Result<Node> Parser::parse_variable() {
  std::string name = current().text;
  KX_CHECK(expect_not_reserved(name));
  advance();
  return Node::variable(std::move(name));
}

utils::Result<Node> Parser::parse_spot() {
  advance();
  KX_CHECK(expect_token(TokenKind::OpenParen));
  advance();
  KX_TRY(first, parse_string());
  SpotUnderlying underlying;
  std::optional<time::Date> date;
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

utils::Result<Node> Parser::parse_df() {
  advance();
  KX_CHECK(expect_token(TokenKind::OpenParen));
  advance();
  KX_TRY(text, parse_string());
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

utils::Result<Node> Parser::parse_rate_index() {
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
  KX_TRY(start, read_date(start_text.name));
  KX_TRY(end, read_date(end_text.name));
  return Node::rate_index(std::move(name.name), start, end);
}

utils::Result<Node> Node::try_from(std::string_view text) {
  KX_TRY(tokens, tokenize(text));
  return Parser(std::move(tokens)).parse();
}

}  // namespace kestrix::scripting
