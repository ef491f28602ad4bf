// A portfolio priced as one trade: its members one after another through a member pricer, their
// results folded into one with a fresh accumulator per evaluation.
#pragma once

#include <functional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/cashflowaggregation.hpp"
#include "core/evaluationresults.hpp"
#include "core/makeportfolioaccumulator.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/portfolio.hpp"
#include "core/request.hpp"
#include "utils/errors.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::pricers {

template <class MemberPricer>
class PortfolioPricer {
 public:
  using AggregatorFactory = std::function<core::GrossCashflowAggregator()>;

  explicit PortfolioPricer(
      MemberPricer member_pricer,
      AggregatorFactory aggregator_factory = [] { return core::GrossCashflowAggregator(); })
      : member_pricer_(std::move(member_pricer)),
        aggregator_factory_(std::move(aggregator_factory)) {}

  // Members get Value, Sensitivities and Cashflows as far as asked, each once; the other requests
  // are neither passed on nor answered. The first failing member ends the evaluation.
  template <class Trade>
  [[nodiscard]] utils::Result<core::EvaluationResults> evaluate(
      const core::Portfolio<Trade>& portfolio, std::span<const core::Request> requests,
      const core::MarketDataProvider& market) const {
    KX_CHECK(core::Request::validate(requests));
    KX_TRY(accumulator, core::MakePortfolioAccumulator()
                            .with_requests(requests)
                            .with_aggregator(aggregator_factory_())
                            .build());
    const std::vector<core::Request> member_requests = accumulator.requests();
    std::size_t number = 0;
    for (const Trade& trade : portfolio.trades()) {
      KX_CHECK(utils::check_interrupt());
      ++number;
      auto member = member_pricer_.evaluate(trade, member_requests, market);
      if (!member) {
        return std::unexpected(
            std::move(member.error()).context(fmt::format("pricing portfolio member {}", number)));
      }
      if (auto added = accumulator.accumulate(*member); !added) {
        return std::unexpected(std::move(added.error())
                                   .context(fmt::format("aggregating portfolio member {} ({})",
                                                        number, member->identifier)));
      }
    }
    return std::move(accumulator).into_evaluation_results(portfolio.identifier());
  }

  [[nodiscard]] const MemberPricer& member_pricer() const noexcept { return member_pricer_; }

 private:
  MemberPricer member_pricer_;
  AggregatorFactory aggregator_factory_;
};

}  // namespace kestrix::pricers
