// Snapshots of a context's inputs and the contexts rebuilt from them.
#include "core/marketsnapshot.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "currencies/currencyformat.hpp"

namespace kestrix::core {

utils::Result<MarketSnapshot> MarketSnapshot::from_context(time::DateTime timestamp,
                                                           const PricingContext& context) {
  // A snapshot keeps only inputs, so runtime market objects supplied to the context could not be
  // rebuilt from it; they are refused rather than silently dropped.
  if (context.supplied_elements().size() != 0) {
    return std::unexpected(
        utils::KXError::invalid_value("Snapshots require construction configurations instead of "
                                      "supplied runtime market objects"));
  }
  // The records are copied out, so sorting them here leaves the context's FX store in its own
  // order.
  std::vector<quotes::FxRateRecord> fx = context.fx_store().records();
  // The store keeps the order in which pairs were first stored; a snapshot writes one order.
  std::ranges::stable_sort(fx, [](const quotes::FxRateRecord& a, const quotes::FxRateRecord& b) {
    // Base code text first, then quote code: records EUR/USD, USD/JPY and EUR/GBP come out as
    // EUR/GBP, EUR/USD, USD/JPY.
    if (a.base != b.base) return a.base.as_str() < b.base.as_str();
    return a.quote.as_str() < b.quote.as_str();
  });
  // The timestamp is the caller's, not taken from the context.
  return MarketSnapshot{timestamp,
                        context.quote_store(),
                        std::move(fx),
                        context.curve_configurations(),
                        context.credit_curve_configurations(),
                        context.volatility_surface_configurations(),
                        context.volatility_cube_configurations(),
                        context.simulation_configurations(),
                        context.pricer_configurations(),
                        context.base_currency(),
                        context.base_index()};
}

utils::Result<PricingContext> MarketSnapshot::pricing_context(quotes::FixingStore fixings,
                                                              quotes::Level level) const {
  // The FX store is rebuilt first, so a rate it refuses returns an error before any context is
  // assembled.
  KX_TRY(fx_store, quotes::FxStore::from_records(fx));
  // The method is const, so the snapshot's lists stay in place and the same snapshot can give
  // further contexts.
  PricingContext context = PricingContext()
                               .with_quote_store(quotes)
                               .with_quote_level(level)
                               .with_fx_store(std::move(fx_store))
                               .with_fixing_store(std::move(fixings))
                               .with_curve_configurations(curves)
                               .with_credit_curve_configurations(credit_curves)
                               .with_volatility_surface_configurations(volatility_surfaces)
                               .with_volatility_cube_configurations(volatility_cubes)
                               .with_simulation_configurations(simulations)
                               .with_pricer_configurations(pricers)
                               .with_base_currency(base_currency)
                               .with_base_index(base_index);
  // After the builders, each of which clears it.
  context.snapshot_timestamp = timestamp;
  return context;
}

utils::record::Value MarketSnapshot::to_record() const { return utils::record::write(*this); }

nlohmann::json MarketSnapshot::to_json_value() const { return utils::record::write_json(*this); }

std::string MarketSnapshot::to_json_text() const { return utils::record::write_json_text(*this); }

utils::Result<MarketSnapshot> MarketSnapshot::from_record(const utils::record::Value& value,
                                                          utils::record::Origin origin) {
  // Reading goes through the record traits below, validate included, so a bad FX rate fails here
  // with its field path.
  auto read = utils::record::read<MarketSnapshot>(value, origin);
  // The record error is turned into the library's error type, keeping the path it carries.
  if (!read) return std::unexpected(utils::record::to_kx_error(read.error()));
  return std::move(*read);
}

}  // namespace kestrix::core

namespace kestrix::utils::record {

bool RecordTraits<core::MarketSnapshot>::validate(Reader& r, const core::MarketSnapshot& v) {
  for (std::size_t i = 0; i < v.fx.size(); ++i) {
    const quotes::FxRateRecord& rate = v.fx[i];
    // A NaN compares false with 0.0, so it fails the first test; isfinite then rejects positive
    // infinity.
    if (rate.rate > 0.0 && std::isfinite(rate.rate)) continue;
    // The path scopes are opened only for the failing rate, giving a path such as fx, 2, rate for
    // a zero third rate; they close on return.
    PathScope fx(r, "fx");
    PathScope item(r, i);
    PathScope field(r, "rate");
    return r.fail(fmt::format("rate of {}/{} must be positive", rate.base, rate.quote),
                  ErrorClass::ValueError);
  }
  // Every rate passed, which includes an empty fx list.
  return true;
}

}  // namespace kestrix::utils::record
