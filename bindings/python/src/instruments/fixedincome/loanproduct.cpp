// kestrix.Loan: a loan contract built at construction, its construction parameters, its fixing
// requests and its native trade.
#include "instruments/fixedincome/loanproduct.hpp"

#include <cmath>
#include <set>
#include <string>
#include <utility>

#include <nanobind/stl/string.h>

#include "ad/tape.hpp"
#include "common/binding.hpp"
#include "common/calendar_enums.hpp"
#include "common/conversion.hpp"
#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/market_enums.hpp"
#include "common/memory.hpp"
#include "common/representation.hpp"
#include "common/text.hpp"
#include "common/time_enums.hpp"
#include "core/context.hpp"
#include "instruments/fixedincome/loanterms.hpp"
#include "quotes/scenarios.hpp"
#include "time/calendar_binding.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace conversion = common::conversion;
namespace errors = common::errors;
namespace binding = common::binding;
namespace record = utils::record;
using loan::Loan;

namespace {

// Passed to check_thread on each Loan access, so its messages name the native type.
constexpr const char* kFullName = "kestrix::instruments::loan::Loan";
// Raised by build_loan only when no context is given and maker.is_resolved() is false.
constexpr const char* kUnresolved =
    "Loan needs an initial floating coupon observation for amortization. Supply amortization_rate, "
    "set the first "
    "coupon fixing, or use MakeLoan(...).build_using(context) with an active PricingContext";

// Native builds on the AD number run with recording off; the caller's flag comes back after.
class RecordingOff {
 public:
  // The flag is read before recording stops, so a nested RecordingOff sees recording already off
  // and leaves it off; only the outermost instance turns recording back on.
  RecordingOff() : was_(ad::Tape::is_recording_fwd()) { ad::Tape::stop_recording_fwd(); }
  ~RecordingOff() {
    if (was_) ad::Tape::start_recording_fwd();
  }
  // Copies are deleted, so the saved flag is restored exactly once.
  RecordingOff(const RecordingOff&) = delete;
  RecordingOff& operator=(const RecordingOff&) = delete;

 private:
  bool was_;
};

// An absent optional becomes JSON null; a present one goes through the given writer, so each
// parameter keeps its own encoding.
template <class T, class Write>
record::Value optional_value(const std::optional<T>& x, Write write) {
  return x ? write(*x) : record::Value::null();
}

// Non-finite doubles have no JSON form, so NaN or infinity is written as null; 1e6 stays a number.
record::Value number(double x) {
  return std::isfinite(x) ? record::Value::of(x) : record::Value::null();
}

// The methods take the loan itself, not a handle: the binding layer then refuses a self that
// holds none (an instance never initialised, an object of another class) as an argument of the
// wrong type.
const Loan& checked(const Loan& loan) {
  // Every method goes through here, so each access to a Loan is checked against the binding's
  // thread rule before any field is read.
  binding::check_thread(loan.binding, kFullName);
  return loan;
}

}  // namespace

namespace loan {

// The inst_ready test turns away an instance whose __init__ has not completed, so construct's
// fields are in place whenever a copy is made; the copy shares the three shared_ptr pieces.
std::optional<Loan> extract(nb::handle object) {
  if (!nb::isinstance<Loan>(object) || !nb::inst_ready(object)) return std::nullopt;
  return checked(nb::cast<const Loan&>(object));
}

utils::Result<::kestrix::instruments::LoanTrade> build_native_loan_trade(
    const Loan& loan, const pricing::extension::Position& position) {
  // Recording stays off for the rebuild and returns to the caller's state on every exit, including
  // the early error return from KX_TRY.
  RecordingOff off;
  // Written as a negated equality, so a NaN position notional also counts as different and is
  // rebuilt; an absent notional, or one equal to the loan's, reuses the built loan.
  if (position.notional && !(*position.notional == loan.loan->notional)) {
    ::kestrix::instruments::MakeLoan maker = *loan.maker;
    maker.notional = *position.notional;
    KX_TRY(rebuilt, maker.build());
    return ::kestrix::instruments::LoanTrade{std::move(rebuilt), position.trade_date,
                                             position.side};
  }
  return ::kestrix::instruments::LoanTrade{*loan.loan, position.trade_date, position.side};
}

}  // namespace loan

namespace {

std::int64_t fixing_lag_of(nb::handle value) {
  // Python bool is a subclass of int, so True would pass PyLong_Check alone; the second test
  // refuses it.
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
    binding::raise_type_error("argument 'fixing_lag': expected int");
  }
  int overflow = 0;
  // Overflow is reported through the flag instead of raising, so values beyond long long get the
  // same message as values beyond 32 bits. Example: 2**31 is 2147483648, above INT32_MAX, and is
  // refused; -2**31 is accepted.
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  // The caller's value refused, as a value error: no OverflowError of the module's.
  if (overflow || v < INT32_MIN || v > INT32_MAX)
    binding::raise_value_error("argument 'fixing_lag': out of range for a 32-bit integer");
  // Returned as int64, though it is limited to the 32-bit range.
  return v;
}

// The context to build against, or none.
const pricing::context::PricingContext* context_argument(nb::handle value) {
  // None means a build without a market; anything else must be a ready PricingContext.
  if (value.is_none()) return nullptr;
  if (!nb::isinstance<pricing::context::PricingContext>(value) || !nb::inst_ready(value)) {
    binding::raise_type_error("argument 'context': expected PricingContext");
  }
  const auto* ctx = &nb::cast<const pricing::context::PricingContext&>(value);
  // The context gets the same thread check that checked gives the Loan.
  binding::check_thread(ctx->binding, pricing::context::kFullName);
  return ctx;
}

// The optional terms, each read only when given.
void read_terms(::kestrix::instruments::MakeLoan& maker, nb::handle repayment,
                nb::handle payment_frequency, nb::handle fixing_frequency, nb::handle prepayment,
                nb::handle credit_index, nb::handle index_tenor, nb::handle calendar,
                nb::handle business_day_convention) {
  // An absent term leaves the maker's member unset, and construction_parameters then writes it as
  // null.
  if (!repayment.is_none()) maker.repayment = loan_terms::LoanRepaymentStructure::read(repayment);
  if (!payment_frequency.is_none())
    maker.payment_frequency = conversion::extract_frequency(payment_frequency);
  if (!fixing_frequency.is_none())
    maker.fixing_frequency = conversion::extract_frequency(fixing_frequency);
  if (!prepayment.is_none())
    maker.prepayment = loan_terms::PrepaymentModelConfiguration::read(prepayment);
  if (!credit_index.is_none()) maker.credit_index = conversion::extract_market_index(credit_index);
  if (!index_tenor.is_none()) maker.index_tenor = conversion::extract_period(index_tenor);
  if (!calendar.is_none()) maker.calendar = conversion::extract_calendar(calendar);
  if (!business_day_convention.is_none()) {
    maker.business_day_convention =
        conversion::extract_business_day_convention(business_day_convention);
  }
}

// The parameters to_dict() shows, as given: an absent term stays null. Keys in byte order of
// their text; "amortization_rate" is filled once the loan is built.
record::Value construction_parameters(const ::kestrix::instruments::MakeLoan& maker,
                                      const std::vector<coupons::CouponDefinition>& definitions) {
  auto written = [](const auto& x) { return record::write(x); };
  record::Value parameters = record::Value::object();
  // Placeholder that holds the first place in byte order; construct overwrites it by position
  // through members.front() once the built loan reports a rate.
  parameters.add("amortization_rate", record::Value::null());
  parameters.add("business_day_convention",
                 optional_value(maker.business_day_convention, written));
  parameters.add("calendar", optional_value(maker.calendar, written));
  record::Value coupon_forms = record::Value::array();
  // unwrap raises on a coupon whose written form fails, so construct stops before any loan is
  // built.
  for (const auto& d : definitions) coupon_forms.items.push_back(errors::unwrap(d.written_form()));
  parameters.add("coupons", std::move(coupon_forms));
  parameters.add("credit_index", optional_value(maker.credit_index, written));
  // Dereferenced without a check: construct sets currency, identifier, both dates and notional
  // before it calls this.
  parameters.add("currency", record::write(*maker.currency));
  parameters.add("fixing_frequency", optional_value(maker.fixing_frequency, written));
  // fixing_lag is an integer, so it is written as a JSON integer rather than through
  // record::write.
  parameters.add("fixing_lag", optional_value(maker.fixing_lag,
                                              [](std::int64_t v) { return record::Value::of(v); }));
  parameters.add("identifier", record::Value::of(*maker.identifier));
  parameters.add("index_tenor", optional_value(maker.index_tenor, written));
  parameters.add("maturity_date", record::write(*maker.maturity_date));
  // Passed through number, so a NaN notional is recorded as null.
  parameters.add("notional", number(*maker.notional));
  parameters.add("payment_frequency", optional_value(maker.payment_frequency, written));
  parameters.add("prepayment", optional_value(maker.prepayment, written));
  parameters.add("recovery", optional_value(maker.recovery, [](double x) { return number(x); }));
  parameters.add("repayment", optional_value(maker.repayment, written));
  parameters.add("start_date", record::write(*maker.start_date));
  return parameters;
}

// Against the context's market when one is given; without one, the maker must hold everything
// the loan needs.
::kestrix::instruments::Loan build_loan(::kestrix::instruments::MakeLoan& maker,
                                        const std::vector<coupons::CouponDefinition>& definitions,
                                        const pricing::context::PricingContext* ctx) {
  // The build runs on plain doubles with recording off.
  RecordingOff off;
  // Coupons are appended to the caller's maker, which construct then stores; a later rebuild from
  // that maker reuses them without reading the definitions again.
  maker.coupons.reserve(definitions.size());
  for (const auto& d : definitions) {
    maker.coupons.push_back(::kestrix::instruments::CashflowType<double>::from(d.value));
  }
  if (ctx) {
    // A context that exists but is not initialised raises a state error instead of building.
    if (!ctx->initialized) errors::raise(errors::state_error(pricing::context::kNotInitialized));
    // With a context, the loan is built against its scenario's market view, and unresolved terms
    // are left to build_using.
    const ::kestrix::core::MarketView view = market::scenario::market_view(*ctx);
    return errors::unwrap(maker.build_using(view));
  }
  // Without a context, an unresolved maker raises the kUnresolved message before build is tried.
  if (!maker.is_resolved()) {
    errors::raise(errors::native(utils::KXError::unresolved_product(kUnresolved)));
  }
  return errors::unwrap(maker.build());
}

void construct(Loan* self, nb::handle identifier, nb::handle start_date, nb::handle maturity_date,
               nb::handle notional, nb::handle coupons, nb::handle currency, nb::handle repayment,
               nb::handle payment_frequency, nb::handle fixing_frequency, nb::handle prepayment,
               nb::handle credit_index, nb::handle recovery, nb::handle fixing_lag,
               nb::handle index_tenor, nb::handle calendar, nb::handle business_day_convention,
               nb::handle amortization_rate, nb::handle context) {
  ::kestrix::instruments::MakeLoan maker;
  // The arguments the binding layer reads, in its order.
  if (!PyUnicode_Check(identifier.ptr()))
    binding::raise_type_error("argument 'identifier': expected str");
  // The type check above runs first, so any non-str, None included, raises a type error naming
  // identifier.
  maker.identifier = common::utf8(identifier);
  maker.notional = binding::extract_float(notional, "notional");
  if (!recovery.is_none()) maker.recovery = binding::extract_float(recovery, "recovery");
  if (!fixing_lag.is_none()) maker.fixing_lag = fixing_lag_of(fixing_lag);
  if (!amortization_rate.is_none()) {
    maker.with_initial_amortization_rate(
        binding::extract_float(amortization_rate, "amortization_rate"));
  }
  // Read before coupons and dates, so a wrong context argument raises before them.
  const pricing::context::PricingContext* ctx = context_argument(context);
  std::optional<binding::Read> borrow;
  // The read borrow on the context's binding is held until construct returns, which covers
  // build_loan's use of ctx.
  if (ctx) borrow.emplace(ctx->binding);

  // Coupons are converted before dates, currency and terms, and before the parameters record is
  // written.
  auto definitions = coupons::CouponDefinition::list_from_py(coupons, "Loan.coupons");
  maker.start_date = conversion::extract_date(start_date);
  maker.maturity_date = conversion::extract_date(maturity_date);
  maker.currency = conversion::extract_currency(currency);
  read_terms(maker, repayment, payment_frequency, fixing_frequency, prepayment, credit_index,
             index_tenor, calendar, business_day_convention);
  // Written before the build, so the record holds the caller's arguments and not values the build
  // derives; the amortization rate patched below is the one exception.
  record::Value parameters = construction_parameters(maker, definitions);

  ::kestrix::instruments::Loan built = build_loan(maker, definitions, ctx);
  // When the build yields a rate, it is stored on the maker so that a later maker.build() in
  // build_native_loan_trade has it. It is also recorded in the parameters, so from_dict(to_dict())
  // passes it back as amortization_rate.
  if (built.amortization_rate) {
    maker.with_initial_amortization_rate(*built.amortization_rate);
    parameters.members.front().value = number(*built.amortization_rate);
  }
  // __init__ receives uninitialised storage; every argument check and the build run before this
  // placement, so a raised error leaves nothing to destroy.
  new (self) Loan();
  self->identifier = *maker.identifier;
  self->notional = *maker.notional;
  self->currency = *maker.currency;
  // Immutable and shared, so copies made by extract share these pieces.
  self->loan = std::make_shared<const ::kestrix::instruments::Loan>(std::move(built));
  self->maker = std::make_shared<const ::kestrix::instruments::MakeLoan>(std::move(maker));
  self->parameters = std::make_shared<const record::Value>(std::move(parameters));
}

nb::object from_dict(nb::handle cls, nb::handle obj) {
  // PyObject_Call needs a real dict for its keywords, so the type is checked first.
  conversion::expect_dict(obj, "Loan.from_dict");
  nb::object callable = nb::borrow(cls);
  // Calls cls(**obj) with no positional arguments, so a subclass builds itself and every parameter
  // passes through construct's checks; a missing required key raises there.
  return nb::steal(PyObject_Call(callable.ptr(), nb::tuple().ptr(), obj.ptr()));
}

nb::list keys(nb::handle self) {
  nb::object d = common::representation::record_form(self);
  // record_form may reach an overridden to_dict, so its result is checked.
  if (!PyDict_Check(d.ptr())) binding::raise_type_error("to_dict() must return a dict");
  // Listing a dict gives its keys in insertion order; for the Loan's own to_dict, that is
  // construction_parameters' byte order.
  return common::memory::owned<nb::list>(PySequence_List(d.ptr()));
}

// An unknown attribute is looked up among the construction parameters.
nb::object parameter(const Loan& self, nb::handle name) {
  // Rebuilt as a Python dict on each call.
  nb::object d = common::representation::json_to_dict(*checked(self).parameters);
  // Gives a borrowed reference, or null with no error when the key is missing; an unhashable name
  // sets an error, which the next line raises.
  PyObject* found = PyDict_GetItemWithError(d.ptr(), name.ptr());
  if (found) return nb::borrow(found);
  if (PyErr_Occurred()) throw nb::python_error();
  // Formatted by Python: the name may hold text without a UTF-8 form.
  PyErr_Format(PyExc_AttributeError, "Loan has no attribute '%S'", name.ptr());
  throw nb::python_error();
}

// The construction parameters as a read-only mapping: to_dict, from_dict, keys, item and
// attribute access.
void define_parameter_access(nb::class_<Loan, pricing::extension::Instrument>& c) {
  c.def(
      "to_dict",
      [](const Loan& self) {
        return common::representation::json_to_dict(*checked(self).parameters);
      },
      nb::sig("def to_dict(self, /)"),
      "Returns JSON-compatible construction parameters for ``from_dict()``.");
  nb::object builder = nb::cpp_function(
      &from_dict, nb::scope(c), nb::name("from_dict"), nb::arg("cls"), nb::arg("obj").none(),
      nb::sig("def from_dict(cls, obj)"),
      "Constructs a loan from keyword-compatible construction parameters.");
  // Wrapped in builtins.classmethod after it is created, so cls binds to the class the call is
  // made on, subclasses included.
  nb::setattr(c, "from_dict", nb::module_::import_("builtins").attr("classmethod")(builder));
  c.def("keys", &keys, nb::sig("def keys(self, /)"),
        "Keys in the serialized dictionary; supports dict(obj).");
  c.def("__getitem__", [](nb::handle self, nb::handle key) -> nb::object {
    return common::representation::record_item(self, key);
  });
  c.def("__repr__", [](nb::handle self) { return common::representation::class_repr(self); });
  // Python calls __getattr__ only after normal lookup fails, so parameter keys never shadow real
  // members or properties.
  c.def("__getattr__", &parameter);
}

// Each index observation once, by index and fixing date, in coupon order.
nb::object coupon_fixing_requests(const Loan& self) {
  const Loan& loan = checked(self);
  nb::list index = common::memory::new_list(), fixing = common::memory::new_list(),
           start = common::memory::new_list(), end = common::memory::new_list();
  // Keyed by index name and fixing date: two coupons on the same index with the same fixing date
  // give one row, the first in coupon order.
  std::set<std::pair<std::string, ::kestrix::time::Date>> seen;
  auto date_or_none = [](const std::optional<::kestrix::time::Date>& d) -> nb::object {
    // A missing observation bound becomes None in the table.
    return d ? errors::py_text(d->to_string()) : nb::none();
  };
  for (const auto& request : loan.loan->coupon_observations) {
    // An empty observation gives no row.
    if (!request) continue;
    const std::string name = request->market_index.to_string();
    if (!seen.emplace(name, request->fixing_date).second) continue;
    index.append(errors::py_text(name));
    fixing.append(errors::py_text(request->fixing_date.to_string()));
    start.append(date_or_none(request->observation_start));
    end.append(date_or_none(request->observation_end));
  }
  // Four columns of equal length, with one row per unique observation.
  return conversion::dataframe(
      {{"market_index", index}, {"fixing_date", fixing}, {"start_date", start}, {"end_date", end}});
}

}  // namespace

nb::object define_loan(nb::module_& scope) {
  // dynamic_attr lets instances take new attributes; names not found fall back to the __getattr__
  // above.
  nb::class_<Loan, pricing::extension::Instrument> c(
      scope, "Loan", nb::dynamic_attr(),
      "A native loan contract; rates and CPRs are fractions, not percentages.");
  // Every argument is declared to accept None, so None reaches construct and its own checks raise
  // messages naming the argument; the optional ones default to None, meaning unset.
  c.def("__init__", &construct, nb::arg("identifier").none(), nb::arg("start_date").none(),
        nb::arg("maturity_date").none(), nb::arg("notional").none(), nb::arg("coupons").none(),
        nb::arg("currency").none(), nb::arg("repayment").none() = nb::none(),
        nb::arg("payment_frequency").none() = nb::none(),
        nb::arg("fixing_frequency").none() = nb::none(),
        nb::arg("prepayment").none() = nb::none(), nb::arg("credit_index").none() = nb::none(),
        nb::arg("recovery").none() = nb::none(), nb::arg("fixing_lag").none() = nb::none(),
        nb::arg("index_tenor").none() = nb::none(), nb::arg("calendar").none() = nb::none(),
        nb::arg("business_day_convention").none() = nb::none(),
        nb::arg("amortization_rate").none() = nb::none(), nb::arg("context").none() = nb::none(),
        nb::sig("def __init__(self, identifier, start_date, maturity_date, notional, coupons, "
                "currency, repayment=None, "
                "payment_frequency=None, fixing_frequency=None, prepayment=None, "
                "credit_index=None, recovery=None, "
                "fixing_lag=None, index_tenor=None, calendar=None, business_day_convention=None, "
                "amortization_rate=None, context=None)"));
  c.def_prop_ro(
      "currency",
      [](const Loan& self) {
        return common::enums::to_python<common::enums::Currency>(checked(self).currency);
      },
      "Native payment currency.");
  // The loan's own notional; a Trade whose notional differs gets a rebuilt loan in
  // build_native_loan_trade.
  c.def_prop_ro(
      "notional", [](const Loan& self) { return checked(self).notional; },
      "Original principal advanced under the contract.");
  define_parameter_access(c);
  c.def_prop_ro("coupon_fixing_requests", &coupon_fixing_requests,
                "Returns unique coupon index observations as a pandas DataFrame.");
  pricing::extension::declare_position_fields(c, "Loan", {});
  return c;
}

}  // namespace kestrix::bindings
