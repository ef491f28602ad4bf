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

constexpr const char* kFullName = "kestrix::instruments::loan::Loan";
constexpr const char* kUnresolved =
    "Loan needs an initial floating coupon observation for amortization. Supply amortization_rate, "
    "set the first "
    "coupon fixing, or use MakeLoan(...).build_using(context) with an active PricingContext";

// Native builds on the AD number run with recording off; the caller's flag comes back after.
class RecordingOff {
 public:
  RecordingOff() : was_(ad::Tape::is_recording_fwd()) { ad::Tape::stop_recording_fwd(); }
  ~RecordingOff() {
    if (was_) ad::Tape::start_recording_fwd();
  }
  RecordingOff(const RecordingOff&) = delete;
  RecordingOff& operator=(const RecordingOff&) = delete;

 private:
  bool was_;
};

template <class T>
T unwrap_kx(utils::Result<T>&& result) {
  if (!result) errors::raise(conversion::kx_err(result.error()));
  return std::move(*result);
}

template <class T, class Write>
record::Value optional_value(const std::optional<T>& x, Write write) {
  return x ? write(*x) : record::Value::null();
}

record::Value number(double x) {
  return std::isfinite(x) ? record::Value::of(x) : record::Value::null();
}

const Loan& checked(nb::handle self) {
  const Loan& loan = nb::cast<const Loan&>(self);
  binding::check_thread(loan.binding, kFullName);
  return loan;
}

}  // namespace

namespace loan {

std::optional<Loan> extract(nb::handle object) {
  if (!nb::isinstance<Loan>(object) || !nb::inst_ready(object)) return std::nullopt;
  return checked(object);
}

utils::Result<::kestrix::instruments::LoanTrade> build_native_loan_trade(
    const Loan& loan, const pricing::extension::Position& position) {
  RecordingOff off;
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

nb::object define_loan(nb::module_& scope) {
  nb::class_<Loan, pricing::extension::Instrument> c(
      scope, "Loan", nb::dynamic_attr(),
      "A native loan contract; rates and CPRs are fractions, not percentages.");
  c.def(
      "__init__",
      [](Loan* self, nb::handle identifier, nb::handle start_date, nb::handle maturity_date,
         nb::handle notional, nb::handle coupons, nb::handle currency, nb::handle repayment,
         nb::handle payment_frequency, nb::handle fixing_frequency, nb::handle prepayment,
         nb::handle credit_index, nb::handle recovery, nb::handle fixing_lag,
         nb::handle index_tenor, nb::handle calendar, nb::handle business_day_convention,
         nb::handle amortization_rate, nb::handle context) {
        // The arguments the binding layer reads, in its order.
        if (!PyUnicode_Check(identifier.ptr()))
          binding::raise_type_error("argument 'identifier': expected str");
        const std::string id = common::utf8(identifier);
        const double principal = binding::extract_float(notional, "notional");
        std::optional<double> recovery_value, amortization;
        std::optional<std::int64_t> lag;
        if (!recovery.is_none()) recovery_value = binding::extract_float(recovery, "recovery");
        if (!fixing_lag.is_none()) {
          if (!PyLong_Check(fixing_lag.ptr()) || PyBool_Check(fixing_lag.ptr())) {
            binding::raise_type_error("argument 'fixing_lag': expected int");
          }
          int overflow = 0;
          const long long v = PyLong_AsLongLongAndOverflow(fixing_lag.ptr(), &overflow);
          if (overflow || v < INT32_MIN || v > INT32_MAX) {
            PyErr_SetString(PyExc_OverflowError,
                            "argument 'fixing_lag': out of range for a 32-bit integer");
            throw nb::python_error();
          }
          lag = v;
        }
        if (!amortization_rate.is_none())
          amortization = binding::extract_float(amortization_rate, "amortization_rate");
        const pricing::context::PricingContext* ctx = nullptr;
        if (!context.is_none()) {
          if (!nb::isinstance<pricing::context::PricingContext>(context) ||
              !nb::inst_ready(context)) {
            binding::raise_type_error("argument 'context': expected PricingContext");
          }
          ctx = &nb::cast<const pricing::context::PricingContext&>(context);
          binding::check_thread(ctx->binding, pricing::context::kFullName);
        }
        std::optional<binding::Read> borrow;
        if (ctx) borrow.emplace(ctx->binding);

        auto definitions = coupons::CouponDefinition::list_from_py(coupons, "Loan.coupons");
        const auto start = conversion::extract_date(start_date);
        const auto maturity = conversion::extract_date(maturity_date);
        const auto ccy = conversion::extract_currency(currency);

        ::kestrix::instruments::MakeLoan maker;
        if (!repayment.is_none())
          maker.repayment = loan_terms::LoanRepaymentStructure::read(repayment);
        if (!payment_frequency.is_none())
          maker.payment_frequency = conversion::extract_frequency(payment_frequency);
        if (!fixing_frequency.is_none())
          maker.fixing_frequency = conversion::extract_frequency(fixing_frequency);
        if (!prepayment.is_none())
          maker.prepayment = loan_terms::PrepaymentModelConfiguration::read(prepayment);
        if (!credit_index.is_none())
          maker.credit_index = conversion::extract_market_index(credit_index);
        if (!index_tenor.is_none()) maker.index_tenor = conversion::extract_period(index_tenor);
        if (!calendar.is_none()) maker.calendar = conversion::extract_calendar(calendar);
        if (!business_day_convention.is_none()) {
          maker.business_day_convention =
              conversion::extract_business_day_convention(business_day_convention);
        }

        // Keys in byte order of their text; "amortization_rate" is filled once the loan is built.
        record::Value parameters = record::Value::object();
        parameters.add("amortization_rate", record::Value::null());
        parameters.add(
            "business_day_convention",
            optional_value(maker.business_day_convention, [](auto b) { return record::write(b); }));
        parameters.add("calendar", optional_value(maker.calendar,
                                                  [](const auto& k) { return record::write(k); }));
        record::Value coupon_forms = record::Value::array();
        for (const auto& d : definitions)
          coupon_forms.items.push_back(unwrap_kx(d.written_form()));
        parameters.add("coupons", std::move(coupon_forms));
        parameters.add("credit_index", optional_value(maker.credit_index, [](const auto& i) {
                         return record::write(i);
                       }));
        parameters.add("currency", record::write(ccy));
        parameters.add("fixing_frequency", optional_value(maker.fixing_frequency,
                                                          [](auto f) { return record::write(f); }));
        parameters.add("fixing_lag",
                       optional_value(lag, [](std::int64_t v) { return record::Value::of(v); }));
        parameters.add("identifier", record::Value::of(id));
        parameters.add("index_tenor", optional_value(maker.index_tenor, [](const auto& p) {
                         return record::write(p);
                       }));
        parameters.add("maturity_date", record::write(maturity));
        parameters.add("notional", number(principal));
        parameters.add("payment_frequency", optional_value(maker.payment_frequency, [](auto f) {
                         return record::write(f);
                       }));
        parameters.add("prepayment", optional_value(maker.prepayment, [](const auto& p) {
                         return record::write(p);
                       }));
        parameters.add("recovery",
                       optional_value(recovery_value, [](double x) { return number(x); }));
        parameters.add("repayment", optional_value(maker.repayment,
                                                   [](const auto& r) { return record::write(r); }));
        parameters.add("start_date", record::write(start));

        maker.notional = principal;
        maker.identifier = id;
        maker.start_date = start;
        maker.maturity_date = maturity;
        maker.currency = ccy;
        if (lag) maker.fixing_lag = *lag;
        if (recovery_value) maker.recovery = *recovery_value;
        if (amortization) maker.with_initial_amortization_rate(*amortization);

        std::optional<::kestrix::instruments::Loan> built;
        {
          RecordingOff off;
          maker.coupons.reserve(definitions.size());
          for (const auto& d : definitions) {
            maker.coupons.push_back(::kestrix::instruments::CashflowType<double>::from(d.value));
          }
          if (ctx) {
            if (!ctx->initialized)
              errors::raise(errors::state_error(pricing::context::kNotInitialized));
            const ::kestrix::core::MarketView view = market::scenario::market_view(*ctx);
            built.emplace(unwrap_kx(maker.build_using(view)));
          } else {
            if (!maker.is_resolved()) {
              errors::raise(errors::native(utils::KXError::unresolved_product(kUnresolved)));
            }
            built.emplace(unwrap_kx(maker.build()));
          }
        }
        if (built->amortization_rate) {
          maker.with_initial_amortization_rate(*built->amortization_rate);
          parameters.members.front().value = number(*built->amortization_rate);
        }
        new (self) Loan();
        self->identifier = id;
        self->loan = std::make_shared<const ::kestrix::instruments::Loan>(std::move(*built));
        self->maker = std::make_shared<const ::kestrix::instruments::MakeLoan>(std::move(maker));
        self->parameters = std::make_shared<const record::Value>(std::move(parameters));
        self->notional = principal;
        self->currency = ccy;
      },
      nb::arg("identifier").none(), nb::arg("start_date").none(), nb::arg("maturity_date").none(),
      nb::arg("notional").none(), nb::arg("coupons").none(), nb::arg("currency").none(),
      nb::arg("repayment").none() = nb::none(), nb::arg("payment_frequency").none() = nb::none(),
      nb::arg("fixing_frequency").none() = nb::none(), nb::arg("prepayment").none() = nb::none(),
      nb::arg("credit_index").none() = nb::none(), nb::arg("recovery").none() = nb::none(),
      nb::arg("fixing_lag").none() = nb::none(), nb::arg("index_tenor").none() = nb::none(),
      nb::arg("calendar").none() = nb::none(),
      nb::arg("business_day_convention").none() = nb::none(),
      nb::arg("amortization_rate").none() = nb::none(), nb::arg("context").none() = nb::none(),
      nb::sig("def __init__(self, identifier, start_date, maturity_date, notional, coupons, "
              "currency, repayment=None, "
              "payment_frequency=None, fixing_frequency=None, prepayment=None, credit_index=None, "
              "recovery=None, "
              "fixing_lag=None, index_tenor=None, calendar=None, business_day_convention=None, "
              "amortization_rate=None, context=None)"));
  c.def_prop_ro(
      "currency",
      [](nb::handle self) {
        return common::enums::to_python<common::enums::Currency>(checked(self).currency);
      },
      "Native payment currency.");
  c.def_prop_ro(
      "notional", [](nb::handle self) { return checked(self).notional; },
      "Original principal advanced under the contract.");
  c.def(
      "to_dict",
      [](nb::handle self) {
        return common::representation::json_to_dict(*checked(self).parameters);
      },
      nb::sig("def to_dict(self, /)"),
      "Returns JSON-compatible construction parameters for ``from_dict()``.");
  nb::object builder = nb::cpp_function(
      [](nb::handle cls, nb::handle obj) {
        conversion::expect_dict(obj, "Loan.from_dict");
        nb::object callable = nb::borrow(cls);
        return nb::steal(PyObject_Call(callable.ptr(), nb::tuple().ptr(), obj.ptr()));
      },
      nb::scope(c), nb::name("from_dict"), nb::arg("cls"), nb::arg("obj").none(),
      nb::sig("def from_dict(cls, obj)"),
      "Constructs a loan from keyword-compatible construction parameters.");
  nb::setattr(c, "from_dict", nb::module_::import_("builtins").attr("classmethod")(builder));
  c.def(
      "keys",
      [](nb::handle self) {
        nb::object d = self.attr("to_dict")();
        if (!PyDict_Check(d.ptr())) binding::raise_type_error("to_dict() must return a dict");
        return nb::steal<nb::list>(PySequence_List(d.ptr()));
      },
      nb::sig("def keys(self, /)"), "Keys in the serialized dictionary; supports dict(obj).");
  c.def("__getitem__", [](nb::handle self, nb::handle key) -> nb::object {
    nb::object d = self.attr("to_dict")();
    return d[key];
  });
  c.def("__repr__", [](nb::handle self) { return common::representation::class_repr(self); });
  c.def("__getattr__", [](nb::handle self, nb::handle name) -> nb::object {
    nb::object d = common::representation::json_to_dict(*checked(self).parameters);
    PyObject* found = PyDict_GetItemWithError(d.ptr(), name.ptr());
    if (found) return nb::borrow(found);
    if (PyErr_Occurred()) throw nb::python_error();
    // Formatted by Python: the name may hold text without a UTF-8 form.
    PyErr_Format(PyExc_AttributeError, "Loan has no attribute '%S'", name.ptr());
    throw nb::python_error();
  });
  c.def_prop_ro(
      "coupon_fixing_requests",
      [](nb::handle self) {
        const Loan& loan = checked(self);
        nb::list index, fixing, start, end;
        std::set<std::pair<std::string, ::kestrix::time::Date>> seen;
        auto date_or_none = [](const std::optional<::kestrix::time::Date>& d) -> nb::object {
          return d ? nb::object(nb::str(d->to_string().c_str())) : nb::none();
        };
        for (const auto& request : loan.loan->coupon_observations) {
          if (!request) continue;
          const std::string name = request->market_index.to_string();
          if (!seen.emplace(name, request->fixing_date).second) continue;
          index.append(nb::str(name.c_str()));
          fixing.append(nb::str(request->fixing_date.to_string().c_str()));
          start.append(date_or_none(request->observation_start));
          end.append(date_or_none(request->observation_end));
        }
        return conversion::dataframe({{"market_index", index},
                                      {"fixing_date", fixing},
                                      {"start_date", start},
                                      {"end_date", end}});
      },
      "Returns unique coupon index observations as a pandas DataFrame.");
  return c;
}

}  // namespace kestrix::bindings
