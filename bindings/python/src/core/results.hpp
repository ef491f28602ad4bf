// kestrix.EvaluationResults: the Python result record of one evaluation, its conversions from and
// to the native result, and its tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/coupondetails.hpp"
#include "core/evaluationresults.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::bindings::pricing::results {

// One cashflow as given or converted: dates, kinds and currencies kept as texts.
struct CashflowRow {
  std::string payment_date;
  std::string type;
  double amount = 0.0;
  std::string currency;
  std::optional<double> fixing;
  double accrual_period = 0.0;
  std::optional<double> caplet_strike;
  std::optional<double> floorlet_strike;
  std::uint64_t leg_index = 0;
  std::optional<::kestrix::core::CouponDetails> coupon_details;
};

struct EvaluationResults {
  ::kestrix::time::Date evaluation_date;
  std::string identifier;
  std::optional<double> price;
  std::optional<double> yield_to_maturity;
  std::optional<double> modified_duration;
  std::optional<double> z_spread;
  std::optional<double> oas;
  std::optional<double> fair_rate;
  std::optional<std::vector<std::pair<std::string, double>>> sensitivities;
  std::optional<std::vector<CashflowRow>> cashflows;

  // Fails with "Mismatched sensitivity keys and values" when the two sensitivity columns differ
  // in length, rather than dropping the unmatched rows.
  [[nodiscard]] static utils::Result<EvaluationResults> from_kx(
      const ::kestrix::core::EvaluationResults& native);
  // Fails on a payment date that is not "%Y-%m-%d" or an unknown currency code.
  [[nodiscard]] utils::Result<::kestrix::core::EvaluationResults> to_kx() const;
};

}  // namespace kestrix::bindings::pricing::results
