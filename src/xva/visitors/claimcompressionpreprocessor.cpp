// Fixed payments of a netting set on one date in one currency pair, merged into one claim each.
#include "xva/visitors/claimcompressionpreprocessor.hpp"

#include <optional>
#include <tuple>

#include "xva/contigentclaim.hpp"

namespace kestrix::xva {

// A linear search finds each group, so groups keep the order in which their keys are first seen.
void ClaimCompressionPreprocessor::compress(std::vector<ContingentClaim>& claims) {
  using Key = std::tuple<time::Date, currencies::Currency, std::optional<currencies::Currency>>;
  std::vector<std::pair<Key, std::vector<ContingentClaim>>> groups;
  std::vector<ContingentClaim> others;
  for (ContingentClaim& c : claims) {
    if (!std::holds_alternative<FixedAmount>(c.evaluation_strategy)) {
      others.push_back(std::move(c));
      continue;
    }
    Key key{c.payment_date, c.currency_, c.counter_currency};
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
    if (it == groups.end()) {
      groups.emplace_back(key, std::vector<ContingentClaim>{});
      it = std::prev(groups.end());
    }
    it->second.push_back(std::move(c));
  }
  std::vector<ContingentClaim> out;
  out.reserve(groups.size() + others.size());
  for (auto& [key, group] : groups) {
    // A lone claim is kept unchanged, with its trade id, side and dates intact.
    if (group.size() == 1) {
      out.push_back(std::move(group.front()));
      continue;
    }
    // Signed notional times unit amount, summed over the group: for example, signed notionals 100
    // and −50 with amounts 0.02 and 0.03 give 2 − 1.5 = 0.5.
    double amount = 0.0;
    for (const ContingentClaim& c : group)
      amount += c.signed_notional() * std::get<FixedAmount>(c.evaluation_strategy).amount;
    // A unit LongReceive notional makes the merged claim pay the summed amount; its market index,
    // fixing and accrual fields are left at ContingentClaim's defaults.
    ContingentClaim merged;
    merged.trade_id = "compressed";
    merged.leg_id = 0;
    merged.payment_date = std::get<0>(key);
    merged.currency_ = std::get<1>(key);
    merged.counter_currency = std::get<2>(key);
    merged.notional = 1.0;
    merged.side = core::Side::LongReceive;
    merged.evaluation_strategy = FixedAmount{amount};
    out.push_back(std::move(merged));
  }
  // Claims that are not fixed amounts follow the merged ones, in their original order.
  for (ContingentClaim& c : others) out.push_back(std::move(c));
  claims = std::move(out);
}

}  // namespace kestrix::xva
