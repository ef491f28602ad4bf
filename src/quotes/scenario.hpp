// Scenarios: lists of temporary shocks to quote levels, selected by identifier tokens.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quotes/quote.hpp"
#include "quotes/quotestore.hpp"
#include "utils/errors.hpp"

namespace kestrix::quotes {

enum class ScenarioType : std::uint8_t { Absolute, Relative };
// The variant names, in declaration order.
inline constexpr std::array<std::string_view, 2> kScenarioTypeNames{"Absolute", "Relative"};

[[nodiscard]] std::string_view name(ScenarioType type) noexcept;

struct Shock {
  // An exact identifier or a selector of "_"-separated tokens.
  std::string target;
  // Absolute: added to each level; Relative: each level times (1 + value).
  double value = 0.0;
  ScenarioType shock_type = ScenarioType::Absolute;

  // Every token of the target equals, ignoring ASCII letter case, some token of the identifier.
  [[nodiscard]] bool matches(std::string_view identifier) const;
};

struct Scenario {
  std::vector<Shock> shocks;

  // A copy of the quote with every matching shock applied to its present levels, in list order.
  [[nodiscard]] Quote shock_quote(const Quote& quote) const;
  // Each shock must have a target and a finite value and select at least one stored quote.
  [[nodiscard]] utils::Result<void> validate(const QuoteStore& store) const;
};

}  // namespace kestrix::quotes
