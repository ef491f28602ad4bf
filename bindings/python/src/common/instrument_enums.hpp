// The enumeration class of leg amortisation structures (PaymentStructure) and its converter.
#pragma once

#include <array>
#include <string_view>

#include <nanobind/nanobind.h>

#include "common/enums.hpp"
#include "instruments/cashflows/makeleg.hpp"

namespace kestrix::bindings::common::enums {

struct PaymentStructure : NativeOrder<::kestrix::instruments::PaymentStructure> {
  static constexpr const char* kName = "PaymentStructure";
  static constexpr const char* kDoc = "Amortization structure of a leg.";
  static constexpr const char* kParseDoc = "Parses a payment structure from its name.";
  static constexpr std::array<std::string_view, 5> kVariants{"Bullet", "EqualPayments",
                                                             "EqualRedemptions", "Zero", "Other"};
};

}  // namespace kestrix::bindings::common::enums

namespace kestrix::bindings::common::conversion {

// A PaymentStructure value or its name in any letter case.
::kestrix::instruments::PaymentStructure extract_payment_structure(nanobind::handle object);

}  // namespace kestrix::bindings::common::conversion
