// The loan pricer on a 30Y monthly French loan (360 coupons at 5%) over a 20-pillar discount
// curve, a flat-hazard credit curve and the refinancing model on a one-month benchmark, with the
// market resolved once and handed out again (a warm view): value with and without sensitivities,
// fair rates with one segment and with two re-amortising segments, and a floating loan.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench_util.hpp"
#include "core/elements/creditcurveelement.hpp"
#include "core/elements/curveelement.hpp"
#include "instruments/fixedincome/makeloan.hpp"
#include "models/prepaymentmodelconfiguration.hpp"
#include "pricers/fixedincome/loanpricer.hpp"

namespace {

using namespace kestrix;  // NOLINT: bench brevity
using indices::MarketIndex;
using time::Date;

// exp(−z(t)·t) with z piecewise constant between labelled pillar times.
class PillarCurve final : public core::ADCurveElement {
 public:
  // Each pillar is a (time in years, zero rate) pair, and times must be ascending because lookups
  // use a binary search. Each rate gets the label text followed by '#' and its position, so the 20
  // discount pillars are told apart by index. Rates are held as ad::Dual so they can carry
  // sensitivities.
  PillarCurve(Date reference, std::vector<std::pair<double, double>> pillars,
              const std::string& label)
      : reference_(reference) {
    for (std::size_t i = 0; i < pillars.size(); ++i) {
      times_.push_back(pillars[i].first);
      rates_.emplace_back(pillars[i].second);
      labels_.push_back(fmt::format("{}#{}", label, i));
    }
  }
  [[nodiscard]] Date reference_date() const override { return reference_; }
  // Converts the date into Actual/365 years from the reference date, which matches day_counter().
  // For example, a date 730 days after the reference gives t = 2.0.
  [[nodiscard]] utils::Result<ad::Dual> discount_factor(Date date) const override {
    return discount_factor_from_time(
        static_cast<double>(date.days_since_epoch() - reference_.days_since_epoch()) / 365.0);
  }
  // Compounding and frequency are ignored: both dates become Actual/365 year fractions, and the
  // simple forward is built from the two discount factors.
  [[nodiscard]] utils::Result<ad::Dual> forward_rate(Date start, Date end, rates::Compounding,
                                                     time::Frequency) const override {
    const double t1 =
        static_cast<double>(start.days_since_epoch() - reference_.days_since_epoch()) / 365.0;
    const double t2 =
        static_cast<double>(end.days_since_epoch() - reference_.days_since_epoch()) / 365.0;
    return forward_rate_from_time(t1, t2);
  }
  [[nodiscard]] std::optional<rates::CurveNodes<ad::Dual>> nodes() const override {
    return std::nullopt;
  }
  [[nodiscard]] std::optional<time::DayCounter> day_counter() const override {
    return time::DayCounter::Actual365;
  }
  // lower_bound finds the first pillar time at or after t, so a pillar's rate covers the interval
  // ending at it. Times past the last pillar reuse the last rate. For example, t = 0.3 falls on
  // the 0.5 pillar (rate 0.0305), giving exp(−0.0305·0.3), and t = 40 uses the 31Y rate 0.0395.
  [[nodiscard]] utils::Result<ad::Dual> discount_factor_from_time(double t) const override {
    const auto it = std::lower_bound(times_.begin(), times_.end(), t);
    const std::size_t i =
        it == times_.end() ? times_.size() - 1 : static_cast<std::size_t>(it - times_.begin());
    // The whole exponent is z_i·t with a Dual rate, so the derivative reaches only the single
    // pillar that governs t.
    ad::Dual exponent = -(rates_[i] * t);
    return exponent.exp();
  }
  // Simple forward (DF(t1)/DF(t2) − 1)/(t2 − t1). For example, with t1 = 1 (rate 0.031) and t2 = 2
  // (rate 0.0315), this gives exp(0.032) − 1 ≈ 0.0325.
  [[nodiscard]] utils::Result<ad::Dual> forward_rate_from_time(double t1,
                                                               double t2) const override {
    ad::Dual a = *discount_factor_from_time(t1);
    ad::Dual b = *discount_factor_from_time(t2);
    ad::Dual f = (a / b - 1.0) / (t2 - t1);
    return f;
  }
  // Each entry pairs a pointer to a label with a pointer to its rate inside this object's own
  // vectors. The pointers stay valid only while this curve exists and its vectors are not resized.
  [[nodiscard]] std::optional<core::PillarRefs> pillars() const override {
    core::PillarRefs out;
    for (std::size_t i = 0; i < rates_.size(); ++i) out.emplace_back(&labels_[i], &rates_[i]);
    return out;
  }
  [[nodiscard]] std::optional<std::vector<std::string>> pillar_labels() const override {
    std::vector<std::string> texts;
    for (const core::PillarLabel& label : labels_) texts.push_back(label.text());
    return texts;
  }
  // Registers every pillar rate as an AD input, so sensitivities come out per pillar label.
  void put_pillars_on_tape() override {
    for (auto& r : rates_) r.put_on_tape();
  }
  // Duplicates the curve through the implicit copy constructor, with times, rates and labels.
  [[nodiscard]] utils::Result<std::unique_ptr<core::ADCurveElement>> clone_curve() const override {
    return std::make_unique<PillarCurve>(*this);
  }

 private:
  Date reference_;
  // times_, rates_ and labels_ are parallel: entry i of each belongs to pillar i.
  std::vector<double> times_;
  std::vector<ad::Dual> rates_;
  std::vector<core::PillarLabel> labels_;
};

// Hands out copies of one resolved market: the elements share their curves.
class WarmMarket final : public core::MarketDataProvider {
 public:
  // All resolution work happens here, once. handle_request later only copies the element map.
  explicit WarmMarket(Date evaluation_date) : evaluation_date_(evaluation_date) {
    std::vector<std::pair<double, double>> pillars;
    const double tenors[] = {0.25, 0.5, 1,  2,  3,  4,  5,  6,  7,  8,
                             9,    10,  12, 15, 18, 20, 22, 25, 28, 31};
    // Rates rise by 5bp per pillar, from 3.00% at 3M to 3.95% at 31Y (i = 19).
    for (std::size_t i = 0; i < 20; ++i)
      pillars.emplace_back(tenors[i], 0.03 + 0.0005 * static_cast<double>(i));
    // Each of the two indices gets its own PillarCurve built from the same pillars, each labelled
    // with its index name.
    for (MarketIndex index : {MarketIndex::SOFR, MarketIndex::TermSOFR1m}) {
      data_.elements.discount_curves.insert_or_assign(
          index,
          core::DiscountCurveElement(
              index, std::make_unique<PillarCurve>(evaluation_date, pillars, index.to_string())));
    }
    // A single pillar at 31 years, so the hazard rate is a flat 0.02 at every time, including
    // beyond 31 years.
    const MarketIndex credit = MarketIndex::credit("BORROWER");
    data_.elements.credit_curves.insert_or_assign(
        credit,
        core::CreditCurveElement(credit,
                                 std::make_unique<PillarCurve>(
                                     evaluation_date, std::vector{std::pair{31.0, 0.02}}, "hazard"),
                                 0.4));
  }
  [[nodiscard]] bool anchor_fixings() const override { return true; }
  [[nodiscard]] Date evaluation_date() const override { return evaluation_date_; }
  // The request is ignored. Every call returns a copy of the full element set, so each evaluation
  // gets its own MarketData without rebuilding curves.
  [[nodiscard]] utils::Result<core::MarketData> handle_request(
      const core::MarketDataRequest&) const override {
    core::MarketData copy;
    copy.elements = data_.elements;
    return copy;
  }

 private:
  Date evaluation_date_;
  core::MarketData data_;
};

// The flag is passed with TermSOFR1m into the loan implementation. The discount policy then maps
// USD cashflows to the SOFR curve.
pricers::LoanPricer make_pricer(bool rebuild) {
  core::PricerConfiguration configuration;
  configuration.instrument_type = core::InstrumentType::Loan;
  configuration.pricer = core::PricerImplementation::loan({MarketIndex::TermSOFR1m, rebuild});
  pricers::LoanPricer pricer = *pricers::LoanPricer::from_configuration(configuration);
  pricer.set_discount_policy(std::make_unique<core::FixedIncomeDiscountPolicy>(
      core::FixedIncomeDiscountPolicy(false).with_discount_curve_index(currencies::Currency::USD,
                                                                       MarketIndex::SOFR)));
  return pricer;
}

using Template = instruments::CashflowType<ad::Dual>;
// The rate is wrapped as an ad::Dual inside the coupon template. All three dates are set to
// instruments::template_date().
Template fixed(double rate) {
  const Date p = instruments::template_date();
  return *instruments::fixed_cashflow<ad::Dual>(
      rates::InterestRate<ad::Dual>{ad::Dual(rate), rates::RateDefinition()}, p, p, p, 1.0);
}

// A 30-year USD loan of 1,000,000 with initial amortization rate 0.05. On a build error it prints
// the message and exits, so callers never receive a failed trade.
instruments::LoanTrade make_loan(std::vector<Template> coupons, bool credit, bool refinancing) {
  instruments::MakeLoan m;
  m.with_identifier("LOAN")
      .with_start_date(Date::from_ymd(2025, 1, 15))
      .with_maturity_date(Date::from_ymd(2055, 1, 15))
      .with_notional(1'000'000.0)
      .with_currency(currencies::Currency::USD)
      .with_coupons(std::move(coupons))
      .with_initial_amortization_rate(0.05);
  // Uses the same credit index name that WarmMarket registers its hazard curve under.
  if (credit) m.with_credit_index(MarketIndex::credit("BORROWER"));
  if (refinancing)
    m.with_prepayment(models::PrepaymentModelConfiguration::Refinancing{0.02, 1.5, 0.4});
  auto loan = m.build();
  if (!loan) {
    std::fprintf(stderr, "loan: %s\n", loan.error().to_string().c_str());
    std::exit(1);
  }
  // The trade date equals the loan's start date, and the side is LongReceive.
  return {std::move(*loan), Date::from_ymd(2025, 1, 15), core::Side::LongReceive};
}

template <class F>
double median_us(int runs, F&& f) {
  // Forwards to bench_util::median_time with microsecond units.
  return bench_util::median_time<std::micro>(runs, f);
}

}  // namespace

int main(int argc, char** argv) {
  // One market and one pricer are reused by every timed run, so only evaluate() is measured.
  const WarmMarket market(Date::from_ymd(2025, 1, 15));
  const pricers::LoanPricer pricer = make_pricer(false);
  const instruments::LoanTrade loan = make_loan({fixed(0.05)}, true, true);
  const std::vector<core::Request> value_only{core::Request::Kind::Value};
  const std::vector<core::Request> value_and_risk{core::Request::Kind::Value,
                                                  core::Request::Kind::Sensitivities};
  // Results are discarded after the error check. Any failure exits, so a broken run can never be
  // timed as fast.
  auto run = [&](const instruments::LoanTrade& trade, const std::vector<core::Request>& requests,
                 const pricers::LoanPricer& p) {
    auto results = p.evaluate(trade, requests, market);
    if (!results) {
      std::fprintf(stderr, "loan: %s\n", results.error().to_string().c_str());
      std::exit(1);
    }
  };
  const instruments::LoanTrade plain = make_loan({fixed(0.05)}, false, false);
  // Only the plain loan's [Value, Sensitivities] in microseconds, for the QuantLib comparison.
  if (argc == 3 && std::string(argv[1]) == "--plain-us") {
    // Twenty untimed warm-up runs come first, then the median over the number of runs given in
    // argv[2].
    for (int i = 0; i < 20; ++i) run(plain, value_and_risk, pricer);
    std::printf("%.3f\n",
                median_us(std::stoi(argv[2]), [&] { run(plain, value_and_risk, pricer); }));
    return 0;
  }
  // Only fair-rate requests, or only [Value, Sensitivities], for profiling.
  if (argc == 3 && std::string(argv[1]) == "--fair-rate") {
    // Untimed loop for profiling. std::stoi runs on every loop test, and a non-numeric argument
    // throws.
    for (int i = 0; i < std::stoi(argv[2]); ++i) run(loan, {core::Request::fair_rate(0)}, pricer);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--risk") {
    for (int i = 0; i < std::stoi(argv[2]); ++i) run(loan, value_and_risk, pricer);
    return 0;
  }
  // Warm-up before the default set of measurements.
  for (int i = 0; i < 20; ++i) run(loan, value_and_risk, pricer);
  const double risk_us = median_us(201, [&] { run(loan, value_and_risk, pricer); });
  const double value_us = median_us(201, [&] { run(loan, value_only, pricer); });
  std::printf("loan.value_and_risk_30y_us: %.2f\n", risk_us);
  // A ratio above 1 means the sensitivity request costs more. For example, 300 µs against 100 µs
  // prints 3.000.
  std::printf("loan.risk_vs_value_ratio: %.3f\n", risk_us / value_us);

  std::printf("loan.value_and_risk_no_credit_us: %.2f\n",
              median_us(201, [&] { run(plain, value_and_risk, pricer); }));

  const std::vector<core::Request> fair{core::Request::fair_rate(0)};
  // Fair-rate runs take only 11 samples, and the microsecond median is divided by 1000 to print
  // milliseconds.
  std::printf("loan.fair_rate_one_segment_ms: %.3f\n",
              median_us(11, [&] { run(loan, fair, pricer); }) / 1000.0);
  // 24 coupons at 5% followed by one at 6%. fair_rate(1) targets the second segment, and it runs
  // on the pricer built with rebuild set to true.
  std::vector<Template> stepped(24, fixed(0.05));
  stepped.push_back(fixed(0.06));
  const instruments::LoanTrade two = make_loan(stepped, true, true);
  const pricers::LoanPricer rebuilding = make_pricer(true);
  const std::vector<core::Request> second{core::Request::fair_rate(1)};
  std::printf("loan.fair_rate_two_segments_rebuild_ms: %.3f\n",
              median_us(11, [&] { run(two, second, rebuilding); }) / 1000.0);

  // A double floating template on TermSOFR1m converted into the Dual template type, with credit
  // and refinancing as for the fixed loan.
  const instruments::LoanTrade floating =
      make_loan({Template::from(instruments::CashflowType<double>::floating(
                    MarketIndex::TermSOFR1m, 0.01, std::nullopt, std::nullopt))},
                true, true);
  std::printf("loan.floating_30y_value_and_risk_us: %.2f\n",
              median_us(201, [&] { run(floating, value_and_risk, pricer); }));
  return 0;
}
