// Tokens of the payoff scripting language and the lexer that reads them from one event's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/errors.hpp"

namespace kestrix::scripting {

// The token kinds in their fixed order. `Eof` is rendered "EOF" (the name EOF is a C macro).
enum class TokenKind : std::uint8_t {
  Value,
  Identifier,
  String,
  Plus,
  PlusAssign,
  Minus,
  MinusAssign,
  Multiply,
  MultiplyAssign,
  Divide,
  DivideAssign,
  Assign,
  Equal,
  NotEqual,
  And,
  Or,
  Not,
  Pays,
  On,
  In,
  Superior,
  Inferior,
  SuperiorOrEqual,
  InferiorOrEqual,
  OpenParen,
  CloseParen,
  OpenCurlyParen,
  CloseCurlyParen,
  OpenBracket,
  CloseBracket,
  If,
  Then,
  Else,
  End,
  Comma,
  Dot,
  Power,
  For,
  Semicolon,
  Newline,
  Eof,
};

[[nodiscard]] std::string_view token_kind_name(TokenKind kind) noexcept;

// One token. `Value` carries a number (a numeric literal) or a boolean (true / false);
// `Identifier` and `String` carry their text.
struct Token {
  TokenKind kind = TokenKind::Eof;
  std::string text;
  std::optional<double> number;
  std::optional<bool> boolean;

  Token() = default;
  Token(TokenKind k) : kind(k) {}  // NOLINT: a marker kind is a token
  [[nodiscard]] static Token identifier(std::string name);
  [[nodiscard]] static Token string(std::string text);
  [[nodiscard]] static Token value(double number);
  [[nodiscard]] static Token value(bool boolean);

  // Kind, and the data of Identifier, String and Value (numbers as doubles: NaN equals nothing).
  friend bool operator==(const Token& a, const Token& b) noexcept;

  // The fixed debug rendering: Semicolon, Identifier("x"), Value(Some(1.5), None).
  [[nodiscard]] std::string debug() const;
  // The byte length of debug(), without building it in the common cases.
  [[nodiscard]] std::size_t debug_length() const;
};

// Reads tokens from UTF-8 text, one run per lexer. Positions, lines and columns count code
// points; a malformed byte counts as one code point and is refused wherever it is read.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // Every token up to, not including, the end (or a NUL); the first error ends the run.
  [[nodiscard]] utils::Result<std::vector<Token>> tokenize();
  [[nodiscard]] utils::Result<Token> next_token();
  // The rest of a word whose first code point was consumed (it starts at byte `start`):
  // a keyword or an Identifier.
  [[nodiscard]] Token read_identifier(std::size_t start);
  void next_char() noexcept;
  // ParsingErr "{message} at line {}, column {}" for the code point at byte offset `offset`.
  [[nodiscard]] utils::KXError parsing_error(std::string_view message, std::size_t offset) const;

  // The code point standing for a malformed byte.
  static constexpr char32_t kMalformed = 0x110000;

 private:
  struct Decoded {
    char32_t cp;
    std::size_t length;
  };
  // Reads the next token into `out`; false at the end of the input or at a NUL.
  [[nodiscard]] utils::Result<bool> push_next(std::vector<Token>& out);
  // The code point at a byte offset below the end, and its length in bytes.
  [[nodiscard]] Decoded decode_at(std::size_t offset) const noexcept {
    const auto b = static_cast<unsigned char>(text_[offset]);
    return b < 0x80 ? Decoded{b, 1} : decode_multibyte(offset);
  }
  [[nodiscard]] Decoded decode_multibyte(std::size_t offset) const noexcept;
  [[nodiscard]] bool at_end() const noexcept { return pos_ >= text_.size(); }
  [[nodiscard]] char32_t current() const noexcept { return at_end() ? 0 : decode_at(pos_).cp; }

  // The text is kept by the caller for the lexer's lifetime.
  std::string_view text_;
  // A byte offset, always at the start of a code point.
  std::size_t pos_ = 0;
};

// Tokenizes a whole text; the caller keeps its text.
[[nodiscard]] utils::Result<std::vector<Token>> tokenize(std::string_view text);

// UTF-8 of one code point (the malformed marker as U+FFFD).
void append_utf8(std::string& out, char32_t cp);

}  // namespace kestrix::scripting
