// Which quoted instruments a calibration uses: the source's identifiers through the basket's
// expiry and tenor filters.
#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/elements/volatilityelements.hpp"
#include "quotes/quote.hpp"
#include "utils/format.hpp"
#include "volatility/modelcalibration.hpp"

namespace kestrix::volatility {

namespace {

// One source quote as the filters see it: the identifier, which is all that is returned at the
// end, and the two periods compared with the basket. Either period is empty when the quote does
// not carry it.
struct Instrument {
  std::string identifier;
  std::optional<time::Period> expiry;
  // The cube quote's tenor, or the surface quote's index tenor.
  std::optional<time::Period> tenor;
};

// Equal length and unit: 12M does not match 1Y.
bool matches(const std::optional<time::Period>& field, const time::Period& wanted) {
  // An absent field matches nothing, so a quote without an expiry can never satisfy a requested
  // expiry.
  return field && *field == wanted;
}

// True when at least one instrument carries exactly `wanted` as its expiry; an empty list gives
// false.
bool any_expiry(const std::vector<Instrument>& instruments, const time::Period& wanted) {
  return std::any_of(instruments.begin(), instruments.end(),
                     [&](const Instrument& i) { return matches(i.expiry, wanted); });
}

// Same test on the tenor field, which is the cube tenor or the surface index tenor chosen when the
// instruments were built.
bool any_tenor(const std::vector<Instrument>& instruments, const time::Period& wanted) {
  return std::any_of(instruments.begin(), instruments.end(),
                     [&](const Instrument& i) { return matches(i.tenor, wanted); });
}

// An absent list lets every field through, even an absent one. A present list keeps only fields
// equal to one of its entries, so an empty list keeps nothing.
bool in_list(const std::optional<std::vector<time::Period>>& list,
             const std::optional<time::Period>& field) {
  if (!list) return true;
  return std::any_of(list->begin(), list->end(),
                     [&](const time::Period& p) { return matches(field, p); });
}

// Finds the surface or cube for the source's index in the store and returns its identifiers. A
// missing element is not_found; an element without identifiers is invalid_value.
utils::Result<std::vector<std::string>> source_identifiers(
    const CalibrationSource& source, const core::VolatilityElementLookup& store) {
  std::optional<std::vector<std::string>> ids;
  if (source.kind == CalibrationSource::Kind::Surface) {
    const auto* element = store.volatility_surface(source.market_index);
    if (element == nullptr) {
      return std::unexpected(utils::KXError::not_found(fmt::format(
          "Volatility surface not found for index {}", source.market_index.to_string())));
    }
    ids = element->surface()->calibration_instrument_ids();
  } else {
    const auto* element = store.volatility_cube(source.market_index);
    if (element == nullptr) {
      return std::unexpected(utils::KXError::not_found(
          fmt::format("Volatility cube not found for index {}", source.market_index.to_string())));
    }
    ids = element->cube()->calibration_instrument_ids();
  }
  if (!ids) {
    return std::unexpected(
        utils::KXError::invalid_value("Calibration source has no instrument identifiers. Construct "
                                      "it with a volatility builder or attach "
                                      "calibration instrument identifiers"));
  }
  return *std::move(ids);
}

}  // namespace

// Works in three passes: parse every identifier, check that each requested period exists somewhere
// in the source, then filter and check that each request still has an instrument after the other
// filter.
utils::Result<std::vector<std::string>> ModelCalibrationConfiguration::resolve_instrument_ids(
    const core::VolatilityElementLookup& store) const {
  KX_TRY(ids, source_identifiers(source, store));
  // For a cube the compared tenor is the quote's own tenor; for a surface it is the quote's index
  // tenor.
  const bool cube = source.kind == CalibrationSource::Kind::Cube;
  std::vector<Instrument> instruments;
  instruments.reserve(ids.size());
  for (auto& identifier : ids) {
    // The first identifier that fails to parse ends the whole resolution with that error.
    KX_TRY(details, quotes::QuoteDetails::parse(identifier, "_"));
    // A quote with no market index, or with a different one, is rejected rather than skipped.
    if (!details.market_index || *details.market_index != source.market_index) {
      const auto shown =
          utils::debug_option(details.market_index, [](const auto& i) { return i.debug(); });
      return std::unexpected(utils::KXError::invalid_value(
          fmt::format("Calibration instrument {} belongs to {}, expected {}", identifier, shown,
                      source.market_index.to_string())));
    }
    instruments.push_back(
        {std::move(identifier), details.option_expiry, cube ? details.tenor : details.index_tenor});
  }

  const auto& basket = calibration_basket;
  // These checks run before filtering, so an expiry the source never quotes is reported apart from
  // one the tenor filter removed.
  if (basket.expiries) {
    for (const auto& expiry : *basket.expiries) {
      if (!any_expiry(instruments, expiry)) {
        return std::unexpected(utils::KXError::not_found(
            fmt::format("Calibration basket requests expiry {}, but the source volatility market "
                        "contains no instrument at that "
                        "expiry",
                        expiry.to_string())));
      }
    }
  }
  if (basket.tenors) {
    for (const auto& tenor : *basket.tenors) {
      if (!any_tenor(instruments, tenor)) {
        return std::unexpected(utils::KXError::not_found(
            fmt::format("Calibration basket requests tenor {}, but the source volatility market "
                        "contains no instrument with that "
                        "tenor",
                        tenor.to_string())));
      }
    }
  }

  // Source order and duplicates survive, because kept is filled in the order of instruments.
  std::vector<Instrument> kept;
  for (auto& instrument : instruments) {
    if (in_list(basket.expiries, instrument.expiry) && in_list(basket.tenors, instrument.tenor)) {
      kept.push_back(std::move(instrument));
    }
  }
  // Example: expiries [1Y], tenors [5Y], source quotes 1Y×2Y and 2Y×5Y. Both periods exist, so the
  // earlier checks pass, but no quote has both and kept is empty.
  if (kept.empty()) {
    return std::unexpected(utils::KXError::not_found(
        "Calibration basket has no instruments matching the requested expiry and tenor filters"));
  }
  // Example: expiries [1Y, 2Y], tenors [2Y], source 1Y×2Y and 2Y×5Y. Only 1Y×2Y is kept, so expiry
  // 2Y has no survivor and fails here.
  if (basket.expiries) {
    for (const auto& expiry : *basket.expiries) {
      if (!any_expiry(kept, expiry)) {
        return std::unexpected(utils::KXError::not_found(fmt::format(
            "Calibration expiry {} has no instrument matching the requested tenor filter",
            expiry.to_string())));
      }
    }
  }
  // A tenor that exists only at expiries the expiry filter dropped fails here.
  if (basket.tenors) {
    for (const auto& tenor : *basket.tenors) {
      if (!any_tenor(kept, tenor)) {
        return std::unexpected(utils::KXError::not_found(fmt::format(
            "Calibration tenor {} has no instrument matching the requested expiry filter",
            tenor.to_string())));
      }
    }
  }
  std::vector<std::string> result;
  result.reserve(kept.size());
  for (auto& instrument : kept) result.push_back(std::move(instrument.identifier));
  return result;
}

}  // namespace kestrix::volatility
