// The rate futures maker.
#include "instruments/rates/makeratefutures.hpp"

#include "core/makeinstrument.hpp"
#include "indices/rateindex.hpp"

namespace kestrix::instruments {

utils::Result<RateFutures> MakeRateFutures::build() const {
  if (core::is_empty_date(start_date) || core::is_empty_date(end_date)) {
    return std::unexpected(core::empty_dates("MakeRateFutures"));
  }
  KX_TRY(p, core::required(price, "Price"));
  KX_TRY(id, core::required(identifier, "Identifier"));
  KX_TRY(index, core::required(market_index, "Market index"));
  KX_TRY(start, core::required(start_date, "Start date"));
  KX_TRY(end, core::required(end_date, "End date"));
  RateFutures futures;
  if (rate_definition) {
    futures.rate_definition = *rate_definition;
  } else {
    KX_TRY(details, index.rate_index_details());
    futures.rate_definition = details.rate_definition();
  }
  futures.identifier_ = std::move(id);
  futures.market_index = std::move(index);
  futures.futures_price = p;
  futures.start_date = start;
  futures.end_date = end;
  futures.contract_size = contract_size.value_or(2500.0);
  return futures;
}

}  // namespace kestrix::instruments
