// The script lexer: UTF-8 text into words, numbers, strings, operators and newlines, comments
// skipped; and the tokens' debug text.
#include "scripting/parsing/lexer.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "scripting/parsing/unicodeclasses.hpp"
#include "utils/format.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::scripting {

namespace {

// Indexed by the numeric value of TokenKind, so the entries must follow the enum's order one for
// one: 41 names for 41 kinds, with Eof at index 40 rendered "EOF".
constexpr std::array<std::string_view, 41> kKindNames = {
    "Value",
    "Identifier",
    "String",
    "Plus",
    "PlusAssign",
    "Minus",
    "MinusAssign",
    "Multiply",
    "MultiplyAssign",
    "Divide",
    "DivideAssign",
    "Assign",
    "Equal",
    "NotEqual",
    "And",
    "Or",
    "Not",
    "Pays",
    "On",
    "In",
    "Superior",
    "Inferior",
    "SuperiorOrEqual",
    "InferiorOrEqual",
    "OpenParen",
    "CloseParen",
    "OpenCurlyParen",
    "CloseCurlyParen",
    "OpenBracket",
    "CloseBracket",
    "If",
    "Then",
    "Else",
    "End",
    "Comma",
    "Dot",
    "Power",
    "For",
    "Semicolon",
    "Newline",
    "EOF",
};

bool is_ascii_letter(char32_t c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) noexcept { return c >= '0' && c <= '9'; }

// Only ASCII letters start a word: a digit goes to the number path and an underscore is refused.
// Beyond ASCII the Unicode alphabetic class decides, and the malformed marker (0x110000, above
// every code point) is refused before the class lookup.
bool starts_word(char32_t c) noexcept {
  if (c < 0x80) return is_ascii_letter(c);
  return c != Lexer::kMalformed && detail::is_alphabetic(c);
}

// After the first code point, ASCII digits and underscores are allowed too, and beyond ASCII
// anything alphabetic or numeric, so "rate_2" is one word.
bool continues_word(char32_t c) noexcept {
  if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
  return c != Lexer::kMalformed && (detail::is_alphabetic(c) || detail::is_numeric(c));
}

// The line feed is not skipped because it becomes a Newline token. Space and the ASCII controls
// 0x09 to 0x0D (tab, vertical tab, form feed, carriage return) are skipped, so a CRLF line still
// yields one Newline.
bool is_skipped_space(char32_t c) noexcept {
  if (c == '\n') return false;
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return c != Lexer::kMalformed && detail::is_white_space(c);
}

// Reads a literal of digits and points as the decimal reader does: one point at most.
std::optional<double> read_decimal(const std::string& text) {
  double value = 0.0;
  const char* first = text.data();
  const char* last = first + text.size();
  // The fixed format takes no exponent. A second point stops the parse early, so "1.2.3" stops at
  // ".3", leaves ptr short of last and is refused.
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
  if (ptr != last) return std::nullopt;
  // Out of range: the nearest double (infinity, or zero for a long run of leading zeros).
  if (ec == std::errc::result_out_of_range)
    value = std::strtod(first, nullptr);
  else if (ec != std::errc())
    return std::nullopt;
  return value;
}

// Appends a marker token; true, as another token may follow.
bool push(std::vector<Token>& out, TokenKind kind) {
  out.emplace_back(kind);
  return true;
}

}  // namespace

// Reads the table entry at the kind's underlying number, so Semicolon (38) gives "Semicolon" and
// Eof (40) gives "EOF".
std::string_view token_kind_name(TokenKind kind) noexcept {
  return kKindNames[static_cast<std::size_t>(kind)];
}

// Writes one to four bytes by code point range, for example U+00E9 as 0xC3 0xA9 (0xE9 >> 6 = 3
// gives 0xC3, and 0xE9 & 0x3F = 0x29 gives 0xA9). The malformed marker is written as U+FFFD, which
// takes three bytes.
void append_utf8(std::string& out, char32_t cp) {
  if (cp == Lexer::kMalformed) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

Token Token::identifier(std::string name) {
  Token t(TokenKind::Identifier);
  t.text = std::move(name);
  return t;
}

Token Token::string(std::string text) {
  Token t(TokenKind::String);
  t.text = std::move(text);
  return t;
}

Token Token::value(double number) {
  Token t(TokenKind::Value);
  t.number = number;
  return t;
}

// A boolean Value leaves `number` empty. The parser tests `boolean` first for that reason.
Token Token::value(bool boolean) {
  Token t(TokenKind::Value);
  t.boolean = boolean;
  return t;
}

// Only the data a kind carries takes part. Value compares both optionals, so NaN never equals NaN,
// and 0.0 equals -0.0.
bool operator==(const Token& a, const Token& b) noexcept {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TokenKind::Identifier:
    case TokenKind::String: return a.text == b.text;
    case TokenKind::Value: return a.number == b.number && a.boolean == b.boolean;
    default: return true;
  }
}

std::string Token::debug() const {
  std::string out(token_kind_name(kind));
  switch (kind) {
    case TokenKind::Identifier:
    case TokenKind::String:
      out += '(';
      out += utils::debug_str(text);
      out += ')';
      break;
    case TokenKind::Value:
      out += '(';
      out += utils::debug_option(number, [](double x) { return utils::debug(x); });
      out += ", ";
      out += utils::debug_option(boolean, [](bool b) { return std::string(b ? "true" : "false"); });
      out += ')';
      break;
    default: break;
  }
  return out;
}

// Must give exactly debug().size(), because Parser::column sums these lengths for every error
// position.
std::size_t Token::debug_length() const {
  switch (kind) {
    case TokenKind::Identifier:
    case TokenKind::String: {
      // "String" is 6 letters and "Identifier" is 10. Any byte that the debug text would escape (a
      // control, DEL, a quote or a backslash) changes the length, so that case builds the text.
      // Example: Identifier "abc" gives 10 + 3 + 4 = 17, the length of Identifier("abc").
      const std::size_t name = kind == TokenKind::String ? 6 : 10;
      for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '"' || c == '\\') return debug().size();
      }
      return name + text.size() + 4;  // the parentheses and the quotes
    }
    case TokenKind::Value:
      // Value(Some(<number>), None): in the range where the number is written in plain
      // decimals, its shortest round-trip fixed text, with ".0" added to an integer.
      if (number && !boolean && *number >= 1e-4 && *number < 1e15) {
        char buf[64];
        const auto [end, ec] =
            std::to_chars(buf, buf + sizeof buf, *number, std::chars_format::fixed);
        if (ec == std::errc()) {
          const std::string_view digits(buf, static_cast<std::size_t>(end - buf));
          // 19 is "Value(Some(" (11) plus "), None)" (8). For 1.5 the digits are "1.5", giving 22.
          // For 3.0 they are "3" plus 2 for ".0", also 22, as in Value(Some(3.0), None).
          return 19 + digits.size() + (digits.find('.') == std::string_view::npos ? 2 : 0);
        }
      }
      return debug().size();
    // Marker kinds render as their bare name, for example Semicolon as 9 bytes.
    default: return token_kind_name(kind).size();
  }
}

// A lead byte picks the length: C2 to DF two bytes, E0 to EF three, F0 to F4 four. Any other byte,
// such as a stray continuation byte, C0, C1 or F5 to FF, is malformed with length 1, so reading
// resumes at the next byte. Example: E2 82 AC gives 2, then (2 << 6) | 0x02 = 0x82, then (0x82 <<
// 6) | 0x2C = 0x20AC, which is at least 0x800, so three bytes.
Lexer::Decoded Lexer::decode_multibyte(std::size_t offset) const noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  const unsigned char b = s[offset];
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
    min = 0x10000;
  }
  // A sequence cut off by the end of the text is refused as one malformed byte instead of reading
  // past it.
  if (len == 0 || offset + len > n) return {kMalformed, 1};
  for (std::size_t k = 1; k < len; ++k) {
    if ((s[offset + k] & 0xC0) != 0x80) return {kMalformed, 1};
    cp = (cp << 6) | (s[offset + k] & 0x3F);
  }
  // Refuses overlong forms (below the minimum for the length), values above U+10FFFF and UTF-16
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kMalformed, 1};
  return {cp, len};
}

// Steps by the byte length of the current code point. At the end it does not move, and current()
// then reports 0.
void Lexer::next_char() noexcept {
  if (!at_end()) pos_ += decode_at(pos_).length;
}

utils::KXError Lexer::parsing_error(std::string_view message, std::size_t offset) const {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text_.size();) {
    const Decoded d = decode_at(i);
    if (d.cp == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    i += d.length;
  }
  return utils::KXError::parsing(fmt::format("{} at line {}, column {}", message, line, column));
}

// Two fixed rules hold here. The word's first code point was already consumed by push_next, and
// keywords are matched case-sensitively, so "If" stays an Identifier.
Token Lexer::read_identifier(std::size_t start) {
  while (!at_end()) {
    const Decoded d = decode_at(pos_);
    if (!continues_word(d.cp)) break;
    pos_ += d.length;
  }
  const std::string_view word = text_.substr(start, pos_ - start);
  struct Keyword {
    std::string_view text;
    TokenKind kind;
  };
  static constexpr Keyword kKeywords[] = {
      {"if", TokenKind::If},     {"or", TokenKind::Or},     {"on", TokenKind::On},
      {"in", TokenKind::In},     {"and", TokenKind::And},   {"end", TokenKind::End},
      {"not", TokenKind::Not},   {"for", TokenKind::For},   {"then", TokenKind::Then},
      {"else", TokenKind::Else}, {"pays", TokenKind::Pays},
  };
  // Only words of up to 5 bytes can be keywords or "true" and "false", so longer words skip the
  // table.
  if (word.size() <= 5) {
    for (const auto& k : kKeywords) {
      if (word == k.text) return Token(k.kind);
    }
    if (word == "true") return Token::value(true);
    if (word == "false") return Token::value(false);
  }
  return Token::identifier(std::string(word));
}

// Loops again only after a comment; every other path returns one token, an error, or false at the
// end of the input.
utils::Result<bool> Lexer::push_next(std::vector<Token>& out) {
  for (;;) {
    while (!at_end() && is_skipped_space(current())) next_char();
    if (at_end()) return false;
    const std::size_t start = pos_;
    const char32_t c = current();
    // The code point is consumed before the switch, so the two-character operators below test the
    // following code point through current().
    next_char();
    switch (c) {
      // A NUL ends the input just as the end does: nothing after it is read.
      case 0: return false;
      case '\n': return push(out, TokenKind::Newline);
      case '(': return push(out, TokenKind::OpenParen);
      case ')': return push(out, TokenKind::CloseParen);
      case '{': return push(out, TokenKind::OpenCurlyParen);
      case '}': return push(out, TokenKind::CloseCurlyParen);
      case '[': return push(out, TokenKind::OpenBracket);
      case ']': return push(out, TokenKind::CloseBracket);
      case ',': return push(out, TokenKind::Comma);
      case '.': return push(out, TokenKind::Dot);
      case ';': return push(out, TokenKind::Semicolon);
      case '+':
        if (current() == '=') {
          next_char();
          return push(out, TokenKind::PlusAssign);
        }
        return push(out, TokenKind::Plus);
      case '-':
        if (current() == '=') {
          next_char();
          return push(out, TokenKind::MinusAssign);
        }
        return push(out, TokenKind::Minus);
      case '=':
        if (current() == '=') {
          next_char();
          return push(out, TokenKind::Equal);
        }
        return push(out, TokenKind::Assign);
      case '<':
        if (current() == '=') {
          next_char();
          return push(out, TokenKind::InferiorOrEqual);
        }
        return push(out, TokenKind::Inferior);
      case '>':
        if (current() == '=') {
          next_char();
          return push(out, TokenKind::SuperiorOrEqual);
        }
        return push(out, TokenKind::Superior);
      case '*':
        // "**" is tested before "*=", so "**=" lexes as Power followed by Assign.
        if (current() == '*') {
          next_char();
          return push(out, TokenKind::Power);
        }
        if (current() == '=') {
          next_char();
          return push(out, TokenKind::MultiplyAssign);
        }
        return push(out, TokenKind::Multiply);
      case '!':
        if (current() == '=') {
          next_char();
          return push(out, TokenKind::NotEqual);
        }
        // A lone "!" has no meaning; negation is the keyword "not".
        return std::unexpected(parsing_error("Invalid character: !", start));
      case '/':
        if (current() == '=') {
          next_char();
          return push(out, TokenKind::DivideAssign);
        }
        if (current() != '/') return push(out, TokenKind::Divide);
        [[fallthrough]];
      case '#':
        // A comment runs to the line feed (which still yields its Newline), a NUL or the end.
        while (!at_end()) {
          const Decoded d = decode_at(pos_);
          if (d.cp == '\n' || d.cp == 0) break;
          if (d.cp == kMalformed)
            return std::unexpected(parsing_error("Invalid character: \uFFFD", pos_));
          pos_ += d.length;
        }
        continue;
      // Strings have no escapes. The bytes between the quotes are taken as they stand, line feeds
      // included, and only the end of the input or a NUL leaves the string unterminated.
      case '"': {
        const std::size_t first = pos_;
        for (;;) {
          if (at_end()) return std::unexpected(parsing_error("Unterminated string literal", start));
          const Decoded d = decode_at(pos_);
          if (d.cp == 0)
            return std::unexpected(parsing_error("Unterminated string literal", start));
          if (d.cp == kMalformed)
            return std::unexpected(parsing_error("Invalid character: \uFFFD", pos_));
          if (d.cp == '"') break;
          pos_ += d.length;
        }
        out.push_back(Token::string(std::string(text_.substr(first, pos_ - first))));
        // Steps over the closing quote, which the scan stopped on without consuming.
        next_char();
        return true;
      }
      default: break;
    }
    // The scan reads raw bytes, because digits and points are ASCII. A literal must start with a
    // digit: ".5" lexes as Dot then 5, and a minus sign is a token of its own.
    if (is_ascii_digit(c)) {
      while (!at_end() &&
             (is_ascii_digit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.'))
        ++pos_;
      const std::string text(text_.substr(start, pos_ - start));
      auto number = read_decimal(text);
      if (!number) {
        return std::unexpected(parsing_error(
            fmt::format("Invalid numeric literal '{}': invalid float literal", text), start));
      }
      out.push_back(Token::value(*number));
      return true;
    }
    if (starts_word(c)) {
      out.push_back(read_identifier(start));
      return true;
    }
    // Every other code point, a malformed byte included (shown as U+FFFD), is refused with its own
    // text in the message.
    std::string message = "Invalid character: ";
    append_utf8(message, c);
    return std::unexpected(parsing_error(message, start));
  }
}

// Collects one token through a throwaway vector and reports Eof when push_next finds the end.
utils::Result<Token> Lexer::next_token() {
  std::vector<Token> one;
  KX_TRY(more, push_next(one));
  if (!more) return Token(TokenKind::Eof);
  return std::move(one.front());
}

utils::Result<std::vector<Token>> Lexer::tokenize() {
  std::vector<Token> tokens;
  // Guesses about one token per three bytes to limit regrowth. The guess only sizes the vector,
  // not the result.
  tokens.reserve(text_.size() / 3 + 16);
  // A script may run to millions of tokens: the caller's stop is asked for once per this many.
  constexpr std::size_t kTokensPerPoll = 1024;
  // Counts tokens from 1, so the interrupt check runs after the 1024th, 2048th and later tokens.
  // No Eof token is appended; the parser treats any position past the last token as Eof.
  for (std::size_t n = 1;; ++n) {
    KX_TRY(more, push_next(tokens));
    if (!more) break;
    if (n % kTokensPerPoll == 0) KX_CHECK(utils::check_interrupt());
  }
  return tokens;
}

utils::Result<std::vector<Token>> tokenize(std::string_view text) { return Lexer(text).tokenize(); }

}  // namespace kestrix::scripting
