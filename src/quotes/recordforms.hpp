// Record forms of the currency, market index and compounding values inside quote and store
// records: the currency code, the index name or its one-key map, the compounding name.
#pragma once

#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "rates/compounding.hpp"
#include "utils/record.hpp"

namespace kestrix::quotes::detail {

namespace rec = utils::record;

bool read_currency(rec::Reader& r, const rec::Value& v, currencies::Currency& out);
rec::Value write_currency(currencies::Currency c);

bool read_market_index(rec::Reader& r, const rec::Value& v, indices::MarketIndex& out);
rec::Value write_market_index(const indices::MarketIndex& index);

bool read_compounding(rec::Reader& r, const rec::Value& v, rates::Compounding& out);
rec::Value write_compounding(rates::Compounding c);

// A finite double, or the reader's failure "{what} must be a finite number".
bool read_finite(rec::Reader& r, const rec::Value& v, double& out, std::string_view what);

}  // namespace kestrix::quotes::detail
