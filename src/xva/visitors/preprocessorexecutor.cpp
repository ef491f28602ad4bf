// Every netting set's claims preprocessed in turn, and the flat list of their simulation
// requests with each claim's first response position.
#include "xva/visitors/preprocessorexecutor.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "xva/nettingset.hpp"
#include "xva/visitors/claimcompressionpreprocessor.hpp"
#include "xva/visitors/claimpreprocessor.hpp"

namespace kestrix::xva {

namespace {

std::size_t mix(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t request_hash(const SimulationRequest& r) {
  const std::hash<time::Date> date;
  const std::hash<indices::MarketIndex> index;
  std::size_t h = r.expiry ? date(*r.expiry) : 1;
  if (r.discount) h = mix(mix(h, index(r.discount->market_index)), date(r.discount->date));
  if (r.forward) {
    h = mix(mix(h, index(r.forward->market_index)), date(r.forward->fixing_date));
    if (r.forward->observation_start) h = mix(h, date(*r.forward->observation_start));
    if (r.forward->observation_end) h = mix(h, date(*r.forward->observation_end));
  }
  if (r.fx) h = mix(h, static_cast<std::size_t>(r.fx->currency.numeric_code()) + 7);
  if (r.spot) h = mix(mix(h, index(r.spot->market_index)), date(r.spot->date));
  return h;
}

}  // namespace

PreprocessorExecutor::PreprocessorExecutor(
    std::vector<std::unique_ptr<ClaimPreprocessor>> preprocessors, bool compress)
    : preprocessors_(std::move(preprocessors)), compress_(compress) {}
PreprocessorExecutor::~PreprocessorExecutor() = default;
PreprocessorExecutor::PreprocessorExecutor(PreprocessorExecutor&&) noexcept = default;
PreprocessorExecutor& PreprocessorExecutor::operator=(PreprocessorExecutor&&) noexcept = default;

void PreprocessorExecutor::visit(std::map<std::string, NettingSet>& netting_sets) {
  requests_.clear();
  std::size_t position = 0;
  for (auto& [name, set] : netting_sets) {
    for (ContingentClaim& claim : set.claims) {
      for (const auto& p : preprocessors_) p->process(claim);
    }
    if (compress_) ClaimCompressionPreprocessor::compress(set.claims);
    for (ContingentClaim& claim : set.claims) {
      const std::size_t first = requests_.size();
      requests_.push_back(claim.simulation_request());
      if (const auto* s = std::get_if<Scripted>(&claim.evaluation_strategy)) {
        for (const SimulationRequest& r : s->payoff.engine->simulation_requests())
          requests_.push_back(r);
      }
      for (std::size_t i = first; i < requests_.size(); ++i)
        requests_[i].expiry = claim.payment_date;
      if (set.discount_policy) {
        if (auto index = set.discount_policy->accept(claim)) {
          requests_[first].discount = core::DiscountRequest{*index, claim.payment_date};
        }
      }
      claim.response_index = position;
      position += requests_.size() - first;
    }
  }
}

std::vector<SimulationRequest> share_requests(const std::vector<SimulationRequest>& requests,
                                              std::map<std::string, NettingSet>& netting_sets) {
  std::vector<SimulationRequest> out;
  std::unordered_map<std::size_t, std::vector<std::size_t>> seen;
  for (auto& [name, set] : netting_sets) {
    for (ContingentClaim& claim : set.claims) {
      if (!claim.response_index || *claim.response_index >= requests.size()) continue;
      const std::size_t at = *claim.response_index;
      if (const auto* scripted = std::get_if<Scripted>(&claim.evaluation_strategy)) {
        const std::size_t k = scripted->payoff.engine->simulation_requests().size();
        claim.response_index = out.size();
        for (std::size_t i = at; i <= at + k && i < requests.size(); ++i)
          out.push_back(requests[i]);
        continue;
      }
      const SimulationRequest& r = requests[at];
      std::vector<std::size_t>& bucket = seen[request_hash(r)];
      auto same =
          std::find_if(bucket.begin(), bucket.end(), [&](std::size_t i) { return out[i] == r; });
      if (same != bucket.end()) {
        claim.response_index = *same;
        continue;
      }
      claim.response_index = out.size();
      bucket.push_back(out.size());
      out.push_back(r);
    }
  }
  return out;
}

}  // namespace kestrix::xva
