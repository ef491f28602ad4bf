// Resolving a curve definition against quotes, and the curves it depends on.
#include <algorithm>

#include <fmt/format.h>

#include "indices/marketindexformat.hpp"
#include "quotes/buildinstrument.hpp"
#include "rates/bootstrapping/bootstrapdiscountpolicy.hpp"
#include "rates/bootstrapping/curveconfiguration.hpp"

namespace kestrix::rates {

// The two resolved outputs are cleared first, so a failed call leaves neither. reference_date is
// set before the definition is checked, so even a failed resolve leaves it holding the source's
// date.
utils::Result<void> CurveConfiguration::resolve(const quotes::QuoteSelector& source,
                                                quotes::Level side,
                                                const quotes::FxStore* fx_store) {
  calibration_instruments.reset();
  quoted_curve.reset();
  const time::Date reference = source.reference_date();
  reference_date = reference;
  KX_CHECK(validate_definition());
  // A composite takes no quotes. An empty instrument list marks it as resolved, and dependencies
  // and the bootstrapper branch on the two indices before reading it.
  if (base_index && spread_index) {
    calibration_instruments.emplace();
    return {};
  }
  std::vector<quotes::Quote> selected;
  selected.reserve(quotes.size());
  // Identifiers are looked up in configured order. The first one not found fails the whole call,
  // and an identifier listed twice is selected twice.
  for (const std::string& identifier : quotes) {
    auto quote = source.select(identifier);
    if (!quote) {
      return std::unexpected(
          utils::KXError::not_found(fmt::format("Quote {} not found in quotes.", identifier)));
    }
    selected.push_back(std::move(*quote));
  }
  // QuotedCurve::resolve decides whether the selected quotes form a point-by-point curve. If they
  // do, that curve is kept and the instrument list is left empty.
  KX_TRY(quoted, QuotedCurve::resolve(selected, reference, side, *this));
  if (quoted) {
    quoted_curve = std::move(*quoted);
    calibration_instruments.emplace();
    return {};
  }
  std::vector<quotes::CalibrationInstrument> instruments;
  instruments.reserve(selected.size());
  for (quotes::Quote& quote : selected) {
    const std::string& id = quote.details.identifier;
    // The level for the requested side is read before the instrument is built, so a quote lacking
    // that side fails with the curve and quote named in the error.
    auto value = quote.levels.value(side);
    if (!value) {
      return std::unexpected(std::move(value.error())
                                 .context(fmt::format("reading {} quote '{}' for curve {}",
                                                      quotes::name(side), id, market_index)));
    }
    auto built = quotes::build_instrument(quote, reference, side, fx_store);
    if (!built) {
      return std::unexpected(
          std::move(built.error())
              .context(fmt::format("building calibration instrument '{}' for curve {}", id,
                                   market_index)));
    }
    auto pillar = quotes::calibration_pillar_date(quote, *built);
    if (!pillar) {
      return std::unexpected(
          std::move(pillar.error())
              .context(fmt::format("resolving pillar date for quote '{}' on curve {}", id,
                                   market_index)));
    }
    instruments.push_back(
        quotes::CalibrationInstrument{std::move(quote), std::move(*built), *value, *pillar, side});
  }
  // Stable, so quotes on the same pillar date keep their configured order. Such pairs are later
  // refused by pillar_times in the bootstrapper.
  std::stable_sort(
      instruments.begin(), instruments.end(),
      [](const quotes::CalibrationInstrument& a, const quotes::CalibrationInstrument& b) {
        return a.pillar_date < b.pillar_date;
      });
  calibration_instruments = std::move(instruments);
  return {};
}

utils::Result<std::vector<indices::MarketIndex>> CurveConfiguration::dependencies(
    const BootstrapDiscountPolicy& policy) const {
  // The curve's own index is always first. add keeps the first occurrence only, by a linear
  // search.
  std::vector<indices::MarketIndex> out{market_index};
  const auto add = [&out](const indices::MarketIndex& index) {
    if (std::find(out.begin(), out.end(), index) == out.end()) out.push_back(index);
  };
  // A leg whose discount index cannot be chosen adds nothing.
  const auto add_leg = [&](const instruments::Leg<double>& leg) {
    if (auto index = policy.discount_index_for(leg)) add(*index);
  };
  // A quoted curve depends on nothing else. It is checked before the instrument state because its
  // instrument list is deliberately empty.
  if (quoted_curve) return out;
  // A composite depends on its base and then its spread, ahead of any instrument.
  if (base_index && spread_index) {
    add(*base_index);
    add(*spread_index);
    return out;
  }
  // An unresolved definition and a resolved one with no quotes are told apart: value_not_set for
  // the first, not_found for the second.
  if (!calibration_instruments) {
    return std::unexpected(utils::KXError::value_not_set(
        fmt::format("Calibration instruments of curve {} not constructed.", market_index)));
  }
  if (calibration_instruments->empty()) {
    return std::unexpected(utils::KXError::not_found(
        fmt::format("Curve for index {} has no calibration instruments.", market_index)));
  }
  // Each instrument adds the curves it prices off, in instrument order, which is the ascending
  // pillar order set by resolve. Leg discount indices come from the policy; the other indices come
  // straight from the instrument.
  for (const quotes::CalibrationInstrument& ci : *calibration_instruments) {
    std::visit(
        [&](const auto& held) {
          using T = std::decay_t<decltype(held)>;
          if constexpr (std::is_same_v<T, instruments::FixedRateDeposit<double>>) {
            if (held.discount_index_) add(*held.discount_index_);
          } else if constexpr (std::is_same_v<T, quotes::BondCalibration>) {
            if (held.bond.discount_index_) add(*held.bond.discount_index_);
          } else if constexpr (std::is_same_v<T, instruments::RateFutures>) {
            add(held.market_index);
          } else if constexpr (std::is_same_v<T, quotes::FxForwardCalibration>) {
            if (auto i = policy.discount_index_for_currency(held.forward.base_currency)) add(*i);
            if (auto i = policy.discount_index_for_currency(held.forward.quote_currency)) add(*i);
          } else if constexpr (std::is_same_v<T, instruments::FixFloatCrossCurrencySwap<double>>) {
            add_leg(held.legs[0]);
            add_leg(held.legs[1]);
            add(held.foreign_market_index);
          } else if constexpr (std::is_same_v<T,
                                              instruments::FloatFloatCrossCurrencySwap<double>>) {
            add_leg(held.legs[0]);
            add_leg(held.legs[1]);
            add(held.domestic_market_index);
            add(held.foreign_market_index);
          } else if constexpr (std::is_same_v<T, instruments::BasisSwap<double>>) {
            add_leg(held.legs[0]);
            add(held.pay_market_index);
            add(held.receive_market_index);
          } else if constexpr (std::is_same_v<T, instruments::OvernightIndexSwap> ||
                               std::is_same_v<T, instruments::Swap<double>>) {
            add_leg(held.legs[0]);
            add(held.market_index);
          }
          // Options, caps, caplets and swaptions name no curve here.
        },
        static_cast<const quotes::CalibrationVariant&>(ci.instrument));
  }
  return out;
}

// Labels come from the stored instruments, so they follow pillar-date order rather than the
// configured quote order.
std::vector<std::string> CurveConfiguration::pillar_labels() const {
  std::vector<std::string> labels;
  if (!calibration_instruments) return labels;
  labels.reserve(calibration_instruments->size());
  for (const auto& ci : *calibration_instruments) labels.push_back(ci.pillar_label());
  return labels;
}

}  // namespace kestrix::rates
