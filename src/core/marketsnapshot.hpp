// The construction inputs of a pricing context at one point in time (quotes, FX rates, every
// definition list, pricer configurations, base currency and index), from which the same market
// can be rebuilt later. Inputs only: no supplied or constructed market objects, no fixings.
//
// Record form: the eleven keys below in declaration order; timestamp (RFC 3339 text), quotes,
// base_currency and base_index are required (reported missing in that order), absent lists are
// empty, unknown keys are skipped and a repeated key fails.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/pricerconfiguration.hpp"
#include "core/pricingcontext.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "models/modelconfiguration.hpp"
#include "quotes/fixingstore.hpp"
#include "quotes/fxstore.hpp"
#include "quotes/quote.hpp"
#include "quotes/quotestore.hpp"
#include "rates/bootstrapping/creditcurveconfiguration.hpp"
#include "rates/bootstrapping/curveconfiguration.hpp"
#include "time/datetime.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"
#include "volatility/volatilitycubeconfiguration.hpp"
#include "volatility/volatilitysurfaceconfiguration.hpp"

namespace kestrix::core {

struct MarketSnapshot {
  time::DateTime timestamp;
  quotes::QuoteStore quotes = quotes::QuoteStore();
  std::vector<quotes::FxRateRecord> fx;
  std::vector<rates::CurveConfiguration> curves;
  std::vector<rates::CreditCurveConfiguration> credit_curves;
  std::vector<volatility::VolatilitySurfaceConfiguration> volatility_surfaces;
  std::vector<volatility::VolatilityCubeConfiguration> volatility_cubes;
  std::vector<models::SimulationConfiguration> simulations;
  std::vector<PricerConfiguration> pricers;
  currencies::Currency base_currency;
  indices::MarketIndex base_index;

  // The context's inputs at `timestamp`, FX rates ordered by base then quote code so that one
  // context always gives one text. A context holding supplied market objects is refused.
  [[nodiscard]] static utils::Result<MarketSnapshot> from_context(time::DateTime timestamp,
                                                                  const PricingContext& context);

  // A new context from a copy of the inputs, the shared fixings and `level`, carrying the
  // snapshot's timestamp. Every FX rate becomes a new input of the calling thread's tape. Fails
  // only for an FX rate that is not finite and positive, which neither a context nor the record
  // reader lets into a snapshot.
  [[nodiscard]] utils::Result<PricingContext> pricing_context(quotes::FixingStore fixings,
                                                              quotes::Level level) const;

  // The record form: a tree in declaration order (the dict form), a JSON value (keys in byte order
  // at every level) and indented JSON text in declaration order.
  [[nodiscard]] utils::record::Value to_record() const;
  [[nodiscard]] nlohmann::json to_json_value() const;
  [[nodiscard]] std::string to_json_text() const;
  // Reads the record form; failures carry the path of the failing field.
  [[nodiscard]] static utils::Result<MarketSnapshot> from_record(const utils::record::Value& value,
                                                                 utils::record::Origin origin);
};

}  // namespace kestrix::core

namespace kestrix::utils::record {

template <>
struct RecordTraits<core::MarketSnapshot> {
  using S = core::MarketSnapshot;
  static constexpr std::string_view name = "MarketSnapshot";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("timestamp", &S::timestamp),
                 field("quotes", &S::quotes),
                 defaulted("fx", &S::fx),
                 defaulted("curves", &S::curves),
                 defaulted("credit_curves", &S::credit_curves),
                 defaulted("volatility_surfaces", &S::volatility_surfaces),
                 defaulted("volatility_cubes", &S::volatility_cubes),
                 defaulted("simulations", &S::simulations),
                 defaulted("pricers", &S::pricers),
                 field("base_currency", &S::base_currency),
                 field("base_index", &S::base_index)};
  // An FX rate must be positive as well as finite: the rebuilt context's FX store refuses others.
  static bool validate(Reader& r, const S& v);
};

}  // namespace kestrix::utils::record
