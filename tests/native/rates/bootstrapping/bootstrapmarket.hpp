// Quotes and definitions for the multi-curve bootstrap tests: a SOFR OIS strip, a TermSOFR3m
// deposit and swap strip, both from 2025-01-15, and definitions resolved against them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quotes/fxstore.hpp"
#include "quotes/quotestore.hpp"
#include "rates/bootstrapping/bootstrapdiscountpolicy.hpp"
#include "rates/bootstrapping/curveconfiguration.hpp"

namespace kestrix::rates::testing {

using indices::MarketIndex;
using QuoteMap = std::map<std::string, double>;

// This is the default date of store_of. Every store built here, including the one inside
// resolved_with, therefore sits on the same reference date.
inline const time::Date kReference = time::Date::from_ymd(2025, 1, 15);

// Each id becomes a record holding only its mid, with bid and ask left empty, so only Level::Mid
// can be read back. A failed build is a non-fatal test failure carrying the error's text.
inline quotes::QuoteStore store_of(const QuoteMap& quotes, time::Date reference = kReference) {
  quotes::QuoteStoreRecords records{reference, {}};
  for (const auto& [id, mid] : quotes)
    records.quotes.push_back({id, mid, std::nullopt, std::nullopt});
  auto store = quotes::QuoteStore::try_from(std::move(records));
  EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().to_string());
  return std::move(*store);
}

// Quote ids come out in the map's sorted key order, not the order the rows were written, and the
// values are dropped. For example, "ois_USD_SOFR_10Y" sorts before "ois_USD_SOFR_1M".
inline CurveConfiguration definition(MarketIndex index, const QuoteMap& quotes) {
  CurveConfiguration c;
  c.market_index = index;
  for (const auto& [id, _] : quotes) c.quotes.push_back(id);
  return c;
}

inline QuoteMap sofr_quotes() {
  const std::vector<std::pair<std::string, double>> rows{
      {"1M", 0.0431},  {"2M", 0.0430},  {"3M", 0.0428},  {"6M", 0.0422},  {"9M", 0.0416},
      {"1Y", 0.0410},  {"18M", 0.0400}, {"2Y", 0.0392},  {"3Y", 0.0381},  {"4Y", 0.0376},
      {"5Y", 0.0374},  {"6Y", 0.0374},  {"7Y", 0.0375},  {"8Y", 0.0377},  {"9Y", 0.0379},
      {"10Y", 0.0381}, {"12Y", 0.0385}, {"15Y", 0.0390}, {"20Y", 0.0392}, {"30Y", 0.0380}};
  QuoteMap q;
  // Each id is "ois_USD_SOFR_" followed by the tenor; the deposit and swap strip below uses the
  // same pattern.
  for (const auto& [tenor, rate] : rows) q["ois_USD_SOFR_" + tenor] = rate;
  return q;
}

inline QuoteMap term_quotes() {
  // The 3M deposit is the only deposit; the swaps from 1Y to 50Y are added to the same map.
  QuoteMap q{{"fixedratedeposit_USD_TermSOFR3m_3M", 0.0432}};
  const std::vector<std::pair<std::string, double>> rows{
      {"1Y", 0.0415},  {"2Y", 0.0398},  {"3Y", 0.0388},  {"4Y", 0.0383},  {"5Y", 0.0381},
      {"6Y", 0.0381},  {"7Y", 0.0382},  {"8Y", 0.0384},  {"9Y", 0.0386},  {"10Y", 0.0388},
      {"12Y", 0.0392}, {"15Y", 0.0397}, {"20Y", 0.0399}, {"25Y", 0.0393}, {"30Y", 0.0387},
      {"35Y", 0.0380}, {"40Y", 0.0374}, {"45Y", 0.0368}, {"50Y", 0.0362}};
  for (const auto& [tenor, rate] : rows) q["swap_USD_TermSOFR3m_" + tenor] = rate;
  return q;
}

inline BootstrapDiscountPolicy sofr_policy() {
  return BootstrapDiscountPolicy(MarketIndex::SOFR, currencies::Currency::USD);
}

// std::map::insert keeps an existing key, so on a shared id the value from a wins.
inline QuoteMap merged(QuoteMap a, const QuoteMap& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// The definition is taken by value, resolved at mid against a store built from the quotes, and the
// resolved copy is returned. A failed resolve is a non-fatal failure, and the copy is still
// returned.
inline CurveConfiguration resolved_with(CurveConfiguration c, const QuoteMap& quotes,
                                        const quotes::FxStore& fx) {
  const quotes::QuoteStore store = store_of(quotes);
  EXPECT_TRUE(c.resolve(store, quotes::Level::Mid, &fx).has_value());
  return c;
}

}  // namespace kestrix::rates::testing
