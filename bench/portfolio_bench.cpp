// Portfolio-scale folding: a million coupon rows from 5,000 swap tables folded gross into about
// 50,000 groups, 10,000 member results accumulated, and a million rows summarised by date and
// currency; and market history: the closest of 100,000 snapshots, and a store of 100 snapshots of
// 500 quotes written as JSON text.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "core/cashflowaggregation.hpp"
#include "core/makeportfolioaccumulator.hpp"
#include "core/marketsnapshotstore.hpp"
#include "core/portfolio.hpp"

namespace {

using namespace kestrix;
using core::CashflowKind;
using core::CashflowsTable;
using currencies::Currency;
using time::Date;

// 5,000 swaps over 125 schedules gives 40 swaps per schedule, and 100 coupons on each leg gives
// 200 rows per swap and 1,000,000 rows in all.
const Date kStart = Date::from_ymd(2025, 1, 15);
constexpr int kSwaps = 5000;
constexpr int kSchedules = 125;  // start dates shared between swaps
constexpr int kCoupons = 100;    // per leg

template <class T>
T check(utils::Result<T> got, const char* what) {
  if (!got) {
    std::fprintf(stderr, "portfolio %s: %s\n", what, got.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(*got);
}

void check(utils::Result<void> got, const char* what) {
  if (!got) {
    std::fprintf(stderr, "portfolio %s: %s\n", what, got.error().to_string().c_str());
    std::exit(1);
  }
}

// Swap s: a fixed and a floating leg of 100 quarterly coupons on one of 125 schedules, receiving
// or paying; swaps on one schedule and side share every identity but rate, spread and notional.
// Schedules 91 days apart would share their coupon periods, so the later ones are in EUR.
std::vector<CashflowsTable> swap_tables() {
  std::vector<CashflowsTable> tables(kSwaps);
  for (int s = 0; s < kSwaps; ++s) {
    const int schedule = s % kSchedules;
    // The sign flips every 125 swaps, so each schedule has 20 receiving and 20 paying swaps.
    const double sign = (s / kSchedules) % 2 == 0 ? 1.0 : -1.0;
    const double notional = sign * (1e6 + 1e4 * (s % 97));
    const double rate = 0.03 + 0.0001 * (s % 13);
    const double spread = 0.0005 * (s % 7);
    // Schedules 0 to 90 are USD/SOFR, and 91 to 124 are EUR/ESTR.
    const bool usd = schedule < 91;
    const Currency currency = usd ? Currency::USD : Currency::EUR;
    const indices::MarketIndex index =
        usd ? indices::MarketIndex::SOFR : indices::MarketIndex::ESTR;
    CashflowsTable& t = tables[static_cast<std::size_t>(s)];
    for (int j = 0; j < kCoupons; ++j) {
      core::CouponDetails d;
      // Schedule k starts k days after kStart, and coupons step 91 days. Payment falls two days
      // after accrual end.
      d.accrual_start = kStart + (schedule + 91 * j);
      d.accrual_end = kStart + (schedule + 91 * (j + 1));
      d.day_counter = time::DayCounter::Actual360;
      d.notional = notional;
      // The year fraction is fixed at 91/360 rather than taken from the dates. For example, a
      // fixed coupon on 1e6 at 3% pays about 7,583.33.
      const double yf = 91.0 / 360.0;
      const Date pay = d.accrual_end + 2;
      core::CouponDetails fixed = d;
      fixed.rate = rate;
      // The fixed coupon goes on leg 0 with no fixing, and the floating coupon on leg 1 with its
      // fixing.
      t.add_cashflow(pay, CashflowKind::Named::FixedRateCoupon, notional * rate * yf, std::nullopt,
                     yf, currency, std::nullopt, std::nullopt, 0);
      t.set_last_coupon_details(std::move(fixed));
      // Depends only on schedule and coupon, not on the swap, and stays within [0.035, 0.036].
      const double fixing = 0.035 + 0.00001 * ((schedule * 31 + j * 7) % 101);
      t.add_cashflow(pay, CashflowKind::Named::FloatingRateCoupon,
                     notional * (fixing + spread) * yf, fixing, yf, currency, std::nullopt,
                     std::nullopt, 1);
      // d is moved only after the fixed copy has been taken from it.
      t.set_last_coupon_details(std::move(d).with_floating_rate(index, spread));
    }
  }
  return tables;
}

void bench_fold(const std::vector<CashflowsTable>& tables) {
  // A fresh aggregator per run keeps every run folding the same million rows.
  std::size_t rows = 0;
  const double ms = bench_util::median_time<std::milli>(5, [&] {
    core::GrossCashflowAggregator aggregator;
    for (const CashflowsTable& t : tables) check(aggregator.accumulate_cashflows(t), "fold");
    rows = check(std::move(aggregator).into_cashflows_table(), "emit").size();
  });
  // The expected count is 125 schedules × 2 sides × 2 legs × 100 coupons = 50,000 groups. Any
  // other number exits after timing.
  if (rows != 2 * kSchedules * 2 * kCoupons) {
    std::fprintf(stderr, "portfolio fold: %zu groups\n", rows);
    std::exit(1);
  }
  std::printf("cashflows.fold_1m_rows_ms: %.2f\n", ms);
}

void bench_summary(const std::vector<CashflowsTable>& tables) {
  // Copies every row into one table, tagging table s with the fifth currency in turn (s % 5)
  // instead of its own.
  CashflowsTable all;
  const Currency currencies[] = {Currency::USD, Currency::EUR, Currency::GBP, Currency::JPY,
                                 Currency::AUD};
  for (std::size_t s = 0; s < tables.size(); ++s) {
    const CashflowsTable& t = tables[s];
    for (std::size_t i = 0; i < t.size(); ++i) {
      all.add_cashflow(t.payment_date[i], t.cashflow_type[i], t.amount[i], t.fixing[i],
                       t.accrual_period[i], currencies[s % 5], std::nullopt, std::nullopt,
                       t.leg_index[i]);
    }
  }
  std::size_t groups = 0;
  const double ms = bench_util::median_time<std::milli>(
      9, [&] { groups = check(core::summarize_cashflows(all), "summary").size(); });
  // An empty summary exits rather than printing a time.
  if (groups == 0) std::exit(1);
  std::printf("portfolio.summarize_1m_rows_ms: %.2f\n", ms);
}

void bench_accumulate() {
  // 10,000 members each carry 40 consecutive labels out of 60, starting at (7m) mod 60 and
  // wrapping. For example, member 1 uses labels 7 to 46.
  constexpr int kMembers = 10000;
  constexpr int kLabels = 60;
  constexpr int kRows = 40;
  std::vector<std::string> labels;
  for (int i = 0; i < kLabels; ++i) labels.push_back("ois_USD_SOFR_" + std::to_string(i + 1) + "Y");
  std::vector<core::EvaluationResults> members(kMembers);
  for (int m = 0; m < kMembers; ++m) {
    core::EvaluationResults& r = members[static_cast<std::size_t>(m)];
    r.evaluation_date = kStart;
    r.identifier = "trade" + std::to_string(m);
    r.price = 1000.0 + m;
    core::SensitivityMap map;
    // A window of 40 labels starting at a member-dependent pillar.
    for (int i = 0; i < kRows; ++i) {
      map.instrument_keys.push_back(labels[static_cast<std::size_t>((m * 7 + i) % kLabels)]);
      map.exposure.push_back(0.01 * (i + 1) - 0.001 * (m % 11));
    }
    r.sensitivities = std::move(map);
  }
  const std::vector<core::Request> requests{core::Request::Kind::Value,
                                            core::Request::Kind::Sensitivities};
  std::size_t out = 0;
  const double ms = bench_util::median_time<std::milli>(9, [&] {
    auto acc = check(core::MakePortfolioAccumulator().with_requests(requests).build(), "build");
    for (const core::EvaluationResults& r : members) check(acc.accumulate(r), "accumulate");
    out = check(std::move(acc).into_evaluation_results("book"), "result")
              .sensitivities->instrument_keys.size();
  });
  // Together the windows cover all 60 labels, so the book result must hold exactly 60 keys.
  if (out != kLabels) std::exit(1);
  std::printf("portfolio.accumulate_10k_members_ms: %.2f\n", ms);
}

core::MarketSnapshot snapshot_at(time::DateTime timestamp, quotes::QuoteStore quotes) {
  // Every snapshot has EUR/USD at 1.1 and USD/SOFR as base.
  core::MarketSnapshot s;
  s.timestamp = timestamp;
  s.quotes = std::move(quotes);
  s.fx = {{Currency::EUR, Currency::USD, 1.1}};
  s.base_currency = Currency::USD;
  s.base_index = indices::MarketIndex::SOFR;
  return s;
}

void bench_select() {
  constexpr int kSnapshots = 100000;
  std::vector<core::MarketSnapshot> list;
  list.reserve(kSnapshots);
  // One snapshot a minute for about ten weeks.
  for (int i = 0; i < kSnapshots; ++i) {
    // 100,000 minutes is about 69.4 days.
    const time::Date day = kStart + i / 1440;
    const int minute = i % 1440;
    list.push_back(
        snapshot_at(check(time::DateTime::from_date(day, minute / 60, minute % 60, 0), "timestamp"),
                    quotes::QuoteStore(kStart)));
  }
  const core::MarketSnapshotStore store =
      check(core::MarketSnapshotStore::try_from(std::move(list)), "store");
  constexpr int kQueries = 10000;
  std::vector<core::SnapshotSelector> queries;
  std::uint64_t state = 42;
  for (int q = 0; q < kQueries; ++q) {
    // A 64-bit linear congruential step. The top bits, taken modulo 6,000,000, give a second
    // within the span the snapshots cover.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto seconds = static_cast<int>((state >> 33) % (kSnapshots * 60ULL));
    const time::Date day = kStart + seconds / 86400;
    const int s = seconds % 86400;
    queries.push_back(
        {check(time::DateTime::from_date(day, s / 3600, s / 60 % 60, s % 60), "query"),
         core::SnapshotSelectionRule::Closest, quotes::Level::Mid});
  }
  std::size_t found = 0;
  // Queries are built beforehand, so only select() is timed. found counts the non-null results.
  const double ns = bench_util::median_ns_per_call(9, kQueries, [&](int q) {
    found += check(store.select(queries[static_cast<std::size_t>(q)]), "select") != nullptr;
  });
  if (found == 0) std::exit(1);
  std::printf("snapshots.select_closest_in_100k_ns: %.1f\n", ns);
}

void bench_store_json() {
  quotes::QuoteStoreRecords records{kStart, {}};
  // 500 quotes with mid, mid − 0.0001 and mid + 0.0001, labelled 1D to 500D.
  for (int k = 1; k <= 500; ++k) {
    const double mid = 0.03 + 0.00001 * k;
    records.quotes.push_back(
        {"ois_USD_SOFR_" + std::to_string(k) + "D", mid, mid - 0.0001, mid + 0.0001});
  }
  const quotes::QuoteStore quotes =
      check(quotes::QuoteStore::try_from(std::move(records)), "quotes");
  core::MarketSnapshotStore store;
  // 100 daily snapshots at 17:00, each built from the same quote store.
  for (int i = 0; i < 100; ++i) {
    check(store.insert(snapshot_at(
              check(time::DateTime::from_date(kStart + i, 17, 0, 0), "timestamp"), quotes)),
          "insert");
  }
  std::size_t length = 0;
  const double ms = bench_util::median_time<std::milli>(
      9, [&] { length = check(store.to_json_text(), "text").size(); });
  if (length == 0) std::exit(1);
  std::printf("snapshots.store_to_json_100x500_ms: %.2f\n", ms);
}

}  // namespace

int main() {
  // The tables are built once, outside any timing, and shared by the fold and summary runs.
  const std::vector<CashflowsTable> tables = swap_tables();
  bench_fold(tables);
  bench_accumulate();
  bench_summary(tables);
  bench_select();
  bench_store_json();
  return 0;
}
