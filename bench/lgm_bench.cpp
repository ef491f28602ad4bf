// The cross-currency LGM market model and the simulation builder: paths per second with and
// without recording, pathwise sensitivities, thread scaling, Sobol normals, and simulations
// built eagerly and inside scenarios.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ad/scalar.hpp"
#include "bench_util.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "models/lgm/lgmmarketmodel.hpp"
#include "quotes/quotestore.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "simulations/simulationbuilder.hpp"
#include "volatility/volatilitycubeconfiguration.hpp"

namespace {

using namespace kestrix;
using indices::MarketIndex;
using time::Date;
using Curve = rates::DiscountTermStructure<ad::Dual>;

// Reference date of every curve, model and quote store in this file.
const Date kRef = Date::from_ymd(2024, 1, 15);

// Despite the name, the zero rate rises by 0.0005 a year. Rate 0.045 at y = 10 gives exp(-0.05 t)
// with t = 3653/365 = 10.008, about 0.606. Each factor is a new leaf, so sensitivities can reach
// the pillars.
Curve flat_curve(double rate) {
  std::vector<Date> dates;
  std::vector<ad::Dual> factors;
  const time::DayCounter dc(time::DayCounter::Actual365);
  for (int y = 0; y <= 30; ++y) {
    const Date d = kRef.add_period(time::Period(y, time::TimeUnit::Years));
    dates.push_back(d);
    factors.push_back(
        ad::Dual::new_leaf(std::exp(-(rate + 0.0005 * y) * dc.year_fraction(kRef, d))));
  }
  return *Curve::make(dates, factors, time::DayCounter::Actual365, math::Interpolator::LogLinear,
                      true);
}

// USD domestic with EUR and GBP: 3 rate and 2 FX factors, 120 monthly dates, per date a 10Y bond
// per curve and two FX requests (the numeraire comes with every response).
struct Setup {
  Curve usd = flat_curve(0.045);
  Curve eur = flat_curve(0.025);
  Curve gbp = flat_curve(0.04);
  std::vector<ad::Dual> sigmas;
  std::vector<ad::Dual> spots;
  std::unique_ptr<models::LgmMarketModel> model;

  Setup() {
    // Three sigma leaves, 0.01, 0.011 and 0.012, one for each rate model in the order SOFR, ESTR,
    // SONIA below.
    for (int i = 0; i < 3; ++i) sigmas.push_back(ad::Dual::new_leaf(0.01 + 0.001 * i));
    spots = {ad::Dual::new_leaf(1.1), ad::Dual::new_leaf(1.3)};
    model = std::make_unique<models::LgmMarketModel>(currencies::Currency::USD, MarketIndex::SOFR,
                                                     kRef, time::DayCounter::Actual365);
    // Each rate model is piecewise with a single piece from time 0, and 0.03 is its first
    // argument.
    auto add = [&](MarketIndex index, const Curve& curve, int i) {
      model->add_curve_model(
          index, *models::LgmRateModel<ad::Dual>::new_piecewise(0.03, {{0.0, sigmas[i]}}, curve));
    };
    add(MarketIndex::SOFR, usd, 0);
    add(MarketIndex::ESTR, eur, 1);
    add(MarketIndex::SONIA, gbp, 2);
    // The FX models keep pointers taken here into rate_models, so all three curve models are added
    // before them.
    const auto& rates = model->rate_models();
    const auto* domestic = &rates.at(MarketIndex::SOFR);
    // EUR against USD takes the leaf 0.1, the spot leaf 1.1 and a plain 0.2 that is not a leaf, so
    // no sensitivity reaches that last value.
    model->fx_models().insert_or_assign(
        currencies::Currency::EUR,
        models::LgmFxModel{domestic, &rates.at(MarketIndex::ESTR), ad::Dual::new_leaf(0.1),
                           spots[0], ad::Dual(0.2)});
    model->fx_models().insert_or_assign(
        currencies::Currency::GBP,
        models::LgmFxModel{domestic, &rates.at(MarketIndex::SONIA), ad::Dual::new_leaf(0.12),
                           spots[1], ad::Dual(0.1)});
    // Sets 120 evaluation dates, one a month for ten years.
    std::vector<Date> dates;
    for (int m = 1; m <= 120; ++m)
      dates.push_back(kRef.add_period(time::Period(m, time::TimeUnit::Months)));
    model->set_evaluation_dates(dates);
    std::vector<xva::SimulationRequest> requests;
    std::vector<Date> request_dates;
    // Each date gets five requests in a fixed order: the SOFR, ESTR and SONIA bonds, then EUR and
    // GBP FX. That makes 600 in all, with request_dates kept parallel. Position 3 of each date is
    // the EUR FX request read by the sensitivity payoff.
    for (const Date d : dates) {
      const Date maturity = d.add_period(time::Period(10, time::TimeUnit::Years));
      for (const auto index : {MarketIndex::SOFR, MarketIndex::ESTR, MarketIndex::SONIA}) {
        requests.emplace_back().discount = core::DiscountRequest{index, maturity};
        request_dates.push_back(d);
      }
      for (const auto c : {currencies::Currency::EUR, currencies::Currency::GBP}) {
        requests.emplace_back().fx = core::FxRequest{c, std::nullopt, std::nullopt};
        request_dates.push_back(d);
      }
    }
    model->set_requests(requests);
    model->set_request_dates(request_dates);
  }
};

// Paths per second is n over the median time of five runs. A failed path aborts, so no timing
// covers it.
double paths_per_second(models::LgmMarketModel& model, std::size_t n) {
  const double seconds = bench_util::median_seconds(5, [&] {
    for (std::size_t p = 0; p < n; ++p) {
      auto path = model.generate_path(p);
      if (!path) std::abort();
    }
  });
  return static_cast<double>(n) / seconds;
}

// A SOFR curve from OIS quotes and a Hull-White simulation of 1000 paths x 120 monthly dates
// calibrated to three ATM swaptions of a TermSOFR3m cube.
const std::vector<std::string> kSwaptions{"swaption_USD_TermSOFR3m_1Y_5Y_ATM_Black",
                                          "swaption_USD_TermSOFR3m_2Y_5Y_ATM_Black",
                                          "swaption_USD_TermSOFR3m_3Y_5Y_ATM_Black"};

// Adds ten SOFR OIS quotes from 0.0402 to 0.042, one ESTR quote that no configuration here uses,
// and swaption vols of 0.2, 0.22 and 0.24.
core::PricingContext context() {
  quotes::QuoteStoreRecords records{kRef, {}};
  rates::CurveConfiguration sofr;
  sofr.market_index = MarketIndex::SOFR;
  for (int y = 1; y <= 10; ++y) {
    sofr.quotes.push_back("ois_USD_SOFR_" + std::to_string(y) + "Y");
    records.quotes.push_back({sofr.quotes.back(), 0.04 + 0.0002 * y, std::nullopt, std::nullopt});
  }
  records.quotes.push_back({"ois_EUR_ESTR_1Y", 0.03, std::nullopt, std::nullopt});
  for (std::size_t i = 0; i < kSwaptions.size(); ++i) {
    records.quotes.push_back(
        {kSwaptions[i], 0.2 + 0.02 * static_cast<double>(i), std::nullopt, std::nullopt});
  }
  const volatility::VolatilityCubeConfiguration cube{
      MarketIndex::TermSOFR3m, volatility::VolatilityType::Black, volatility::SmileType::Strike,
      kSwaptions, math::ExtrapolationPolicy::Flat};
  const volatility::ModelCalibrationConfiguration calibration{
      volatility::CalibrationSource::cube(MarketIndex::TermSOFR3m), {}};
  // The simulation is Hull-White with 0.03 and parameters calibrated from the TermSOFR3m cube,
  // over a 10Y horizon on monthly steps with Actual/365.
  models::SimulationConfiguration simulation{
      MarketIndex::SOFR,
      {models::HullWhiteConfiguration{0.03,
                                      models::GaussianParameterSource::calibrated(calibration)}},
      1000,
      7,
      {10, time::TimeUnit::Years},
      time::Frequency::Monthly,
      time::DayCounter::Actual365};
  return core::PricingContext()
      .with_quote_store(quotes::QuoteStore::try_from(std::move(records)).value())
      .with_curve_configurations({sofr})
      .with_volatility_cube_configurations({cube})
      .with_simulation_configurations({simulation});
}

}  // namespace

int main() {
  {
    Setup setup;
    const std::size_t n = 2000;
    // This baseline records nothing; it is also the reference for the sensitivity ratio below.
    const double plain = paths_per_second(*setup.model, n);
    std::printf("lgm.paths_per_s: %.0f\n", plain);

    // Both values stay 0 until the recorded runs below set them.
    double recording = 0.0;
    double tape_bytes = 0.0;
    {
      ad::RecordingScope scope;
      Setup recorded;  // inputs are leaves of this recording
      // The mark is set after the setup's leaves, so each rewind drops the path's nodes and keeps
      // the inputs.
      ad::MarkScope mark;
      const double seconds = bench_util::median_seconds(5, [&] {
        for (std::size_t p = 0; p < n; ++p) {
          auto path = recorded.model->generate_path(p);
          if (!path) std::abort();
          // Tape size is taken on the first path of each run, as the node count since the mark
          // times the node size; the last run's value is printed.
          if (p == 0)
            tape_bytes = static_cast<double>(ad::Tape::len_fwd() - ad::Tape::mark_fwd()) *
                         sizeof(ad::TapeNode);
          // Rewinding after every path keeps the tape to one path's nodes.
          ad::Tape::rewind_to_mark_fwd();
        }
      });
      recording = static_cast<double>(n) / seconds;
    }
    std::printf("lgm.paths_per_s_recording: %.0f\n", recording);
    std::printf("lgm.tape_bytes_per_path: %.0f\n", tape_bytes);

    // A 10Y FX forward on EUR: S_T / N_T per path, swept back to curve pillars, sigmas and spots.
    double sensitivity_seconds = 0.0;
    {
      ad::RecordingScope scope;
      Setup recorded;
      ad::MarkScope mark;
      sensitivity_seconds = bench_util::median_seconds(5, [&] {
        for (std::size_t p = 0; p < n; ++p) {
          auto path = recorded.model->generate_path(p);
          if (!path) std::abort();
          const auto& last = path->back();
          // Uses the last evaluation date and request 3, the EUR FX request, computing (fx - 1.1)
          // / numeraire. The backward pass runs to the mark before the path is rewound.
          const ad::Dual payoff = (*last[3].fx - 1.1) / *last[3].numeraire;
          if (!payoff.backward_to_mark()) std::abort();
          ad::Tape::rewind_to_mark_fwd();
        }
        // This runs once per timed run, after all n paths.
        ad::Tape::propagate_mark_to_start_fwd();
      });
    }
    // The ratio is sensitivity time over plain time for the same n paths. Plain at 20000 paths/s
    // with n = 2000 takes 0.1 s, so a sensitivity time of 0.35 s prints 3.50.
    std::printf("lgm.pathwise_sensitivity_ratio: %.2f\n",
                sensitivity_seconds / (static_cast<double>(n) / plain));
  }

  {
    // hardware_concurrency may return 0, hence the floor of 1; at most 4 workers are used.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers = std::min(4u, cores);
    const std::size_t n = 1000;
    auto run = [&](unsigned count) {
      std::vector<double> rates(count);
      std::vector<std::thread> threads;
      for (unsigned w = 0; w < count; ++w) {
        // Each thread builds its own Setup and writes only its own slot of rates. The slots are
        // read after all threads join.
        threads.emplace_back([&, w] {
          Setup own;
          rates[w] = paths_per_second(*own.model, n);
        });
      }
      for (auto& t : threads) t.join();
      double total = 0.0;
      for (double r : rates) total += r;
      return total;
    };
    // Rounds of one worker and then all of them, so that a busy spell of the shared machine
    // spoils a round rather than the figure: the median over the rounds.
    std::vector<double> ratios;
    for (int round = 0; round < 5; ++round) {
      const double one = run(1);
      // Efficiency is the total rate over workers times the single-worker rate. For example, 4
      // workers at 36000 paths/s against 10000 alone gives 0.90.
      ratios.push_back(run(workers) / (workers * one));
    }
    std::printf("lgm.scaling_workers: %u\n", workers);
    std::printf("lgm.scaling_efficiency: %.2f\n", bench_util::median(ratios));
  }

  {
    // Each run draws 2^22 = 4194304 normals. The low 16 bits of i go to the first argument, and
    // the rest, 0 to 63, go to the second.
    const std::size_t n = 1u << 22;
    double sink = 0.0;
    const double seconds = bench_util::median_seconds(5, [&] {
      for (std::size_t i = 0; i < n; ++i) {
        sink += models::sobol_normal(static_cast<std::uint32_t>(i & 0xffff), i >> 16, 0, 42, 1.0);
      }
    });
    // sink * 0.0 ties the sums to the output without changing the printed rate while the sums stay
    // finite.
    std::printf("lgm.sobol_normals_per_s: %.0f\n", static_cast<double>(n) / seconds + sink * 0.0);
  }

  {
    core::ConstructedElementStore store;
    std::vector<Date> dates;
    std::vector<ad::Dual> factors;
    // Builds 13 yearly pillars with factors exp(-0.04 y), where y is a whole-year count rather
    // than a day-count fraction. The factors are plain Duals, not leaves.
    for (int y = 0; y <= 12; ++y) {
      dates.push_back(kRef.add_period(time::Period(y, time::TimeUnit::Years)));
      factors.emplace_back(std::exp(-0.04 * y));
    }
    store.discount_curves.emplace(
        MarketIndex::SOFR, core::DiscountCurveElement(
                               MarketIndex::SOFR, std::make_unique<Curve>(*Curve::make(
                                                      dates, factors, time::DayCounter::Actual365,
                                                      math::Interpolator::LogLinear, true))));
    const quotes::QuoteStore quotes(kRef);
    const quotes::FixingStore fixings;
    // Each call times five builds of one 10000-path, 10-year monthly simulation on SOFR; a failed
    // build aborts.
    auto build_ms = [&](models::ModelConfiguration model) {
      const std::vector<models::SimulationConfiguration> definitions{{MarketIndex::SOFR,
                                                                      std::move(model),
                                                                      10000,
                                                                      7,
                                                                      {10, time::TimeUnit::Years},
                                                                      time::Frequency::Monthly,
                                                                      time::DayCounter::Actual365}};
      return bench_util::median_time<std::milli>(5, [&] {
        if (!simulations::SimulationBuilder::build(definitions, store, quotes, fixings,
                                                   quotes::Level::Mid))
          std::abort();
      });
    };
    // Hull-White and LGM are timed with the same fixed sigma of 0.01 and the same first argument
    // of 0.03.
    std::printf("sim.hw_build_10k_ms: %.1f\n",
                build_ms({models::HullWhiteConfiguration{
                    0.03, models::GaussianParameterSource::fixed({0.01})}}));
    std::printf(
        "sim.lgm_build_10k_ms: %.1f\n",
        build_ms({models::LgmConfiguration{0.03, models::GaussianParameterSource::fixed({0.01})}}));
  }

  {
    core::PricingContext c = context();
    // A failed initialise prints its error and aborts.
    if (auto done = c.initialize(); !done) {
      std::fprintf(stderr, "%s\n", done.error().to_string().c_str());
      std::abort();
    }
    const auto request = core::MarketDataRequest{}.with_constructed_elements_request(
        {core::ConstructedElementRequest::simulation(MarketIndex::SOFR)});
    // Each run builds a new view with the ESTR quote shocked by 0.1. That quote feeds no curve,
    // cube or simulation configured here, so none of the simulation's inputs change.
    const double shared_us = bench_util::median_time<std::micro>(21, [&] {
      const core::MarketView view(
          c, quotes::Scenario{{{"ois_EUR_ESTR_1Y", 0.1, quotes::ScenarioType::Absolute}}});
      if (!view.handle_request(request)) std::abort();
    });
    std::printf("view.ensure_simulation_shared_us: %.1f\n", shared_us);
    // A calibration quote shocked: the cube, the calibration and the 1000 x 120 paths are rebuilt.
    const double rebuilt_ms = bench_util::median_time<std::milli>(5, [&] {
      const core::MarketView view(
          c, quotes::Scenario{{{kSwaptions[1], 0.01, quotes::ScenarioType::Absolute}}});
      if (!view.handle_request(request)) std::abort();
    });
    std::printf("view.ensure_simulation_rebuilt_ms: %.1f\n", rebuilt_ms);
  }
  return 0;
}
