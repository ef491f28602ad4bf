// Timings of the closed-form pricers through a market view: value alone against value with
// sensitivities for each pricer (the largest ratio is printed), and the 10y cap and 5y CDS with
// their risk. With `--cap-ms RUNS` or `--cds-ms RUNS` it prints only the median of that valuation
// with its risk in milliseconds, for a peer comparison that alternates with it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "core/collateral.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "pricers/credit/cdspricer.hpp"
#include "pricers/equity/blackeuropeanoptionpricer.hpp"
#include "pricers/equity/equityforwardpricer.hpp"
#include "pricers/fx/fxeuropeanoptionpricer.hpp"
#include "pricers/fx/fxforwardpricer.hpp"
#include "instruments/rates/makeeuropeanswaption.hpp"
#include "pricers/rates/closedformhullwhiteswaptionpricer.hpp"
#include "volatility/interpolatedvolatilitycube.hpp"
#include "pricers/rates/closedformblackcappricer.hpp"
#include "pricers/rates/closedformblackcapletpricer.hpp"
#include "pricers/rates/ratefuturespricer.hpp"
#include "quotes/fixingstore.hpp"
#include "quotes/fxstore.hpp"
#include "quotes/quotestore.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"

namespace {

namespace core = kestrix::core;
namespace pricers = kestrix::pricers;
namespace instruments = kestrix::instruments;
using kestrix::ad::Dual;
using kestrix::bench_util::keep;
using kestrix::bench_util::median_time;
using kestrix::currencies::Currency;
using kestrix::indices::MarketIndex;
using kestrix::time::Date;
using kestrix::time::DayCounter;
using kestrix::volatility::Strike;
using K = core::Request::Kind;

// Valuation date for every context, curve anchor and trade in this file; FlatVol also reports it
// as its reference date.
const Date kToday = Date::from_ymd(2025, 1, 15);
// Evaluations per median, unless a RUNS count given on the command line replaces it.
constexpr int kRuns = 31;

// Twenty zero-rate nodes from 3M to 30Y, continuous Actual365, around `level`.
std::unique_ptr<core::ADCurveElement> curve(const std::string& prefix, double level) {
  // Node rates rise 1 bp per year of maturity above level. With level 0.035, the 120M node is
  // 0.035 + 0.0001 × 10 = 0.036 and is labelled prefix_120M, e.g. SONIA_120M.
  const int months[] = {3,  6,  9,   12,  18,  24,  36,  48,  60,  72,
                        84, 96, 108, 120, 144, 180, 240, 300, 330, 360};
  std::vector<Date> dates;
  std::vector<double> rates;
  std::vector<std::string> labels;
  for (int m : months) {
    dates.push_back(*kToday.advance(m, kestrix::time::TimeUnit::Months));
    rates.push_back(level + 0.0001 * m / 12.0);
    labels.push_back(prefix + "_" + std::to_string(m) + "M");
  }
  auto definition = kestrix::rates::RateDefinition::make(DayCounter::Actual365,
                                                         kestrix::rates::Compounding::Continuous,
                                                         kestrix::time::Frequency::Annual);
  // Built on doubles, labelled, then converted with to_dual, so the returned Dual curve carries
  // all twenty node labels.
  auto made = kestrix::rates::ZeroRateTermStructure<double>::make(
      kToday, dates, rates, *definition, kestrix::math::Interpolator::Linear, true);
  auto labelled = std::move(*made).with_pillar_labels(labels);
  // A failed set-up aborts instead of letting the benchmarks time an error path.
  if (!labelled) std::abort();
  return std::make_unique<kestrix::rates::ZeroRateTermStructure<Dual>>(labelled->to_dual());
}

// One labelled volatility.
class FlatVol final : public core::ADVolatilitySurfaceElement {
 public:
  // Returns the same Black volatility for every date, period and strike, with a single labelled
  // pillar; put_pillars_on_tape records that value on the tape so a sensitivity to it can be
  // taken.
  FlatVol(MarketIndex index, double vol, std::string label)
      : index_(std::move(index)), vol_(vol), label_(std::move(label)) {}
  kestrix::utils::Result<Dual> volatility_from_date(Date, double) const override { return vol_; }
  kestrix::utils::Result<Dual> volatility_from_period(kestrix::time::Period,
                                                      double) const override {
    return vol_;
  }
  kestrix::volatility::VolatilityType volatility_type() const override {
    return kestrix::volatility::VolatilityType::Black;
  }
  const MarketIndex& market_index() const override { return index_; }
  Date reference_date() const override { return kToday; }
  kestrix::volatility::SmileType smile_type() const override {
    return kestrix::volatility::SmileType::Strike;
  }
  std::optional<std::vector<std::string>> calibration_instrument_ids() const override {
    return std::nullopt;
  }
  kestrix::utils::Result<core::SurfaceHandle> clone_surface() const override {
    // Clones by copy; the copy's pillar references then point at its own members.
    return core::SurfaceHandle(std::make_unique<FlatVol>(*this));
  }
  std::optional<core::PillarRefs> pillars() const override {
    // The references point into this object, so they are usable only while it lives.
    return core::PillarRefs{{&label_, &vol_}};
  }
  std::optional<std::vector<std::string>> pillar_labels() const override {
    return std::vector<std::string>{label_.text()};
  }
  void put_pillars_on_tape() override { vol_.put_on_tape(); }

 private:
  MarketIndex index_;
  Dual vol_;
  core::PillarLabel label_;
};

// GBP collateral in GBP; kEur below is EUR collateral in GBP, the base currency of the context.
const MarketIndex kGbp = MarketIndex::collateral(Currency::GBP, Currency::GBP);
const MarketIndex kEur = MarketIndex::collateral(Currency::EUR, Currency::GBP);
const MarketIndex kSpx = MarketIndex::equity("SPX");
const MarketIndex kAcme = MarketIndex::credit("ACME");
const MarketIndex kEurGbp = MarketIndex::fx_pair({Currency::EUR, Currency::GBP});

// Builds the market that every non-swaption benchmark reads. It holds discount curves for SONIA,
// the two collateral indices and SPX, an SPX dividend curve and an ACME credit curve. It adds flat
// 20 % vols on SONIA, SPX and EUR/GBP, EUR/GBP at 0.85 and an SPX fixing of 5000 on kToday, with
// GBP as base currency.
core::PricingContext context() {
  core::ConstructedElementStore store;
  auto add = [&](const MarketIndex& index, const std::string& prefix, double level) {
    store.discount_curves.emplace(index, core::DiscountCurveElement(index, curve(prefix, level)));
  };
  add(MarketIndex::SONIA, "SONIA", 0.035);
  add(kGbp, "GBP", 0.034);
  add(kEur, "EUR", 0.025);
  add(kSpx, "SPX", 0.034);
  store.dividend_curves.emplace(kSpx, core::DividendCurveElement(kSpx, curve("SPXQ", 0.015)));
  store.credit_curves.emplace(kAcme, core::CreditCurveElement(kAcme, curve("ACME", 0.02), 0.4));
  // Each surface is labelled with its index's name plus _VOL.
  for (const MarketIndex& index : std::vector<MarketIndex>{MarketIndex::SONIA, kSpx, kEurGbp}) {
    store.volatility_surfaces.emplace(
        index, core::VolatilitySurfaceElement(index, core::SurfaceHandle(std::make_unique<FlatVol>(
                                                         index, 0.2, index.to_string() + "_VOL"))));
  }
  kestrix::quotes::FxStore fx;
  // Store refusals abort, as in curve().
  if (!fx.add_fx_rate(Currency::EUR, Currency::GBP, Dual(0.85))) std::abort();
  kestrix::quotes::FixingStore fixings;
  if (!fixings.add_fixing(kSpx, kToday, 5000.0)) std::abort();
  return core::PricingContext()
      .with_quote_store(kestrix::quotes::QuoteStore(kToday))
      .with_fx_store(std::move(fx))
      .with_fixing_store(std::move(fixings))
      .with_base_currency(Currency::GBP)
      .with_constructed_elements(std::move(store));
}

// Every pricer given to install discounts on the GBP-collateral curve in GBP through one
// single-curve CSA policy, set once before any evaluation.
template <class P>
void install(P& pricer) {
  pricer.set_discount_policy(
      std::make_unique<core::SingleCurveCSADiscountPolicy>(kGbp, Currency::GBP));
}

// For i = 1..40, caplet i accrues from 3i to 3i + 3 months, so the first starts at 3M and the last
// ends at 123M, the cap's end date. All strike at 3.5 % on SONIA, and the trade holds 1e6.
instruments::CapFloorTrade cap_10y() {
  std::vector<instruments::CapletFloorlet> caplets;
  for (int i = 1; i <= 40; ++i) {
    const Date start = *kToday.advance(3 * i, kestrix::time::TimeUnit::Months);
    const Date end = *kToday.advance(3 * i + 3, kestrix::time::TimeUnit::Months);
    caplets.emplace_back(Strike::absolute(0.035), "CAP", MarketIndex::SONIA, start, start, end, end,
                         instruments::CapletFloorletType::Caplet, std::nullopt, Currency::GBP);
  }
  return {instruments::CapFloor(Strike::absolute(0.035), "CAP-10Y", std::move(caplets),
                                MarketIndex::SONIA, kToday,
                                *kToday.advance(123, kestrix::time::TimeUnit::Months),
                                instruments::CapFloorType::Cap, Currency::GBP),
          1e6, kToday, core::Side::LongReceive};
}

// Five-year quarterly Actual360 CDS on ACME, discounted on kGbp; the trade holds 1e7.
instruments::CdsTrade cds_5y() {
  auto made = instruments::CreditDefaultSwap::make(
      "CDS-5Y", kAcme, kGbp, Currency::GBP, kToday, 0.01, 0.4,
      *kToday.advance(5, kestrix::time::TimeUnit::Years), kestrix::time::Frequency::Quarterly,
      DayCounter::Actual360);
  return {std::move(*made), 1e7, kToday, core::Side::LongReceive};
}

// ---- Hull-White swaptions: a 5y into 5y payer on TermSOFR3m, sigma fixed or calibrated to an
// ATM cube of 1y-5y expiries into 5y.

const MarketIndex kSofr3m = MarketIndex::TermSOFR3m;

// With cube false, the market holds only the discount curve. Otherwise it also holds five ATM
// Black quotes from 1Y to 5Y expiry into 5Y at 0.20 + 0.01 × y, so the 3Y node is 0.23.
core::MarketData swaption_market(bool cube) {
  core::MarketData data;
  data.base_currency = Currency::USD;
  data.elements.discount_curves.emplace(
      kSofr3m, core::DiscountCurveElement(kSofr3m, curve("SOFR3M", 0.035)));
  if (!cube) return data;
  kestrix::volatility::InterpolatedVolatilityCube::Nodes grid;
  std::vector<std::string> ids;
  kestrix::quotes::QuoteStore quotes(kToday);
  for (int y = 1; y <= 5; ++y) {
    // One id serves as the quote id, the calibration instrument id and the label, which ties each
    // cube node to the quote it came from.
    const std::string id = "swaption_USD_TermSOFR3m_" + std::to_string(y) + "Y_5Y_ATM_Black";
    const double vol = 0.20 + 0.01 * y;
    // Nodes are keyed by expiry, then tenor, then strike key 0.0, the ATM column.
    grid[{y, kestrix::time::TimeUnit::Years}][{5, kestrix::time::TimeUnit::Years}]
        [kestrix::volatility::F64Key(0.0)] = vol;
    ids.push_back(id);
    quotes.add_quote(
        {*kestrix::quotes::QuoteDetails::parse(id), {vol, std::nullopt, std::nullopt}});
  }
  auto made =
      kestrix::volatility::InterpolatedVolatilityCube(
          kSofr3m, grid, kToday, kestrix::volatility::VolatilityType::Black,
          kestrix::volatility::SmileType::Strike, kestrix::math::ExtrapolationPolicy::Reject)
          .with_calibration_instrument_ids(ids)
          .with_labels(ids);
  data.elements.volatility_cubes.emplace(
      kSofr3m, core::VolatilityCubeElement(
                   kSofr3m, std::make_unique<kestrix::volatility::InterpolatedVolatilityCube>(
                                std::move(made))));
  // Kept beside the elements so swaption_context can load them into the quote store.
  data.calibration_quotes = std::move(quotes);
  return data;
}

// The swaption market in a pricing context, evaluated through a view over its cache as every
// pricer is: a calibration made once serves the later evaluations.
core::PricingContext swaption_context(bool cube) {
  core::MarketData data = swaption_market(cube);
  // The fixed-sigma market has no quotes, so it gets an empty store at kToday.
  kestrix::quotes::QuoteStore quotes =
      data.calibration_quotes ? *data.calibration_quotes : kestrix::quotes::QuoteStore(kToday);
  return core::PricingContext()
      .with_quote_store(std::move(quotes))
      .with_base_currency(Currency::USD)
      .with_constructed_elements(std::move(data.elements));
}

// Hull-White closed form on TermSOFR3m, with sigma fixed at 0.01 or calibrated to the kSofr3m
// cube. The calibration configuration is built in both cases but passed on only when calibrated is
// true.
pricers::ClosedFormHullWhiteSwaptionPricer hw_pricer(bool calibrated) {
  core::PricerConfiguration config;
  config.instrument_type = core::InstrumentType::EuropeanSwaption;
  config.pricer = core::PricerImplementation(core::PricerImplementation::Kind::HullWhiteClosedForm);
  kestrix::volatility::ModelCalibrationConfiguration calibration;
  calibration.source = kestrix::volatility::CalibrationSource::cube(kSofr3m);
  config.models.push_back(
      {kSofr3m,
       kestrix::models::ModelConfiguration{kestrix::models::HullWhiteConfiguration{
           0.03, calibrated ? kestrix::models::GaussianParameterSource::calibrated(calibration)
                            : kestrix::models::GaussianParameterSource::fixed({0.01})}}});
  auto made = pricers::ClosedFormHullWhiteSwaptionPricer::from_configuration(config, kSofr3m);
  // Configuration errors abort before any timing.
  if (!made) std::abort();
  return std::move(*made);
}

// Payer swaption on TermSOFR3m expiring in 5y on a swap maturing at 10y, strike 3.7 %, 1e6
// notional.
pricers::ClosedFormHullWhiteSwaptionPricer::Trade swaption_5x5() {
  instruments::MakeSwaption<Dual> maker;
  maker.with_identifier("SWPN-5X5")
      .with_expiry_date(*kToday.advance(5, kestrix::time::TimeUnit::Years))
      .with_maturity_date(*kToday.advance(10, kestrix::time::TimeUnit::Years))
      .with_strike(0.037)
      .with_notional(1e6)
      .with_currency(Currency::USD)
      .with_market_index(kSofr3m)
      .with_swaption_type(instruments::SwaptionType::Payer);
  auto built = maker.build();
  if (!built) std::abort();
  return {std::move(*built), 1e6, kToday, core::Side::LongReceive};
}

// Median microseconds per evaluate over runs calls. requests is copied once here and read by
// reference in every call, and a failed evaluation aborts so an error path is never timed as a
// price.
template <class P, class Trade>
double median_us(const P& pricer, const Trade& trade, const core::MarketDataProvider& view,
                 std::vector<core::Request> requests, int runs = kRuns) {
  return median_time<std::micro>(runs, [&] {
    auto got = pricer.evaluate(trade, requests, view);
    if (!got) std::abort();
    keep(got);
  });
}

// Five rounds alternate a value-only median and a value-with-sensitivities median, each of kRuns
// evaluations. The result is the median of the second set over the median of the first, e.g. 25 us
// against 10 us gives 2.5.
template <class P, class Trade>
double risk_ratio(const P& pricer, const Trade& trade, const core::MarketDataProvider& view) {
  // Interleaved rounds, so drifts of the machine touch both alike.
  std::vector<double> value, both;
  for (int round = 0; round < 5; ++round) {
    value.push_back(median_us(pricer, trade, view, {K::Value}));
    both.push_back(median_us(pricer, trade, view, {K::Value, K::Sensitivities}));
  }
  // Setting KX_VERBOSE prints both medians per trade, with lines prefixed by #.
  if (std::getenv("KX_VERBOSE")) {
    std::printf("# %s value %.3f us, with risk %.3f us\n", trade.identifier().c_str(),
                kestrix::bench_util::median(value), kestrix::bench_util::median(both));
  }
  return kestrix::bench_util::median(both) / kestrix::bench_util::median(value);
}

}  // namespace

// The modes --cap-ms, --cds-ms and --hw-ms, each with a RUNS count, print one median in
// milliseconds and return. Without them, the full set of figures is printed.
int main(int argc, char** argv) {
  const core::PricingContext ctx = context();
  const core::MarketView view = core::MarketView::base(ctx);
  pricers::ClosedFormBlackCapPricer cap;
  install(cap);
  pricers::CdsPricer cds;
  install(cds);
  // The cap and CDS modes return before the swaption markets and pricers are built, so they skip
  // that set-up.
  if (argc == 3 && std::strcmp(argv[1], "--cap-ms") == 0) {
    std::printf(
        "%.6f\n",
        median_us(cap, cap_10y(), view, {K::Value, K::Sensitivities}, std::atoi(argv[2])) / 1e3);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--cds-ms") == 0) {
    std::printf(
        "%.6f\n",
        median_us(cds, cds_5y(), view, {K::Value, K::Sensitivities}, std::atoi(argv[2])) / 1e3);
    return 0;
  }

  // Both swaption contexts are built once. Each view reads its own context, and the fixed one
  // holds only the curve.
  const core::PricingContext fixed_context = swaption_context(false);
  const core::PricingContext cube_context = swaption_context(true);
  const core::MarketView fixed_market = core::MarketView::base(fixed_context);
  const core::MarketView cube_market = core::MarketView::base(cube_context);
  const auto fixed_hw = hw_pricer(false);
  const auto calibrated_hw = hw_pricer(true);
  const auto swaption = swaption_5x5();
  // Times the fixed-sigma swaption; the calibrated pricer is built but not used in this mode.
  if (argc == 3 && std::strcmp(argv[1], "--hw-ms") == 0) {
    std::printf("%.6f\n", median_us(fixed_hw, swaption, fixed_market, {K::Value, K::Sensitivities},
                                    std::atoi(argv[2])) /
                              1e3);
    return 0;
  }

  pricers::ClosedFormBlackCapletPricer caplet;
  install(caplet);
  pricers::FxForwardPricer fx_forward;
  install(fx_forward);
  pricers::FxEuropeanOptionPricer fx_option;
  install(fx_option);
  pricers::EquityForwardPricer equity_forward;
  install(equity_forward);
  pricers::BlackEuropeanOptionPricer equity_option;
  install(equity_option);
  const pricers::RateFuturesPricer futures;

  const auto cap_trade = cap_10y();
  // caplets[7] is the eighth caplet, i = 8, accruing from 24 to 27 months.
  const instruments::CapletFloorletTrade caplet_trade{cap_trade.cap.caplets[7], 1e6, kToday,
                                                      core::Side::LongReceive};
  auto simple = *kestrix::rates::RateDefinition::make(
      DayCounter::Actual365, kestrix::rates::Compounding::Simple, kestrix::time::Frequency::Annual);
  // Accrual from kToday + 90 to kToday + 181 days; the trade quantity is 1.0.
  const instruments::RateFuturesTrade futures_trade{
      instruments::RateFutures("FUT", MarketIndex::SONIA, 96.5, 2500.0, simple, kToday + 90,
                               kToday + 181),
      1.0, kToday, core::Side::LongReceive};
  const instruments::FxForwardTrade fx_forward_trade{
      instruments::FxForward(0.86, std::nullopt, "FXF", instruments::Deliverable{}, kToday + 365,
                             DayCounter::Actual360, Currency::EUR, Currency::GBP),
      1e6, kToday, core::Side::LongReceive};
  const instruments::FxEuropeanOptionTrade fx_option_trade{
      instruments::FxEuropeanOption(Strike::absolute(0.86), "FXO", kEurGbp, kToday + 365,
                                    instruments::OptionType::Call, DayCounter::Actual365,
                                    Currency::EUR, Currency::GBP),
      1e6, kToday, core::Side::LongReceive};
  const instruments::EquityForwardTrade equity_forward_trade{
      instruments::EquityForward("EQF", kSpx, 5100.0, kToday + 365, DayCounter::Actual365,
                                 Currency::GBP),
      10.0, kToday, core::Side::LongReceive};
  const instruments::EquityEuropeanOptionTrade equity_option_trade{
      instruments::EquityEuropeanOption(Strike::absolute(5100.0), "EQO", kSpx, kToday + 365,
                                        instruments::OptionType::Call, DayCounter::Actual365,
                                        Currency::GBP),
      10.0, kToday, core::Side::LongReceive};

  // Each pricer is timed on its own trade. Only the swaption reads fixed_market, because that
  // context holds its TermSOFR3m curve.
  const double ratios[] = {
      risk_ratio(futures, futures_trade, view),
      risk_ratio(fx_forward, fx_forward_trade, view),
      risk_ratio(equity_forward, equity_forward_trade, view),
      risk_ratio(caplet, caplet_trade, view),
      risk_ratio(cap, cap_trade, view),
      risk_ratio(fx_option, fx_option_trade, view),
      risk_ratio(equity_option, equity_option_trade, view),
      risk_ratio(cds, cds_5y(), view),
      risk_ratio(fixed_hw, swaption, fixed_market),
  };
  // With KX_VERBOSE, each ratio is printed in the order above, which shows which pricer gives the
  // maximum.
  if (std::getenv("KX_VERBOSE"))
    for (double r : ratios) std::printf("# %.3f\n", r);
  std::printf("pricing.closed_form_value_and_risk_vs_value_max_ratio: %.3f\n",
              *std::max_element(std::begin(ratios), std::end(ratios)));
  // Fixed against calibrated sigma, each with value and risk in its own market. fixed_us serves
  // twice: as the ratio's denominator and as the 5x5 figure.
  const double fixed_us = median_us(fixed_hw, swaption, fixed_market, {K::Value, K::Sensitivities});
  const double calibrated_us =
      median_us(calibrated_hw, swaption, cube_market, {K::Value, K::Sensitivities});
  std::printf("pricing.hw_swaption_calibrated_vs_fixed_ratio: %.3f\n", calibrated_us / fixed_us);
  std::printf("pricing.hw_swaption_5x5_value_and_risk_us: %.3f\n", fixed_us);
  std::printf("pricing.cap_10y_value_and_risk_us: %.3f\n",
              median_us(cap, cap_trade, view, {K::Value, K::Sensitivities}));
  // cds_5y() builds the trade before timing starts, so its construction stays out of the median.
  std::printf("pricing.cds_5y_value_and_risk_us: %.3f\n",
              median_us(cds, cds_5y(), view, {K::Value, K::Sensitivities}));
  return 0;
}
