// The coupon classes (kestrix.FixedRateCoupon, FloatingRateCoupon, OptionEmbeddedCoupon) and the
// coupon definitions that products and loans keep for the coupons they were given.
#pragma once

#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

#include "instruments/cashflows/cashflowtype.hpp"
#include "utils/record.hpp"

namespace kestrix::bindings::coupons {

struct FixedRateCoupon {
  ::kestrix::instruments::FixedRateCoupon<double> value;
};

struct FloatingRateCoupon {
  ::kestrix::instruments::FloatingRateCoupon<double> value;
};

struct OptionEmbeddedCoupon {
  ::kestrix::instruments::OptionEmbeddedCoupon<double> value;
};

// One native coupon on plain doubles: fixed, floating or option-embedded.
struct CouponDefinition {
  ::kestrix::instruments::CashflowType<double> value;

  // A coupon object or its tagged dict; raises on failure.
  static CouponDefinition from_py(nanobind::handle object);
  // A flat sequence of coupons, read whole; failures are labelled "{label}[i]".
  static std::vector<CouponDefinition> list_from_py(nanobind::handle object,
                                                    std::string_view label);
  // The tagged dict form {"FixedRateCoupon" | ...: terms}.
  [[nodiscard]] utils::Result<utils::record::Value> written_form() const;
  // A new coupon object of the matching class.
  [[nodiscard]] nanobind::object to_python() const;
};

}  // namespace kestrix::bindings::coupons

// Writing only: a definition inside a product's record form is its tagged dict; a definition that
// cannot be written raises the coupon writer's error.
template <>
struct kestrix::utils::record::Codec<kestrix::bindings::coupons::CouponDefinition> {
  static Value write(const kestrix::bindings::coupons::CouponDefinition& definition);
};
