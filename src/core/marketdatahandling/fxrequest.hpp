// A request for an FX rate: the value of `currency`, optionally checked against a counter
// currency, optionally on a date. A market answers the conversion of `currency` into its base
// currency; a script names (date, counter currency, currency) for each conversion it needs.
#pragma once

#include <optional>

#include "currencies/currency.hpp"
#include "time/date.hpp"

namespace kestrix::core {

struct FxRequest {
  // The currency whose value is asked.
  currencies::Currency currency;
  std::optional<currencies::Currency> counter_currency;
  std::optional<time::Date> date;

  friend bool operator==(const FxRequest&, const FxRequest&) = default;
};

}  // namespace kestrix::core
