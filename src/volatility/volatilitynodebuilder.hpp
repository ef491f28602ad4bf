// The one procedure behind the surface and cube builders: each definition's quotes become the
// nodes of an interpolated surface or cube, and the messages name the kind being built.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ad/dual.hpp"
#include "indices/marketindex.hpp"
#include "quotes/quote.hpp"
#include "quotes/quoteselector.hpp"
#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"
#include "volatility/volatilityindexing.hpp"
#include "volatility/volatilitysurface.hpp"

namespace kestrix::volatility::detail {

// The parts of one volatility quote every builder reads: its details and the chosen level.
struct VolatilityQuote {
  quotes::QuoteDetails details;
  double value;
};

// Selects the quote ("Quote not found: {}"), reads `level` ("reading {level} volatility quote
// '{}'" around the levels' error) and checks that the quote is on `index` ("Quote {} belongs to
// {}, expected {kind} index {}").
[[nodiscard]] utils::Result<VolatilityQuote> read_volatility_quote(
    const quotes::QuoteSelector& selector, quotes::Level level, const std::string& identifier,
    const indices::MarketIndex& index, std::string_view kind);

// The smile key of a strike: its number, 0 for Atm, a zero always +0.
[[nodiscard]] double smile_key(const Strike& strike) noexcept;

// Node coordinates already used, compared bit for bit (F64Key equality; the keys are finite
// and zeros are +0, so this is numeric equality).
template <std::size_t N>
struct CoordinateHash {
  std::size_t operator()(const std::array<double, N>& c) const noexcept {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (double x : c) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &x, sizeof bits);
      h = (h ^ bits) * 0x100000001b3ULL;
      h ^= h >> 29;
    }
    return static_cast<std::size_t>(h);
  }
};
template <std::size_t N>
struct CoordinateEqual {
  bool operator()(const std::array<double, N>& a, const std::array<double, N>& b) const noexcept {
    for (std::size_t i = 0; i < N; ++i) {
      if (F64Key(a[i]) != F64Key(b[i])) return false;
    }
    return true;
  }
};
template <std::size_t N>
using CoordinateSet =
    std::unordered_set<std::array<double, N>, CoordinateHash<N>, CoordinateEqual<N>>;

// Stores `vol` under its periods and key; the entries come in node order, so each lands at the
// end of its map.
template <std::size_t Depth, class Map, std::size_t P>
void insert_node(Map& map, const std::array<time::Period, P>& periods, F64Key key,
                 const ad::Dual& vol) {
  if constexpr (Depth == P) {
    map.emplace_hint(map.end(), key, vol);
  } else {
    insert_node<Depth + 1>(map.try_emplace(map.end(), periods[Depth])->second, periods, key, vol);
  }
}

// One definition's interpolated surface or cube; `kind`, "surface" or "cube", is the word the
// messages use. A cube's quotes need a tenor besides the expiry.
template <class Volatility, class Definition>
[[nodiscard]] utils::Result<Volatility> build_volatility(const Definition& definition,
                                                         const quotes::QuoteSelector& selector,
                                                         quotes::Level level,
                                                         time::Date reference_date,
                                                         std::string_view kind) {
  constexpr std::size_t kPeriods = Volatility::kAxes - 1;
  auto invalid = [](std::string message) {
    return std::unexpected(utils::KXError::invalid_value(std::move(message)));
  };
  const auto& index = definition.market_index;
  if (definition.quotes.empty()) {
    return invalid(fmt::format("Volatility {} for {} requires at least one quote", kind,
                               index.to_string()));
  }
  struct Entry {
    std::array<time::Period, kPeriods> periods;
    F64Key key;
    const std::string* identifier;
    ad::Dual vol;
  };
  std::vector<Entry> entries;
  entries.reserve(definition.quotes.size());
  CoordinateSet<kPeriods + 1> used;
  used.reserve(definition.quotes.size());
  for (const auto& identifier : definition.quotes) {
    KX_TRY(quote, read_volatility_quote(selector, level, identifier, index, kind));
    const auto& details = quote.details;
    if (!details.option_expiry)
      return invalid(fmt::format("Quote {} missing option_expiry", identifier));
    std::array<time::Period, kPeriods> periods{*details.option_expiry};
    if constexpr (kPeriods == 2) {
      if (!details.tenor) return invalid(fmt::format("Quote {} missing tenor", identifier));
      periods[1] = *details.tenor;
    }
    if (!details.strike) return invalid(fmt::format("Quote {} missing strike", identifier));
    const double key = smile_key(*details.strike);
    const double vol = quote.value;
    if (!std::isfinite(vol) || vol < 0.0 || !std::isfinite(key) ||
        std::ranges::any_of(periods, [](time::Period p) { return p.length <= 0; })) {
      return invalid(
          fmt::format("Invalid volatility {} node {}: require positive periods, a finite key, "
                      "and finite non-negative volatility",
                      kind, identifier));
    }
    std::array<double, kPeriods + 1> coordinates{};
    std::ranges::transform(periods, coordinates.begin(), period_in_years);
    coordinates.back() = key;
    if (!used.insert(coordinates).second) {
      return invalid(fmt::format("Duplicate volatility {} coordinates for quote {}", kind,
                                 identifier));
    }
    // Leaves are made in quote order; the node order is settled below.
    entries.push_back({periods, F64Key(key), &identifier, ad::Dual::new_leaf(vol)});
  }
  // Distinct coordinates make (periods, key) distinct, so the order is total.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.periods != b.periods ? a.periods < b.periods : a.key < b.key;
  });
  typename Volatility::Nodes nodes;
  std::vector<std::string> label_list;
  label_list.reserve(entries.size());
  for (const auto& entry : entries) {
    insert_node<0>(nodes, entry.periods, entry.key, entry.vol);
    label_list.push_back(*entry.identifier);
  }
  Volatility built(index, std::move(nodes), reference_date, definition.volatility_type,
                   definition.smile_type, definition.extrapolation_policy);
  auto labels = std::make_shared<const std::vector<std::string>>(std::move(label_list));
  return std::move(built).with_labels(labels).with_calibration_instrument_ids(labels);
}

// One element per definition, in definition order: a definition's own failure inside "building
// volatility {kind} {index}", a second definition for an index as "Duplicate volatility {kind}
// configuration for index {}".
template <class Volatility, class Element, class Definition>
[[nodiscard]] utils::Result<std::unordered_map<indices::MarketIndex, Element>> build_volatilities(
    const std::vector<Definition>& definitions, const quotes::QuoteSelector& selector,
    quotes::Level level, std::string_view kind) {
  const time::Date reference_date = selector.reference_date();
  std::unordered_map<indices::MarketIndex, Element> built;
  for (const auto& definition : definitions) {
    auto volatility =
        build_volatility<Volatility>(definition, selector, level, reference_date, kind);
    if (!volatility) {
      return std::unexpected(std::move(volatility.error())
                                 .context(fmt::format("building volatility {} {}", kind,
                                                      definition.market_index.to_string())));
    }
    auto element = std::make_unique<Volatility>(*std::move(volatility));
    if (built.contains(definition.market_index)) {
      return std::unexpected(utils::KXError::invalid_value(
          fmt::format("Duplicate volatility {} configuration for index {}", kind,
                      definition.market_index.to_string())));
    }
    built.emplace(definition.market_index,
                  Element(definition.market_index, std::move(element)));
  }
  return built;
}

}  // namespace kestrix::volatility::detail
