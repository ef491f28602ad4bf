// Probe of `kestrix._testing` that bootstraps a SOFR OIS curve and a TermSOFR3m curve on SOFR
// discounting natively, with every quote sensitivity, for the benchmark against a peer library.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "common/dates.hpp"
#include "common/errors.hpp"
#include "quotes/quotestore.hpp"
#include "rates/bootstrapping/multicurvebootstrapper.hpp"

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;
using Quotes = std::vector<std::pair<std::string, double>>;

void add_bootstrap_probes(nb::module_& testing) {
  // Bootstraps both curves `repeats` times; returns the solved TermSOFR3m factors after the
  // first (one per quote, in pillar order) of the last run.
  testing.def("bootstrap_sofr_tsofr3m", [](nb::handle reference, const Quotes& sofr, const Quotes& term,
                                           std::int64_t repeats) {
    quotes::QuoteStoreRecords records{conversion::extract_date(reference), {}};
    rates::CurveConfiguration sofr_def;
    sofr_def.market_index = indices::MarketIndex::SOFR;
    rates::CurveConfiguration term_def;
    term_def.market_index = indices::MarketIndex::TermSOFR3m;
    for (const auto& [id, mid] : sofr) {
      records.quotes.push_back({id, mid, std::nullopt, std::nullopt});
      sofr_def.quotes.push_back(id);
    }
    for (const auto& [id, mid] : term) {
      records.quotes.push_back({id, mid, std::nullopt, std::nullopt});
      term_def.quotes.push_back(id);
    }
    const quotes::QuoteStore store = errors::unwrap(quotes::QuoteStore::try_from(std::move(records)));
    const quotes::FxStore fx;
    const quotes::FixingStore fixings;
    const auto bootstrapper =
        rates::MultiCurveBootstrapper({sofr_def, term_def},
                                      rates::BootstrapDiscountPolicy(indices::MarketIndex::SOFR,
                                                                     currencies::Currency::USD))
            .with_market_stores(fx, fixings);
    std::vector<double> factors;
    for (std::int64_t i = 0; i < repeats; ++i) {
      auto result = errors::unwrap(bootstrapper.bootstrap_with_snapshots(store, quotes::Level::Mid));
      const auto& dfs = result.solved.find(indices::MarketIndex::TermSOFR3m)->discount_factors;
      factors.assign(dfs.begin() + 1, dfs.end());
    }
    return factors;
  }, nb::arg("reference"), nb::arg("sofr"), nb::arg("term"), nb::arg("repeats") = 1);
}

}  // namespace kestrix::bindings::common::testing
