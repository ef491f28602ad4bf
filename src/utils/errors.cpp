// Texts, codes and kind names of the native error type.
#include "utils/errors.hpp"

#include <array>

namespace kestrix::utils {

namespace {

// Display prefix, stable code and kind name of one variant: to_string prints the prefix, and
// kind() returns the code and name.
struct KindInfo {
  std::string_view prefix;
  std::string_view code;
  std::string_view name;
};

// Indexed by ErrorKind; Context has no entry of its own.
constexpr std::array<KindInfo, 26> kKinds{{
    {"Invalid type error: ", "invalid_type", "InvalidTypeErr"},
    {"I/O error: ", "io", "IoErr"},
    {"Not found error: ", "not_found", "NotFoundErr"},
    {"Date parsing error: ", "date_parsing", "DateParsingErr"},
    {"Period parsing error: ", "period_parsing", "PeriodParsingErr"},
    {"Parsing error: ", "parsing", "ParsingErr"},
    {"Period operation error: ", "period_operation", "PeriodOperationErr"},
    {"MakeSchedule error: ", "schedule", "MakeScheduleErr"},
    {"Evaluation error: ", "evaluation", "EvaluationErr"},
    {"Serialization error: ", "serialization", "SerializationErr"},
    {"Deserialization error: ", "deserialization", "DeserializationErr"},
    {"Value not set error: ", "missing_value", "ValueNotSetErr"},
    {"Invalid value error: ", "invalid_value", "InvalidValueErr"},
    {"Solver error: ", "solver", "SolverErr"},
    {"Not implemented: ", "not_implemented", "NotImplementedErr"},
    {"Interpolation error: ", "interpolation", "InterpolationErr"},
    {"Node error: ", "node", "NodeError"},
    {"Tape error: ", "tape", "TapeError"},
    {"AD Real error: ", "dual_forward", "DualFwdError"},
    {"Node not indexed in tape", "node_not_indexed", "NodeNotIndexedInTapeErr"},
    {"Unexpected error: ", "unexpected", "UnexpectedErr"},
    {"Quote parsing error: ", "quote_parsing", "QuoteParsingErr"},
    {"Unresolved product: ", "unresolved_product", "UnresolvedProductErr"},
    {"Instrument resolution error: ", "instrument_resolution", "InstrumentResolutionErr"},
    {"Interrupted: ", "interrupted", "InterruptedErr"},
    {"Out of memory", "out_of_memory", "OutOfMemoryErr"},
}};

// Indexes kKinds by the enum's value, so the table must stay in ErrorKind order. Context (value
// 26) is past the table's end, so callers pass only a non-Context kind: kind() goes through
// innermost(), and to_string stops its walk at the first non-Context.
const KindInfo& info(ErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

// The carried text of a DateParsingErr. date_parsing stores it as the error's text and keeps the
// failure kind beside it.
std::string_view date_parse_failure_text(DateParseFailure failure) noexcept {
  switch (failure) {
    case DateParseFailure::OutOfRange: return "input is out of range";
    case DateParseFailure::Impossible: return "no possible date and time matching input";
    case DateParseFailure::NotEnough: return "input is not enough for unique date and time";
    case DateParseFailure::Invalid: return "input contains invalid characters";
    case DateParseFailure::TooShort: return "premature end of input";
    case DateParseFailure::TooLong: return "trailing input";
    case DateParseFailure::BadFormat: return "bad or unsupported format string";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; it falls
  // back to the Invalid text.
  return "input contains invalid characters";
}

// The expected type goes in text_ and the received one in got_. to_string joins them as "expected
// X, got Y".
KXError KXError::invalid_type(std::string expected, std::string got) {
  KXError e(ErrorKind::InvalidTypeErr, std::move(expected));
  e.got_ = std::move(got);
  return e;
}
// Only the error_code's message is kept; the code itself is not stored.
KXError KXError::io(std::error_code code) { return KXError(ErrorKind::IoErr, code.message()); }
KXError KXError::io(std::string description) {
  return KXError(ErrorKind::IoErr, std::move(description));
}
KXError KXError::not_found(std::string t) { return KXError(ErrorKind::NotFoundErr, std::move(t)); }
// Keeps the failure kind as well as its text, so callers can test date_failure() instead of
// comparing strings.
KXError KXError::date_parsing(DateParseFailure failure) {
  KXError e(ErrorKind::DateParsingErr, std::string(date_parse_failure_text(failure)));
  e.date_failure_ = failure;
  return e;
}
KXError KXError::period_parsing(std::string t) {
  return KXError(ErrorKind::PeriodParsingErr, std::move(t));
}
KXError KXError::parsing(std::string t) { return KXError(ErrorKind::ParsingErr, std::move(t)); }
KXError KXError::period_operation(std::string t) {
  return KXError(ErrorKind::PeriodOperationErr, std::move(t));
}
KXError KXError::make_schedule(std::string t) {
  return KXError(ErrorKind::MakeScheduleErr, std::move(t));
}
KXError KXError::evaluation(std::string t) {
  return KXError(ErrorKind::EvaluationErr, std::move(t));
}
KXError KXError::serialization(std::string t) {
  return KXError(ErrorKind::SerializationErr, std::move(t));
}
KXError KXError::deserialization(std::string t) {
  return KXError(ErrorKind::DeserializationErr, std::move(t));
}
KXError KXError::value_not_set(std::string t) {
  return KXError(ErrorKind::ValueNotSetErr, std::move(t));
}
KXError KXError::invalid_value(std::string t) {
  return KXError(ErrorKind::InvalidValueErr, std::move(t));
}
KXError KXError::solver(std::string t) { return KXError(ErrorKind::SolverErr, std::move(t)); }
KXError KXError::not_implemented(std::string t) {
  return KXError(ErrorKind::NotImplementedErr, std::move(t));
}
KXError KXError::interpolation(std::string t) {
  return KXError(ErrorKind::InterpolationErr, std::move(t));
}
KXError KXError::node(std::string t) { return KXError(ErrorKind::NodeError, std::move(t)); }
KXError KXError::tape(std::string t) { return KXError(ErrorKind::TapeError, std::move(t)); }
KXError KXError::dual_fwd(std::string t) { return KXError(ErrorKind::DualFwdError, std::move(t)); }
// Empty text: its prefix is already the whole message, and to_string appends nothing for this
// kind.
KXError KXError::node_not_indexed() {
  return KXError(ErrorKind::NodeNotIndexedInTapeErr, std::string());
}
KXError KXError::unexpected(std::string t) {
  return KXError(ErrorKind::UnexpectedErr, std::move(t));
}
KXError KXError::quote_parsing(std::string t) {
  return KXError(ErrorKind::QuoteParsingErr, std::move(t));
}
KXError KXError::unresolved_product(std::string t) {
  return KXError(ErrorKind::UnresolvedProductErr, std::move(t));
}
KXError KXError::instrument_resolution(std::string t) {
  return KXError(ErrorKind::InstrumentResolutionErr, std::move(t));
}

// Fixed text, since nothing in the input explains the stop.
KXError KXError::interrupted() {
  return KXError(ErrorKind::InterruptedErr, "run stopped at the caller's request");
}

KXError KXError::out_of_memory() {
  // No text to allocate: it is made where memory just ran out.
  return KXError(ErrorKind::OutOfMemoryErr, std::string());
}

// The source moves onto the heap and is owned by the new Context. A chain of any depth is freed
// with its outermost error.
KXError KXError::with_context(std::string message, KXError source) {
  KXError e(ErrorKind::Context, std::move(message));
  e.source_ = std::make_unique<KXError>(std::move(source));
  return e;
}

// Callable only on an rvalue: this error is consumed into the Context's source, and the message is
// copied into an owned string.
KXError KXError::context(std::string_view message) && {
  return with_context(std::string(message), std::move(*this));
}

// Follows source_ through every Context. It relies on each Context having a non-null source, which
// both Context builders always give.
const KXError& KXError::innermost() const noexcept {
  const KXError* e = this;
  while (e->variant_ == ErrorKind::Context) e = e->source_.get();
  return *e;
}

// Always the innermost kind, so wrapping never changes it. For example, not_found("x") wrapped in
// two contexts gives ("not_found", "NotFoundErr").
std::pair<std::string_view, std::string_view> KXError::kind() const noexcept {
  const KindInfo& k = info(innermost().variant_);
  return {k.code, k.name};
}

// The views point into the text_ of each Context in the chain. They stay valid only while this
// error lives and is not moved from.
std::vector<std::string_view> KXError::contexts() const {
  std::vector<std::string_view> out;
  for (const KXError* e = this; e->variant_ == ErrorKind::Context; e = e->source_.get()) {
    out.emplace_back(e->text_);
  }
  return out;
}

// Each context message is followed by ": ", then the inner prefix and data. For example,
// make_schedule("bad tenor").context("leg 1") gives "leg 1: MakeSchedule error: bad tenor".
std::string KXError::to_string() const {
  std::string out;
  const KXError* e = this;
  for (; e->variant_ == ErrorKind::Context; e = e->source_.get()) {
    out += e->text_;
    out += ": ";
  }
  const KindInfo& k = info(e->variant_);
  out += k.prefix;
  // InvalidTypeErr prints both texts. NodeNotIndexedInTapeErr prints its prefix alone, and every
  // other kind appends its text.
  switch (e->variant_) {
    case ErrorKind::InvalidTypeErr:
      out += "expected ";
      out += e->text_;
      out += ", got ";
      out += e->got_;
      break;
    case ErrorKind::NodeNotIndexedInTapeErr: break;
    default: out += e->text_;
  }
  return out;
}

// The copy constructor is deleted, so this is the only way to copy. It recurses once per Context
// level, so the whole chain is copied, including the date failure and got_ text.
KXError KXError::clone() const {
  KXError e(variant_, text_);
  e.date_failure_ = date_failure_;
  e.got_ = got_;
  if (source_) e.source_ = std::make_unique<KXError>(source_->clone());
  return e;
}

// Throws InternalError with the message as what(), which keeps the [[noreturn]] declaration true.
void fatal(std::string message) { throw InternalError(std::move(message)); }

}  // namespace kestrix::utils
