// The builder of a portfolio accumulator: the requests it answers and the cashflow aggregator.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/cashflowaggregation.hpp"
#include "core/portfolio.hpp"
#include "core/request.hpp"
#include "utils/errors.hpp"

namespace kestrix::core {

class MakePortfolioAccumulator {
 public:
  // An empty aggregator and no requests.
  MakePortfolioAccumulator() = default;

  // Stores a copy of the requests, replacing any stored before.
  [[nodiscard]] MakePortfolioAccumulator with_requests(std::span<const Request> requests) && {
    requests_.emplace(requests.begin(), requests.end());
    return std::move(*this);
  }
  [[nodiscard]] MakePortfolioAccumulator with_aggregator(GrossCashflowAggregator aggregator) && {
    aggregator_ = std::move(aggregator);
    return std::move(*this);
  }
  // Fails with "Portfolio requests" when no requests were stored.
  [[nodiscard]] utils::Result<PortfolioAccumulator> build() && {
    if (!requests_) return std::unexpected(utils::KXError::value_not_set("Portfolio requests"));
    return PortfolioAccumulator(*requests_, std::move(aggregator_));
  }

 private:
  GrossCashflowAggregator aggregator_;
  std::optional<std::vector<Request>> requests_;
};

}  // namespace kestrix::core
