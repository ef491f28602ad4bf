// Probes of `kestrix._testing` that build swaps natively, for the benchmarks against a peer
// library: each builds the same instrument `repeats` times and returns its number of coupons.
#include <cstdint>

#include <nanobind/nanobind.h>

#include "common/dates.hpp"
#include "common/errors.hpp"
#include "instruments/rates/makeovernightindexswap.hpp"
#include "instruments/rates/makeswap.hpp"

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;

void add_instrument_probes(nb::module_& testing) {
  // A EURIBOR3m swap from `start` to `maturity`, every convention from the index.
  testing.def(
      "build_euribor3m_swap",
      [](nb::handle start, nb::handle maturity, std::int64_t repeats) {
        instruments::MakeSwap<double> maker;
        maker.with_identifier("IRS")
            .with_notional(1e6)
            .with_fixed_rate(0.03)
            .with_start_date(conversion::extract_date(start))
            .with_maturity_date(conversion::extract_date(maturity))
            .with_currency(currencies::Currency::EUR)
            .with_market_index(indices::MarketIndex::EURIBOR3m);
        std::size_t coupons = 0;
        for (std::int64_t i = 0; i < repeats; ++i) {
          const auto swap = errors::unwrap(maker.build());
          coupons = swap.legs[0].cashflows.size() + swap.legs[1].cashflows.size();
        }
        return coupons;
      },
      nb::arg("start"), nb::arg("maturity"), nb::arg("repeats") = 1);
  // A SOFR overnight-index swap of `years` years settled from `reference` with the index
  // defaults (two settlement days, a payment lag of two).
  testing.def(
      "build_sofr_ois",
      [](nb::handle reference, std::int32_t years, std::int64_t repeats) {
        const instruments::MakeOvernightIndexSwap maker(
            indices::MarketIndex::SOFR, conversion::extract_date(reference),
            time::Period(years, time::TimeUnit::Years), 0.04);
        std::size_t coupons = 0;
        for (std::int64_t i = 0; i < repeats; ++i) {
          const auto swap = errors::unwrap(maker.build());
          coupons = swap.legs[0].cashflows.size() + swap.legs[1].cashflows.size();
        }
        return coupons;
      },
      nb::arg("reference"), nb::arg("years"), nb::arg("repeats") = 1);
}

}  // namespace kestrix::bindings::common::testing
