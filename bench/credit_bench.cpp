// Timings of the hazard-rate strip: 20 CDS pillars from 6M to 30Y, quarterly premiums, R = 0.4,
// on a 3 % continuous discount curve; the plain strip alone, and the whole bootstrap with its
// quote-sensitivity matrix and AD survival curve. With `--full-ms RUNS` it prints only the
// median of the whole bootstrap, for a peer comparison that alternates with it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ad/scalar.hpp"
#include "bench_util.hpp"
#include "quotes/quotestore.hpp"
#include "rates/bootstrapping/creditcurvebootstrapper.hpp"

namespace {

using kestrix::ad::Dual;
using kestrix::bench_util::keep;
using kestrix::bench_util::median_time;
using kestrix::indices::MarketIndex;
using kestrix::time::Date;
using kestrix::time::DayCounter;
namespace rates = kestrix::rates;
namespace quotes = kestrix::quotes;

// Evaluations per median, unless --full-ms gives a count.
constexpr int kRuns = 21;
const Date kRef = Date::from_ymd(2024, 1, 15);

const std::vector<std::string> kTenors{"6M",  "1Y",  "2Y",  "3Y",  "4Y",  "5Y",  "6Y",
                                       "7Y",  "8Y",  "9Y",  "10Y", "11Y", "12Y", "13Y",
                                       "14Y", "15Y", "18Y", "20Y", "25Y", "30Y"};

}  // namespace

int main(int argc, char** argv) {
  // Forty 365-day years, past the 30Y pillar. The far factor is exp(-0.03 × 40) = exp(-1.2), about
  // 0.301, and log-linear interpolation from 1.0 to it gives a flat 3 % continuous curve.
  const Date far = kRef + 365 * 40;
  auto discount = rates::DiscountTermStructure<Dual>::make(
      {kRef, far}, {Dual(1.0), Dual(std::exp(-0.03 * (far - kRef) / 365.0))}, DayCounter::Actual365,
      kestrix::math::Interpolator::LogLinear, true);
  rates::DiscountCurveMap curves;
  curves.emplace(MarketIndex::SOFR,
                 kestrix::core::DiscountCurveElement(
                     MarketIndex::SOFR,
                     std::make_unique<rates::DiscountTermStructure<Dual>>(std::move(*discount))));

  quotes::QuoteStoreRecords records{kRef, {}};
  rates::CreditCurveConfiguration definition;
  definition.market_index = MarketIndex::credit("ACME");
  definition.currency = kestrix::currencies::Currency::USD;
  definition.discount_index = MarketIndex::SOFR;
  definition.recovery = 0.4;
  std::vector<double> spreads;
  // Spreads rise 5 bp per pillar from 50 bp: 6M is 0.005 and 30Y, index 19, is 0.0145. Each id
  // goes into the store records and, in the same order, into the configuration's quote list.
  for (std::size_t i = 0; i < kTenors.size(); ++i) {
    const std::string id = "cds_ACME_USD_" + kTenors[i];
    const double spread = 0.005 + 0.0005 * static_cast<double>(i);
    records.quotes.push_back({id, spread, std::nullopt, std::nullopt});
    definition.quotes.push_back(id);
    spreads.push_back(spread);
  }
  const auto store = *quotes::QuoteStore::try_from(std::move(records));

  // Pillar dates follow the same tenors from kRef, each with Actual360, and are used by the plain
  // strip only.
  std::vector<Date> maturities;
  for (const std::string& t : kTenors)
    maturities.push_back(*kRef.try_add_period(*kestrix::time::Period::from_str(t)));
  const std::vector<DayCounter> day_counters(maturities.size(), DayCounter::Actual360);
  const rates::CreditCurveBootstrapper bootstrapper({definition});

  // The whole bootstrap reads mid quotes and the SOFR curve; a failure aborts so an error path is
  // never timed.
  auto full = [&] {
    auto built = bootstrapper.bootstrap(store, quotes::Level::Mid, curves);
    if (!built) std::abort();
    keep(built);
  };
  // Returns before the strip is timed, so the peer run measures the bootstrap alone.
  if (argc == 3 && std::strcmp(argv[1], "--full-ms") == 0) {
    std::printf("%.6f\n", median_time<std::milli>(std::atoi(argv[2]), full));
    return 0;
  }

  const double strip_ms = median_time<std::milli>(kRuns, [&] {
    // The AD curve is converted to a plain Actual360 curve inside the timed body, so that
    // conversion counts in the strip figure. Hazards from strip feed survivals_at_pillars.
    auto plain = curves.at(MarketIndex::SOFR).to_f64_term_structure(DayCounter::Actual360);
    const auto context =
        rates::StripContext::make(std::move(*plain), maturities, day_counters, 0.4, kRef,
                                  kestrix::time::Frequency::Quarterly, DayCounter::Actual360);
    auto hazards = context.strip(spreads);
    auto survivals = context.survivals_at_pillars(*hazards);
    keep(survivals);
  });
  // Timed after the strip, with the same run count.
  const double full_ms = median_time<std::milli>(kRuns, full);
  std::printf("credit.strip20_ms: %.3f\n", strip_ms);
  std::printf("credit.strip20_with_sensitivities_ms: %.3f\n", full_ms);
  return 0;
}
