// kestrix.PricingContext: construction, properties, the `with` lifecycle and the evaluation
// dispatch (registered Python pricers first, then the native product routes).
#include "core/context.hpp"

#include <atomic>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nanobind/stl/string.h>

#include "ad/scope.hpp"
#include "ad/tape.hpp"
#include "common/binding.hpp"
#include "common/conversion.hpp"
#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/market_enums.hpp"
#include "common/text.hpp"
#include "core/dispatch.hpp"
#include "core/extension.hpp"
#include "core/marketdatahandling/views.hpp"
#include "core/portfolioevaluation.hpp"
#include "core/requests.hpp"
#include "core/results.hpp"
#include "core/scriptevaluation.hpp"
#include "core/xvarun.hpp"
#include "market/quote_enums.hpp"
#include "market/stores.hpp"
#include "quotes/scenarios.hpp"
#include "rates/configurations.hpp"
#include "time/types.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;

namespace conversion = common::conversion;
namespace errors = common::errors;
namespace binding = common::binding;
using pricing::context::kFullName;
using pricing::context::kNotInitialized;
using pricing::context::PricingContext;
using NativeContext = ::kestrix::core::PricingContext;

namespace pricing::context {

// The increment happens before the return, so the first identity is 1. 0 is never handed out until
// the 64-bit counter wraps.
std::uint64_t next_identity() noexcept {
  // Process-wide and never reused, so a stack entry can never name a later object.
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

}  // namespace pricing::context

namespace {

// nb::cast raises the binding layer's cast error when `object` holds no PricingContext.
PricingContext& context_of(nb::handle object) { return nb::cast<PricingContext&>(object); }

// `label` names the argument in the error when `value` is not a FixedIncomeDiscountPolicy.
pricing::collateral::FixedIncomeDiscountPolicy policy_copy(nb::handle value, const char* label) {
  return binding::expect<pricing::collateral::FixedIncomeDiscountPolicy>(value, label,
                                                                "FixedIncomeDiscountPolicy");
}

// Replaces one input: invalidates the built market and, on an initialized context, validates
// again (the new input stays assigned either way).
template <class Apply>
void replace(PricingContext& ctx, Apply&& apply) {
  // The thread check and the write borrow come before any change, so a context used from the wrong
  // thread, or borrowed elsewhere, is left untouched.
  binding::check_thread(ctx.binding, kFullName);
  binding::Write borrow(ctx.binding);
  const bool was_initialized = ctx.initialized;
  // Clearing both flags and bumping market_version first means that anything keyed on the old
  // version stops matching, even if validation below fails.
  ctx.initialized = false;
  ctx.eager = false;
  ++ctx.market_version;
  ctx.native = apply(std::move(ctx.native));
  // Elements built from the old inputs are dropped, since they may depend on what was just
  // replaced.
  ctx.native =
      std::move(ctx.native).with_constructed_elements(::kestrix::core::ConstructedElementStore{});
  // If validate fails, the error raises with `initialized` still false. The caller then has to
  // enter or initialize again before evaluating.
  if (was_initialized) {
    errors::unwrap(ctx.native.validate());
    ctx.initialized = true;
  }
}

template <class Get>
auto read(const PricingContext& ctx, Get&& get) {
  // Read borrows share the context but conflict with a write borrow held elsewhere. The lambda
  // runs while the borrow is held.
  binding::check_thread(ctx.binding, kFullName);
  binding::Read borrow(ctx.binding);
  return get(ctx);
}

// A definition list given in full: None is refused as any other non-sequence is.
template <class Record>
std::vector<Record> configurations(nb::handle value, const char* label) {
  // wrong_class raises, naming Sequence as expected. For a setter or a required argument, None is
  // an error rather than "keep the old list".
  if (value.is_none()) binding::wrong_class(value, label, "Sequence");
  return market::stores::extract_configurations<Record>(value, label);
}

// A definition list the constructor may leave out: None keeps the context's own.
template <class Record>
std::optional<std::vector<Record>> optional_configurations(nb::handle value, const char* label) {
  // Only the constructor uses this form: nullopt tells construct to leave the native default list
  // in place.
  if (value.is_none()) return std::nullopt;
  return market::stores::extract_configurations<Record>(value, label);
}

// A read-write property over one definition list of the context.
template <class Record, class Get, class With>
void define_list_property(nb::class_<PricingContext>& c, const char* name, Get get, With with) {
  // The setter converts the whole list before calling replace, so a bad item raises with the
  // context's current list and state unchanged.
  c.def_prop_rw(
      name,
      [get](const PricingContext& ctx) {
        return read(ctx, [get](const PricingContext& x) {
          // `get` is a member-function pointer of the native context, called on the borrowed
          // context and converted back into Python configurations.
          return market::stores::configurations_to_python((x.native.*get)());
        });
      },
      [with](PricingContext& ctx, nb::handle value) {
        auto list = configurations<Record>(value, "value");
        replace(ctx, [&](NativeContext n) { return with(std::move(n), std::move(list)); });
      });
}

nb::object quotes_of(const PricingContext& ctx) {
  const quotes::QuoteStore& stored = ctx.native.quote_store();
  // Before initialisation, the stored quotes are returned as they are, in a copy.
  if (!ctx.initialized) return nb::cast(market::stores::QuoteStore{stored});
  // After initialisation, the quotes are read back through the market view, so a scenario's
  // shocked values show.
  const ::kestrix::core::MarketView view = market::scenario::market_view(ctx);
  quotes::QuoteStore shocked(stored.reference_date());
  // Identifiers are visited in sorted order. Any identifier the view does not select is left out
  // of the returned store.
  for (const std::string& id : stored.sorted_identifiers()) {
    if (auto q = view.select(id)) shocked.add_quote(std::move(*q));
  }
  return nb::cast(market::stores::QuoteStore{std::move(shocked)});
}

// `alone`: the trade is evaluated for itself, not as a portfolio member, whose value the
// portfolio's own sum refuses when it is not finite.
nb::object evaluate_trade(nb::handle self, PricingContext& ctx, binding::Read& borrow,
                          nb::handle trade, const std::vector<::kestrix::core::Request>& requests,
                          bool alone) {
  // A registered Python pricer takes precedence over every native route, portfolios included.
  if (auto pricer = ctx.registry.resolve(trade)) {
    // The pricer may use this context freely, registrations included.
    borrow.release();
    return pricing::extension::call_pricer(*pricer, trade, requests, self);
  }
  // A portfolio is evaluated member by member through evaluate_member. A trade that is not a
  // portfolio gives nullopt and continues below.
  if (auto portfolio = pricing::portfolio::evaluate_portfolio(self, ctx, trade, requests))
    return std::move(*portfolio);
  // The initialisation check sits after the Python-pricer and portfolio routes, so only native
  // pricing requires it at this point.
  if (!ctx.initialized) errors::raise(errors::state_error(kNotInitialized));
  const ::kestrix::core::MarketView view = market::scenario::market_view(ctx);
  // Nothing of the trade or the market is recorded: the pricer restarts the tape and puts its
  // own inputs on it, so numbers made before that would point at dropped nodes.
  ad::Tape::stop_recording_fwd();
  // inst_ready also refuses a Trade whose `__init__` never completed, which would hold no trade to
  // read.
  if (!nb::isinstance<pricing::extension::Trade>(trade) || !nb::inst_ready(trade)) {
    binding::raise_type_error(
        "native pricing requires Trade(instrument, trade_date, side), not a bare instrument");
  }
  const pricing::extension::Trade& t = nb::cast<const pricing::extension::Trade&>(trade);
  binding::check_thread(t.binding, "kestrix::pricing::extension::Trade");
  // The trade has its own binding state, so it is borrowed for reading as the context is, for as
  // long as native pricing reads it.
  binding::Read trade_borrow(t.binding);
  auto native = pricing::context::evaluate_native(ctx, t, requests, view);
  // A null result means no native route handles the instrument's type. The error names that type
  // and the way to register a pricer.
  if (!native) {
    const std::string name = pricing::extension::python_type_name(t.instrument.type());
    errors::raise(
        errors::invalid_value(fmt::format("no native pricer for instrument type '{}'; call "
                                          "context.register_pricer(TradeType, pricer)",
                                          name)));
  }
  // Only a trade evaluated on its own is checked for finite values here. Members of a portfolio
  // are left to the portfolio's sum, as the comment above says.
  if (alone) errors::unwrap(native->check_finite());
  return nb::cast(errors::unwrap(pricing::results::EvaluationResults::from_kx(*native)));
}

}  // namespace

// The entry point for portfolio members: the same dispatch as evaluate, with `alone` false and a
// read borrow of its own.
nb::object pricing::context::evaluate_member(
    nb::handle context, nb::handle member, const std::vector<::kestrix::core::Request>& requests) {
  PricingContext& ctx = context_of(context);
  binding::check_thread(ctx.binding, kFullName);
  binding::Read borrow(ctx.binding);
  return evaluate_trade(context, ctx, borrow, member, requests, false);
}

namespace {

// A copy of what an optional argument holds; None leaves it out.
template <class Py>
std::optional<decltype(Py::value)> optional_copy(nb::handle value, const char* label,
                                                 const char* expected) {
  // `Py` is a binding wrapper whose `value` member holds the native object. That copy is what this
  // returns.
  if (value.is_none()) return std::nullopt;
  return binding::expect<Py>(value, label, expected).value;
}

// Every argument is read before anything is built; the order of the reads decides which wrong
// argument is reported.
void construct(PricingContext* self, nb::handle quotes, nb::handle curves, nb::handle fixings,
               nb::handle fx, nb::handle volatility_surfaces, nb::handle volatility_cubes,
               nb::handle pricer_configurations, nb::handle simulations, nb::handle csa_policy,
               nb::handle fixed_income_policy, nb::handle quote_level, nb::handle credit_curves,
               nb::handle anchor_fixings) {
  // `quotes` and `curves` are read first, so when both are wrong the error names `quotes`.
  quotes::QuoteStore quote_store =
      binding::expect<market::stores::QuoteStore>(quotes, "quotes", "QuoteStore").value;
  auto curve_list = configurations<::kestrix::rates::CurveConfiguration>(curves, "curves");
  auto fixing_store = optional_copy<market::stores::FixingStore>(fixings, "fixings", "FixingStore");
  auto fx_store = optional_copy<market::stores::FxStore>(fx, "fx", "FxStore");
  auto surfaces = optional_configurations<::kestrix::volatility::VolatilitySurfaceConfiguration>(
      volatility_surfaces, "volatility_surfaces");
  auto cubes = optional_configurations<::kestrix::volatility::VolatilityCubeConfiguration>(
      volatility_cubes, "volatility_cubes");
  auto pricers = optional_configurations<::kestrix::core::PricerConfiguration>(
      pricer_configurations, "pricer_configurations");
  auto simulation_list = optional_configurations<::kestrix::models::SimulationConfiguration>(
      simulations, "simulations");
  auto csa = optional_copy<pricing::collateral::SingleCurveCSADiscountPolicy>(
      csa_policy, "csa_policy", "SingleCurveCSADiscountPolicy");
  std::optional<pricing::collateral::FixedIncomeDiscountPolicy> fixed_income;
  if (!fixed_income_policy.is_none())
    fixed_income = policy_copy(fixed_income_policy, "fixed_income_policy");
  auto credit = optional_configurations<::kestrix::rates::CreditCurveConfiguration>(
      credit_curves, "credit_curves");
  const bool anchor = binding::extract_bool(anchor_fixings, "anchor_fixings");
  // An omitted quote level means Mid.
  const quotes::Level level =
      quote_level.is_none() ? quotes::Level::Mid : conversion::extract_level(quote_level);

  // Starting from a default native context, each optional input is applied only when given, so an
  // omitted one keeps the native default.
  NativeContext native;
  native.anchor_fixings = anchor;
  native = std::move(native)
               .with_quote_level(level)
               .with_quote_store(std::move(quote_store))
               .with_curve_configurations(std::move(curve_list));
  if (fixing_store) native = std::move(native).with_fixing_store(std::move(*fixing_store));
  if (fx_store) native = std::move(native).with_fx_store(std::move(*fx_store));
  if (surfaces)
    native = std::move(native).with_volatility_surface_configurations(std::move(*surfaces));
  if (cubes) native = std::move(native).with_volatility_cube_configurations(std::move(*cubes));
  if (pricers) native = std::move(native).with_pricer_configurations(std::move(*pricers));
  if (simulation_list)
    native = std::move(native).with_simulation_configurations(std::move(*simulation_list));
  if (csa) native = std::move(native).with_csa_policy(*csa);
  if (credit) native = std::move(native).with_credit_curve_configurations(std::move(*credit));
  // The PricingContext is constructed in `self` only after every read and build above has
  // succeeded. Any failure before this leaves the instance unconstructed.
  new (self) PricingContext();
  self->native = std::move(native);
  self->fixed_income_policy = std::move(fixed_income);
}

// Shared by both the `reference_date` and `evaluation_date` properties, which therefore always
// agree.
nb::object evaluation_date(const PricingContext& ctx) {
  return read(ctx,
              [](const PricingContext& x) { return time::to_python(x.native.evaluation_date()); });
}

nb::object snapshot_timestamp(const PricingContext& ctx) {
  return read(ctx, [](const PricingContext& x) -> nb::object {
    // A context without a snapshot timestamp reports None.
    return x.native.snapshot_timestamp ? time::to_python(*x.native.snapshot_timestamp)
                                       : nb::none();
  });
}

void define_market_properties(nb::class_<PricingContext>& c) {
  c.def_prop_ro("reference_date", &evaluation_date);
  c.def_prop_ro("evaluation_date", &evaluation_date);
  c.def_prop_ro("snapshot_timestamp", &snapshot_timestamp);
  c.def_prop_ro("base_currency", [](const PricingContext& ctx) {
    return read(ctx, [](const PricingContext& x) {
      return common::enums::to_python<common::enums::Currency>(x.native.base_currency());
    });
  });
  c.def_prop_ro("base_index", [](const PricingContext& ctx) {
    return read(ctx, [](const PricingContext& x) {
      return conversion::market_index_to_python(x.native.base_index());
    });
  });
}

// The store is extracted before replace, so a wrong value raises without invalidating the built
// market.
void set_quotes(PricingContext& ctx, nb::handle value) {
  quotes::QuoteStore store = binding::expect<market::stores::QuoteStore>(value, "value", "QuoteStore").value;
  replace(ctx, [&](NativeContext n) { return std::move(n).with_quote_store(std::move(store)); });
}

nb::object fixings_of(const PricingContext& ctx) {
  return read(ctx, [](const PricingContext& x) {
    // Returns a new FixingStore wrapper built from the context's store, so changing the returned
    // store does not change the context.
    return nb::cast(market::stores::FixingStore{x.native.fixing_store()});
  });
}

void set_fixings(PricingContext& ctx, nb::handle value) {
  quotes::FixingStore store =
      binding::expect<market::stores::FixingStore>(value, "value", "FixingStore").value;
  replace(ctx, [&](NativeContext n) { return std::move(n).with_fixing_store(std::move(store)); });
}

nb::object fx_of(const PricingContext& ctx) {
  return read(ctx, [](const PricingContext& x) {
    return nb::cast(market::stores::FxStore{x.native.fx_store()});
  });
}

void set_fx(PricingContext& ctx, nb::handle value) {
  quotes::FxStore store = binding::expect<market::stores::FxStore>(value, "value", "FxStore").value;
  replace(ctx, [&](NativeContext n) { return std::move(n).with_fx_store(std::move(store)); });
}

nb::object quote_level_of(const PricingContext& ctx) {
  return read(ctx, [](const PricingContext& x) {
    return common::enums::to_python<common::enums::Level>(x.native.quote_level());
  });
}

// The empty-scoped write borrow fails at once if the context is borrowed elsewhere. A busy context
// is therefore reported before a wrong level value.
void set_quote_level(PricingContext& ctx, nb::handle value) {
  binding::check_thread(ctx.binding, kFullName);
  { binding::Write probe(ctx.binding); }
  const quotes::Level level = conversion::extract_level(value);
  replace(ctx, [&](NativeContext n) { return std::move(n).with_quote_level(level); });
}

nb::object csa_policy_of(const PricingContext& ctx) {
  return read(ctx, [](const PricingContext& x) {
    return nb::cast(pricing::collateral::SingleCurveCSADiscountPolicy{x.native.csa_policy()});
  });
}

void set_csa_policy(PricingContext& ctx, nb::handle value) {
  // Extracted before replace, like the other setters, so a wrong type leaves the context as it
  // was.
  const auto policy = binding::expect<pricing::collateral::SingleCurveCSADiscountPolicy>(
                          value, "policy", "SingleCurveCSADiscountPolicy")
                          .value;
  replace(ctx, [&](NativeContext n) { return std::move(n).with_csa_policy(policy); });
}

void define_list_properties(nb::class_<PricingContext>& c) {
  // Both names read and replace the same curve list; `curves` matches the constructor's argument
  // name.
  for (const char* name : {"curves", "curve_configurations"}) {
    define_list_property<::kestrix::rates::CurveConfiguration>(
        c, name, &NativeContext::curve_configurations, [](NativeContext n, auto list) {
          return std::move(n).with_curve_configurations(std::move(list));
        });
  }
  define_list_property<::kestrix::rates::CreditCurveConfiguration>(
      c, "credit_curve_configurations", &NativeContext::credit_curve_configurations,
      [](NativeContext n, auto list) {
        return std::move(n).with_credit_curve_configurations(std::move(list));
      });
  define_list_property<::kestrix::volatility::VolatilitySurfaceConfiguration>(
      c, "volatility_surface_configurations", &NativeContext::volatility_surface_configurations,
      [](NativeContext n, auto list) {
        return std::move(n).with_volatility_surface_configurations(std::move(list));
      });
  define_list_property<::kestrix::volatility::VolatilityCubeConfiguration>(
      c, "volatility_cube_configurations", &NativeContext::volatility_cube_configurations,
      [](NativeContext n, auto list) {
        return std::move(n).with_volatility_cube_configurations(std::move(list));
      });
  define_list_property<::kestrix::models::SimulationConfiguration>(
      c, "simulation_configurations", &NativeContext::simulation_configurations,
      [](NativeContext n, auto list) {
        return std::move(n).with_simulation_configurations(std::move(list));
      });
  define_list_property<::kestrix::core::PricerConfiguration>(
      c, "pricer_configurations", &NativeContext::pricer_configurations,
      [](NativeContext n, auto list) {
        return std::move(n).with_pricer_configurations(std::move(list));
      });
}

// `value` is converted first, so a non-boolean raises before the thread and borrow checks.
void set_anchor_fixings(PricingContext& ctx, nb::handle value) {
  const bool enabled = binding::extract_bool(value, "enabled");
  binding::check_thread(ctx.binding, kFullName);
  binding::Write borrow(ctx.binding);
  // The cache, the element stores and the snapshot timestamp stay.
  ctx.native.anchor_fixings = enabled;
  // Unlike replace, this keeps `initialized` and the constructed elements. It only bumps the
  // version and clears `eager`, so the next initialize runs again.
  ++ctx.market_version;
  ctx.eager = false;
}

nb::object fixed_income_policy_of(const PricingContext& ctx) {
  return read(ctx, [](const PricingContext& x) -> nb::object {
    return x.fixed_income_policy ? nb::cast(*x.fixed_income_policy) : nb::none();
  });
}

// The policy lives on the binding side, so setting it bumps no version and clears no flag. None
// removes it.
void set_fixed_income_policy(PricingContext& ctx, nb::handle value) {
  std::optional<pricing::collateral::FixedIncomeDiscountPolicy> policy;
  if (!value.is_none()) policy = policy_copy(value, "policy");
  binding::check_thread(ctx.binding, kFullName);
  binding::Write borrow(ctx.binding);
  ctx.fixed_income_policy = std::move(policy);
}

// The inputs a context is built from, each replaceable; see `replace`.
void define_input_properties(nb::class_<PricingContext>& c) {
  // The quotes getter is wrapped in read here; quotes_of itself takes no borrow.
  c.def_prop_rw(
      "quotes", [](const PricingContext& ctx) { return read(ctx, &quotes_of); }, &set_quotes);
  c.def_prop_rw("fixings", &fixings_of, &set_fixings);
  c.def_prop_rw("fx", &fx_of, &set_fx);
  c.def_prop_rw("quote_level", &quote_level_of, &set_quote_level);
  c.def_prop_rw("csa_policy", &csa_policy_of, &set_csa_policy);
  define_list_properties(c);
  c.def_prop_rw("anchor_fixings",
                [](const PricingContext& ctx) {
                  return read(ctx, [](const PricingContext& x) { return x.native.anchor_fixings; });
                },
                &set_anchor_fixings);
  // `.none()` lets the setter receive None, which removes the policy.
  c.def_prop_rw("fixed_income_policy", &fixed_income_policy_of, &set_fixed_income_policy,
                nb::for_setter(nb::arg("value").none()));
}

// A method that needs the context's handle takes it with the context: the binding layer then
// refuses a self that holds no context (an instance never initialised, an object of another class)
// as an argument of the wrong type, as it does for the methods that take the context alone.
using ContextSelf = nb::pointer_and_handle<PricingContext>;

// Validation and the `initialized` flag are set under a write borrow, which ends before the
// scenario stack is entered.
nb::object enter_block(ContextSelf self) {
  PricingContext& ctx = *self.p;
  binding::check_thread(ctx.binding, kFullName);
  {
    binding::Write borrow(ctx.binding);
    errors::unwrap(ctx.native.validate());
    ctx.initialized = true;
  }
  // Forward recording starts only when enter_context reports true. The context handle is returned
  // so `with ... as c` binds the context itself.
  if (market::scenario::enter_context(self.h)) ad::Tape::start_recording_fwd();
  return nb::borrow(self.h);
}

void exit_block(ContextSelf self, nb::handle, nb::handle, nb::handle) {
  PricingContext& ctx = *self.p;
  // Every check before any change: a failing exit leaves the stack, the tape and the context as
  // they were.
  if (market::scenario::exit_would_fail(self.h)) {
    // Checked before the thread check and any borrow, so an out-of-order exit changes nothing, as
    // the comment above requires.
    binding::raise_runtime_error("Pricing contexts must exit in reverse entry order");
  }
  binding::check_thread(ctx.binding, kFullName);
  binding::Write borrow(ctx.binding);
  // `deeper` makes this exit return with the context untouched. When `any` is false, the tape's
  // recording is stopped and it is rewound to its start.
  const auto [deeper, any] = market::scenario::exit_context(self.h);
  if (deeper) return;
  if (!any) {
    ad::Tape::stop_recording_fwd();
    ad::Tape::rewind_to_init_fwd();
  }
  // Leaving the block throws away what was built for it. The context then needs entering or
  // initializing again before evaluation.
  ctx.native.constructed_elements_mut() = ::kestrix::core::ConstructedElementStore{};
  ctx.initialized = false;
  ctx.eager = false;
  ++ctx.market_version;
}

void initialize(PricingContext& ctx) {
  binding::check_thread(ctx.binding, kFullName);
  binding::Write borrow(ctx.binding);
  // An eager context is already built: initialize is a no-op until replace, set_anchor_fixings or
  // an exit clears `eager`.
  if (ctx.eager) return;
  // `initialized` stays false while building, so a failure or an interruption leaves the context
  // uninitialised.
  ctx.initialized = false;
  {
    // What the cache keeps is built as constants, so later rewinds of the tape cannot reach it.
    ad::PausedRecording pause;
    // interruptible wraps the native build, so SIGINT can end it; the error then propagates out of
    // initialize.
    common::interrupt::interruptible([&] { errors::unwrap(ctx.native.initialize()); });
  }
  ctx.initialized = true;
  ctx.eager = true;
}

void define_lifecycle(nb::class_<PricingContext>& c) {
  c.def("__enter__", &enter_block);
  c.def("__exit__", &exit_block, nb::arg("_exc_type").none() = nb::none(),
        nb::arg("_exc_value").none() = nb::none(), nb::arg("_traceback").none() = nb::none());
  c.def("initialize", &initialize);
}

// The thread check and the sequence check come before the borrow, so a non-sequence `requests`
// raises its type error even on a busy context.
nb::object evaluate(ContextSelf self, nb::handle trade, nb::handle requests) {
  PricingContext& ctx = *self.p;
  binding::check_thread(ctx.binding, kFullName);
  if (!requests.is_none()) (void)binding::sequence_items(requests, "requests");
  binding::Read borrow(ctx.binding);
  // Refused before any request is converted, even when a Python pricer would have handled the
  // trade.
  if (!ctx.initialized) errors::raise(errors::state_error(kNotInitialized));
  const std::vector<::kestrix::core::Request> list = conversion::extract_requests(requests);
  // The whole dispatch runs under interruptible. `alone` is true, so the result must be finite.
  return common::interrupt::interruptible(
      [&] { return evaluate_trade(self.h, ctx, borrow, trade, list, true); });
}

void register_pricer(PricingContext& ctx, nb::handle trade_type, nb::handle pricer) {
  binding::check_thread(ctx.binding, kFullName);
  binding::Write borrow(ctx.binding);
  // require_class raises unless `trade_type` is a class, so the registry only ever holds classes
  // as keys.
  binding::require_class(trade_type);
  ctx.registry.register_pricer(trade_type, pricer);
}

bool unregister_pricer(PricingContext& ctx, nb::handle trade_type) {
  binding::check_thread(ctx.binding, kFullName);
  binding::Write borrow(ctx.binding);
  binding::require_class(trade_type);
  // The returned bool is the registry's answer for whether `trade_type` was registered and
  // removed.
  return ctx.registry.unregister(trade_type);
}

nb::object pricer_for(PricingContext& ctx, nb::handle trade) {
  binding::check_thread(ctx.binding, kFullName);
  binding::Read borrow(ctx.binding);
  // Resolved exactly as evaluate resolves it, so this shows which pricer evaluate would call. None
  // means the native routes would be tried.
  auto pricer = ctx.registry.resolve(trade);
  return pricer ? *pricer : nb::none();
}

// Evaluation and the registry of Python pricers.
void define_evaluation(nb::class_<PricingContext>& c) {
  // `requests` may be None; extract_requests then gets None as its input.
  c.def("evaluate", &evaluate, nb::arg("trade").none(), nb::arg("requests").none() = nb::none());
  c.def("register_pricer", &register_pricer, nb::arg("trade_type").none(),
        nb::arg("pricer").none());
  c.def("unregister_pricer", &unregister_pricer, nb::arg("trade_type").none());
  c.def("pricer_for", &pricer_for, nb::arg("trade").none());
}

// The property that takes the configuration a method's name reads like: the methods listing or
// fetching what a context built, and the one constructor argument that is no property's name.
constexpr std::pair<const char*, const char*> kConfigurationOf[] = {
    {"curve", "curves"},
    {"discount_curves", "curves"},
    {"credit_curves", "credit_curve_configurations"},
    {"volatility_surface", "volatility_surface_configurations"},
    {"volatility_surfaces", "volatility_surface_configurations"},
    {"volatility_cube", "volatility_cube_configurations"},
    {"volatility_cubes", "volatility_cube_configurations"},
    {"simulation", "simulation_configurations"},
    {"simulations", "simulation_configurations"},
};

// An instance attribute named after one of these would hide a method or configure nothing
// (`context.volatility_surfaces = [...]`), so assigning one is refused, naming the property that
// takes the configuration. Every other name, a method's included (`mock.patch.object(context,
// "evaluate", ...)`), is assigned as Python assigns it, and a property's setter fails with its own
// error: this runs outside the module's error boundary.
void set_attribute(nb::handle self, nb::handle name, nb::handle value) {
  // Reached as PricingContext.__setattr__(other, ...), the generic assignment below would set an
  // attribute on any object, a built-in type's included: refused as Python refuses a slot
  // wrapper of one class applied to an object of another.
  if (!nb::isinstance<PricingContext>(self)) {
    // The message mirrors Python's own for a slot wrapper applied to the wrong type.
    PyErr_Format(PyExc_TypeError,
                 "descriptor '__setattr__' for 'PricingContext' objects doesn't apply to a '%s' "
                 "object",
                 Py_TYPE(self.ptr())->tp_name);
    throw nb::python_error();
  }
  // Only str names are checked against the table. Any other name goes straight to the generic
  // assignment, which refuses non-str names with TypeError.
  if (PyUnicode_Check(name.ptr())) {
    const char* configuration = nullptr;
    const char* key = nullptr;
    // The loop does not stop at a match; the names are distinct, so at most one entry matches.
    for (const auto& [method_name, property] : kConfigurationOf) {
      // Compared without encoding the name, which may hold any code point.
      if (PyUnicode_CompareWithASCIIString(name.ptr(), method_name) == 0) {
        key = method_name;
        configuration = property;
      }
    }
    if (configuration != nullptr) {
      // _PyType_Lookup searches the type's MRO and returns a borrowed reference, or null without
      // setting an exception.
      PyObject* found = _PyType_Lookup(Py_TYPE(self.ptr()), name.ptr());
      // A subclass's own settable attribute of that name is the subclass's to give.
      const bool method = found != nullptr && Py_TYPE(found)->tp_descr_set == nullptr &&
                          PyCallable_Check(found) != 0;
      // Refused when nothing on the class has that name, or when what is found is callable without
      // a setter, that is, a method. A property or a plain class value falls through to the
      // generic assignment.
      if (method || found == nullptr) {
        const std::string owner = pricing::extension::python_type_name(self.type());
        PyErr_Format(PyExc_AttributeError,
                     "%s.%s is not a setting of the context; assign %s instead", owner.c_str(),
                     key, configuration);
        throw nb::python_error();
      }
    }
  }
  // The generic assignment goes through data descriptors first, so a property's setter runs here
  // and raises its own error.
  if (PyObject_GenericSetAttr(self.ptr(), name.ptr(), value.ptr()) != 0) throw nb::python_error();
}

}  // namespace

nb::object define_pricing_context(nb::module_& scope) {
  // dynamic_attr gives instances a `__dict__`, where set_attribute's generic assignment stores
  // names that are not properties. gc_slots lets the cycle collector traverse the context.
  nb::class_<PricingContext> c(scope, "PricingContext", nb::dynamic_attr(),
                               nb::type_slots(binding::gc_slots<PricingContext>()),
                               "The market inputs and policies of every evaluation.");
  // Only `quotes` and `curves` are required. `anchor_fixings` defaults to True, and every other
  // input may be None or omitted.
  c.def("__init__", &construct, nb::arg("quotes").none(), nb::arg("curves").none(),
        nb::arg("fixings").none() = nb::none(), nb::arg("fx").none() = nb::none(),
        nb::arg("volatility_surfaces").none() = nb::none(),
        nb::arg("volatility_cubes").none() = nb::none(),
        nb::arg("pricer_configurations").none() = nb::none(),
        nb::arg("simulations").none() = nb::none(), nb::arg("csa_policy").none() = nb::none(),
        nb::arg("fixed_income_policy").none() = nb::none(),
        nb::arg("quote_level").none() = nb::none(), nb::arg("credit_curves").none() = nb::none(),
        nb::arg("anchor_fixings").none() = nb::bool_(true));
  c.def("__setattr__", &set_attribute, nb::arg("name").none(), nb::arg("value").none());
  define_market_properties(c);
  define_input_properties(c);
  // The name is read from the instance's type, so a subclass shows its own name.
  c.def("__repr__",
        [](nb::handle self) { return common::cast_text(self.type().attr("__name__")) + "()"; });
  define_lifecycle(c);
  define_evaluation(c);
  // The market accessors, script evaluation and XVA run are added on the same class after the
  // lifecycle and evaluation methods.
  market::views::define_accessors(c);
  pricing::context::define_evaluate_script(c);
  pricing::context::define_run_xva(c);
  return c;
}

}  // namespace kestrix::bindings
