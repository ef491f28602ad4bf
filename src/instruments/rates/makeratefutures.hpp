// The rate futures maker: price, index, rate period; the rate definition defaults to the index's.
#pragma once

#include <optional>
#include <string>

#include "core/makerinput.hpp"
#include "indices/marketindex.hpp"
#include "instruments/rates/ratefutures.hpp"
#include "rates/interestrate.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

class MakeRateFutures {
 public:
  KX_MAKER_INPUT(MakeRateFutures, price, double)
  KX_MAKER_INPUT(MakeRateFutures, identifier, std::string)
  KX_MAKER_INPUT(MakeRateFutures, market_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeRateFutures, rate_definition, rates::RateDefinition)
  KX_MAKER_INPUT(MakeRateFutures, start_date, time::Date)
  KX_MAKER_INPUT(MakeRateFutures, end_date, time::Date)
  KX_MAKER_INPUT(MakeRateFutures, contract_size, double)

  // Checks empty dates, then "Price", "Identifier", "Market index", "Start date", "End date";
  // without a rate definition the index's conventions give it (a non-rate index fails).
  [[nodiscard]] utils::Result<RateFutures> build() const;

  std::optional<double> price;
  std::optional<std::string> identifier;
  std::optional<indices::MarketIndex> market_index;
  std::optional<rates::RateDefinition> rate_definition;
  std::optional<time::Date> start_date;
  std::optional<time::Date> end_date;
  std::optional<double> contract_size;  // 2500 when absent
};

}  // namespace kestrix::instruments
