// Rate-index conventions, checked row by row against the text the table is generated from.
#include "indices/rateindex.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace kestrix::indices {
namespace {

using currencies::Currency;
using time::Frequency;
using time::Period;
using time::TimeUnit;

// Removes every backtick, then trims spaces only (tabs are kept) from both ends; for example "
// `SOFR` " gives "SOFR". A cell of only spaces returns empty, because both finds give npos.
std::string strip(std::string cell) {
  std::erase(cell, '`');
  const auto first = cell.find_first_not_of(' ');
  const auto last = cell.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : cell.substr(first, last - first + 1);
}

// The cells of every table row of the conventions text with `n` cells.
std::vector<std::vector<std::string>> table_rows(std::size_t n) {
  // The path is taken from this source file's location, so the test reads the table in the source
  // tree whatever the working directory.
  const auto path = std::filesystem::path(__FILE__).parent_path() /
                    "../../../tools/data/rate_index_conventions.md";
  std::ifstream in(path);
  // This cannot ASSERT inside a function that returns a value. An unreadable file yields no rows,
  // and the callers' row-count assertion then fails.
  EXPECT_TRUE(in) << path;
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    // Table rows start with "| ". Separator lines begin "|-" and prose lines are skipped.
    if (!line.starts_with("| ")) continue;
    std::vector<std::string> cells;
    // The leading pipe is dropped before splitting. getline does not produce an empty cell after
    // the final pipe, so "| a | b |" gives two cells.
    std::stringstream parts(line.substr(1));
    for (std::string cell; std::getline(parts, cell, '|');) cells.push_back(strip(cell));
    // Column count tells the two tables apart: 11 cells for conventions, 7 for swaps. Header rows,
    // whose first cell is "value" or "index", are dropped.
    if (cells.size() == n && cells[0] != "value" && cells[0] != "index") rows.push_back(cells);
  }
  return rows;
}

// Conventions columns as used here: 0 tag, 1 name, 3 currency, 4 calendar, 5 to 7 rate definition
// (day counter, compounding, frequency), 8 fixing lag, 9 fixing frequency, 10 "yes" for in
// arrears. Column 2 is not read.
TEST(RateIndexDetails, EveryIndexMatchesItsConventionsRow) {
  const auto rows = table_rows(11);
  // The table must have exactly one row per rate index.
  ASSERT_EQ(rows.size(), MarketIndex::kRateIndexCount);
  for (const auto& row : rows) {
    SCOPED_TRACE(row[1]);
    const MarketIndex index = MarketIndex::from_str(row[1]);
    // Parsing the name must give the kind whose tag is the first column, so table and enum
    // numbering must agree.
    ASSERT_EQ(index.tag(), std::stoi(row[0]));
    auto details = index.rate_index_details();
    ASSERT_OK(details);
    EXPECT_EQ(details->name(), row[1]);
    EXPECT_EQ(details->name(), index.to_string());
    // Every rate index reports the same quote_type.
    EXPECT_EQ(details->quote_type(), 2);
    EXPECT_EQ(details->market_index(), index);
    EXPECT_EQ(details->currency().as_str(), row[3]);
    EXPECT_EQ(details->calendar().impl_name(), row[4]);
    const rates::RateDefinition definition = details->rate_definition();
    EXPECT_EQ(definition.day_counter().name(), row[5]);
    EXPECT_EQ(rates::name(definition.compounding()), row[6]);
    EXPECT_EQ(time::name(definition.frequency()), row[7]);
    EXPECT_EQ(details->fixing_lag(), static_cast<std::uint32_t>(std::stoul(row[8])));
    EXPECT_EQ(time::name(details->frequency()), row[9]);
    EXPECT_EQ(details->is_in_arrears(), row[10] == "yes");
  }
}

// Swap columns: 0 name, 1 fixed day counter, 2 fixed compounding, 3 settlement days, 4 fixed
// frequency, 5 floating frequency, 6 floating day counter.
TEST(RateIndexDetails, EveryIndexMatchesItsSwapRow) {
  const auto rows = table_rows(7);
  ASSERT_EQ(rows.size(), MarketIndex::kRateIndexCount);
  // The same boundary is written in years, months and days. Every entry in shorter is under four
  // years, and every entry in longer is four years or more.
  const Period shorter[] = {
      {1, TimeUnit::Years}, {3, TimeUnit::Years}, {47, TimeUnit::Months}, {1095, TimeUnit::Days}};
  const Period longer[] = {
      {4, TimeUnit::Years}, {10, TimeUnit::Years}, {48, TimeUnit::Months}, {1461, TimeUnit::Days}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    auto details = MarketIndex::from_str(row[0]).rate_index_details();
    ASSERT_OK(details);
    // "`Quarterly` below 4Y, else `Semiannual` (note 1)" or a single frequency.
    const bool by_tenor = row[4].find(" below 4Y, else ") != std::string::npos;
    const std::string below = by_tenor ? row[4].substr(0, row[4].find(' ')) : row[4];
    const std::string from_four =
        by_tenor ? strip(row[4].substr(row[4].find("else ") + 5,
                                       row[4].find(" (") - row[4].find("else ") - 5))
                 : row[4];
    // Each tenor group is checked against the fixed frequency the table gives for its side of four
    // years.
    for (const auto& [tenors, fixed] : {std::pair{std::span<const Period>(shorter), below},
                                        std::pair{std::span<const Period>(longer), from_four}}) {
      for (const Period& tenor : tenors) {
        const SwapConventions swap = details->swap_conventions(tenor);
        EXPECT_EQ(swap.fixed_rate_definition.day_counter().name(), row[1]);
        EXPECT_EQ(rates::name(swap.fixed_rate_definition.compounding()), row[2]);
        // The fixed-leg rate definition is Annual for every index; the table has no column for it.
        EXPECT_EQ(swap.fixed_rate_definition.frequency(), Frequency::Annual);
        EXPECT_EQ(swap.settlement_days, std::stoi(row[3]));
        EXPECT_EQ(time::name(swap.fixed_frequency), fixed) << tenor.length;
        EXPECT_EQ(time::name(swap.floating_frequency), row[5]);
        EXPECT_EQ(swap.floating_day_counter.name(), row[6]);
        // Every index uses ModifiedFollowing.
        EXPECT_EQ(swap.business_day_convention, time::BusinessDayConvention::ModifiedFollowing);
      }
    }
  }
}

// VIX is a plain kind yet has no rate details. Other("SOFR") is not parsed, so it has none either.
TEST(RateIndexDetails, OnlyRateIndicesHaveThem) {
  for (const MarketIndex& index :
       {MarketIndex(MarketIndex::VIX), MarketIndex::other("SOFR"), MarketIndex::equity("ACME"),
        MarketIndex::fx_pair({Currency::EUR, Currency::USD}),
        MarketIndex::collateral(Currency::USD, Currency::EUR), MarketIndex::credit("ACME")}) {
    auto details = index.rate_index_details();
    ASSERT_ERR(details, InvalidValueErr, "Index is not rate index") << index.debug();
  }
}

// These indices depart from the common pattern of the table rows.
TEST(RateIndexDetails, CharacteristicIndices) {
  const auto details = [](MarketIndex::Kind kind) {
    return *MarketIndex(kind).rate_index_details();
  };
  const Period five_years{5, TimeUnit::Years};
  // SHIBOR1d: daily but not in arrears, lag 0 and spot 0 days; the other SHIBOR tenors lag 1 day.
  EXPECT_EQ(details(MarketIndex::SHIBOR1d).frequency(), Frequency::Daily);
  EXPECT_FALSE(details(MarketIndex::SHIBOR1d).is_in_arrears());
  EXPECT_EQ(details(MarketIndex::SHIBOR1d).swap_conventions(five_years).settlement_days, 0);
  EXPECT_EQ(details(MarketIndex::SHIBOR3m).fixing_lag(), 1u);
  EXPECT_EQ(details(MarketIndex::SHIBOR3m).swap_conventions(five_years).settlement_days, 1);
  // CDI compounds on business days, and its swaps pay once on both legs.
  EXPECT_EQ(details(MarketIndex::CDI).rate_definition(),
            rates::RateDefinition(time::DayCounter::Business252, rates::Compounding::Compounded,
                                  Frequency::Annual));
  EXPECT_EQ(details(MarketIndex::CDI).swap_conventions(five_years).fixed_frequency,
            Frequency::Once);
  EXPECT_EQ(details(MarketIndex::CDI).swap_conventions(five_years).floating_frequency,
            Frequency::Once);
  // TIBOR quotes semiannually but its swaps' fixed-leg definitions are annual.
  EXPECT_EQ(details(MarketIndex::TIBOR3m).rate_definition().frequency(), Frequency::Semiannual);
  EXPECT_EQ(
      details(MarketIndex::TIBOR3m).swap_conventions(five_years).fixed_rate_definition.frequency(),
      Frequency::Annual);
  // BBSW's fixed leg turns semiannual at four years; BKBM's is semiannual throughout.
  EXPECT_EQ(details(MarketIndex::BBSW3m).swap_conventions({3, TimeUnit::Years}).fixed_frequency,
            Frequency::Quarterly);
  EXPECT_EQ(details(MarketIndex::BBSW3m).swap_conventions({4, TimeUnit::Years}).fixed_frequency,
            Frequency::Semiannual);
  EXPECT_EQ(details(MarketIndex::BKBM3m).swap_conventions({1, TimeUnit::Years}).fixed_frequency,
            Frequency::Semiannual);
  // ICP fixes on the null calendar: a Saturday is a business day.
  EXPECT_TRUE(
      details(MarketIndex::ICP).calendar().is_business_day(time::Date::from_ymd(2024, 6, 1)));
}

// calendar() returns a separate value on each call. Adding a holiday to one copy leaves the
// details and later copies unchanged.
TEST(RateIndexDetails, CalendarsAreIndependentValues) {
  const RateIndexDetails details = *MarketIndex(MarketIndex::EURIBOR3m).rate_index_details();
  const time::Date tuesday = time::Date::from_ymd(2024, 6, 4);
  time::Calendar first = details.calendar();
  first.add_holiday(tuesday);
  EXPECT_FALSE(first.is_business_day(tuesday));
  EXPECT_TRUE(details.calendar().is_business_day(tuesday));
  EXPECT_TRUE(details.calendar().added_holidays().empty());
}

// Years, months and weeks switch exactly at four years: 4Y, 48M and 208W.
TEST(RateIndexDetails, FourYearsAcrossUnits) {
  EXPECT_FALSE(at_least_four_years({3, TimeUnit::Years}));
  EXPECT_TRUE(at_least_four_years({4, TimeUnit::Years}));
  EXPECT_FALSE(at_least_four_years({47, TimeUnit::Months}));
  EXPECT_TRUE(at_least_four_years({48, TimeUnit::Months}));
  EXPECT_FALSE(at_least_four_years({207, TimeUnit::Weeks}));
  EXPECT_TRUE(at_least_four_years({208, TimeUnit::Weeks}));
  // A 4Y swap whose adjusted maturity moved a few days earlier still counts as four years.
  EXPECT_TRUE(at_least_four_years({1458, TimeUnit::Days}));
  // For days, the test pins only that 1458 counts and 1100 does not. Negative lengths never count.
  EXPECT_FALSE(at_least_four_years({1100, TimeUnit::Days}));
  EXPECT_FALSE(at_least_four_years({-5, TimeUnit::Years}));
}

}  // namespace
}  // namespace kestrix::indices
