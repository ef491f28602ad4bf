// The FX store and its breadth-first cross-rate search.
#include "quotes/fxstore.hpp"

#include <cmath>

#include <fmt/format.h>

#include "ad/tape.hpp"
#include "currencies/currencyformat.hpp"
#include "utils/format.hpp"

namespace kestrix::quotes {

using currencies::Currency;

// Only the ordered pair matches: with EUR/USD stored, position(USD, EUR) is empty, and get_fx_rate
// reaches that direction by dividing.
std::optional<std::size_t> FxStore::position(Currency base, Currency quote) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].base == base && entries_[i].quote == quote) return i;
  }
  return std::nullopt;
}

utils::Result<void> FxStore::add_fx_rate(Currency base, Currency quote, ad::Dual rate) {
  const double x = rate.value();
  // A zero, negative or non-finite rate would turn every cross rate through it into inf or NaN.
  if (!std::isfinite(x) || x <= 0.0) {
    return std::unexpected(utils::KXError::invalid_value(
        fmt::format("Invalid FX rate for {}/{}: {}; a rate must be finite and positive", base,
                    quote, utils::display(x))));
  }
  // Overwriting in place keeps the entry's position and label, so records() and pillars() keep the
  // order of first storage.
  if (const auto at = position(base, quote)) {
    entries_[*at].rate = std::move(rate);
  } else {
    entries_.push_back(Entry{base, quote, std::move(rate), fmt::format("{}/{}", base, quote)});
  }
  return {};
}

utils::Result<FxStore> FxStore::from_records(std::vector<FxRateRecord> records) {
  FxStore store;
  for (const FxRateRecord& r : records) {
    // The first refused record ends the load with its error.
    KX_CHECK(store.add_fx_rate(r.base, r.quote, ad::Tape::new_leaf(r.rate)));
  }
  return store;
}

utils::Result<ad::Dual> FxStore::get_fx_rate(Currency from, Currency to) const {
  if (from == to) return ad::Dual(1.0);
  if (const auto at = position(from, to)) return entries_[*at].rate;
  // Breadth-first: currencies in order of their number of conversions from `from`, so the first
  // discovery of `to` is a shortest chain; the inverse of a stored (to, from) is found first.
  struct Step {
    Currency currency;
    ad::Dual accumulated;
  };
  std::vector<Step> queue;
  queue.reserve(kN);
  // One bit per currency index, which relies on every index being below 32. `from` is marked
  // first, so no chain returns to it.
  std::uint32_t visited = 1u << from.index();
  queue.push_back(Step{from, ad::Dual(1.0)});
  // Each currency is pushed at most once, so kN reserved slots are enough. Example with EUR/USD
  // 1.1 and USD/JPY 150 stored, EUR to JPY: EUR(1) pushes USD(1.1), then at USD the pair USD/JPY
  // gives 1.1 × 150 = 165.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const Currency current = queue[head].currency;
    for (const Entry& e : entries_) {
      Currency reached;
      ad::Dual candidate;
      if (e.base == current && !(visited & (1u << e.quote.index()))) {
        reached = e.quote;
        candidate = queue[head].accumulated * e.rate;
      } else if (e.quote == current && !(visited & (1u << e.base.index()))) {
        reached = e.base;
        candidate = queue[head].accumulated / e.rate;
      } else {
        continue;
      }
      // A currency is marked when first reached. It keeps the rate of the first entry, in store
      // order, that reaches it at the shallowest depth.
      if (reached == to) return candidate;
      visited |= 1u << reached.index();
      queue.push_back(Step{reached, std::move(candidate)});
    }
  }
  return std::unexpected(
      utils::KXError::not_found(fmt::format("No exchange rate path between {} and {}", from, to)));
}

std::vector<FxRateRecord> FxStore::records() const {
  std::vector<FxRateRecord> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(FxRateRecord{e.base, e.quote, e.rate.value()});
  return out;
}

void FxStore::put_pillars_on_tape() {
  for (Entry& e : entries_) e.rate.put_on_tape();
}

core::PillarRefs FxStore::pillars() const {
  core::PillarRefs out;
  out.reserve(entries_.size());
  // Pointers into entries_ stay valid only while the store is neither moved nor grown by
  // add_fx_rate.
  for (const Entry& e : entries_) out.emplace_back(&e.label, &e.rate);
  return out;
}

}  // namespace kestrix::quotes

namespace kestrix::utils::record {

// A zero or negative rate passes here. add_fx_rate refuses it when from_records loads it.
bool RecordTraits<quotes::FxRateRecord>::validate(Reader& r, const quotes::FxRateRecord& v) {
  if (std::isfinite(v.rate)) return true;
  PathScope scope(r, "rate");
  return r.fail(fmt::format("rate of {}/{} must be a finite number", v.base, v.quote),
                ErrorClass::ValueError);
}

}  // namespace kestrix::utils::record
