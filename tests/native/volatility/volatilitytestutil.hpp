// Helpers of the volatility tests: short tenors and the reader of definitions from JSON text.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <string_view>

#include "indices/marketindex.hpp"
#include "time/period.hpp"
#include "utils/record.hpp"

namespace kestrix::volatility::testing {

inline time::Period W(int n) { return {n, time::TimeUnit::Weeks}; }
inline time::Period M(int n) { return {n, time::TimeUnit::Months}; }
inline time::Period Y(int n) { return {n, time::TimeUnit::Years}; }

inline const indices::MarketIndex kSofr{indices::MarketIndex::SOFR};

inline constexpr auto kJson = utils::record::Origin::Json;
inline constexpr auto kPy = utils::record::Origin::Python;

// The same text read as a JSON value or as the tree of the equivalent Python objects.
template <class T>
std::expected<T, utils::record::Error> read(std::string_view json,
                                            utils::record::Origin origin = kJson) {
  auto tree = utils::record::parse_json(json);
  EXPECT_TRUE(tree) << json;
  return utils::record::read<T>(*tree, origin);
}

}  // namespace kestrix::volatility::testing
