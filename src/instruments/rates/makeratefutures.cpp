// The rate-futures maker.
#include "instruments/rates/makeratefutures.hpp"

#include "core/makeinstrument.hpp"
#include "indices/rateindex.hpp"

namespace kestrix::instruments {

utils::Result<RateFutures> MakeRateFutures::build() const {
  // Tenor dates are refused before any other check, even one for a required field.
  if (start_tenor || end_tenor) return std::unexpected(core::unresolved_tenors("MakeRateFutures"));
  if (core::is_empty_date(start_date) || core::is_empty_date(end_date)) {
    return std::unexpected(core::empty_dates("MakeRateFutures"));
  }
  // The required inputs are checked in this order, so the first missing one names the error.
  KX_TRY(id, core::required(identifier, "Identifier"));
  KX_TRY(index, core::required(market_index, "Market index"));
  KX_TRY(start, core::required(start_date, "Start date"));
  KX_TRY(end, core::required(end_date, "End date"));
  KX_TRY(price, core::required(futures_price, "Futures price"));
  rates::RateDefinition definition;
  // The index's details are read only without a given definition, so an index without rate details
  // builds when a definition is supplied.
  if (rate_definition) {
    definition = *rate_definition;
  } else {
    KX_TRY(details, index.rate_index_details());
    definition = details.rate_definition();
  }
  // Contract size defaults to 2500.
  return RateFutures(std::move(id), std::move(index), price, contract_size.value_or(2500.0),
                     definition, start, end);
}

}  // namespace kestrix::instruments
