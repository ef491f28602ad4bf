// The single error type of the native library: every fallible operation returns its
// result or one KXError, and nothing native throws across an operation's boundary.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrix::utils {

// The variants of KXError, in declaration order; Context wraps an inner error.
enum class ErrorKind : std::uint8_t {
  InvalidTypeErr,
  IoErr,
  NotFoundErr,
  DateParsingErr,
  PeriodParsingErr,
  ParsingErr,
  PeriodOperationErr,
  MakeScheduleErr,
  EvaluationErr,
  SerializationErr,
  DeserializationErr,
  ValueNotSetErr,
  InvalidValueErr,
  SolverErr,
  NotImplementedErr,
  InterpolationErr,
  NodeError,
  TapeError,
  DualFwdError,
  NodeNotIndexedInTapeErr,
  UnexpectedErr,
  QuoteParsingErr,
  UnresolvedProductErr,
  InstrumentResolutionErr,
  // The caller asked a long run to stop (utils/interrupt.hpp); never a fault of the input.
  InterruptedErr,
  // An allocation failed in a run that keeps its state whole by returning its failure rather
  // than throwing it; never a fault of the input: the host reports it as running out of memory.
  OutOfMemoryErr,
  Context,
};

// The failure kinds of the date-text parser, carried by DateParsingErr.
enum class DateParseFailure : std::uint8_t {
  OutOfRange,
  Impossible,
  NotEnough,
  Invalid,
  TooShort,
  TooLong,
  BadFormat,
};

[[nodiscard]] std::string_view date_parse_failure_text(DateParseFailure failure) noexcept;

class [[nodiscard]] KXError {
 public:
  // One constructor per variant; the text is the carried data, the prefix is added on display.
  static KXError invalid_type(std::string expected, std::string got);
  static KXError io(std::error_code code);
  static KXError io(std::string description);
  static KXError not_found(std::string text);
  static KXError date_parsing(DateParseFailure failure);
  static KXError period_parsing(std::string text);
  static KXError parsing(std::string text);
  static KXError period_operation(std::string text);
  static KXError make_schedule(std::string text);
  static KXError evaluation(std::string text);
  static KXError serialization(std::string text);
  static KXError deserialization(std::string text);
  static KXError value_not_set(std::string text);
  static KXError invalid_value(std::string text);
  static KXError solver(std::string text);
  static KXError not_implemented(std::string text);
  static KXError interpolation(std::string text);
  static KXError node(std::string text);
  static KXError tape(std::string text);
  static KXError dual_fwd(std::string text);
  static KXError node_not_indexed();
  static KXError unexpected(std::string text);
  static KXError quote_parsing(std::string text);
  static KXError unresolved_product(std::string text);
  static KXError instrument_resolution(std::string text);
  static KXError interrupted();
  static KXError out_of_memory();
  // A Context built directly with a formatted message.
  static KXError with_context(std::string message, KXError source);

  KXError(KXError&&) noexcept = default;
  KXError& operator=(KXError&&) noexcept = default;
  KXError(const KXError&) = delete;
  KXError& operator=(const KXError&) = delete;
  ~KXError() = default;

  // Wraps this error in a Context whose message is a copy of `message`.
  [[nodiscard]] KXError context(std::string_view message) &&;

  // (code, kind name) of the innermost error.
  [[nodiscard]] std::pair<std::string_view, std::string_view> kind() const noexcept;
  // Messages of the Context chain, outermost first; empty for a plain error.
  [[nodiscard]] std::vector<std::string_view> contexts() const;
  // The display text: the prefix and data of each variant, a Context chain read outside in.
  [[nodiscard]] std::string to_string() const;

  [[nodiscard]] ErrorKind variant() const noexcept { return variant_; }
  // The innermost error that is not a Context.
  [[nodiscard]] const KXError& innermost() const noexcept;
  // The carried text: the message of a Context, the data text of the other variants.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  // The second text of InvalidTypeErr (the type received).
  [[nodiscard]] const std::string& got() const noexcept { return got_; }
  [[nodiscard]] const KXError* source() const noexcept { return source_.get(); }
  [[nodiscard]] DateParseFailure date_failure() const noexcept { return date_failure_; }

  // Deep copy, for the rare caller that must keep an error it also hands on.
  [[nodiscard]] KXError clone() const;

 private:
  KXError(ErrorKind variant, std::string text) : variant_(variant), text_(std::move(text)) {}

  ErrorKind variant_;
  DateParseFailure date_failure_ = DateParseFailure::Invalid;
  std::string text_;
  std::string got_;
  std::unique_ptr<KXError> source_;
};

template <class T>
using Result = std::expected<T, KXError>;

// Whether the error is an allocation that failed, however many contexts wrap it.
[[nodiscard]] inline bool is_out_of_memory(const KXError& error) noexcept {
  return error.innermost().variant() == ErrorKind::OutOfMemoryErr;
}

// Propagation of failures through Result-returning code. Each macro returns the callee's error
// from the enclosing function (which must itself return a Result):
//   KX_TRY(curve, build_curve(definition));   // declares `curve` from a Result<T>
//   KX_TRY_REF(df, read(date));                // binds `df` to the value in the Result
//   KX_ASSIGN(record.rate, read_rate(value));  // assigns into an existing object
//   KX_CHECK(validate(record));                // any Result, its value discarded
//   KX_CHECK_CONTEXT(read(value), "reading x");  // the error wrapped in a Context first
//   KX_TRY_CONTEXT(dc, read(value), "reading x");  // KX_TRY with the error wrapped first
// The context message is built only on failure.
#define KX_TRY(var, expr)                                                           \
  auto var##_kx_result = (expr);                                                    \
  if (!var##_kx_result) return std::unexpected(std::move(var##_kx_result.error())); \
  auto var = std::move(*var##_kx_result)

// For a value used where it was made: moving it out would copy it, or (an AD number) read it
// back before its halves are written. A named Result is bound, not copied.
#define KX_TRY_REF(var, expr)                                                       \
  auto&& var##_kx_result = (expr);                                                  \
  if (!var##_kx_result) return std::unexpected(std::move(var##_kx_result.error())); \
  auto& var = *var##_kx_result

#define KX_TRY_CONTEXT(var, expr, message)                                       \
  auto var##_kx_result = (expr);                                                 \
  if (!var##_kx_result) {                                                        \
    return std::unexpected(std::move(var##_kx_result.error()).context(message)); \
  }                                                                              \
  auto var = std::move(*var##_kx_result)

#define KX_ASSIGN(target, expr)                                                         \
  do {                                                                                  \
    auto kx_assign_result = (expr);                                                     \
    if (!kx_assign_result) return std::unexpected(std::move(kx_assign_result.error())); \
    (target) = std::move(*kx_assign_result);                                            \
  } while (false)

#define KX_CHECK(expr)                                            \
  do {                                                            \
    if (auto kx_check_result = (expr); !kx_check_result) {        \
      return std::unexpected(std::move(kx_check_result.error())); \
    }                                                             \
  } while (false)

#define KX_CHECK_CONTEXT(expr, message)                                            \
  do {                                                                             \
    if (auto kx_check_result = (expr); !kx_check_result) {                         \
      return std::unexpected(std::move(kx_check_result.error()).context(message)); \
    }                                                                              \
  } while (false)

// A violated internal invariant that no input can reach. It is thrown, never returned, and the
// binding layer reports it to Python as an "unexpected" error; it never aborts the process.
class InternalError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] void fatal(std::string message);

}  // namespace kestrix::utils
