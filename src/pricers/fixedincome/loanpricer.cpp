// The loan pricer's frame: construction, discount index, market request, state loading and the
// answers of one evaluation.
#include "pricers/fixedincome/loanpricer.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "core/marketdatahandling/constructedelementrequest.hpp"
#include "core/marketdatahandling/fixingrequest.hpp"
#include "core/marketdatahandling/fxrequest.hpp"
#include "core/pricer.hpp"

namespace kestrix::pricers {
namespace {

using utils::KXError;

// (index, fixing date) of an observation as a hash key.
struct FixingKey {
  indices::MarketIndex index;
  time::Date date;
  bool operator==(const FixingKey&) const = default;
};
struct FixingKeyHash {
  std::size_t operator()(const FixingKey& k) const noexcept {
    // The index hash is xored with the date's hash times a fixed constant.
    return k.index.hash() ^
           (std::hash<std::int64_t>{}(k.date.days_since_epoch()) * 0x9E3779B97F4A7C15ULL);
  }
};

}  // namespace

utils::Result<LoanPricer> LoanPricer::from_configuration(
    const core::PricerConfiguration& configuration) {
  // The configuration is validated, then it must be a Loan configuration with loan parameters.
  // Only the benchmark index and the re-amortisation flag are copied.
  KX_CHECK(configuration.validate());
  const core::LoanPricerParameters* parameters = configuration.pricer.loan();
  if (configuration.instrument_type != core::InstrumentType::Loan || parameters == nullptr) {
    return std::unexpected(
        KXError::invalid_value("LoanPricer requires a Loan pricer configuration"));
  }
  LoanPricer pricer;
  pricer.refinancing_benchmark_index_ = parameters->refinancing_benchmark_index;
  pricer.rebuild_amortization_for_fair_rate_ = parameters->rebuild_amortization_for_fair_rate;
  return pricer;
}

utils::Result<indices::MarketIndex> LoanPricer::select_discount_curve_index(
    const instruments::LoanTrade& loan) const {
  if (!discount_policy_) return std::unexpected(KXError::value_not_set("Loan discount policy"));
  return discount_policy_->accept(loan.loan);
}

// No request is made when there is no discount policy, when the policy rejects the loan, or when
// prepayment needs a benchmark but none is configured.
std::optional<core::MarketDataRequest> LoanPricer::market_data_request(
    const instruments::LoanTrade& loan) const {
  if (!discount_policy_) return std::nullopt;
  auto discount = discount_policy_->accept(loan.loan);
  if (!discount) return std::nullopt;
  // The discount curve comes first. Each further index is added once, in the order it is first
  // seen.
  std::vector<indices::MarketIndex> curves{*discount};
  auto add_curve = [&curves](const indices::MarketIndex& index) {
    if (std::ranges::find(curves, index) == curves.end()) curves.push_back(index);
  };
  for (const auto& observation : loan.loan.coupon_observations) {
    if (observation) add_curve(observation->market_index);
  }
  if (loan.loan.prepayment && loan.loan.prepayment->requires_refinancing_benchmark()) {
    if (!refinancing_benchmark_index_) return std::nullopt;
    add_curve(*refinancing_benchmark_index_);
  }
  std::vector<core::ConstructedElementRequest> elements;
  elements.reserve(curves.size() + 1);
  for (const auto& index : curves)
    elements.push_back(core::ConstructedElementRequest::discount_curve(index));
  // A credit curve is requested only when the loan names a credit index.
  if (loan.loan.credit_index)
    elements.push_back(core::ConstructedElementRequest::credit_curve(*loan.loan.credit_index));

  std::vector<core::FixingRequest> fixings;
  // One fixing is requested per (index, fixing date) pair, however many coupons share it.
  std::unordered_set<FixingKey, FixingKeyHash> seen;
  for (const auto& observation : loan.loan.coupon_observations) {
    if (!observation) continue;
    if (seen.insert({observation->market_index, observation->fixing_date}).second) {
      fixings.push_back({observation->market_index, observation->fixing_date, true});
    }
  }
  return core::MarketDataRequest{}
      .with_constructed_elements_request(std::move(elements))
      .with_fixings_request(std::move(fixings))
      .with_fx_request({core::FxRequest{loan.loan.currency(), std::nullopt, std::nullopt}});
}

utils::Result<LoanValuationState> LoanPricer::load_loan_valuation_state(
    const instruments::LoanTrade& loan, const core::MarketDataProvider& provider) const {
  std::optional<core::MarketDataRequest> request = market_data_request(loan);
  if (!request)
    return std::unexpected(KXError::value_not_set("Loan refinancing benchmark or discount policy"));
  const time::Date evaluation_date = provider.evaluation_date();
  const bool anchor = provider.anchor_fixings();

  // Only fixings of coupons still to be paid matter, and only when stored fixings anchor them.
  std::unordered_set<FixingKey, FixingKeyHash> unpaid;
  const auto& observations = loan.loan.coupon_observations;
  std::size_t coupon = 0;
  for (const auto& cf : loan.loan.leg.cashflows) {
    if (!cf.is_coupon()) continue;
    if (coupon >= observations.size()) break;
    const auto& observation = observations[coupon++];
    if (observation && *cf.payment_date() > evaluation_date) {
      unpaid.insert({observation->market_index, observation->fixing_date});
    }
  }
  std::vector<core::FixingRequest> required;
  // Only anchored runs request fixings, and only those strictly before the evaluation date that
  // belong to unpaid coupons. Without anchoring the fixings list ends up empty.
  if (anchor && request->fixings_request) {
    for (const auto& fixing : *request->fixings_request) {
      if (fixing.date < evaluation_date && unpaid.contains({fixing.market_index, fixing.date})) {
        required.push_back({fixing.market_index, fixing.date, false});
      }
    }
  }
  // The fixings built by market_data_request are replaced by this narrower list.
  request->fixings_request = std::move(required);
  KX_TRY(data, provider.handle_request(*request));

  LoanValuationState state;
  state.market_data = std::move(data);
  state.anchor_fixings = anchor;
  state.evaluation_date = evaluation_date;
  return state;
}

utils::Result<core::CashflowsTable> LoanPricer::handle_cashflows(const instruments::LoanTrade& loan,
                                                                 LoanValuationState& state) const {
  // Valuation runs first and fills the state. The expected legs are built only when valuation left
  // them empty.
  KX_CHECK(handle_value(loan, state));
  if (state.expected_legs.empty()) {
    state.expected_legs = expected_legs(
        loan, state.resolved_cashflows ? *state.resolved_cashflows : loan.loan.leg.cashflows,
        state.expected_periods);
  }
  return loan_cashflows_table(state.expected_legs);
}

utils::Result<core::EvaluationResults> LoanPricer::evaluate(
    const instruments::LoanTrade& loan, std::span<const core::Request> requests,
    const core::MarketDataProvider& provider) const {
  KX_CHECK(core::Request::validate(requests));
  // A missing discount policy fails here, before any market data is loaded.
  KX_CHECK(select_discount_curve_index(loan));
  KX_TRY(state, load_loan_valuation_state(loan, provider));
  core::EvaluationResults results;
  results.identifier = loan.identifier();
  results.evaluation_date = provider.evaluation_date();
  // Each request is answered from the one loaded state. Requests the pricer cannot answer get the
  // message given here.
  return core::answer_requests(*this, loan, requests, state, std::move(results),
                               "Unsupported loan result request");
}

}  // namespace kestrix::pricers
