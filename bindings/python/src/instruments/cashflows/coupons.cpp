// The coupon classes and the coupon definitions: reading coupons from objects and tagged dicts,
// writing them back, and valuing a dated coupon on its own.
#include "instruments/cashflows/coupons.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/calendar_enums.hpp"
#include "common/conversion.hpp"
#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/market_enums.hpp"
#include "common/memory.hpp"
#include "common/representation.hpp"
#include "common/text.hpp"
#include "instruments/cashflows/payoffops_binding.hpp"
#include "rates/interestrate_binding.hpp"
#include "time/types.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace conversion = common::conversion;
namespace errors = common::errors;
namespace binding = common::binding;
namespace record = utils::record;
namespace native = ::kestrix::instruments;
using Date = ::kestrix::time::Date;
using coupons::CouponDefinition;
using coupons::FixedRateCoupon;
using coupons::FloatingRateCoupon;
using coupons::OptionEmbeddedCoupon;
using coupons::require_finite;

namespace {

// Accrual start, accrual end and payment dates of one coupon; for a schedule template all three
// hold the same placeholder date.
struct CouponDates {
  Date start;
  Date end;
  Date payment;
};

// A positive finite notional and either three ordered dates or none (the template placeholders).
CouponDates coupon_dates(double notional, nb::handle start, nb::handle end, nb::handle payment) {
  // Zero, negative, NaN and infinite notionals are all rejected before any date is read.
  if (!std::isfinite(notional) || !(notional > 0.0)) {
    errors::raise(errors::invalid_value("Coupon notional must be positive and finite"));
  }
  constexpr const char* kAllOrNone =
      "Supply all three coupon dates, or omit them for a schedule template";
  // The start date decides the mode. If it is given, end and payment must be given too; if it is
  // absent, both must be absent. Passing only an end date therefore raises the all-or-none error
  // either way.
  if (!start.is_none()) {
    if (end.is_none() || payment.is_none()) errors::raise(errors::invalid_value(kAllOrNone));
    CouponDates d{conversion::extract_date(start), conversion::extract_date(end),
                  conversion::extract_date(payment)};
    // Start must be strictly before end, so a dated coupon can never have equal start and end;
    // add_dates relies on that to tell dated coupons from templates. End may equal payment.
    if (!(d.start < d.end) || !(d.end <= d.payment)) {
      errors::raise(errors::invalid_value("Coupon dates require start < end <= payment"));
    }
    return d;
  }
  if (!end.is_none() || !payment.is_none()) errors::raise(errors::invalid_value(kAllOrNone));
  // All three fields get the same placeholder, which is what add_dates later detects as start ==
  // end.
  const Date t = native::template_date();
  return {t, t, t};
}

// Float arguments are converted before any other step, as the argument layer does, so their
// type errors come first; their checks follow in the construction order.
std::optional<double> optional_float(nb::handle value, const char* name) {
  // None means absent. Anything else must convert to a float now, or it raises before the
  // constructor's later checks.
  if (value.is_none()) return std::nullopt;
  return binding::extract_float(value, name);
}

// A rate argument: an InterestRate, a number with the default conventions, or the record form.
rates::InterestRate<double> read_rate(nb::handle rate) {
  // Three forms are tried in order: a ready InterestRate is copied, a number gets a default
  // RateDefinition, and anything else goes to the record reader.
  if (nb::isinstance<coupons::InterestRate>(rate) && nb::inst_ready(rate)) {
    return nb::cast<const coupons::InterestRate&>(rate).value;
  }
  // Text and bytes skip the numeric attempt and go straight to the record reader. Any other object
  // that PyFloat_AsDouble can convert, such as an int, becomes a rate with default conventions.
  if (!PyUnicode_Check(rate.ptr()) && !PyBytes_Check(rate.ptr())) {
    const double x = PyFloat_AsDouble(rate.ptr());
    // -1.0 is a valid result, so a failure is recognised only when an exception is also set. The
    // pending error is cleared before the record reader runs, so it does not leak into that call.
    if (!(x == -1.0 && PyErr_Occurred()))
      return rates::InterestRate<double>{x, rates::RateDefinition{}};
    errors::clear_exception();
  }
  return conversion::from_py<rates::InterestRate<double>>(rate, "interest rate");
}

record::Value date_value(Date d) { return record::write(d); }

// Terms of a dated coupon keep their dates; a template's placeholders are left out.
void add_dates(record::Value& terms, const Date& start, const Date& end, const Date& payment) {
  // Equal start and end mark a template, since coupon_dates never lets a dated coupon have them.
  // No date keys are written, and reading the dict back builds a template again.
  if (start == end) return;
  // Keys are added in alphabetical order, matching the order of the other terms in written_form.
  terms.add("accrual_end_date", date_value(end));
  terms.add("accrual_start_date", date_value(start));
  terms.add("payment_date", date_value(payment));
}

// An absent value is written as a null entry, not left out, so floating and option-embedded terms
// always carry a "fixing" key.
record::Value optional_number(const std::optional<double>& x) {
  return x ? record::Value::of(*x) : record::Value::null();
}

// A fixed coupon's amount is a plain number. The floating and option-embedded amounts return a
// result whose failure raises through unwrap. Any other cashflow kind raises.
nb::object amount_of(const native::CashflowType<double>& coupon) {
  return std::visit(
      [](const auto& c) -> nb::object {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, native::FixedRateCoupon<double>>) {
          return nb::float_(c.amount());
        } else if constexpr (std::is_same_v<C, native::FloatingRateCoupon<double>> ||
                             std::is_same_v<C, native::OptionEmbeddedCoupon<double>>) {
          return nb::float_(errors::unwrap(c.amount()));
        } else {
          errors::raise(errors::invalid_value("Expected a native coupon cashflow"));
        }
      },
      static_cast<const native::CashflowVariant<double>&>(coupon));
}

// The dict of a definition's tagged form.
nb::object tagged_dict(const CouponDefinition& definition) {
  // A failure to write the definition raises here instead of returning a partial dict.
  return common::representation::json_to_dict(errors::unwrap(definition.written_form()));
}

// Maps each binding class to its name, its type-error message and its index in the native cashflow
// variant. kVariant must follow the variant's alternative order, because from_dict compares
// index() with it and passes it to std::get.
template <class C>
struct CouponRow;

template <>
struct CouponRow<FixedRateCoupon> {
  static constexpr const char* kName = "FixedRateCoupon";
  static constexpr const char* kExpected = "Expected FixedRateCoupon";
  static constexpr std::size_t kVariant = 0;
};
template <>
struct CouponRow<FloatingRateCoupon> {
  static constexpr const char* kName = "FloatingRateCoupon";
  static constexpr const char* kExpected = "Expected FloatingRateCoupon";
  static constexpr std::size_t kVariant = 1;
};
template <>
struct CouponRow<OptionEmbeddedCoupon> {
  static constexpr const char* kName = "OptionEmbeddedCoupon";
  static constexpr const char* kExpected = "Expected OptionEmbeddedCoupon";
  static constexpr std::size_t kVariant = 2;
};

// The methods every coupon class shares: amount, the tagged dict, from_dict, mapping access, repr.
template <class C>
void def_coupon_protocol(nb::class_<C>& c) {
  // Each class wraps its native coupon in a CashflowType, so all three share amount_of and the
  // tagged writer.
  c.def(
      "amount", [](const C& self) { return amount_of(native::CashflowType<double>(self.value)); },
      nb::sig("def amount(self, /)"));
  c.def(
      "to_dict",
      [](const C& self) {
        return tagged_dict(CouponDefinition{native::CashflowType<double>(self.value)});
      },
      nb::sig("def to_dict(self, /)"));
  c.def_static(
      "from_dict",
      [](nb::handle obj) {
        // from_dict accepts everything from_py does and rejects only a result of another kind. For
        // example, FixedRateCoupon.from_dict({"Floating": {...}}) first builds a floating coupon,
        // then raises a TypeError with "Expected FixedRateCoupon".
        CouponDefinition definition = CouponDefinition::from_py(obj);
        if (definition.value.index() != CouponRow<C>::kVariant)
          binding::raise_type_error(CouponRow<C>::kExpected);
        return C{std::get<CouponRow<C>::kVariant>(
            static_cast<const native::CashflowVariant<double>&>(definition.value))};
      },
      nb::arg("obj").none(), nb::sig("def from_dict(obj)"),
      "Loads a tagged coupon specification returned by to_dict().");
  c.def(
      "keys",
      [](nb::handle self) {
        return common::representation::record_keys(self);
      },
      nb::sig("def keys(self, /)"), "Keys in the serialized dictionary; supports dict(obj).");
  c.def("__getitem__", [](nb::handle self, nb::handle key) -> nb::object {
    return common::representation::record_item(self, key);
  });
  c.def("__repr__", [](nb::handle self) { return common::representation::class_repr(self); });
  // These read-only properties return the stored values as they are, so a template reports its
  // placeholder dates.
  c.def_prop_ro("notional", [](const C& self) { return self.value.notional; });
  c.def_prop_ro("accrual_start_date",
                [](const C& self) { return time::to_python(self.value.accrual_start_date); });
  c.def_prop_ro("accrual_end_date",
                [](const C& self) { return time::to_python(self.value.accrual_end_date); });
  c.def_prop_ro("payment_date",
                [](const C& self) { return time::to_python(self.value.payment_date); });
}

// Converts a native day counter to its Python enum member.
nb::object day_counter_object(::kestrix::time::DayCounter d) {
  return common::enums::to_python<common::enums::DayCounter>(d);
}

// The capped and floored floating form: index, spread, floor and cap; every other key ignored.
CouponDefinition capped_floored(nb::dict terms) {
  nb::object index_key = errors::py_text("index");
  // A missing index is a value error and is reported before the spread is converted.
  if (!terms.contains(index_key)) errors::raise(errors::invalid_value("Missing coupon index"));
  nb::object index_value = terms[index_key];
  // The spread defaults to zero when its key is absent.
  double spread = 0.0;
  if (terms.contains("spread")) spread = binding::extract_float(terms["spread"], "spread");
  const auto index = conversion::extract_market_index(index_value);
  // A bound whose key is absent or whose value is None means no bound. Any other value must
  // convert to a float.
  auto bound = [&terms](const char* key) -> std::optional<double> {
    if (!terms.contains(key)) return std::nullopt;
    nb::object v = terms[key];
    if (v.is_none()) return std::nullopt;
    return binding::extract_float(v, key);
  };
  const std::optional<double> floor = bound("floor");
  const std::optional<double> cap = bound("cap");
  CouponDefinition definition{native::CashflowType<double>::floating(index, spread, floor, cap)};
  // The native coupon check runs on the finished floating coupon, and its failure raises.
  errors::unwrap(native::CashflowType<double>::validate_coupon(definition.value));
  return definition;
}

}  // namespace

namespace coupons {

// Ready coupon instances of the three classes are copied directly. Anything else must be a dict
// with exactly one entry, mapping a kind name to a dict of terms.
CouponDefinition CouponDefinition::from_py(nb::handle object) {
  // An instance whose __init__ has not completed is not cast; it falls through to the dict check
  // and raises there.
  if (nb::inst_ready(object)) {
    if (nb::isinstance<FixedRateCoupon>(object))
      return {native::CashflowType<double>(nb::cast<const FixedRateCoupon&>(object).value)};
    if (nb::isinstance<FloatingRateCoupon>(object)) {
      return {native::CashflowType<double>(nb::cast<const FloatingRateCoupon&>(object).value)};
    }
    if (nb::isinstance<OptionEmbeddedCoupon>(object)) {
      return {native::CashflowType<double>(nb::cast<const OptionEmbeddedCoupon&>(object).value)};
    }
  }
  conversion::expect_dict(
      object, "coupon (expected a coupon object or tagged dict; use a flat coupon list)");
  nb::dict d = nb::borrow<nb::dict>(object);
  // Both an empty dict and a dict with several kinds fail this check.
  if (d.size() != 1)
    binding::raise_value_error("A coupon specification requires one cashflow kind");
  nb::object key, value;
  // With exactly one entry, this loop runs once and just captures the sole key and value.
  for (auto [k, v] : d) {
    key = nb::borrow(k);
    value = nb::borrow(v);
  }
  // A non-text key raises a TypeError naming the key's type.
  if (!PyUnicode_Check(key.ptr())) {
    const std::string text =
        fmt::format("'{}' object cannot be converted to 'PyString'", Py_TYPE(key.ptr())->tp_name);
    binding::raise_type_error(text.c_str());
  }
  const std::string kind = common::utf8(key);
  conversion::expect_dict(value, fmt::format("{} coupon terms", kind));
  nb::dict terms = nb::borrow<nb::dict>(value);
  // Both the class name and the short alias are accepted for the floating kind.
  const bool floating = kind == "FloatingRateCoupon" || kind == "Floating";
  // A floor or cap key routes to capped_floored even when its value is None; capped_floored then
  // treats that None as no bound.
  if (floating && (terms.contains("floor") || terms.contains("cap"))) return capped_floored(terms);
  // Fixed and floating each have an alias, while OptionEmbeddedCoupon is matched only by its full
  // name. A kind that matches nothing leaves cls null and raises.
  const char* cls = nullptr;
  if (kind == "Fixed" || kind == "FixedRateCoupon") cls = "FixedRateCoupon";
  if (floating) cls = "FloatingRateCoupon";
  if (kind == "OptionEmbeddedCoupon") cls = "OptionEmbeddedCoupon";
  if (!cls) {
    const std::string text = fmt::format("Unsupported coupon cashflow kind '{}'", kind);
    binding::raise_value_error(text.c_str());
  }
  // The terms are passed as keyword arguments to the module's own class, so defaults and checks
  // come from the same __init__ that Python callers use. For example, {"Fixed": {"rate": 0.05}}
  // calls kestrix.FixedRateCoupon(rate=0.05) and yields a template with notional 1.0. Unknown keys
  // raise from that call.
  nb::object module = nb::module_::import_("kestrix");
  nb::object callable = module.attr(cls);
  // PyObject_Call returns a new reference, hence steal. A null result means a Python exception is
  // set, which is rethrown as python_error.
  nb::object coupon = nb::steal(PyObject_Call(callable.ptr(), nb::tuple().ptr(), terms.ptr()));
  if (!coupon.is_valid()) throw nb::python_error();
  // The recursion stops at the first branch, because the object just built is a ready coupon
  // instance.
  return from_py(coupon);
}

std::vector<CouponDefinition> CouponDefinition::list_from_py(nb::handle object,
                                                             std::string_view label) {
  std::vector<nb::object> items;
  // If the input cannot be read as a sequence, the failure becomes a type error labelled with
  // `label`, and the original error is kept as its cause.
  try {
    items = binding::sequence_items(object, std::string(label).c_str());
  } catch (nb::python_error& e) {
    // What the sequence's own code raised to stop the call, or running out of memory, is no
    // wrong type.
    if (errors::passed_on(e.value())) throw;
    nb::object cause = nb::borrow(e.value());
    nb::object error =
        errors::invalid_type(object, "a flat sequence of coupon objects or tagged dicts");
    // PyException_SetCause steals the cause reference, which is why it is released here rather
    // than borrowed.
    PyException_SetCause(error.ptr(), cause.release().ptr());
    errors::raise(conversion::at_path(label, error));
  }
  std::vector<CouponDefinition> out;
  out.reserve(items.size());
  // Items are converted in order, and the first failure stops the whole read. Its error is
  // re-raised under the item's path: with label "coupons", the third item fails as "coupons[2]".
  // No partial list is ever returned.
  for (std::size_t i = 0; i < items.size(); ++i) {
    try {
      out.push_back(from_py(items[i]));
    } catch (nb::python_error& e) {
      nb::object caught = nb::borrow(e.value());
      errors::raise(conversion::at_path(fmt::format("{}[{}]", label, i), caught));
    }
  }
  return out;
}

// Builds {kind: terms}. A fixed coupon writes its dates, notional and rate. A floating coupon
// writes day_counter, fixing, index, notional and spread. An option-embedded coupon adds payoff.
utils::Result<record::Value> CouponDefinition::written_form() const {
  const auto& variant = static_cast<const native::CashflowVariant<double>&>(value);
  record::Value terms = record::Value::object();
  std::string_view kind;
  if (const auto* c = std::get_if<native::FixedRateCoupon<double>>(&variant)) {
    kind = "FixedRateCoupon";
    add_dates(terms, c->accrual_start_date, c->accrual_end_date, c->payment_date);
    terms.add("notional", record::Value::of(c->notional));
    terms.add("rate", record::write(c->rate));
  } else if (const auto* c = std::get_if<native::FloatingRateCoupon<double>>(&variant)) {
    kind = "FloatingRateCoupon";
    add_dates(terms, c->accrual_start_date, c->accrual_end_date, c->payment_date);
    terms.add("day_counter", record::write(c->day_counter));
    terms.add("fixing", optional_number(c->fixing()));
    terms.add("index", record::write(c->index));
    terms.add("notional", record::Value::of(c->notional));
    terms.add("spread", record::Value::of(c->spread));
  } else if (const auto* c = std::get_if<native::OptionEmbeddedCoupon<double>>(&variant)) {
    kind = "OptionEmbeddedCoupon";
    // Writes the resolved day counter, not the stored field, and resolves it before any term is
    // added.
    KX_TRY(day_counter, c->resolved_day_counter());
    add_dates(terms, c->accrual_start_date, c->accrual_end_date, c->payment_date);
    terms.add("day_counter", record::write(day_counter));
    terms.add("fixing", optional_number(c->fixing));
    terms.add("index", record::write(c->index));
    terms.add("notional", record::Value::of(c->notional));
    terms.add("payoff", record::write(c->payoff));
    terms.add("spread", record::Value::of(c->spread));
  } else {
    // Other cashflow kinds become an error result instead of raising. tagged_dict and the record
    // Codec each turn that error into a raise.
    return std::unexpected(utils::KXError::invalid_value("Expected a native coupon cashflow"));
  }
  record::Value tagged = record::Value::object();
  tagged.add(std::string(kind), std::move(terms));
  return tagged;
}

// Returns a new Python object of the class that matches the stored variant, holding its native
// coupon.
nb::object CouponDefinition::to_python() const {
  const auto& variant = static_cast<const native::CashflowVariant<double>&>(value);
  if (const auto* c = std::get_if<native::FixedRateCoupon<double>>(&variant))
    return nb::cast(FixedRateCoupon{*c});
  if (const auto* c = std::get_if<native::FloatingRateCoupon<double>>(&variant))
    return nb::cast(FloatingRateCoupon{*c});
  if (const auto* c = std::get_if<native::OptionEmbeddedCoupon<double>>(&variant)) {
    return nb::cast(OptionEmbeddedCoupon{*c});
  }
  errors::raise(errors::invalid_value("Expected a contractual coupon"));
}

}  // namespace coupons

nb::object define_fixed_rate_coupon(nb::module_& scope) {
  nb::class_<FixedRateCoupon> c(
      scope, "FixedRateCoupon",
      "Native fixed-rate coupon. Omit dates for a schedule-builder template.");
  c.def(
      "__init__",
      [](FixedRateCoupon* self, nb::handle rate, nb::handle notional, nb::handle start,
         nb::handle end, nb::handle payment) {
        // Notional is converted before the rate, so a bad notional's type error comes first. The
        // rate's finiteness is checked next, then the notional's value and the dates in
        // coupon_dates.
        const double n = binding::extract_float(notional, "notional");
        rates::InterestRate<double> r = read_rate(rate);
        // Only the numeric rate is checked here; its conventions are whatever read_rate produced.
        require_finite(r.rate);
        const CouponDates d = coupon_dates(n, start, end, payment);
        // Placement new constructs the value in the storage nanobind allocated for the instance.
        new (self)
            FixedRateCoupon{native::FixedRateCoupon<double>{r, n, d.start, d.end, d.payment}};
      },
      nb::arg("rate").none(), nb::arg("notional").none() = 1.0,
      nb::arg("accrual_start_date").none() = nb::none(),
      nb::arg("accrual_end_date").none() = nb::none(), nb::arg("payment_date").none() = nb::none(),
      nb::sig(
          "def __init__(self, rate, notional=1.0, accrual_start_date=None, accrual_end_date=None, "
          "payment_date=None)"));
  // Returns the coupon's rate wrapped in a new InterestRate binding object.
  c.def_prop_ro("rate",
                [](const FixedRateCoupon& self) { return coupons::InterestRate{self.value.rate}; });
  def_coupon_protocol(c);
  return c;
}

nb::object define_floating_rate_coupon(nb::module_& scope) {
  nb::class_<FloatingRateCoupon> c(scope, "FloatingRateCoupon",
                                   "Native floating coupon paying the index fixing plus spread.");
  c.def(
      "__init__",
      [](FloatingRateCoupon* self, nb::handle index, nb::handle spread, nb::handle day_counter,
         nb::handle notional, nb::handle start, nb::handle end, nb::handle payment,
         nb::handle fixing) {
        // After the three float conversions, the order of checks is: spread finiteness, notional
        // and dates, index, day counter, then the fixing's finiteness.
        const double s = binding::extract_float(spread, "spread");
        const double n = binding::extract_float(notional, "notional");
        const std::optional<double> f = optional_float(fixing, "fixing");
        require_finite(s);
        const CouponDates d = coupon_dates(n, start, end, payment);
        const auto i = conversion::extract_market_index(index);
        // The coupon starts with the native constructor's day counter, which is replaced only when
        // one is given.
        native::FloatingRateCoupon<double> coupon(i, n, s, d.start, d.end, d.payment);
        if (!day_counter.is_none())
          coupon.day_counter = conversion::extract_day_counter(day_counter);
        // A given fixing is checked for finiteness only after index and day counter have been
        // read, then stored through set_fixing.
        if (f) {
          require_finite(*f);
          coupon.set_fixing(*f);
        }
        new (self) FloatingRateCoupon{std::move(coupon)};
      },
      nb::arg("index").none(), nb::arg("spread").none() = 0.0,
      nb::arg("day_counter").none() = nb::none(), nb::arg("notional").none() = 1.0,
      nb::arg("accrual_start_date").none() = nb::none(),
      nb::arg("accrual_end_date").none() = nb::none(), nb::arg("payment_date").none() = nb::none(),
      nb::arg("fixing").none() = nb::none(),
      nb::sig("def __init__(self, index, spread=0.0, day_counter=None, notional=1.0, "
              "accrual_start_date=None, "
              "accrual_end_date=None, payment_date=None, fixing=None)"));
  c.def_prop_ro("index", [](const FloatingRateCoupon& self) {
    return conversion::market_index_to_python(self.value.index);
  });
  c.def_prop_ro("spread", [](const FloatingRateCoupon& self) { return self.value.spread; });
  // Returns None when no fixing has been set.
  c.def_prop_ro("fixing", [](const FloatingRateCoupon& self) -> nb::object {
    auto f = self.value.fixing();
    return f ? nb::object(nb::float_(*f)) : nb::none();
  });
  c.def_prop_ro("day_counter", [](const FloatingRateCoupon& self) {
    return day_counter_object(self.value.day_counter);
  });
  def_coupon_protocol(c);
  return c;
}

nb::object define_option_embedded_coupon(nb::module_& scope) {
  nb::class_<OptionEmbeddedCoupon> c(scope, "OptionEmbeddedCoupon",
                                     "Native coupon with a custom payoff expression.");
  c.def(
      "__init__",
      [](OptionEmbeddedCoupon* self, nb::handle index, nb::handle payoff, nb::handle spread,
         nb::handle day_counter, nb::handle notional, nb::handle start, nb::handle end,
         nb::handle payment, nb::handle fixing) {
        const double s = binding::extract_float(spread, "spread");
        const double n = binding::extract_float(notional, "notional");
        const std::optional<double> f = optional_float(fixing, "fixing");
        require_finite(s);
        const CouponDates d = coupon_dates(n, start, end, payment);
        // Filled field by field, starting from a default-constructed coupon. day_counter keeps its
        // default unless one is given, and is resolved when written or read.
        native::OptionEmbeddedCoupon<double> coupon;
        coupon.index = conversion::extract_market_index(index);
        coupon.payoff = coupons::PayoffOps::extract(payoff);
        if (!day_counter.is_none())
          coupon.day_counter = conversion::extract_day_counter(day_counter);
        coupon.notional = n;
        coupon.spread = s;
        coupon.accrual_start_date = d.start;
        coupon.accrual_end_date = d.end;
        coupon.payment_date = d.payment;
        // Validation runs before the fixing is attached, so it checks the coupon without a fixing.
        // The fixing's finiteness is checked only afterwards.
        errors::unwrap(
            native::CashflowType<double>::validate_coupon(native::CashflowType<double>(coupon)));
        if (f) require_finite(*f);
        coupon.fixing = f;
        new (self) OptionEmbeddedCoupon{std::move(coupon)};
      },
      nb::arg("index").none(), nb::arg("payoff").none(), nb::arg("spread").none() = 0.0,
      nb::arg("day_counter").none() = nb::none(), nb::arg("notional").none() = 1.0,
      nb::arg("accrual_start_date").none() = nb::none(),
      nb::arg("accrual_end_date").none() = nb::none(), nb::arg("payment_date").none() = nb::none(),
      nb::arg("fixing").none() = nb::none(),
      nb::sig("def __init__(self, index, payoff, spread=0.0, day_counter=None, notional=1.0, "
              "accrual_start_date=None, "
              "accrual_end_date=None, payment_date=None, fixing=None)"));
  c.def_prop_ro("index", [](const OptionEmbeddedCoupon& self) {
    return conversion::market_index_to_python(self.value.index);
  });
  c.def_prop_ro("spread", [](const OptionEmbeddedCoupon& self) { return self.value.spread; });
  c.def_prop_ro("fixing", [](const OptionEmbeddedCoupon& self) -> nb::object {
    return self.value.fixing ? nb::object(nb::float_(*self.value.fixing)) : nb::none();
  });
  c.def_prop_ro("payoff", [](const OptionEmbeddedCoupon& self) {
    return coupons::PayoffOps{self.value.payoff};
  });
  // Reports the resolved day counter, which can differ from the stored field, and raises if it
  // cannot be resolved.
  c.def_prop_ro("day_counter", [](const OptionEmbeddedCoupon& self) {
    return day_counter_object(errors::unwrap(self.value.resolved_day_counter()));
  });
  def_coupon_protocol(c);
  return c;
}

}  // namespace kestrix::bindings

// Writes a definition inside a product's record form; an error from written_form becomes a raised
// Python exception through kx_err.
kestrix::utils::record::Value
kestrix::utils::record::Codec<kestrix::bindings::coupons::CouponDefinition>::write(
    const kestrix::bindings::coupons::CouponDefinition& definition) {
  auto written = definition.written_form();
  if (!written)
    kestrix::bindings::common::errors::raise(
        kestrix::bindings::common::conversion::kx_err(written.error()));
  return std::move(*written);
}
