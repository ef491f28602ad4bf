// kestrix.Side and kestrix.Request, and the converters of sides and request lists.
#include "core/requests.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/errors.hpp"
#include "common/memory.hpp"
#include "common/text.hpp"
#include "utils/ascii.hpp"
#include "utils/siphash.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;

namespace errors = common::errors;
using NativeRequest = ::kestrix::core::Request;
using pricing::requests::Request;

namespace common::enums {

// Matches after ASCII lower-casing, so "SHORT" becomes "short" and gives position 1 (PayShort),
// and "Long" gives 0 (LongReceive); the positions follow kVariants. The error quotes the text as
// given, not folded.
utils::Result<std::uint8_t> Side::parse_name(std::string_view text) {
  const std::string folded = utils::ascii_lowered(text);
  if (folded == "longreceive" || folded == "long" || folded == "receive") return 0;
  if (folded == "payshort" || folded == "pay" || folded == "short") return 1;
  return std::unexpected(utils::KXError::invalid_value(
      fmt::format("invalid Side '{}' (expected 'LongReceive' or 'PayShort')", text)));
}

}  // namespace common::enums

namespace {

// The set of white-space code points tested here; ascii_trim passes single bytes, so only values
// below 0x100 (space, tab through carriage return, 0x85, 0xA0) can match there.
bool is_space(char32_t c) {
  return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trims Unicode white space from both ends of a Python text. Request names are read on every
// evaluation: a text that starts and ends with visible ASCII is its own strip, without a call.
std::string trimmed(nb::handle text) {
  // `size` is in UTF-8 bytes, so the first and last checks below look at the first and last bytes
  // of the encoding.
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  // A lone surrogate: the strip below reports the text as before (running out of memory is
  // MemoryError).
  if (data == nullptr) errors::clear_exception();
  // Printable ASCII other than space: a text that begins and ends with such a byte has nothing for
  // strip to remove.
  auto visible = [](char c) { return c > ' ' && c < '\x7f'; };
  // For example "Value" or "FairRate(2)" return their bytes directly, while " ytm" or a text that
  // failed to encode goes through str.strip.
  if (data != nullptr && size > 0 && visible(data[0]) && visible(data[size - 1]))
    return std::string(data, static_cast<std::size_t>(size));
  // A failing strip call propagates as the pending Python exception.
  nb::object stripped = nb::steal(PyObject_CallMethod(text.ptr(), "strip", nullptr));
  if (!stripped.is_valid()) throw nb::python_error();
  return std::string(common::utf8_view(stripped));
}

// Trims the bytes between the parentheses of a FairRate text, so "fairrate( 2 )" gives "2".
std::string ascii_trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// A request named exactly as the enumeration spells it, which is how request lists are usually
// written; none for any other text, which the folding parse below reads.
std::optional<NativeRequest> canonical_request(nb::handle text) {
  // An exact, case-sensitive match: "Value" is found here, while "value" or " Value" return none
  // and go through the folding parse.
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) {
    errors::clear_exception();  // passes on MemoryError
    return std::nullopt;
  }
  const std::string_view name(data, static_cast<std::size_t>(size));
  using K = NativeRequest::Kind;
  if (name == "Value") return NativeRequest(K::Value);
  if (name == "YieldToMaturity") return NativeRequest(K::YieldToMaturity);
  if (name == "ModifiedDuration") return NativeRequest(K::ModifiedDuration);
  if (name == "ZSpread") return NativeRequest(K::ZSpread);
  if (name == "OAS") return NativeRequest(K::OAS);
  if (name == "Sensitivities") return NativeRequest(K::Sensitivities);
  if (name == "Cashflows") return NativeRequest(K::Cashflows);
  return std::nullopt;
}

utils::Result<NativeRequest> parse_request(nb::handle original) {
  // Exact spellings take the fast path; only other texts are trimmed, lowered and stripped of
  // underscores.
  if (auto request = canonical_request(original)) return *request;
  // After folding, "Z_Spread" becomes "zspread" and " Yield_To_Maturity " becomes
  // "yieldtomaturity".
  std::string t = utils::ascii_lowered(trimmed(original));
  std::erase(t, '_');
  using K = NativeRequest::Kind;
  if (t == "value" || t == "npv") return NativeRequest(K::Value);
  if (t == "yieldtomaturity" || t == "ytm") return NativeRequest(K::YieldToMaturity);
  if (t == "modifiedduration") return NativeRequest(K::ModifiedDuration);
  if (t == "zspread") return NativeRequest(K::ZSpread);
  if (t == "oas") return NativeRequest(K::OAS);
  if (t == "sensitivities") return NativeRequest(K::Sensitivities);
  if (t == "cashflows") return NativeRequest(K::Cashflows);
  // A bare FairRate targets index zero.
  if (t == "fairrate") return NativeRequest::fair_rate(0);
  constexpr std::string_view kPrefix = "fairrate(";
  // Ten is the nine-character prefix plus the closing parenthesis, so "fairrate()" passes this
  // test but has empty digits and is refused below.
  if (t.size() >= 10 && t.starts_with(kPrefix) && t.back() == ')') {
    std::string inner =
        ascii_trim(std::string_view(t).substr(kPrefix.size(), t.size() - kPrefix.size() - 1));
    std::string_view digits = inner;
    // One leading plus sign is accepted; a minus sign fails the digit test, so negative targets
    // are refused.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const bool all_digits =
        !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
    std::uint64_t target = 0;
    if (all_digits) {
      // A value above the unsigned 64-bit range makes from_chars report an out-of-range error and
      // is refused; "FairRate(+3)" gives target 3.
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), target);
      if (ec == std::errc() && end == digits.data() + digits.size())
        return NativeRequest::fair_rate(target);
    }
  }
  // The message quotes the original text, untrimmed and unfolded.
  return std::unexpected(utils::KXError::invalid_value(
      fmt::format("invalid Request '{}'; use FairRate(nonnegative_index) for a targeted quote",
                  common::utf8_view(original))));
}

// Hashes the kind as eight little-endian bytes, followed by the target for FairRate, so requests
// that compare equal hash equal, and FairRate(1) and FairRate(2) differ.
std::int64_t request_hash(const NativeRequest& r) {
  std::array<std::uint8_t, 16> bytes{};
  std::uint64_t kind = static_cast<std::uint64_t>(r.kind());
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(kind >> (8 * i));
  std::size_t n = 8;
  if (r.kind() == NativeRequest::Kind::FairRate) {
    for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<std::uint8_t>(r.target() >> (8 * i));
    n = 16;
  }
  const auto h = static_cast<std::int64_t>(utils::siphash13(0, 0, std::span(bytes.data(), n)));
  // -1 marks an error for a Python hash at the C level, so it is moved to -2.
  return h == -1 ? -2 : h;
}

}  // namespace

namespace pricing::requests {

// Wraps a copy of the native request in a new Python object.
nb::object request_to_python(const NativeRequest& request) { return nb::cast(Request{request}); }

nb::list requests_to_python(const std::vector<NativeRequest>& requests) {
  return common::memory::object_list(requests, &request_to_python);
}

}  // namespace pricing::requests

namespace common::conversion {

::kestrix::core::Side extract_side(nb::handle object) {
  return enums::extract<enums::Side>(object, "side enum or string", "side");
}

std::vector<NativeRequest> extract_requests(nb::handle object) {
  // An omitted request list asks for Value alone.
  if (object.is_none()) return {NativeRequest(NativeRequest::Kind::Value)};
  std::vector<nb::object> items = common::binding::sequence_items(object, "requests");
  std::vector<NativeRequest> out;
  out.reserve(items.size());
  for (const nb::object& item : items) {
    // A kestrix.Request is taken first, then any str is parsed; every other item raises a type
    // error naming that item.
    if (nb::isinstance<Request>(item) && nb::inst_ready(item)) {
      out.push_back(nb::cast<const Request&>(item).inner);
    } else if (PyUnicode_Check(item.ptr())) {
      out.push_back(errors::unwrap(parse_request(item)));
    } else {
      errors::raise(errors::invalid_type(item, "Request enum or string", "requests"));
    }
  }
  // The native rules for the list as a whole run only after every item has been converted.
  errors::unwrap(NativeRequest::validate(out));
  return out;
}

}  // namespace common::conversion

nb::object define_side(nb::module_& scope) {
  // sign() maps position 0 (LongReceive) to +1.0 and position 1 (PayShort) to -1.0.
  return common::enums::define<common::enums::Side>(scope, [](auto& c) {
    using V = common::enums::Value<common::enums::Side>;
    c.def(
        "sign", [](const V& v) { return v.position == 0 ? 1.0 : -1.0; },
        nb::sig("def sign(self, /)"), "Cashflow sign: +1 for `LongReceive`, -1 for `PayShort`.");
  });
}

nb::object define_request(nb::module_& scope) {
  nb::class_<Request> c(scope, "Request", nb::is_final(),
                        "Evaluation request with an optional zero-based contractual target.");
  c.def_static(
      "FairRate",
      [](nb::handle index) {
        // The largest allowed index is the unsigned 64-bit maximum, which matches what the text
        // parse accepts.
        return Request{NativeRequest::fair_rate(common::binding::extract_unsigned(
            index, "index", std::numeric_limits<std::uint64_t>::max()))};
      },
      nb::arg("index") = 0, nb::sig("def FairRate(index=0)"),
      "Selects a zero-based swap leg or loan coupon/spread segment.");
  c.def_static(
      "parse",
      [](nb::handle s) {
        // Only str is accepted, and the message names the argument's actual type.
        if (!PyUnicode_Check(s.ptr())) {
          const std::string text =
              fmt::format("argument 's': '{}' object cannot be converted to 'PyString'",
                          Py_TYPE(s.ptr())->tp_name);
          common::binding::raise_type_error(text.c_str());
        }
        return Request{errors::unwrap(parse_request(s))};
      },
      nb::arg("s"), nb::sig("def parse(s)"),
      "Parses a request, including FairRate(1). Bare FairRate selects target zero.");
  c.def_prop_ro(
      "index",
      [](const Request& r) -> nb::object {
        if (r.inner.kind() != NativeRequest::Kind::FairRate) return nb::none();
        // Built from an unsigned value, so a target above the signed 64-bit range stays exact.
        return common::memory::owned(PyLong_FromUnsignedLongLong(r.inner.target()));
      },
      "Zero-based contractual target for FairRate; None for other requests.");
  c.def("__str__", [](const Request& r) { return r.inner.to_string(); });
  c.def("__repr__", [](const Request& r) { return "Request." + r.inner.to_string(); });
  // Consistent with the equality defined on `inner` below: equal requests give equal hashes.
  c.def("__hash__", [](const Request& r) { return request_hash(r.inner); });
  common::compare::def_equality(c, &Request::inner);
  using K = NativeRequest::Kind;
  // Each parameterless request becomes a class attribute such as Request.Value; FairRate takes an
  // index, so it is the static method above instead.
  for (auto [name, kind] :
       {std::pair{"Value", K::Value}, std::pair{"YieldToMaturity", K::YieldToMaturity},
        std::pair{"ModifiedDuration", K::ModifiedDuration}, std::pair{"ZSpread", K::ZSpread},
        std::pair{"OAS", K::OAS}, std::pair{"Sensitivities", K::Sensitivities},
        std::pair{"Cashflows", K::Cashflows}}) {
    nb::setattr(c, name, nb::cast(Request{NativeRequest(kind)}));
  }
  return c;
}

}  // namespace kestrix::bindings
