// A small market for the loan pricer tests: zero curves with labelled pillar inputs (also used as
// survival curves), stored fixings with the market's required/optional rule, an FX store, and a
// count of what was asked.
#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/elements/creditcurveelement.hpp"
#include "core/elements/curveelement.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "quotes/fxstore.hpp"
#include "time/date.hpp"

namespace kestrix::pricers::testing {

inline time::Date d(int y, unsigned m, unsigned day) { return time::Date::from_ymd(y, m, day); }

// exp(−z(t)·t), z piecewise constant between pillar times (days over 365), each pillar a
// labelled input, its discount-factor lookups counted. Dates listed in `fixed_values` answer that
// constant instead (for shaped survival).
class ZeroCurve final : public core::ADCurveElement {
 public:
  // Each pair is (time in years, zero rate). A single pillar keeps the label as given; several get
  // an index suffix, so two pillars labelled "USD" become "USD#0" and "USD#1". A null `lookups`
  // leaves calls uncounted.
  ZeroCurve(time::Date reference, std::vector<std::pair<double, double>> pillars, std::string label,
            std::shared_ptr<int> lookups = nullptr)
      : reference_(reference), lookups_(std::move(lookups)) {
    for (std::size_t i = 0; i < pillars.size(); ++i) {
      times_.push_back(pillars[i].first);
      rates_.emplace_back(pillars[i].second);
      labels_.push_back(pillars.size() == 1 ? label : fmt::format("{}#{}", label, i));
    }
  }

  // Consulted only by discount_factor(Date), before the curve. A listed date returns a constant
  // with no link to the pillar rates, so it carries no sensitivity. Time-based calls and forward
  // rates ignore it.
  std::map<time::Date, double> fixed_values;

  // The pillar rates, for a check that puts numbers of its own in.
  [[nodiscard]] std::vector<ad::Dual>& rates() { return rates_; }

  [[nodiscard]] time::Date reference_date() const override { return reference_; }
  // The counter is bumped on every date lookup, including those answered from `fixed_values`.
  [[nodiscard]] utils::Result<ad::Dual> discount_factor(time::Date date) const override {
    if (lookups_) ++*lookups_;
    if (auto it = fixed_values.find(date); it != fixed_values.end()) return ad::Dual(it->second);
    return discount_factor_from_time(time_of(date));
  }
  // Compounding and frequency are ignored: the rate is always the simple forward from the two
  // time-based factors. It bypasses the lookup counter because it does not go through
  // discount_factor(Date).
  [[nodiscard]] utils::Result<ad::Dual> forward_rate(time::Date start, time::Date end,
                                                     rates::Compounding,
                                                     time::Frequency) const override {
    return forward_rate_from_time(time_of(start), time_of(end));
  }
  [[nodiscard]] std::optional<rates::CurveNodes<ad::Dual>> nodes() const override {
    return std::nullopt;
  }
  [[nodiscard]] std::optional<time::DayCounter> day_counter() const override {
    return time::DayCounter::Actual365;
  }
  // Picks the first pillar whose time is at or after t, else the last, so the rate is flat before
  // the first pillar and after the last. With times {1, 3}: t = 0.5 and t = 1 use the first rate,
  // t = 2 and t = 5 use the second.
  [[nodiscard]] utils::Result<ad::Dual> discount_factor_from_time(double t) const override {
    std::size_t i = 0;
    while (i + 1 < times_.size() && t > times_[i]) ++i;
    ad::Dual exponent = -(rates_[i] * t);
    ad::Dual df = exponent.exp();
    return df;
  }
  [[nodiscard]] utils::Result<ad::Dual> forward_rate_from_time(double t1,
                                                               double t2) const override {
    ad::Dual a = *discount_factor_from_time(t1);
    ad::Dual b = *discount_factor_from_time(t2);
    ad::Dual f = (a / b - 1.0) / (t2 - t1);
    return f;
  }
  // The references point into `labels_` and `rates_`, so they are only usable while this curve
  // lives and its vectors are not resized.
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
  // Registers every pillar rate as a tape input, so a recorded valuation's adjoints reach the
  // labelled pillars.
  void put_pillars_on_tape() override {
    for (auto& r : rates_) r.put_on_tape();
  }
  // The copy keeps `fixed_values` and the same shared counter, so lookups on the clone add to the
  // original's count.
  [[nodiscard]] utils::Result<std::unique_ptr<core::ADCurveElement>> clone_curve() const override {
    return std::make_unique<ZeroCurve>(*this);
  }

 private:
  // Plain days over 365 from the reference date, so dates before it give negative times.
  [[nodiscard]] double time_of(time::Date date) const {
    return static_cast<double>(date.days_since_epoch() - reference_.days_since_epoch()) / 365.0;
  }

  time::Date reference_;
  std::vector<double> times_;
  std::vector<ad::Dual> rates_;
  std::vector<core::PillarLabel> labels_;
  std::shared_ptr<int> lookups_;
};

// Builds fresh elements for every request, from plain settings that a test can bump.
class LoanMarket final : public core::MarketDataProvider {
 public:
  LoanMarket(time::Date evaluation_date, bool anchor)
      : evaluation_date_(evaluation_date), anchor_(anchor) {}

  [[nodiscard]] bool anchor_fixings() const override { return anchor_; }
  [[nodiscard]] time::Date evaluation_date() const override { return evaluation_date_; }

  // Nothing is cached: every call builds new curves from the public settings, so a test can change
  // them between requests. The method is const yet records the request in the mutable fields.
  [[nodiscard]] utils::Result<core::MarketData> handle_request(
      const core::MarketDataRequest& request) const override {
    ++requests;
    last_request = request;
    core::MarketData data;
    data.anchor_fixings = anchor_;
    data.base_currency = base_currency;
    if (request.constructed_elements_request) {
      for (const auto& element : *request.constructed_elements_request) {
        const std::string text = element.market_index.to_string();
        // Credit curves are a single flat `hazard` pillar at 30 years with recovery 0.4, shaped by
        // `survival_values`. They get no lookup counter.
        if (element.kind == core::ConstructedElementRequest::Kind::CreditCurve) {
          auto curve = std::make_unique<ZeroCurve>(evaluation_date_,
                                                   std::vector{std::pair{30.0, hazard}}, "hazard");
          curve->fixed_values = survival_values;
          data.elements.credit_curves.insert_or_assign(
              element.market_index,
              core::CreditCurveElement(element.market_index, std::move(curve), 0.4));
          continue;
        }
        // An index absent from `curves` gets a single flat `default_rate` pillar.
        auto found = curves.find(text);
        std::vector<std::pair<double, double>> pillars =
            found != curves.end() ? found->second : std::vector{std::pair{30.0, default_rate}};
        auto label = labels.find(text);
        data.elements.discount_curves.insert_or_assign(
            element.market_index,
            core::DiscountCurveElement(element.market_index,
                                       std::make_unique<ZeroCurve>(
                                           evaluation_date_, pillars,
                                           label != labels.end() ? label->second : text, lookups)));
      }
    }
    // A second index served by the very curve of the first: same labels, same tape inputs.
    for (const auto& [alias, source] : shared_curves) {
      // The alias is replaced only when both it and its source were built in this request, so an
      // alias that was not asked for is never added.
      auto from = data.elements.discount_curves.find(source);
      if (from != data.elements.discount_curves.end() &&
          data.elements.discount_curves.contains(alias)) {
        core::DiscountCurveElement copy = from->second;
        copy.market_index = alias;
        data.elements.discount_curves.insert_or_assign(alias, std::move(copy));
      }
    }
    // Fixings are matched by date alone, so every index receives the same value for a date. A
    // missing required fixing fails the whole request; a missing optional one is simply left out.
    if (request.fixings_request) {
      for (const auto& fixing : *request.fixings_request) {
        auto it = fixings.find(fixing.date);
        if (it != fixings.end()) {
          data.fixings[fixing.market_index][fixing.date] = it->second;
        } else if (!fixing.optional) {
          return std::unexpected(utils::KXError::not_found(
              fmt::format("Fixings of index {} for date {} not found in fixings data.",
                          fixing.market_index.to_string(), fixing.date.to_string())));
        }
      }
    }
    // An FX store is built only when records exist, and a failed build is returned as the
    // request's error.
    if (!fx.empty()) {
      auto store = quotes::FxStore::from_records(fx);
      if (!store) return std::unexpected(std::move(store.error()));
      data.fx_store = std::move(*store);
    }
    return data;
  }

  // Pillars (time, zero rate) by index text; other indices get a flat `default_rate`.
  std::map<std::string, std::vector<std::pair<double, double>>> curves;
  double default_rate = 0.03;
  // Also used as the pillar label prefix for that index's curve.
  std::map<std::string, std::string> labels;  // pillar label by index text, else the text
  // Each entry copies the source index's discount curve under the alias index.
  std::vector<std::pair<indices::MarketIndex, indices::MarketIndex>>
      shared_curves;  // (alias, source)
  double hazard = 0.02;
  std::map<time::Date, double> survival_values;
  std::map<time::Date, double> fixings;  // of every index
  std::vector<quotes::FxRateRecord> fx;
  currencies::Currency base_currency = currencies::Currency::USD;
  // Discount-factor lookups of the discount and projection curves.
  std::shared_ptr<int> lookups = std::make_shared<int>(0);
  // Counts calls to handle_request; mutable so the const method can update it.
  mutable int requests = 0;
  // A copy of the most recent request, for checks on what was asked.
  mutable core::MarketDataRequest last_request;

 private:
  time::Date evaluation_date_;
  bool anchor_;
};

}  // namespace kestrix::pricers::testing
