// The market views and the context's accessors. Views answer with value parts only and pause
// recording while they query, so a query never adds nodes to the caller's tape.
#include "core/marketdatahandling/views.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nanobind/stl/string.h>

#include "ad/scope.hpp"
#include "common/binding.hpp"
#include "common/calendar_enums.hpp"
#include "common/conversion.hpp"
#include "common/dates.hpp"
#include "common/enums.hpp"
#include "common/errors.hpp"
#include "common/market_enums.hpp"
#include "common/time_enums.hpp"
#include "quotes/scenarios.hpp"
#include "time/types.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;

namespace conversion = common::conversion;
namespace errors = common::errors;
namespace binding = common::binding;
using market::views::DiscountCurve;
using pricing::context::PricingContext;
using Request = ::kestrix::core::ConstructedElementRequest;

namespace {

constexpr const char* kCurveName = "kestrix::market::views::DiscountCurve";

nb::object pillar_table(const ::kestrix::core::Pillars& object) {
  nb::list labels;
  nb::list values;
  if (auto pillars = object.pillars()) {
    for (const auto& [label, value] : *pillars) {
      labels.append(errors::py_text(label));
      values.append(ad::value(*value));
    }
  }
  return conversion::dataframe({{"label", labels}, {"value", values}});
}

// The answer of the context's current view (the active scenario's, else the base) to element
// requests; what it builds goes into that view's cache as constants.
::kestrix::core::MarketData request_elements(const PricingContext& ctx, std::vector<Request> requests) {
  if (!ctx.initialized) errors::raise(errors::state_error(pricing::context::kNotInitialized));
  const ::kestrix::core::MarketView view = market::scenario::market_view(ctx);
  const auto request = ::kestrix::core::MarketDataRequest{}.with_constructed_elements_request(std::move(requests));
  ad::PausedRecording pause;
  return errors::unwrap(view.handle_request(request));
}

nb::object not_found(const char* kind, const indices::MarketIndex& index) {
  return errors::native(utils::KXError::not_found(fmt::format("No {} for '{}'", kind, index.to_string())));
}

// Views sorted by the text of their index, bytewise; stable.
template <class Element, class Make>
nb::list sorted_views(const ::kestrix::core::ElementMap<Element>& map, Make make) {
  std::vector<std::pair<std::string, const Element*>> rows;
  for (const auto& [index, element] : map) rows.emplace_back(index.to_string(), &element);
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  nb::list out;
  for (const auto& row : rows) out.append(make(*row.second));
  return out;
}

nb::object curve_view(const ::kestrix::core::DiscountCurveElement& element) {
  return nb::cast(DiscountCurve{binding::Binding{}, element});
}

template <class Query>
auto query(const DiscountCurve& self, Query&& q) {
  binding::check_thread(self.binding, kCurveName);
  ad::PausedRecording pause;
  auto curve = self.element.curve();
  return q(*curve);
}

}  // namespace

namespace market::views {

void define_accessors(nb::class_<PricingContext>& c) {
  c.def(
      "curve",
      [](PricingContext& ctx, nb::handle index) {
        binding::check_thread(ctx.binding, pricing::context::kFullName);
        const indices::MarketIndex wanted = conversion::extract_market_index(index);
        binding::Read borrow(ctx.binding);
        const auto answer = request_elements(ctx, {Request::discount_curve(wanted)});
        const auto* element = answer.elements.discount_curve(wanted);
        if (element == nullptr) errors::raise(not_found("DiscountCurve", wanted));
        return curve_view(*element);
      },
      nb::arg("index").none());
  c.def("discount_curves", [](PricingContext& ctx) {
    binding::check_thread(ctx.binding, pricing::context::kFullName);
    binding::Read borrow(ctx.binding);
    std::vector<Request> requests;
    for (const auto& definition : ctx.native.curve_configurations()) {
      requests.push_back(Request::discount_curve(definition.market_index));
    }
    const auto answer = request_elements(ctx, std::move(requests));
    return sorted_views(answer.elements.discount_curves, &curve_view);
  });
}

}  // namespace market::views

nb::object define_discount_curve(nb::module_& scope) {
  nb::class_<DiscountCurve> c(scope, "DiscountCurve", "A discount curve constructed by the pricing context.");
  c.def_prop_ro(
      "market_index",
      [](const DiscountCurve& self) {
        binding::check_thread(self.binding, kCurveName);
        return conversion::market_index_to_python(self.element.market_index);
      },
      "Market index the curve discounts.");
  c.def_prop_ro(
      "reference_date",
      [](const DiscountCurve& self) {
        return query(self, [](const auto& curve) { return time::to_python(curve.reference_date()); });
      },
      "Curve reference date.");
  c.def_prop_ro(
      "day_counter",
      [](const DiscountCurve& self) {
        return query(self, [](const auto& curve) -> nb::object {
          auto dc = curve.day_counter();
          return dc ? common::enums::to_python<common::enums::DayCounter>(*dc) : nb::none();
        });
      },
      "Day count convention of the curve, if available.");
  c.def(
      "discount_factor",
      [](const DiscountCurve& self, nb::handle date) {
        binding::check_thread(self.binding, kCurveName);
        const ::kestrix::time::Date d = conversion::extract_date(date);
        return query(self, [&](const auto& curve) { return ad::value(errors::unwrap(curve.discount_factor(d))); });
      },
      nb::arg("date").none(), "Discount factor at a date.");
  c.def(
      "forward_rate",
      [](const DiscountCurve& self, nb::handle start, nb::handle end, nb::handle compounding, nb::handle frequency) {
        binding::check_thread(self.binding, kCurveName);
        auto comp = ::kestrix::rates::Compounding::Simple;
        auto freq = ::kestrix::time::Frequency::Annual;
        if (!compounding.is_none()) comp = conversion::extract_compounding(compounding);
        if (!frequency.is_none()) freq = conversion::extract_frequency(frequency);
        const ::kestrix::time::Date s = conversion::extract_date(start);
        const ::kestrix::time::Date e = conversion::extract_date(end);
        return query(self, [&](const auto& curve) { return ad::value(errors::unwrap(curve.forward_rate(s, e, comp, freq))); });
      },
      nb::arg("start").none(), nb::arg("end").none(), nb::arg("compounding").none() = nb::none(),
      nb::arg("frequency").none() = nb::none(), "Forward rate between two dates (default Simple / Annual).");
  c.def("nodes", [](const DiscountCurve& self) {
    nb::list dates;
    nb::list factors;
    query(self, [&](const auto& curve) {
      if (auto nodes = curve.nodes()) {
        for (const auto& [date, factor] : *nodes) {
          dates.append(errors::py_text(date.to_string()));
          factors.append(ad::value(factor));
        }
      }
      return 0;
    });
    return conversion::dataframe({{"date", dates}, {"discount_factor", factors}});
  });
  c.def("pillars", [](const DiscountCurve& self) {
    return query(self, [](const auto& curve) { return pillar_table(curve); });
  });
  c.def("__repr__", [](const DiscountCurve& self) {
    binding::check_thread(self.binding, kCurveName);
    return fmt::format("DiscountCurve(market_index='{}')", self.element.market_index.to_string());
  });
  return c;
}

}  // namespace kestrix::bindings
