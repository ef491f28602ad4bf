// What a model's volatility is calibrated to: a surface or cube of the pricing context, named by
// its market index, and a basket that narrows its quoted instruments to chosen expiries and
// tenors and may impose one strike rule on all of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "indices/marketindex.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::core {
class VolatilityElementLookup;
}

namespace kestrix::volatility {

struct CalibrationSource {
  enum class Kind : std::uint8_t { Surface, Cube };

  Kind kind = Kind::Surface;
  indices::MarketIndex market_index;

  [[nodiscard]] static CalibrationSource surface(indices::MarketIndex index) {
    return {Kind::Surface, std::move(index)};
  }
  [[nodiscard]] static CalibrationSource cube(indices::MarketIndex index) {
    return {Kind::Cube, std::move(index)};
  }

  // "Surface { market_index: SOFR }".
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const CalibrationSource&, const CalibrationSource&) = default;
};

// An absent field places no restriction; an empty list keeps nothing. Lists keep their order and
// their duplicates.
struct CalibrationBasket {
  std::optional<std::vector<time::Period>> expiries;
  // Compared with a cube quote's tenor, or with a surface quote's index tenor.
  std::optional<std::vector<time::Period>> tenors;
  // When set, one instrument per (expiry, tenor) pillar at this strike; else every quote at its
  // own.
  std::optional<Strike> strike;

  // "CalibrationBasket { expiries: Some([Period { .. }]), tenors: None, strike: Some(Atm) }".
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const CalibrationBasket&, const CalibrationBasket&) = default;
};

struct ModelCalibrationConfiguration {
  CalibrationSource source;
  CalibrationBasket calibration_basket;

  // "ModelCalibrationConfiguration { source: .., calibration_basket: .. }".
  [[nodiscard]] std::string debug() const;

  // The quote identifiers of the source surface or cube that pass the basket's expiry and tenor
  // filters, in the source's order with duplicates kept. Every identifier must parse and be
  // quoted on the source's index; each requested expiry and tenor must exist in the source and
  // survive the other filter. The basket's strike is left to the caller.
  [[nodiscard]] utils::Result<std::vector<std::string>> resolve_instrument_ids(
      const core::VolatilityElementLookup& store) const;

  friend bool operator==(const ModelCalibrationConfiguration&,
                         const ModelCalibrationConfiguration&) = default;
};

}  // namespace kestrix::volatility

namespace kestrix::utils::record {

// {"Surface": {"market_index": index}} or {"Cube": {...}}; the inner map must be a map.
template <>
struct Codec<volatility::CalibrationSource> {
  static bool read(Reader& r, const Value& v, volatility::CalibrationSource& out);
  static Value write(const volatility::CalibrationSource& s);
};

// Every key written, an absent field as null; from JSON also [expiries, tenors, strike] with
// trailing elements left out.
template <>
struct RecordTraits<volatility::CalibrationBasket> {
  using B = volatility::CalibrationBasket;
  static constexpr std::string_view name = "CalibrationBasket";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      field("expiries", &B::expiries), field("tenors", &B::tenors), field("strike", &B::strike)};
};

// {"source": .., "calibration_basket": ..}; the basket may be left out (the default basket), but
// None or null in its place fails.
template <>
struct RecordTraits<volatility::ModelCalibrationConfiguration> {
  using C = volatility::ModelCalibrationConfiguration;
  static constexpr std::string_view name = "ModelCalibrationConfiguration";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::tuple{field("source", &C::source),
                 defaulted("calibration_basket", &C::calibration_basket).none_is_value()};
};

}  // namespace kestrix::utils::record
