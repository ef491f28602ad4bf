// kestrix.MakeInstrument and the named makers built on it.
#include "instruments/makers.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nanobind/stl/string.h>

#include "common/conversion.hpp"
#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/market_enums.hpp"
#include "common/memory.hpp"
#include "common/representation.hpp"
#include "common/text.hpp"
#include "common/time_enums.hpp"
#include "core/context.hpp"
#include "core/makeinstrument.hpp"
#include "indices/rateindex.hpp"
#include "instruments/cashflows/coupons.hpp"
#include "instruments/fixedincome/callscheduleentry.hpp"
#include "instruments/fixedincome/loanterms.hpp"
#include "instruments/products.hpp"
#include "lib/module.hpp"
#include "quotes/scenarios.hpp"
#include "time/calendar_binding.hpp"
#include "time/types.hpp"

namespace kestrix::bindings::makers {

namespace binding = common::binding;
namespace conversion = common::conversion;
namespace errors = common::errors;
using ::kestrix::time::Date;
using ::kestrix::time::Period;

namespace {

// recognised_name compares the product class and each of its bases against these names. A Python
// subclass of a product therefore keeps the product's name, and with it the product's date fields
// and rules.
constexpr std::array<std::string_view, 20> kProductNames = {
    "Swap",          "BasisSwap",         "CrossCurrencySwap", "FixFloatCrossCurrencySwap",
    "FixedRateBond", "SteppedCouponBond", "FloatingRateNote",  "FixedRateDeposit",
    "Loan",          "FxForward",         "FxOption",          "EquityOption",
    "EquityForward", "CreditDefaultSwap", "CapFloor",          "CapletFloorlet",
    "RateFutures",   "EuropeanSwaption",  "ScriptedProduct",   "Trade"};

// The four parts are the date key, the tenor key, the anchor key and whether the date is optional.
// A field's anchor must be resolved before the field itself: "reference", or a field earlier in
// the same list.
constexpr DateField kStart{"start_date", "start_tenor", "reference", false};
constexpr DateField kMaturity{"maturity_date", "tenor", "start_date", false};
constexpr std::array kTrade{DateField{"trade_date", "trade_tenor", "reference", false}};
constexpr std::array kOption{DateField{"expiry_date", "expiry_tenor", "reference", false}};
// The fixing date is optional; when both fixing keys are absent it stays unset.
constexpr std::array kFxForward{DateField{"delivery_date", "delivery_tenor", "reference", false},
                                DateField{"fixing_date", "fixing_tenor", "reference", true}};
constexpr std::array kEquityForward{
    DateField{"delivery_date", "delivery_tenor", "reference", false}};
constexpr std::array kFutures{kStart, DateField{"end_date", "tenor", "start_date", false}};
// Its two optional dates lean on the accrual dates: fixing on the start, payment on the end. When
// they are left out, resolve_parameters and build fill them with those anchors.
constexpr std::array kCaplet{DateField{"start_accrual_date", "start_tenor", "reference", false},
                             DateField{"end_accrual_date", "tenor", "start_accrual_date", false},
                             DateField{"fixing_date", "fixing_tenor", "start_accrual_date", true},
                             DateField{"payment_date", "payment_tenor", "end_accrual_date", true}};
constexpr std::array kSwaption{DateField{"expiry_date", "expiry_tenor", "reference", false},
                               DateField{"maturity_date", "tenor", "expiry_date", false}};
// The first coupon counts from the start date and may be left out.
constexpr DateField kFirstCoupon{"first_coupon_date", "first_coupon_tenor", "start_date", true};
constexpr std::array kBond{kStart, kMaturity, kFirstCoupon};
// The next-to-last coupon counts from maturity_date, so maturity must come before it in this list.
constexpr std::array kSteppedBond{
    kStart, kMaturity, kFirstCoupon,
    DateField{"next_to_last_coupon_date", "next_to_last_coupon_tenor", "maturity_date", true}};
// Used for every name that date_fields does not list, including Swap and Loan.
constexpr std::array kDefault{kStart, kMaturity};

// The tenor lists: (result key, tenor key), in the order of the construction checks.
constexpr std::array<std::pair<const char*, const char*>, 3> kTenorLists = {{
    {"call_schedule", "call_schedule_tenors"},
    {"prepayment", "prepayment_tenors"},
    {"events", "event_tenors"},
}};

// The object's str(), as UTF-8.
std::string text_of(nb::handle object) { return common::utf8(nb::str(object)); }

// The value under `key`, or an unset object when the key is absent. A key of the caller's (a str
// subclass) compares itself by its own __eq__: what that raises ends the call.
nb::object item(nb::handle dict, const char* key) {
  // Looks the key up as a fresh str. Absence and a failed lookup both give nullptr, and
  // PyErr_Occurred tells them apart, so an error from the caller's key comparison propagates.
  nb::object name = common::memory::owned(PyUnicode_FromString(key));
  PyObject* value = PyDict_GetItemWithError(dict.ptr(), name.ptr());
  if (value == nullptr && PyErr_Occurred()) throw nb::python_error();
  // The dict lends the value; borrow takes a reference of its own, so the result outlives any
  // later change to the dict.
  return value == nullptr ? nb::object() : nb::borrow(value);
}

// The value under `key`, or an unset object when the key is absent or holds None.
nb::object given(nb::handle dict, const char* key) {
  nb::object value = item(dict, key);
  // None counts as absent here but not in has, so a key set to None passes has and fails given.
  return value.is_none() ? nb::object() : value;
}

bool has(nb::handle dict, const char* key) { return item(dict, key).is_valid(); }

void remove(nb::handle dict, const char* key) {
  // Removes nothing when the key is absent, so callers can remove tenor keys without checking for
  // them first.
  if (has(dict, key) && PyDict_DelItemString(dict.ptr(), key) != 0) throw nb::python_error();
}

void put(nb::handle dict, const char* key, nb::handle value) {
  if (PyDict_SetItemString(dict.ptr(), key, value.ptr()) != 0) throw nb::python_error();
}

[[noreturn]] void value_error(const std::string& message, nb::handle cause = {}) {
  binding::raise_value_error(message.c_str(), cause);
}

[[noreturn]] void raise_native(utils::KXError error) { errors::raise(errors::native(error)); }

nb::object date_text(Date date) { return errors::py_text(date.to_string()); }

// Copies into a std::string, because the dict helpers take a null-terminated const char* and a
// string_view need not end in one.
std::string key_of(std::string_view key) { return std::string(key); }

// The methods take the maker itself, not a handle: the binding layer then refuses a self that
// holds none (an object of another class, a weak proxy) as an argument of the wrong type, as it
// does for every other class's methods.
const MakeInstrument& checked(const MakeInstrument& maker) {
  // Refuses a maker used off the thread its binding allows, before any parameter is read.
  binding::check_thread(maker.binding, kFullName);
  return maker;
}

// The maker with its handle, for the methods that read its class or call its own to_dict.
using MakerSelf = nb::pointer_and_handle<MakeInstrument>;

std::string recognised_name(nb::handle product_type) {
  nb::object mro = nb::getattr(product_type, "__mro__");
  for (nb::handle klass : mro) {
    // Walks the MRO in order, so the class itself wins over its bases. When nothing in the chain
    // is known, the class's own __name__ is used.
    const std::string name = text_of(nb::getattr(klass, "__name__"));
    for (std::string_view known : kProductNames) {
      if (name == known) return name;
    }
  }
  return text_of(nb::getattr(product_type, "__name__"));
}

// Construction: the checks that need no market, on the maker's own copy.
nb::object construct(nb::handle cls, nb::handle product_type, nb::handle parameters) {
  // Both arguments are checked by type before anything else is read. Subclasses pass, since
  // PyType_Check and PyDict_Check accept them.
  if (!PyType_Check(product_type.ptr())) {
    binding::raise_type_error(
        fmt::format("argument 'product_type': '{}' object cannot be converted to 'PyType'",
                    text_of(nb::getattr(product_type.type(), "__name__")))
            .c_str());
  }
  if (!PyDict_Check(parameters.ptr())) {
    binding::raise_type_error(
        fmt::format("argument 'parameters': '{}' object cannot be converted to 'PyDict'",
                    text_of(nb::getattr(parameters.type(), "__name__")))
            .c_str());
  }
  std::string name = recognised_name(product_type);
  // The maker keeps this deep copy, so later changes to the caller's dict never reach it.
  nb::dict copy = copy_parameters(parameters);
  // has rather than given, so even context=None is refused.
  if (has(copy, "context")) {
    raise_native(utils::KXError::invalid_value(
        "Supply the context to build_using, not as a maker parameter"));
  }
  for (const auto& [result, tenors] : kTenorLists) {
    // A None result with a tenor list passes, because given ignores None. A given result next to
    // any tenor key, even a None one, is refused.
    if (given(copy, result).is_valid() && has(copy, tenors))
      value_error(fmt::format("supply {} or {}, not both", result, tenors));
  }
  // maturity_tenor is moved to tenor before the date fields are checked, so it is then tested
  // against maturity_date like tenor itself.
  if (nb::object value = item(copy, "maturity_tenor"); value.is_valid()) {
    if (has(copy, "tenor")) value_error("supply tenor or maturity_tenor, not both");
    remove(copy, "maturity_tenor");
    put(copy, "tenor", value);
  }
  for (const DateField& field : date_fields(name)) {
    const std::string date_key = key_of(field.date_key), tenor_key = key_of(field.tenor_key);
    nb::object date = given(copy, date_key.c_str());
    nb::object tenor = given(copy, tenor_key.c_str());
    if (date.is_valid() && tenor.is_valid())
      value_error(fmt::format("supply {} or {}, not both", date_key, tenor_key));
    // Dates are parsed here to refuse empty ones. A tenor is parsed only so a bad one fails now;
    // the parsed value is discarded.
    if (date.is_valid() && conversion::extract_date(date).is_empty())
      raise_native(utils::KXError::invalid_value(fmt::format("{} must not be empty", date_key)));
    if (tenor.is_valid()) static_cast<void>(conversion::extract_period(tenor));
  }
  // The instance is allocated only after every check has passed. It is then constructed in place
  // with a fresh Binding, the name, the product type and the copy, and marked ready.
  nb::object made = nb::inst_alloc(cls);
  new (nb::inst_ptr<MakeInstrument>(made)) MakeInstrument{
      binding::Binding(), std::move(name), nb::borrow(product_type), std::move(copy)};
  nb::inst_mark_ready(made);
  return made;
}

// The constructor slot, shared by MakeInstrument and its Python subclasses:
// MakeInstrument(product_type, parameters), by position or keyword.
PyObject* maker_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return errors::slot_result([&] {
    static constexpr std::array<const char*, 2> kNames = {"product_type", "parameters"};
    std::array<PyObject*, 2> values = {nullptr, nullptr};
    // Emulates Python's argument binding for the two parameters. More than 2 positional arguments,
    // unknown keywords, a keyword repeating a positional, or a missing argument each raise
    // TypeError.
    const Py_ssize_t positional = PyTuple_GET_SIZE(args);
    if (positional > 2) {
      binding::raise_type_error(
          fmt::format("MakeInstrument() takes 2 positional arguments but {} were given", positional)
              .c_str());
    }
    for (Py_ssize_t i = 0; i < positional; ++i) values[i] = PyTuple_GET_ITEM(args, i);
    if (kwargs) {
      PyObject *key = nullptr, *value = nullptr;
      Py_ssize_t position = 0;
      while (PyDict_Next(kwargs, &position, &key, &value)) {
        const std::string name = text_of(key);
        std::size_t slot = 0;
        while (slot < kNames.size() && name != kNames[slot]) ++slot;
        if (slot == kNames.size()) {
          binding::raise_type_error(
              fmt::format("MakeInstrument() got an unexpected keyword argument '{}'", name)
                  .c_str());
        }
        if (values[slot]) {
          binding::raise_type_error(
              fmt::format("MakeInstrument() got multiple values for argument '{}'", name).c_str());
        }
        values[slot] = value;
      }
    }
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (!values[i]) {
        binding::raise_type_error(
            fmt::format("MakeInstrument() missing required argument '{}'", kNames[i]).c_str());
      }
    }
    // cls is the type actually called, so a named maker's subclass gets an instance of its own
    // type.
    return construct(nb::handle(reinterpret_cast<PyObject*>(cls)), values[0], values[1]);
  });
}

// Arguments were read by the constructor; a named maker brings its own __init__.
int maker_init(PyObject*, PyObject*, PyObject*) { return 0; }

// Traverse and clear slots so the collector sees the product type and parameter dict the maker
// holds.
PyType_Slot kMakerSlots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&binding::gc_traverse<MakeInstrument>)},
    {Py_tp_clear, reinterpret_cast<void*>(&binding::gc_clear_instance<MakeInstrument>)},
    {Py_tp_new, reinterpret_cast<void*>(&maker_new)},
    {Py_tp_init, reinterpret_cast<void*>(&maker_init)},
    {0, nullptr},
};

// The open inputs of a loan: its first floating coupon needs an observation when the
// amortisation is computed and nothing fixes it.
void loan_observation(nb::handle parameters, nb::list& open) {
  // An explicit amortisation rate, or a Bullet repayment, leaves nothing to observe.
  if (given(parameters, "amortization_rate").is_valid()) return;
  if (nb::object repayment = given(parameters, "repayment"); repayment.is_valid()) {
    using Kind = ::kestrix::instruments::LoanRepaymentStructure::Kind;
    if (loan_terms::LoanRepaymentStructure::read(repayment).kind == Kind::Bullet) return;
  }
  nb::object coupons = given(parameters, "coupons");
  if (!coupons.is_valid()) return;
  // Only the first coupon matters. A missing or empty coupon list adds nothing, and malformed
  // coupons fail here.
  const auto definitions =
      bindings::coupons::CouponDefinition::list_from_py(coupons, "Loan.coupons");
  if (definitions.empty()) return;
  // A coupon type with a fixing, as a method or a member, is open when that fixing is empty. Types
  // with neither count as fixed.
  const bool unfixed = std::visit(
      [](const auto& coupon) {
        if constexpr (requires { coupon.fixing(); }) {
          return !coupon.fixing().has_value();
        } else if constexpr (requires { coupon.fixing; }) {
          return !coupon.fixing.has_value();
        } else {
          return false;
        }
      },
      static_cast<const ::kestrix::instruments::CashflowVariant<double>&>(
          definitions.front().value));
  if (unfixed) {
    open.append(
        "an initial floating coupon observation (or an explicit amortization_rate or first "
        "coupon fixing)");
  }
}

bool open_list(nb::handle value) {
  const Py_ssize_t length = PyObject_Length(value.ptr());
  // A sized list is open when it has at least one entry. An unsized one is treated as open,
  // because it may hold entries.
  if (length >= 0) return length > 0;
  // A list of no length (an iterator) may hold entries. What the caller's own __len__ raised is
  // the call's failure; Python's own refusal (range(2**100)) says no more than a missing __len__.
  const PySequenceMethods* sequence = Py_TYPE(value.ptr())->tp_as_sequence;
  const PyMappingMethods* mapping = Py_TYPE(value.ptr())->tp_as_mapping;
  const bool hooked = (sequence && sequence->sq_length) || (mapping && mapping->mp_length);
  errors::clear_python_refusal(hooked);
  return true;
}

// Advances by a tenor on the settled calendar, convention and end-of-month rule.
struct Arithmetic {
  ::kestrix::time::Calendar calendar;
  ::kestrix::time::BusinessDayConvention convention;
  // Used unless end_of_month is given.
  bool end_of_month = false;

  Date advance(Date from, nb::handle tenor) const {
    const Period period = conversion::extract_period(tenor);
    // The calendar's error on an impossible roll is raised through unwrap.
    return errors::unwrap(
        calendar.advance(from, period.length, period.units, convention, end_of_month));
  }
};

std::vector<nb::object> items_of(nb::handle value) {
  nb::object iterator = errors::iterator_of(value);
  std::vector<nb::object> items;
  while (PyObject* item = PyIter_Next(iterator.ptr())) items.push_back(nb::steal(item));
  if (PyErr_Occurred()) throw nb::python_error();
  return items;
}

// A (tenor, value) pair of a tenor list.
std::pair<nb::object, nb::object> pair_of(nb::handle item, const char* list, const char* second) {
  // Exactly a two-item tuple (or tuple subclass). A list of two items is refused with the list's
  // name and the expected second part.
  if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2) {
    binding::raise_type_error(fmt::format("{} items must be (tenor, {}) tuples, got {}", list,
                                          second, text_of(nb::getattr(item.type(), "__name__")))
                                  .c_str());
  }
  return {nb::borrow(PyTuple_GET_ITEM(item.ptr(), 0)), nb::borrow(PyTuple_GET_ITEM(item.ptr(), 1))};
}

nb::object call_entries(nb::handle value, Date start, const Arithmetic& arithmetic) {
  const std::vector<nb::object> items = items_of(value);
  common::memory::reserve_objects(items.size());
  nb::list entries = common::memory::new_list();
  static constexpr const char* kShapes =
      "call entries require (tenor, strike) or (start_tenor, end_tenor, strike)";
  for (const nb::object& item : items) {
    // Text and bytes are sequences in Python but are refused here as entries.
    const bool sequence =
        PySequence_Check(item.ptr()) && !PyUnicode_Check(item.ptr()) && !PyBytes_Check(item.ptr());
    nb::object cause;
    const Py_ssize_t length = sequence ? binding::sequence_length(item, cause) : -1;
    // Only 2 or 3 items are accepted; the cause from sequence_length, if any, is chained.
    if (length != 2 && length != 3) value_error(kShapes, cause);
    auto at = [&item](Py_ssize_t i) {
      nb::object part = nb::steal(PySequence_GetItem(item.ptr(), i));
      if (!part.is_valid()) {
        // An entry Python cannot read whole (a __len__ beyond its items) has neither shape;
        // what the caller's own __getitem__ raised fails the call.
        errors::clear_python_refusal();
        value_error(kShapes);
      }
      return part;
    };
    ::kestrix::instruments::CallScheduleEntry entry;
    // Both dates count from the schedule's start. For example, ("1Y", "3Y", 101.0) gives start+1Y
    // to start+3Y at 101.0. The strike is always the last item: index 1 for a pair, index 2 for a
    // triple.
    entry.start_date = arithmetic.advance(start, at(0));
    entry.strike = binding::extract_float(at(length - 1), "strike");
    if (length == 3) entry.end_date = arithmetic.advance(start, at(1));
    // Each entry must pass validate, and the first that fails ends the whole schedule.
    errors::unwrap(entry.validate());
    entries.append(nb::cast(pricing::products::CallScheduleEntry{entry}));
  }
  return entries;
}

nb::object prepayment_curve(nb::handle value, Date start, const Arithmetic& arithmetic) {
  ::kestrix::models::PrepaymentModelConfiguration::CprCurve curve;
  for (const nb::object& item : items_of(value)) {
    auto [tenor, cpr] = pair_of(item, "prepayment_tenors", "cpr");
    // Each point's date is the start advanced by its tenor; the cpr must convert to a float.
    curve.points.emplace_back(arithmetic.advance(start, tenor),
                              binding::extract_float(cpr, "prepayment_tenors"));
  }
  return common::representation::to_dict(
      ::kestrix::models::PrepaymentModelConfiguration(std::move(curve)));
}

nb::object events(nb::handle value, Date reference, const Arithmetic& arithmetic) {
  nb::list out = common::memory::new_list();
  for (const nb::object& item : items_of(value)) {
    auto [tenor, code] = pair_of(item, "event_tenors", "code");
    nb::dict event = common::memory::new_dict();
    // Events count from the reference date, not the start. Each code is kept as the caller gave
    // it.
    event["date"] = date_text(arithmetic.advance(reference, tenor));
    event["code"] = code;
    out.append(event);
  }
  return out;
}

nb::object signature_parameters(nb::handle product_type) {
  // inspect.signature is looked up once. The released reference is never dropped, so the static
  // stays valid for the life of the process.
  static PyObject* signature = nullptr;
  if (!signature)
    signature = nb::object(nb::module_::import_("inspect").attr("signature")).release().ptr();
  return nb::borrow(signature)(product_type).attr("parameters");
}

// Whether a product's constructor takes `key`, among the parameters `signature_parameters` gave.
bool takes(nb::handle accepted, const char* key) {
  // Asks the signature's parameter mapping, so only names the constructor declares count.
  return accepted.attr("__contains__")(key).equal(nb::bool_(true));
}

// Where a maker's end_of_month is read from: its product's field when the product takes one (a
// bond's, named as the product's from_dict names it), else the maker's own parameter, named by the
// maker's class ("MakeSwap.end_of_month").
std::string end_of_month_location(const MakeInstrument& maker, nb::handle maker_class) {
  // Names the owner the flag belongs to; the result is only used to locate messages about a bad
  // end_of_month.
  const std::string owner = takes(signature_parameters(maker.product_type), "end_of_month")
                                ? maker.product_name
                                : text_of(nb::getattr(maker_class, "__name__"));
  return owner + ".end_of_month";
}

}  // namespace

std::span<const DateField> date_fields(std::string_view name) {
  // Exact names only; a name that matches none of them gets kDefault. ScriptedProduct has no date
  // fields at all.
  if (name == "Trade") return kTrade;
  if (name == "FxOption" || name == "EquityOption") return kOption;
  if (name == "FxForward") return kFxForward;
  if (name == "EquityForward") return kEquityForward;
  if (name == "RateFutures") return kFutures;
  if (name == "CapletFloorlet") return kCaplet;
  if (name == "EuropeanSwaption") return kSwaption;
  if (name == "ScriptedProduct") return {};
  if (name == "FixedRateBond") return kBond;
  if (name == "SteppedCouponBond") return kSteppedBond;
  return kDefault;
}

namespace {

// The containers being copied, outermost first. Nesting is bounded as the record readers bound
// it, and a container met again inside itself is refused: its copy would never end.
class CopyPath {
 public:
  class Level {
   public:
    // The depth guard is built before the body runs. If the cycle test raises, nothing was pushed,
    // and since the destructor does not run then, nothing is popped.
    Level(CopyPath& path, PyObject* container) : path_(path) {
      // Identity, not equality, is tested, and only along the open path. The same list appearing
      // twice side by side is copied twice, while a list inside itself is refused.
      if (std::ranges::find(path_.open_, container) != path_.open_.end()) {
        raise_native(
            utils::KXError::invalid_value("maker parameters must not contain themselves"));
      }
      path_.open_.push_back(container);
    }
    // Pops on every exit, including exceptions, so the path always matches the containers being
    // copied.
    ~Level() { path_.open_.pop_back(); }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    conversion::DepthGuard depth_;
    CopyPath& path_;
  };

 private:
  // Pointers to the containers being copied, outermost first.
  std::vector<PyObject*> open_;
};

nb::object copy_value(nb::handle value, CopyPath& path);

nb::dict copy_dict(nb::handle parameters, CopyPath& path) {
  CopyPath::Level level(path, parameters.ptr());
  nb::dict out = common::memory::new_dict();
  // A snapshot of the items, in the source's order.
  nb::object items = nb::steal(PyDict_Items(parameters.ptr()));
  if (!items.is_valid()) throw nb::python_error();
  for (nb::handle item : items) {
    PyObject* k = PyTuple_GET_ITEM(item.ptr(), 0);
    nb::object copied = copy_value(PyTuple_GET_ITEM(item.ptr(), 1), path);
    if (PyDict_SetItem(out.ptr(), k, copied.ptr()) != 0) throw nb::python_error();
  }
  return out;
}

nb::object copy_value(nb::handle value, CopyPath& path) {
  PyObject* v = value.ptr();
  // Dict, list and tuple subclasses all come back as plain dicts, lists and tuples; any other
  // value is shared, not copied.
  if (PyDict_Check(v)) return copy_dict(value, path);
  if (PyList_Check(v)) {
    CopyPath::Level level(path, v);
    // A list that Python cannot read whole (a subclass whose __len__ gives 2**100, -1 or more
    // than its items) is kept as given, as a value that is no container is: a tenor list so
    // reads as open, as an iterator does. What the caller's own __len__ or __getitem__ raised
    // fails the call.
    const Py_ssize_t n = PySequence_Size(v);
    // A negative size means Python could not size the list. It is then kept as given, like a value
    // that is no container.
    if (n < 0) {
      errors::clear_python_refusal();
      return nb::borrow(value);
    }
    nb::list out = common::memory::new_list();
    for (Py_ssize_t i = 0; i < n; ++i) {
      nb::object item = nb::steal(PySequence_GetItem(v, i));
      if (!item.is_valid()) {
        errors::clear_python_refusal();
        return nb::borrow(value);
      }
      out.append(copy_value(item, path));
    }
    return out;
  }
  if (PyTuple_Check(v)) {
    CopyPath::Level level(path, v);
    const Py_ssize_t n = PyTuple_GET_SIZE(v);
    // PyTuple_SET_ITEM steals the released reference, so each copied item is owned by the new
    // tuple.
    nb::object out = common::memory::owned(PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyTuple_SET_ITEM(out.ptr(), i, copy_value(PyTuple_GET_ITEM(v, i), path).release().ptr());
    }
    return out;
  }
  return nb::borrow(value);
}

}  // namespace

nb::dict copy_parameters(nb::handle parameters) {
  // Each public call starts a fresh path, so containers from earlier copies never count as open.
  CopyPath path;
  return copy_dict(parameters, path);
}

nb::object copy_value(nb::handle value) {
  CopyPath path;
  return copy_value(value, path);
}

utils::Result<Date> resolve_date(const std::optional<Date>& date,
                                 const std::optional<Period>& tenor, Date anchor,
                                 std::string_view date_key,
                                 const ::kestrix::time::Calendar& calendar,
                                 ::kestrix::time::BusinessDayConvention convention,
                                 bool end_of_month) {
  // Refuses a date and a tenor given together before delegating to the core resolver.
  if (date && tenor) {
    return std::unexpected(
        utils::KXError::invalid_value(fmt::format("Supply {} or its tenor, not both", date_key)));
  }
  return ::kestrix::core::resolve_date(date, tenor, anchor, date_key, calendar, convention,
                                       end_of_month);
}

nb::list MakeInstrument::unresolved_inputs() const {
  nb::list open = common::memory::new_list();
  // Any tenor means the maker needs a reference date from a market. Explicit dates need none.
  for (const DateField& field : date_fields(product_name)) {
    if (given(parameters, key_of(field.tenor_key).c_str()).is_valid())
      open.append(fmt::format("an explicit {} instead of {}", field.date_key, field.tenor_key));
  }
  // The tenor lists are checked in the order events, call schedule, prepayment, which sets the
  // order of the messages.
  for (const auto& [result, tenors] : {kTenorLists[2], kTenorLists[0], kTenorLists[1]}) {
    nb::object value = given(parameters, tenors);
    if (value.is_valid() && open_list(value))
      open.append(fmt::format("explicit {} instead of {}", result, tenors));
  }
  if (product_name == "Loan") loan_observation(parameters, open);
  return open;
}

nb::dict MakeInstrument::resolve_parameters(nb::handle context, nb::handle maker_class) const {
  // Works on a copy, so build_using never changes the maker's own parameters.
  nb::dict params = copy_parameters(parameters);
  const auto& ctx = nb::cast<const pricing::context::PricingContext&>(context);
  // A context that was never initialised is refused with a state error before any date is
  // resolved.
  if (!ctx.initialized) errors::raise(errors::state_error(pricing::context::kNotInitialized));
  static_cast<void>(market::scenario::market_view(ctx));

  // The reference is reference_date when given, else the context's evaluation date.
  const Date reference = given(params, "reference_date").is_valid()
                             ? conversion::extract_date(given(params, "reference_date"))
                             : ctx.native.evaluation_date();
  Arithmetic arithmetic;
  if (nb::object calendar = given(params, "calendar"); calendar.is_valid()) {
    arithmetic.calendar = conversion::extract_calendar(calendar);
  } else if (product_name == "Swap" || product_name == "EuropeanSwaption") {
    nb::object market_index = item(params, "market_index");
    if (!market_index.is_valid()) value_error("market_index is required");
    const auto index = conversion::extract_market_index(market_index);
    arithmetic.calendar = errors::unwrap(index.rate_index_details()).calendar();
  }
  using Convention = ::kestrix::time::BusinessDayConvention;
  if (nb::object convention = given(params, "business_day_convention"); convention.is_valid()) {
    arithmetic.convention = conversion::extract_business_day_convention(convention);
  } else {
    // Swap, CapFloor and EuropeanSwaption default to ModifiedFollowing, and everything else to
    // Unadjusted.
    const bool modified =
        product_name == "Swap" || product_name == "CapFloor" || product_name == "EuropeanSwaption";
    arithmetic.convention = modified ? Convention::ModifiedFollowing : Convention::Unadjusted;
  }
  if (nb::object end_of_month = given(params, "end_of_month"); end_of_month.is_valid()) {
    // Read as a flag of a record is read (make_product reads the product's so); a bool is one
    // already, and needs no look at where it belongs.
    arithmetic.end_of_month =
        PyBool_Check(end_of_month.ptr())
            ? end_of_month.ptr() == Py_True
            : conversion::field_from_py<bool>(end_of_month,
                                              end_of_month_location(*this, maker_class));
  }

  // Resolved dates by key, seeded with "reference". Fields are resolved in list order, so an
  // anchor is found only when resolved earlier.
  std::vector<std::pair<std::string_view, Date>> resolved{{"reference", reference}};
  auto anchor_of = [&resolved](std::string_view key) -> std::optional<Date> {
    for (const auto& [name, date] : resolved) {
      if (name == key) return date;
    }
    return std::nullopt;
  };
  for (const DateField& field : date_fields(product_name)) {
    const std::string date_key = key_of(field.date_key), tenor_key = key_of(field.tenor_key);
    std::optional<Date> date;
    std::optional<Period> tenor;
    if (nb::object d = given(params, date_key.c_str()); d.is_valid())
      date = conversion::extract_date(d);
    if (nb::object t = given(params, tenor_key.c_str()); t.is_valid())
      tenor = conversion::extract_period(t);
    // The tenor key is always dropped, because the product receives only dates.
    remove(params, tenor_key.c_str());
    const std::optional<Date> anchor = anchor_of(field.anchor);
    if (!anchor) value_error(fmt::format("missing date anchor {}", field.anchor));
    // An optional date left out is skipped and never recorded, so no later field can anchor on it.
    // CapletFloorlet is the exception: it takes its anchor's date.
    if (!date && !tenor && field.optional) {
      if (product_name == "CapletFloorlet") {
        put(params, date_key.c_str(), date_text(*anchor));
        resolved.emplace_back(field.date_key, *anchor);
      }
      continue;
    }
    const Date value =
        errors::unwrap(resolve_date(date, tenor, *anchor, date_key, arithmetic.calendar,
                                    arithmetic.convention, arithmetic.end_of_month));
    resolved.emplace_back(field.date_key, value);
    // The date goes to the product as text, replacing whatever form the caller gave.
    put(params, date_key.c_str(), date_text(value));
  }

  // Call and prepayment tenors count from the start date, which not every product has.
  auto start_for = [&](const char* tenors) {
    // A product whose date fields lack start_date cannot take call or prepayment tenors.
    const std::optional<Date> start = anchor_of("start_date");
    if (!start) {
      raise_native(utils::KXError::invalid_value(
          fmt::format("{} has no start_date to count {} from", product_name, tenors)));
    }
    return *start;
  };
  // item rather than given, so a None tenor list still reaches the readers.
  if (nb::object tenors = item(params, "call_schedule_tenors"); tenors.is_valid()) {
    const Date start = start_for("call_schedule_tenors");
    nb::object entries = call_entries(tenors, start, arithmetic);
    put(params, "call_schedule", entries);
    remove(params, "call_schedule_tenors");
  }
  if (nb::object tenors = item(params, "prepayment_tenors"); tenors.is_valid()) {
    const Date start = start_for("prepayment_tenors");
    nb::object curve = prepayment_curve(tenors, start, arithmetic);
    put(params, "prepayment", curve);
    remove(params, "prepayment_tenors");
  }
  if (nb::object tenors = item(params, "event_tenors"); tenors.is_valid()) {
    nb::object list = events(tenors, reference, arithmetic);
    put(params, "events", list);
    remove(params, "event_tenors");
  }
  // Only a Loan receives the context among its parameters.
  if (product_name == "Loan") put(params, "context", context);
  return params;
}

nb::object MakeInstrument::make_product(nb::dict params) const {
  // ScriptedProduct is built through from_dict with every parameter except reference_date.
  if (product_name == "ScriptedProduct") {
    remove(params, "reference_date");
    return product_type.attr("from_dict")(params);
  }
  nb::object accepted = signature_parameters(product_type);
  for (const char* key :
       {"calendar", "business_day_convention", "end_of_month", "reference_date"}) {
    // The four shared maker keys are dropped when the product's constructor does not declare them.
    if (has(params, key) && !takes(accepted, key)) remove(params, key);
  }
  // The parameters are the product's record, as from_dict reads it: its flags by the record's rule.
  nb::object arguments = pricing::products::constructor_arguments(product_type, params);
  // The product is called with keywords only, and a Python error it raises propagates.
  nb::object made =
      nb::steal(PyObject_Call(product_type.ptr(), nb::tuple().ptr(), arguments.ptr()));
  if (!made.is_valid()) throw nb::python_error();
  return made;
}

namespace {

nb::object build(const MakeInstrument& self) {
  const MakeInstrument& maker = checked(self);
  nb::list open = maker.unresolved_inputs();
  // Every open input is named in one message, joined by "and". For example, two open items give
  // "Loan requires A and B. ...".
  if (nb::len(open) > 0) {
    std::string joined;
    for (nb::handle item : open) {
      if (!joined.empty()) joined += " and ";
      joined += text_of(item);
    }
    raise_native(utils::KXError::unresolved_product(
        fmt::format("{} requires {}. Supply these inputs explicitly or call "
                    "maker.build_using(context) with an active PricingContext",
                    maker.product_name, joined)));
  }
  nb::dict params = copy_parameters(maker.parameters);
  for (const DateField& field : date_fields(maker.product_name)) {
    const std::string date_key = key_of(field.date_key);
    // Tenor keys still present here hold None, since unresolved_inputs found none set; they are
    // dropped before the product sees them.
    remove(params, key_of(field.tenor_key).c_str());
    if (maker.product_name == "CapletFloorlet" && field.optional &&
        !given(params, date_key.c_str()).is_valid()) {
      // The optional date takes its anchor's raw parameter value, and a missing anchor is refused
      // as not set.
      const std::string anchor = key_of(field.anchor);
      nb::object anchored = item(params, anchor.c_str());
      if (!anchored.is_valid()) raise_native(utils::KXError::value_not_set(anchor));
      put(params, date_key.c_str(), anchored);
    }
  }
  // Drops tenor lists that reached here as None, which is the only way one can remain.
  for (const char* key : {"event_tenors", "call_schedule_tenors", "prepayment_tenors"})
    remove(params, key);
  return maker.make_product(params);
}

nb::object build_using(MakerSelf self, nb::handle context) {
  const MakeInstrument& maker = checked(*self.p);
  // Refuses anything but a ready PricingContext, then checks the context's thread.
  if (!nb::isinstance<pricing::context::PricingContext>(context) || !nb::inst_ready(context))
    binding::raise_type_error("argument 'context': expected PricingContext");
  const auto& ctx = nb::cast<const pricing::context::PricingContext&>(context);
  binding::check_thread(ctx.binding, pricing::context::kFullName);
  // The read hold on the context lasts through both resolving and making the product.
  binding::Read borrow(ctx.binding);
  // The maker's actual class is passed so end_of_month errors can name it.
  return maker.make_product(maker.resolve_parameters(context, self.h.type()));
}

// The Python source of the named makers, run once per module execution in its namespace.
constexpr const char* kMakerSource =
    R"PY("""Named maker factories installed in the native module during initialization."""


def _instrument_maker(name, product, make_instrument):
    def __new__(cls, **parameters):
        # Looked up per call, so that the guarded base constructor runs.
        return make_instrument.__new__(cls, product, parameters)

    def __init__(self, **parameters):
        pass

    def from_dict(cls, parameters):
        return cls(**_maker_keywords(cls, parameters))

    return type(name, (make_instrument,), {
        "__new__": __new__,
        "__init__": __init__,
        "from_dict": classmethod(from_dict),
        "__module__": "kestrix",
        "__qualname__": name,
        "_kestrix_constructor": True,
        "__doc__": f"Reusable maker for {product.__name__}; check is_resolved(), then call build() "
                   "or build_using(context).",
    })


def _initialize_makers(namespace):
    """Create named makers from the registered native product types."""
    makers = (
        ("MakeSwap", "Swap"),
        ("MakeFloatFloatCrossCurrencySwap", "CrossCurrencySwap"),
        ("MakeCrossCurrencySwap", "CrossCurrencySwap"),
        ("MakeBasisSwap", "BasisSwap"),
        ("MakeFixFloatCrossCurrencySwap", "FixFloatCrossCurrencySwap"),
        ("MakeFixedRateBond", "FixedRateBond"),
        ("MakeSteppedCouponBond", "SteppedCouponBond"),
        ("MakeFloatingRateNote", "FloatingRateNote"),
        ("MakeFixedRateDeposit", "FixedRateDeposit"),
        ("MakeLoan", "Loan"),
        ("MakeFxForward", "FxForward"),
        ("MakeFxEuropeanOption", "FxOption"),
        ("MakeFxOption", "FxOption"),
        ("MakeEquityEuropeanOption", "EquityOption"),
        ("MakeEquityOption", "EquityOption"),
        ("MakeCreditDefaultSwap", "CreditDefaultSwap"),
        ("MakeCapFloor", "CapFloor"),
        ("MakeCapletFloorlet", "CapletFloorlet"),
        ("MakeRateFutures", "RateFutures"),
        ("MakeSwaption", "EuropeanSwaption"),
        ("MakeEuropeanSwaption", "EuropeanSwaption"),
        ("MakeEquityForward", "EquityForward"),
        ("MakeScriptedProduct", "ScriptedProduct"),
        ("MakeTrade", "Trade"),
    )
    make_instrument = namespace["MakeInstrument"]
    return {name: _instrument_maker(name, namespace[product], make_instrument)
            for name, product in makers}
)PY";

nb::object define_make_instrument(nb::module_& scope) {
  nb::class_<MakeInstrument> c(
      scope, "MakeInstrument", nb::type_slots(kMakerSlots),
      "MakeInstrument(product_type, parameters)\n--\n\n"
      "Reusable construction parameters shared by the named product makers.\n"
      "Makers are not instruments and cannot be placed into a Trade.");
  c.def("build", &build, nb::sig("def build(self)"),
        "Builds a concrete product from the supplied parameters.\n"
        "Supply missing inputs explicitly or call build_using(context).");
  c.def("build_using", &build_using, nb::arg("context").none(),
        nb::sig("def build_using(self, context)"),
        "Builds a concrete product using an explicit active pricing context.");
  // is_resolved checks only what unresolved_inputs lists. Bad contractual terms still surface in
  // build.
  c.def(
      "is_resolved",
      [](const MakeInstrument& self) { return nb::len(checked(self).unresolved_inputs()) == 0; },
      nb::sig("def is_resolved(self)"),
      "Whether date inputs and required market observations are resolved.\n"
      "Missing or invalid contractual terms are still validated by build.");
  c.def(
      "to_dict",
      [](const MakeInstrument& self) { return copy_parameters(checked(self).parameters); },
      nb::sig("def to_dict(self)"), "Returns a copy of the maker's construction parameters.");
  c.def(
      "keys",
      [](MakerSelf self) {
        checked(*self.p);
        nb::list keys = common::memory::new_list();
        // Calls to_dict through the instance, so a subclass's override is what keys and
        // __getitem__ read.
        for (nb::handle key : nb::borrow<nb::dict>(self.h.attr("to_dict")()).keys())
          keys.append(nb::str(key));
        return keys;
      },
      nb::sig("def keys(self)"), "Keys in the serialized dictionary; supports dict(obj).");
  c.def("__getitem__", [](MakerSelf self, nb::handle key) {
    checked(*self.p);
    return nb::object(self.h.attr("to_dict")()[key]);
  });
  c.def("__repr__", [](MakerSelf self) {
    checked(*self.p);
    return common::representation::class_repr(self.h);
  });
  return c;
}

// The parameters of a named maker's from_dict, which calls the maker with them as keywords: as
// given, unless Python itself refuses to ask them for their keys, as `**` asks a mapping that is
// no dict (a weak proxy whose object is gone): that value is refused as `**` refuses one without
// keys. What the caller's own code raised there fails the call. (`**` looks keys up again.)
nb::object maker_keywords(nb::handle maker, nb::handle parameters) {
  // A dict passes as it is. Any other object passes if it has a keys attribute; what `**` then
  // does with it is Python's.
  if (PyDict_Check(parameters.ptr())) return nb::borrow(parameters);
  nb::object keys;
  if (errors::lookup_attribute(parameters, errors::py_text("keys"), keys) >= 0)
    return nb::borrow(parameters);
  // Python's refusal is cleared and replaced by the TypeError that `**` itself raises, naming the
  // maker with its module unless that is builtins.
  errors::clear_python_refusal();
  // The maker named as Python names a function in that refusal.
  nb::object name = nb::getattr(maker, "__qualname__");
  nb::object module = nb::getattr(maker, "__module__", nb::none());
  if (!module.is_none() && text_of(module) != "builtins")
    name = common::memory::owned(PyUnicode_FromFormat("%S.%S", module.ptr(), name.ptr()));
  PyErr_Format(PyExc_TypeError, "%S() argument after ** must be a mapping, not %.200s", name.ptr(),
               Py_TYPE(parameters.ptr())->tp_name);
  throw nb::python_error();
}

}  // namespace

void register_makers(nb::module_ module) {
  // The class is defined once per process, and the static keeps the only reference to it. Each
  // module execution exports that same class again.
  static PyObject* cls = nullptr;
  if (!cls) cls = define_make_instrument(module).release().ptr();
  export_name(module, "MakeInstrument", cls);

  nb::dict namespace_ = nb::borrow<nb::dict>(module.attr("__dict__"));
  // The source's own docstring must not replace the module's.
  nb::object doc = namespace_.contains("__doc__") ? nb::object(namespace_["__doc__"]) : nb::none();
  // _maker_keywords must be in the namespace before the source runs, because from_dict finds it
  // there at call time.
  namespace_["_maker_keywords"] = nb::cpp_function(&maker_keywords, nb::arg("maker"),
                                                   nb::arg("parameters").none());
  run_source(kMakerSource, "<kestrix makers>", namespace_);
  namespace_["__doc__"] = doc;

  nb::object makers = module.attr("_initialize_makers")(namespace_);
  // The factory's result must be a dict; anything else is refused before any maker is installed.
  if (!PyDict_Check(makers.ptr())) {
    binding::raise_type_error(fmt::format("'{}' object cannot be converted to 'PyDict'",
                                          text_of(nb::getattr(makers.type(), "__name__")))
                                  .c_str());
  }
  // Each named maker becomes a module attribute under its name.
  for (auto [name, maker] : nb::borrow<nb::dict>(makers)) namespace_[name] = maker;
}

}  // namespace kestrix::bindings::makers
