// Timings of the quote-identifier parser, the case-insensitive quote lookup and a chained FX rate.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "quotes/fxstore.hpp"
#include "quotes/quotestore.hpp"

namespace {

using kestrix::currencies::Currency;

using kestrix::bench_util::keep;
using kestrix::bench_util::median_ns_per_call;

// One identifier of each of the 20 kinds, with a few optional fields.
const std::array<std::string, 20> kIdentifiers{
    "discountfactor_EUR_ESTR_2030-06-28",
    "zerorate_EUR_ESTR_5Y_simple_annual_Actual365",
    "fixedratedeposit_EUR_EURIBOR3m_3M",
    "fixedratebond_EUR_EURIBOR6m_10Y_Semiannual_0.045_AnchorPrice",
    "basisswap_USD_SOFR_TermSOFR3m_5Y_Quarterly_Annual",
    "ois_USD_SOFR_5Y_Annual_Annual",
    "swap_EUR_EURIBOR6m_10Y_Annual_Semiannual_2_Thirty360_Actual360",
    "equitycall_USD_ACME_1Y_Absolute_100",
    "equityput_USD_ACME_1Y_Relative_-0.1",
    "fxcall_EURUSD_1Y_Absolute_1.1",
    "fxput_EURUSD_6M_Absolute_1.05",
    "fixfloatcrosscurrencyswap_USD_SOFR_EUR_5Y_Annual_Quarterly",
    "floatfloatcrosscurrencyswap_USD_SOFR_ESTR_EUR_5Y",
    "fxforward_EURUSD_1Y_AnchorOutrightPrice",
    "future_USD_SOFR_H6",
    "convexityadjustment_USD_SOFR_H6",
    "capletfloorlet_USD_SOFR_3M_1Y_ATM_Straddle_Normal",
    "swaption_USD_SOFR_1Y_5Y_Annual_Quarterly_ATM_Normal",
    "capfloor_USD_SOFR_5Y_Quarterly_Absolute_0.02_Black",
    "cds_ACME_USD_5Y_Actual360",
};

}  // namespace

int main() {
  // Each figure is the median of kRuns runs, with kCalls calls per run unless scaled.
  constexpr int kRuns = 9;
  constexpr int kCalls = 100000;

  // Indexing by i mod 20 cycles through all twenty identifiers, so each kind is parsed equally
  // often.
  std::printf("quotes.parse_identifier_ns: %.1f\n", median_ns_per_call(kRuns, kCalls, [&](int i) {
                auto details = kestrix::quotes::QuoteDetails::parse(
                    kIdentifiers[static_cast<std::size_t>(i) % 20]);
                keep(details);
              }));

  // A store of 10,000 swap quotes, looked up in another letter case than stored.
  kestrix::quotes::QuoteStoreRecords records{kestrix::time::Date::from_ymd(2024, 1, 2), {}};
  std::vector<std::string> lookups;
  for (int i = 0; i < 10000; ++i) {
    // Identifiers range from "swap_EUR_EURIBOR6m_1M" to "swap_EUR_EURIBOR6m_10000M", all distinct.
    const std::string id = "swap_EUR_EURIBOR6m_" + std::to_string(i + 1) + "M";
    records.quotes.push_back({id, 0.01, std::nullopt, std::nullopt});
    std::string upper = id;
    // ASCII upper-casing: only a to z change, digits and underscores stay, so every lookup differs
    // from its stored key in case alone.
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    lookups.push_back(upper);
  }
  const auto store = kestrix::quotes::QuoteStore::try_from(std::move(records)).value();
  // Ten times the calls of the other figures.
  std::printf("quotes.lookup_ns: %.1f\n", median_ns_per_call(kRuns, kCalls * 10, [&](int i) {
                const auto* q =
                    store.quote(lookups[(static_cast<std::size_t>(i) * 7919u) % lookups.size()]);
                keep(q);
              }));

  // EUR to JPY through three stored pairs (EUR/GBP, USD/GBP inverted, USD/JPY), with unrelated
  // pairs stored first so that the search scans them.
  auto fx = kestrix::quotes::FxStore::from_records({{Currency::AUD, Currency::NZD, 1.08},
                                                    {Currency::CAD, Currency::CHF, 0.65},
                                                    {Currency::EUR, Currency::GBP, 0.86},
                                                    {Currency::USD, Currency::GBP, 0.79},
                                                    {Currency::SEK, Currency::NOK, 1.01},
                                                    {Currency::USD, Currency::JPY, 150.0}})
                .value();
  std::printf("fx.cross_rate_ns: %.1f\n", median_ns_per_call(kRuns, kCalls, [&](int i) {
                // Odd calls ask EUR to JPY and even calls JPY to EUR, so both directions of the
                // chain are timed equally.
                auto rate = fx.get_fx_rate((i & 1) ? Currency::EUR : Currency::JPY,
                                           (i & 1) ? Currency::JPY : Currency::EUR);
                keep(rate);
              }));
  return 0;
}
