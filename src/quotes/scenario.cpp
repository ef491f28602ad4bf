// Shock selection by tokens and the application and validation of scenarios.
#include "quotes/scenario.hpp"

#include <cmath>

#include <fmt/format.h>

#include "utils/ascii.hpp"

namespace kestrix::quotes {

namespace {

// Calls f on each "_"-separated token, empty ones included; stops when f returns false.
template <class F>
bool each_token(std::string_view text, F&& f) {
  // Splitting "A__B" yields "A", "", "B", and an empty text yields a single empty token.
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find('_', start);
    const std::string_view token =
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!f(token)) return false;
    if (at == std::string_view::npos) return true;
    start = at + 1;
  }
}

}  // namespace

// The enum's value indexes kScenarioTypeNames, so only the two declared enumerators are valid
// here.
std::string_view name(ScenarioType type) noexcept {
  return kScenarioTypeNames[static_cast<std::size_t>(type)];
}

bool Shock::matches(std::string_view identifier) const {
  // The inner walk stops on the first identifier token equal to wanted, making !each_token true.
  // The outer walk fails on the first wanted token that has no match. For example, target "usd_3m"
  // matches "SWAP_USD_3M" but not "SWAP_USD_6M".
  return each_token(target, [&](std::string_view wanted) {
    return !each_token(identifier, [&](std::string_view token) {
      return !utils::equals_ignoring_ascii_case(wanted, token);
    });
  });
}

// Matching shocks compound in list order. A mid of 100 with Relative 0.1 then Absolute 1 becomes
// 111; in the reverse order it becomes 111.1.
Quote Scenario::shock_quote(const Quote& quote) const {
  Quote out = quote;
  for (const Shock& shock : shocks) {
    if (!shock.matches(quote.details.identifier)) continue;
    for (std::optional<double>* level : {&out.levels.mid, &out.levels.bid, &out.levels.ask}) {
      if (!*level) continue;
      **level = shock.shock_type == ScenarioType::Absolute ? **level + shock.value
                                                           : **level * (1.0 + shock.value);
    }
  }
  return out;
}

utils::Result<void> Scenario::validate(const QuoteStore& store) const {
  for (const Shock& shock : shocks) {
    // An empty target is rejected here even though matches would accept it.
    if (shock.target.empty() || !std::isfinite(shock.value)) {
      return std::unexpected(utils::KXError::invalid_value(
          "Scenario shocks require a nonempty target and a finite value"));
    }
    // The search stops at the first stored identifier the shock matches.
    bool any = false;
    for (const auto& [id, quote] : store.quotes()) {
      if (shock.matches(id)) {
        any = true;
        break;
      }
    }
    if (!any) {
      return std::unexpected(utils::KXError::not_found(
          fmt::format("Scenario target '{}' matched no quotes", shock.target)));
    }
  }
  return {};
}

}  // namespace kestrix::quotes
