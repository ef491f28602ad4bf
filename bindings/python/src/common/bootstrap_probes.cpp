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
  // Bootstraps both curves `repeats` times; returns the pillar dates (ISO text) and solved
  // factors of the curve named `curve` (SOFR or TermSOFR3m), the reference date first, of the
  // last run.
  testing.def(
      "bootstrap_sofr_tsofr3m",
      [](nb::handle reference, const Quotes& sofr, const Quotes& term, std::int64_t repeats,
         const std::string& curve) {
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
        const quotes::QuoteStore store =
            errors::unwrap(quotes::QuoteStore::try_from(std::move(records)));
        const quotes::FxStore fx;
        const quotes::FixingStore fixings;
        const auto bootstrapper =
            rates::MultiCurveBootstrapper({sofr_def, term_def},
                                          rates::BootstrapDiscountPolicy(indices::MarketIndex::SOFR,
                                                                         currencies::Currency::USD))
                .with_market_stores(fx, fixings);
        const indices::MarketIndex wanted = curve == "SOFR"
                                                ? indices::MarketIndex(indices::MarketIndex::SOFR)
                                                : indices::MarketIndex::TermSOFR3m;
        std::vector<std::pair<std::string, double>> nodes;
        for (std::int64_t i = 0; i < repeats; ++i) {
          auto result =
              errors::unwrap(bootstrapper.bootstrap_with_snapshots(store, quotes::Level::Mid));
          auto guard = result.elements.at(wanted).curve();
          nodes.clear();
          const auto curve_nodes = guard->nodes();
          for (const auto& [date, df] : *curve_nodes)
            nodes.emplace_back(date.to_string(), ad::value(df));
        }
        return nodes;
      },
      nb::arg("reference"), nb::arg("sofr"), nb::arg("term"), nb::arg("repeats") = 1,
      nb::arg("curve") = "TermSOFR3m");
}

}  // namespace kestrix::bindings::common::testing
