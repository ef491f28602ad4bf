// The rate-futures maker.
#pragma once

#include <optional>
#include <string>

#include "core/makerinput.hpp"
#include "indices/marketindex.hpp"
#include "instruments/rates/ratefutures.hpp"
#include "rates/interestrate.hpp"
#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

class MakeRateFutures {
 public:
  KX_MAKER_INPUT(MakeRateFutures, identifier, std::string)
  KX_MAKER_INPUT(MakeRateFutures, market_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeRateFutures, start_date, time::Date)
  KX_MAKER_INPUT(MakeRateFutures, start_tenor, time::Period)
  KX_MAKER_INPUT(MakeRateFutures, end_date, time::Date)
  KX_MAKER_INPUT(MakeRateFutures, end_tenor, time::Period)
  KX_MAKER_INPUT(MakeRateFutures, futures_price, double)
  KX_MAKER_INPUT(MakeRateFutures, contract_size, double)
  KX_MAKER_INPUT(MakeRateFutures, rate_definition, rates::RateDefinition)

  // Checks, in order: tenors, empty dates, then "Identifier", "Market index", "Start date",
  // "End date", "Futures price"; without a rate definition the index's own (a non-rate index
  // fails there).
  [[nodiscard]] utils::Result<RateFutures> build() const;

  std::optional<std::string> identifier;
  std::optional<indices::MarketIndex> market_index;
  std::optional<time::Date> start_date;
  std::optional<time::Period> start_tenor;
  std::optional<time::Date> end_date;
  std::optional<time::Period> end_tenor;
  std::optional<double> futures_price;
  std::optional<double> contract_size;  // 2500 when absent
  std::optional<rates::RateDefinition> rate_definition;
};

}  // namespace kestrix::instruments
