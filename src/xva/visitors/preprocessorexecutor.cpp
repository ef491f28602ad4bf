// Every netting set's claims preprocessed in turn, and the flat list of their simulation
// requests with each claim's first response position.
#include "xva/visitors/preprocessorexecutor.hpp"

#include "xva/nettingset.hpp"
#include "xva/visitors/claimcompressionpreprocessor.hpp"
#include "xva/visitors/claimpreprocessor.hpp"

namespace kestrix::xva {

PreprocessorExecutor::PreprocessorExecutor(
    std::vector<std::unique_ptr<ClaimPreprocessor>> preprocessors, bool compress)
    : preprocessors_(std::move(preprocessors)), compress_(compress) {}
PreprocessorExecutor::~PreprocessorExecutor() = default;
PreprocessorExecutor::PreprocessorExecutor(PreprocessorExecutor&&) noexcept = default;
PreprocessorExecutor& PreprocessorExecutor::operator=(PreprocessorExecutor&&) noexcept = default;

// Each claim takes one block of requests: its own request first, then any scripted engine's
// requests; blocks follow map and claim order.
void PreprocessorExecutor::visit(std::map<std::string, NettingSet>& netting_sets) {
  // Cleared so that repeated visits refill the list rather than append to it.
  requests_.clear();
  std::size_t position = 0;
  for (auto& [name, set] : netting_sets) {
    for (ContingentClaim& claim : set.claims) {
      for (const auto& p : preprocessors_) p->process(claim);
    }
    // Compression runs after every preprocessor and before any request is collected, so blocks and
    // response positions follow the compressed claim list.
    if (compress_) ClaimCompressionPreprocessor::compress(set.claims);
    for (ContingentClaim& claim : set.claims) {
      const std::size_t first = requests_.size();
      requests_.push_back(claim.simulation_request());
      if (const auto* s = std::get_if<Scripted>(&claim.evaluation_strategy)) {
        for (const SimulationRequest& r : s->payoff.engine->simulation_requests())
          requests_.push_back(r);
      }
      // Each request in the block expires at the claim's payment date, so answered_on gives it
      // empty responses from that date on.
      for (std::size_t i = first; i < requests_.size(); ++i)
        requests_[i].expiry = claim.payment_date;
      if (set.discount_policy) {
        if (auto index = set.discount_policy->accept(claim)) {
          requests_[first].discount = core::DiscountRequest{*index, claim.payment_date};
        }
      }
      // For example, a scripted claim with two script requests takes three slots, so the next
      // claim's index is three higher.
      claim.response_index = position;
      position += requests_.size() - first;
    }
  }
}

}  // namespace kestrix::xva
