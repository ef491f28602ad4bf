// kestrix.Loan: the built loan, its builder and construction parameters, and its native trade.
#pragma once

#include <memory>
#include <optional>

#include <nanobind/nanobind.h>

#include "core/extension.hpp"
#include "currencies/currency.hpp"
#include "instruments/cashflows/coupons.hpp"
#include "instruments/fixedincome/loan.hpp"
#include "instruments/fixedincome/makeloan.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::bindings::loan {

// The loan part beside the Instrument part; shared immutable pieces, so copies are cheap.
struct Loan : pricing::extension::Instrument {
  std::shared_ptr<const ::kestrix::instruments::Loan> loan;
  std::shared_ptr<const ::kestrix::instruments::MakeLoan> maker;
  std::shared_ptr<const utils::record::Value> parameters;
  double notional = 0.0;
  currencies::Currency currency;
};

// A copy of the loan part when `object` is a kestrix.Loan (subclasses included).
std::optional<Loan> extract(nanobind::handle object);

// The loan for the Trade: rebuilt on the Trade's notional when that differs from the loan's.
utils::Result<::kestrix::instruments::LoanTrade> build_native_loan_trade(
    const Loan& loan, const pricing::extension::Position& position);

}  // namespace kestrix::bindings::loan
