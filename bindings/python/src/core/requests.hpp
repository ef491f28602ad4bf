// kestrix.Side and kestrix.Request, and their converters.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/enums.hpp"
#include "core/request.hpp"
#include "core/trade.hpp"

namespace kestrix::bindings::common::enums {

// The Python order is the reverse of the native one.
struct Side {
  using Native = ::kestrix::core::Side;
  static constexpr const char* kName = "Side";
  static constexpr const char* kDoc = "Direction of a trade's cashflows.";
  static constexpr const char* kParseDoc =
      "Parses a side; accepts `\"LongReceive\"`/`\"Long\"`/`\"Receive\"` "
      "and\n`\"PayShort\"`/`\"Pay\"`/`\"Short\"`.";
  static constexpr std::array<std::string_view, 2> kVariants{"LongReceive", "PayShort"};
  static Native to_native(std::uint8_t position) {
    return position == 0 ? Native::LongReceive : Native::PayShort;
  }
  static std::uint8_t from_native(Native value) { return value == Native::LongReceive ? 0 : 1; }
  static utils::Result<std::uint8_t> parse_name(std::string_view text);
};

}  // namespace kestrix::bindings::common::enums

namespace kestrix::bindings::pricing::requests {

namespace nb = nanobind;

// The Python object behind kestrix.Request: one native request, never changed.
struct Request {
  ::kestrix::core::Request inner = ::kestrix::core::Request::Kind::Value;
};

// A new kestrix.Request holding a copy of `request`.
nb::object request_to_python(const ::kestrix::core::Request& request);
// A new Python list of new kestrix.Request objects.
nb::list requests_to_python(const std::vector<::kestrix::core::Request>& requests);

}  // namespace kestrix::bindings::pricing::requests

namespace kestrix::bindings::common::conversion {

// A kestrix.Side or a side text.
::kestrix::core::Side extract_side(nanobind::handle object);
// The `requests` argument of the evaluation methods: None gives [Value]; text is refused as a
// sequence; items are Request objects or request texts; at most one FairRate.
std::vector<::kestrix::core::Request> extract_requests(nanobind::handle object);

}  // namespace kestrix::bindings::common::conversion
