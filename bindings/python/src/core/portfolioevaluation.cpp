// kestrix.Portfolio and its evaluation through the native portfolio pricer.
#include "core/portfolioevaluation.hpp"

#include <string>

#include <fmt/format.h>
#include <nanobind/stl/string.h>

#include "common/errors.hpp"
#include "common/text.hpp"
#include "core/context.hpp"
#include "core/extension.hpp"
#include "core/results.hpp"
#include "instruments/rateoptions.hpp"
#include "pricers/portfoliopricer.hpp"
#include "quotes/scenarios.hpp"
#include "utils/format.hpp"

namespace kestrix::bindings {

namespace binding = common::binding;
namespace errors = common::errors;

namespace pricing::portfolio {

namespace {

// The type name that thread checks report for a Portfolio here; the method lambdas below pass the
// same text spelled out.
constexpr const char* kFullName = "kestrix::pricing::portfolio::Portfolio";

// True when any request is Value or Sensitivities, the two kinds whose member results the futures
// check below refuses to combine; for example [YieldToMaturity, Cashflows] gives false, so a
// futures member is then priced normally.
bool asks_amounts(std::span<const ::kestrix::core::Request> requests) {
  for (const auto& r : requests) {
    if (r.kind() == ::kestrix::core::Request::Kind::Value ||
        r.kind() == ::kestrix::core::Request::Kind::Sensitivities) {
      return true;
    }
  }
  return false;
}

// A rate futures trade answers a quote, which cannot be summed with currency amounts.
bool is_futures_trade(nb::handle member) {
  // A member that is not a Trade, or whose object is not yet initialised, counts as no futures
  // trade, so the check never raises for it.
  if (!nb::isinstance<extension::Trade>(member) || !nb::inst_ready(member)) return false;
  const auto& trade = nb::cast<const extension::Trade&>(member);
  binding::check_thread(trade.binding, "kestrix::pricing::extension::Trade");
  binding::Read borrow(trade.binding);
  return products::extract<products::RateFuturesRecord>(trade.instrument).has_value();
}

// The member pricer of the native portfolio pricer: each member through the context's dispatch.
// A member's Python exception becomes an invalid-value error holding its class and text; an
// exception outside `Exception` (an interrupt, an exit, a thread-binding error) is not a pricing
// failure and propagates unchanged.
struct ContextMemberPricer {
  // Holds its own reference to the PricingContext object (taken with nb::borrow when the pricer is
  // built), so the context outlives the portfolio evaluation.
  nb::object context;

  utils::Result<::kestrix::core::EvaluationResults> evaluate(
      const nb::object& member, std::span<const ::kestrix::core::Request> requests,
      const ::kestrix::core::MarketDataProvider&) const {
    // Takes the GIL here because every step below touches Python objects, whatever thread state
    // the native portfolio pricer calls in with.
    nb::gil_scoped_acquire gil;
    try {
      // evaluate_member takes a vector, so the span is copied once per member.
      const std::vector<::kestrix::core::Request> list(requests.begin(), requests.end());
      {
        // Scoped so the read borrow on the context ends before evaluate_member runs, since that
        // call goes back through the same context.
        const auto& ctx = nb::cast<const context::PricingContext&>(context);
        binding::Read borrow(ctx.binding);
        // Refused only when no pricer is registered for the member; a member with a registered
        // pricer goes through that pricer instead.
        if (asks_amounts(requests) && is_futures_trade(member) && !ctx.registry.resolve(member)) {
          errors::raise(
              errors::invalid_value("Portfolio monetary aggregation requires currency-valued "
                                    "results; rate futures return quotes"));
        }
      }
      nb::object result = context::evaluate_member(context, member, list);
      // The member's dispatch must have produced a kestrix.EvaluationResults; its to_kx result,
      // including a conversion error, is what the native pricer aggregates.
      const auto& converted = nb::cast<const results::EvaluationResults&>(result);
      return converted.to_kx();
    } catch (nb::python_error& e) {
      // An exception outside `Exception` is rethrown as it stands, as the struct comment
      // describes.
      if (errors::passed_on(e.value())) throw;
      // For example, a member raising ValueError("bad curve") becomes the invalid-value text
      // "ValueError: bad curve".
      const std::string name = common::cast_text(e.type().attr("__qualname__"));
      const std::string text = common::cast_text(nb::str(e.value()));
      return std::unexpected(utils::KXError::invalid_value(fmt::format("{}: {}", name, text)));
    }
  }
};

}  // namespace

// Reports each member object held by the native portfolio to Python's cycle collector; a cleared
// portfolio holds none and reports nothing.
int gc_visit(const Portfolio& portfolio, visitproc visit, void* arg) {
  if (!portfolio.native) return 0;
  for (const nb::object& member : portfolio.native->trades()) Py_VISIT(member.ptr());
  return 0;
}

// Breaks a reference cycle by dropping the native portfolio and its member references; the methods
// below then treat the portfolio as cleared.
void gc_clear(Portfolio& portfolio) { portfolio.native.reset(); }

std::optional<nb::object> evaluate_portfolio(
    nb::handle context, const context::PricingContext& ctx, nb::handle object,
    const std::vector<::kestrix::core::Request>& requests) {
  // None lets the caller try its other routes for objects that are not a ready Portfolio.
  if (!nb::isinstance<Portfolio>(object) || !nb::inst_ready(object)) return std::nullopt;
  const Portfolio& portfolio = nb::cast<const Portfolio&>(object);
  binding::check_thread(portfolio.binding, kFullName);
  binding::Read borrow(portfolio.binding);
  // The context must be initialised before its market view is taken; the cleared check comes after
  // that.
  if (!ctx.initialized) errors::raise(errors::state_error(context::kNotInitialized));
  const ::kestrix::core::MarketView view = market::scenario::market_view(ctx);
  if (!portfolio.native) errors::raise(errors::state_error("Portfolio was cleared"));
  pricers::PortfolioPricer<ContextMemberPricer> pricer(ContextMemberPricer{nb::borrow(context)});
  // A native aggregation error is raised as a Python exception; the native results are then
  // converted into a new kestrix.EvaluationResults object.
  auto native = errors::unwrap(pricer.evaluate(*portfolio.native, requests, view));
  return nb::cast(errors::unwrap(results::EvaluationResults::from_kx(native)));
}

}  // namespace pricing::portfolio

namespace nb = nanobind;

nb::object define_portfolio(nb::module_& scope) {
  using pricing::portfolio::Portfolio;
  // The gc slots wire gc_visit and gc_clear into the type, which is final so no subclass can
  // change that layout.
  nb::class_<Portfolio> c(scope, "Portfolio", nb::is_final(),
                          nb::type_slots(binding::gc_slots<Portfolio>()),
                          "A named, ordered list of trades valued as one object.");
  c.def(
      "__init__",
      [](Portfolio* self, nb::handle identifier, nb::handle trades) {
        // `none()` on the argument lets None reach this check, so it gets the same type error as
        // any other non-text value.
        if (!PyUnicode_Check(identifier.ptr()))
          binding::raise_type_error("argument 'identifier': expected str");
        std::string id = common::utf8(identifier);
        std::vector<nb::object> members = binding::sequence_items(trades, "trades");
        auto native = errors::unwrap(
            ::kestrix::core::Portfolio<nb::object>::make(std::move(id), std::move(members)));
        // The binding is default-constructed; the native portfolio is built before construction,
        // so a failure above leaves `self` unconstructed.
        new (self) Portfolio{{}, std::move(native)};
      },
      nb::arg("identifier").none(), nb::arg("trades").none());
  c.def("__len__", [](const Portfolio& p) {
    binding::check_thread(p.binding, "kestrix::pricing::portfolio::Portfolio");
    // A cleared portfolio reports zero trades rather than raising.
    return p.native ? p.native->trades().size() : 0;
  });
  c.def("__repr__", [](const Portfolio& p) {
    binding::check_thread(p.binding, "kestrix::pricing::portfolio::Portfolio");
    // A cleared portfolio shows an empty identifier and no trades.
    if (!p.native) return std::string("Portfolio(identifier=\"\", trades=0)");
    return fmt::format("Portfolio(identifier={}, trades={})",
                       utils::debug_str(p.native->identifier()), p.native->trades().size());
  });
  c.def_prop_ro("identifier", [](const Portfolio& p) {
    binding::check_thread(p.binding, "kestrix::pricing::portfolio::Portfolio");
    // Empty text once cleared.
    return p.native ? p.native->identifier() : std::string();
  });
  return c;
}

}  // namespace kestrix::bindings
