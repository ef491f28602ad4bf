// The recursive-descent parser of one script event: statements, expressions, built-ins and
// market observations, with the language's error positions.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "scripting/nodes/node.hpp"
#include "scripting/parsing/lexer.hpp"
#include "utils/errors.hpp"

namespace kestrix::scripting {

class Parser {
 public:
  // Nested constructs deeper than this are refused ("Nesting deeper than 1000 levels"), so that
  // no stage walking the tree recursively can exhaust the stack. One level each: a parenthesis,
  // a unary sign, an array literal, a call, a method or index, an if or for block, a payment
  // inside an expression, and every binary operator of an expression (a chain «1 + 1 + 1» is a
  // tree as deep as it is long).
  static constexpr std::size_t kMaxDepth = 1000;

  static constexpr std::array<std::string_view, 19> kReservedWords = {
      "if",  "else", "and", "or",  "true", "false", "Spot", "RateIndex", "Df",    "pays",
      "exp", "ln",   "pow", "min", "max",  "cvg",   "fif",  "in",        "range",
  };

  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // The Root node of the event, or the first error.
  [[nodiscard]] utils::Result<Node> parse();

  // The position reported in messages: the line of the current token, and the column counter
  // (the byte lengths of the debug renderings of the tokens moved onto since the last line break).
  [[nodiscard]] std::size_t line() const noexcept;
  [[nodiscard]] std::size_t column() const;

 private:
  friend class NestingLevels;

  [[nodiscard]] const Token& current() const noexcept {
    static const Token kEnd{TokenKind::Eof};
    return pos_ < tokens_.size() ? tokens_[pos_] : kEnd;
  }
  [[nodiscard]] TokenKind current_kind() const noexcept { return current().kind; }
  // The kind after the current token in the list itself (Newline tokens not skipped).
  [[nodiscard]] TokenKind next_kind() const noexcept;
  [[nodiscard]] bool newline_before_current() const noexcept;
  void advance();

  [[nodiscard]] utils::Result<void> expect_token(const Token& token) const;
  [[nodiscard]] utils::Result<void> expect_not_reserved(std::string_view name) const;
  [[nodiscard]] utils::KXError unexpected_token_err(const Token& expected,
                                                    const Token& found) const;
  [[nodiscard]] utils::KXError invalid_syntax_err(std::string_view message) const;
  [[nodiscard]] utils::KXError parsing_context(utils::KXError error,
                                               std::string_view message) const;
  // The date of a text in the form "%Y-%m-%d", or the wrapped "parsing date" error.
  [[nodiscard]] utils::Result<time::Date> read_date(std::string_view text) const;
  [[nodiscard]] utils::Result<currencies::Currency> read_currency(std::string_view text) const;

  [[nodiscard]] utils::Result<Node> parse_expression();
  [[nodiscard]] utils::Result<Node> parse_assign(Node target);
  [[nodiscard]] utils::Result<Node> parse_compound_assign(Node target);
  [[nodiscard]] utils::Result<Node> parse_accumulating_pays();
  [[nodiscard]] utils::Result<Node> parse_pays();
  [[nodiscard]] utils::Result<Node> parse_if();
  [[nodiscard]] utils::Result<Node> parse_for();
  [[nodiscard]] utils::Result<Node> parse_string();
  [[nodiscard]] utils::Result<std::vector<Node>> parse_block(std::string_view eof_message);

  [[nodiscard]] utils::Result<Node> parse_expr();
  [[nodiscard]] utils::Result<Node> parse_conditions();
  // The operator levels from `min_level` (1 logical, 2 comparison, 3 additive, 4 multiplicative,
  // 5 power) down to the primaries.
  [[nodiscard]] utils::Result<Node> parse_binary(int min_level, bool check_end_logical);
  [[nodiscard]] utils::Result<Node> parse_var_const_func();
  [[nodiscard]] utils::Result<Node> parse_array();
  [[nodiscard]] utils::Result<Node> parse_builtin_call();
  [[nodiscard]] utils::Result<std::vector<Node>> parse_function_args();
  [[nodiscard]] utils::Result<Node> parse_postfix(Node base);
  [[nodiscard]] utils::Result<Node> parse_variable();
  [[nodiscard]] utils::Result<Node> parse_spot();
  [[nodiscard]] utils::Result<Node> parse_df();
  [[nodiscard]] utils::Result<Node> parse_rate_index();

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  // Moves past the last token (each adds the rendering of EOF to the column).
  std::size_t end_moves_ = 0;
  std::size_t depth_ = 0;
};

}  // namespace kestrix::scripting
