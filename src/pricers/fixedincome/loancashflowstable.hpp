// The cashflow table of a loan's expected legs.
#pragma once

#include <span>

#include "ad/dual.hpp"
#include "core/evaluationresults.hpp"
#include "instruments/cashflows/leg.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

// The table of expected legs: each leg's rows signed by its side, with its position as leg index.
[[nodiscard]] utils::Result<core::CashflowsTable> loan_cashflows_table(
    std::span<const instruments::Leg<ad::Dual>> legs);

}  // namespace kestrix::pricers
