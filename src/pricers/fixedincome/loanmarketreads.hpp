// What one loan valuation reads from the market by date: discount factors, survival
// probabilities, refinancing benchmark rates and prepayment interval lengths, through the memo of
// a fair-rate search when there is one.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "ad/dual.hpp"
#include "core/elements/curveelement.hpp"
#include "indices/marketindex.hpp"
#include "pricers/fixedincome/loanmarketmemo.hpp"
#include "pricers/fixedincome/loanrefinancingbenchmark.hpp"
#include "pricers/fixedincome/loanvaluationstate.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

class LoanMarketReads {
 public:
  LoanMarketReads(const std::optional<indices::MarketIndex>& benchmark_index,
                  const LoanValuationState& state, core::CurveHandle::Read discount,
                  LoanMarketMemo* memo)
      : benchmark_(benchmark_index, state), discount_(std::move(discount)), memo_(memo) {}

  void read_survival_from(core::CurveHandle::Read curve) { survival_.emplace(std::move(curve)); }
  [[nodiscard]] bool reads_survival() const { return survival_.has_value(); }

  utils::Result<ad::Dual> discount(time::Date date) {
    return remembered(&LoanMarketMemo::discount, date,
                      [&](time::Date x) { return discount_->discount_factor(x); });
  }
  utils::Result<ad::Dual> survival(time::Date date) {
    return remembered(&LoanMarketMemo::survival, date,
                      [&](time::Date x) { return (*survival_)->discount_factor(x); });
  }
  utils::Result<ad::Dual> benchmark(time::Date date) {
    return remembered(&LoanMarketMemo::benchmark, date,
                      [&](time::Date x) { return benchmark_.observe(x); });
  }
  // The prepayment interval's length: exactly one twelfth for a whole month, else Actual365.
  utils::Result<double> interval_length(time::Date t0, time::Date accrual_end);

 private:
  template <class Lookup>
  utils::Result<ad::Dual> remembered(
      std::unordered_map<std::int64_t, ad::Dual> LoanMarketMemo::*table, time::Date date,
      Lookup&& lookup) {
    if (memo_ == nullptr) return lookup(date);
    auto& entries = memo_->*table;
    if (auto it = entries.find(date.days_since_epoch()); it != entries.end()) return it->second;
    KX_TRY(found, lookup(date));
    entries.emplace(date.days_since_epoch(), found);
    return found;
  }

  LoanRefinancingBenchmark benchmark_;
  core::CurveHandle::Read discount_;
  std::optional<core::CurveHandle::Read> survival_;
  LoanMarketMemo* memo_;
};

}  // namespace kestrix::pricers
