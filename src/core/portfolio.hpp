// Portfolios priced as one trade: the portfolio record, the accumulator that folds the members'
// results into one, and the summary of any cashflow table by payment date and currency.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/cashflowaggregation.hpp"
#include "core/evaluationresults.hpp"
#include "core/request.hpp"
#include "currencies/currency.hpp"
#include "currencies/whitespace.hpp"
#include "math/compensatedsum.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::core {

// A named, ordered list of trades; a trade listed twice is priced and counted twice.
template <class Trade>
class Portfolio {
 public:
  // The identifier is checked without its surrounding white space and kept as given.
  [[nodiscard]] static utils::Result<Portfolio> make(std::string identifier,
                                                     std::vector<Trade> trades) {
    if (currencies::trim_white_space(identifier).empty()) {
      return std::unexpected(utils::KXError::invalid_value("A portfolio requires an identifier"));
    }
    if (trades.empty()) {
      return std::unexpected(
          utils::KXError::invalid_value("A portfolio requires at least one trade"));
    }
    return Portfolio(std::move(identifier), std::move(trades));
  }

  [[nodiscard]] const std::string& identifier() const noexcept { return identifier_; }
  [[nodiscard]] const std::vector<Trade>& trades() const noexcept { return trades_; }

 private:
  Portfolio(std::string identifier, std::vector<Trade> trades)
      : identifier_(std::move(identifier)), trades_(std::move(trades)) {}

  std::string identifier_;
  std::vector<Trade> trades_;
};

// Folds the members' results of one portfolio evaluation, one member after another, keeping only
// running totals.
class PortfolioAccumulator {
 public:
  // Keeps Value, Sensitivities and Cashflows, each once, in order of first appearance; the other
  // requests are dropped.
  PortfolioAccumulator(std::span<const Request> requests, GrossCashflowAggregator aggregator);

  // What every member is asked.
  [[nodiscard]] const std::vector<Request>& requests() const noexcept { return requests_; }

  // Checks the common evaluation date, then adds the member's price, sensitivities and cashflows
  // as requested. A request one member leaves unanswered is dropped from the result for good.
  [[nodiscard]] utils::Result<void> accumulate(const EvaluationResults& member);

  // The portfolio's result under `identifier`: the totals of what every member answered.
  [[nodiscard]] utils::Result<EvaluationResults> into_evaluation_results(std::string identifier) &&;

 private:
  [[nodiscard]] bool wanted(Request::Kind kind) const noexcept;
  [[nodiscard]] bool unavailable(Request::Kind kind) const noexcept;
  void make_unavailable(Request::Kind kind);
  [[nodiscard]] utils::Result<void> add_sensitivities(const SensitivityMap& map);
  // The running total's position of a label not found where expected; a new label gets one.
  [[nodiscard]] std::size_t slot_of(const std::string& label);

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };

  std::vector<Request> requests_;
  GrossCashflowAggregator aggregator_;
  // One bit per request kind that some member left unanswered.
  std::uint32_t unavailable_ = 0;
  math::CompensatedSum value_;
  // The running total of each label; labels are sorted only when the result is made.
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> label_slot_;
  std::vector<std::string> labels_;
  std::vector<math::CompensatedSum> sensitivity_sums_;
  std::optional<time::Date> evaluation_date_;
};

// The three classes of a cashflow summary group.
struct CashflowSums {
  math::CompensatedSum interest;
  math::CompensatedSum capital;
  math::CompensatedSum other;
  currencies::Currency currency;
};

// One row of a cashflow summary: the totals of one payment date and currency.
struct PortfolioCashflowForecast {
  time::Date payment_date;
  currencies::Currency currency;
  double interest = 0.0;
  double capital = 0.0;
  double other = 0.0;

  friend bool operator==(const PortfolioCashflowForecast&,
                         const PortfolioCashflowForecast&) = default;
};

// Sums the amounts of a table by (payment date, currency) into interest (coupon and interest
// kinds), capital (redemption, disbursement, capital) and other (everything else, free texts
// included); rows ordered by date, then currency code as text.
[[nodiscard]] utils::Result<std::vector<PortfolioCashflowForecast>> summarize_cashflows(
    const CashflowsTable& table);

}  // namespace kestrix::core
