// The interface through which market builders read quotes: the quote store, or a market view
// that applies the shocks of an active scenario.
#pragma once

#include <optional>
#include <string_view>

#include "quotes/quote.hpp"
#include "time/date.hpp"

namespace kestrix::quotes {

class QuoteSelector {
 public:
  virtual ~QuoteSelector() = default;
  // A copy of the quote named by `identifier` (any ASCII letter case), or nothing.
  [[nodiscard]] virtual std::optional<Quote> select(std::string_view identifier) const = 0;
  [[nodiscard]] virtual time::Date reference_date() const = 0;

 protected:
  QuoteSelector() = default;
  QuoteSelector(const QuoteSelector&) = default;
  QuoteSelector& operator=(const QuoteSelector&) = default;
  QuoteSelector(QuoteSelector&&) = default;
  QuoteSelector& operator=(QuoteSelector&&) = default;
};

}  // namespace kestrix::quotes
