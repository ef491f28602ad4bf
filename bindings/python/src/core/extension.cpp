// kestrix.Instrument, kestrix.Pricer, kestrix.MarketDataProvider, kestrix.Trade, the pricer
// registry and kestrix.Evaluator.
#include "core/extension.hpp"

#include <cmath>
#include <new>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/calendar_enums.hpp"
#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/memory.hpp"
#include "common/text.hpp"
#include "core/context.hpp"
#include "core/requests.hpp"
#include "core/results.hpp"
#include "instruments/anchor.hpp"
#include "time/types.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;

namespace conversion = common::conversion;
namespace errors = common::errors;
namespace binding = common::binding;
using pricing::extension::Instrument;
using pricing::extension::PricerRegistry;
using pricing::extension::Trade;

namespace pricing::extension {

std::string python_type_name(nb::handle type) {
  PyObject* name = PyObject_GetAttrString(type.ptr(), "__name__");
  if (!name || !PyUnicode_Check(name)) {
    Py_XDECREF(name);
    errors::clear_exception();  // a metaclass's __name__ is the caller's code
    return "<unknown>";
  }
  // Encoding with replacement fails only when memory runs out: MemoryError, not another name.
  nb::object owned_name = nb::steal(name);
  nb::object bytes =
      common::memory::owned(PyUnicode_AsEncodedString(owned_name.ptr(), "utf-8", "replace"));
  return std::string(PyBytes_AsString(bytes.ptr()),
                     static_cast<std::size_t>(PyBytes_Size(bytes.ptr())));
}

namespace {

struct DeclaredFields {
  nb::handle product_class;  // a class of the module, which lives as long as the module
  const char* name;
  PositionFields fields;
};

std::vector<DeclaredFields>& declared_fields() {
  static auto* declared = new std::vector<DeclaredFields>();
  return *declared;
}

// The declaration of the instrument's product class, or none for an instrument of no declared
// class (a user's own), which may carry any field.
const DeclaredFields* declared_fields_of(nb::handle instrument) {
  for (const DeclaredFields& d : declared_fields()) {
    if (PyType_IsSubtype(Py_TYPE(instrument.ptr()),
                         reinterpret_cast<PyTypeObject*>(d.product_class.ptr())))
      return &d;
  }
  return nullptr;
}

// Refuses the first amount given that the product does not read, naming the ones it reads.
void refuse_unread_amounts(const DeclaredFields* d, const Position& p) {
  if (d == nullptr) return;
  const bool contracts = p.num_contracts != 1.0;
  const char* unread = nullptr;
  const char* read = nullptr;
  switch (d->fields.amounts) {
    case PositionAmounts::Notional:
      read = "notional";
      unread = p.domestic_notional  ? "domestic_notional"
               : p.foreign_notional ? "foreign_notional"
               : contracts          ? "num_contracts"
                                    : nullptr;
      break;
    case PositionAmounts::LegNotionals:
      read = "domestic_notional and foreign_notional";
      unread = p.notional ? "notional" : contracts ? "num_contracts" : nullptr;
      break;
    case PositionAmounts::Contracts:
      read = "num_contracts";
      unread = p.notional            ? "notional"
               : p.domestic_notional ? "domestic_notional"
               : p.foreign_notional  ? "foreign_notional"
                                     : nullptr;
      break;
  }
  if (unread != nullptr) {
    binding::raise_value_error(
        fmt::format("{} trades take no {}; give {}", d->name, unread, read).c_str());
  }
}

// Refuses the first bond field given to a product that is no bond, naming the classes that read
// it.
void refuse_unread_bond_fields(const DeclaredFields* d, const Position& p) {
  if (d == nullptr || d->fields.bond) return;
  const char* unread = p.pricing_anchor    ? "pricing_anchor"
                       : p.settlement_date ? "settlement_date"
                       : p.spread_day_counter ? "spread_day_counter"
                                              : nullptr;
  if (unread == nullptr) return;
  std::vector<std::string_view> readers;
  for (const DeclaredFields& other : declared_fields()) {
    if (other.fields.bond) readers.emplace_back(other.name);
  }
  binding::raise_value_error(fmt::format("{} trades take no {}; only {} trades read it", d->name,
                                         unread, fmt::join(readers, " and "))
                                 .c_str());
}

}  // namespace

void declare_position_fields(nb::handle product_class, const char* name, PositionFields fields) {
  declared_fields().push_back({product_class, name, fields});
}

void PricerRegistry::register_pricer(nb::handle trade_type, nb::handle pricer) {
  nb::object evaluate;
  const int found = errors::lookup_attribute(pricer, errors::py_text("evaluate"), evaluate);
  // Anything but its absence that the pricer's code raised is the call's failure; Python's own
  // refusal (a weak proxy whose object is gone) finds no evaluate.
  if (found < 0) errors::clear_python_refusal();
  if (found <= 0) {
    errors::raise(errors::invalid_value(
        fmt::format("pricer of type '{}' must define evaluate(trade, requests, context)",
                    python_type_name(pricer.type()))));
  }
  const bool callable = PyCallable_Check(evaluate.ptr()) != 0;
  if (!callable) errors::raise(errors::invalid_value("pricer.evaluate must be callable"));
  for (auto& [type, registered] : entries_) {
    if (type.is(trade_type)) {
      registered = nb::borrow(pricer);
      return;
    }
  }
  entries_.emplace_back(nb::borrow(trade_type), nb::borrow(pricer));
}

int PricerRegistry::visit(visitproc visit, void* arg) const {
  for (const auto& [type, pricer] : entries_) {
    Py_VISIT(type.ptr());
    Py_VISIT(pricer.ptr());
  }
  return 0;
}

int gc_visit(const Trade& trade, visitproc visit, void* arg) {
  Py_VISIT(trade.instrument.ptr());
  return 0;
}

void gc_clear(Trade& trade) { trade.instrument = nb::none(); }

bool PricerRegistry::unregister(nb::handle trade_type) {
  const std::size_t before = entries_.size();
  std::erase_if(entries_, [&](const auto& e) { return e.first.is(trade_type); });
  return entries_.size() != before;
}

std::optional<nb::object> PricerRegistry::resolve(nb::handle trade) const {
  if (entries_.empty()) return std::nullopt;
  // A copy: a pricer's instance test may run Python code that changes the registry.
  const auto entries = entries_;
  nb::object mro = nb::getattr(trade.type(), "__mro__");
  for (nb::handle cls : mro) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->first.is(cls)) return it->second;
    }
  }
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const int hit = PyObject_IsInstance(trade.ptr(), it->first.ptr());
    // What a registered class's own instance test raised is the call's failure; Python's own
    // refusal of its answer is no match.
    if (hit < 0) errors::clear_python_refusal();
    if (hit == 1) return it->second;
  }
  return std::nullopt;
}

nb::object call_pricer(nb::handle pricer, nb::handle trade,
                       const std::vector<::kestrix::core::Request>& requests, nb::handle context) {
  nb::list objects = requests::requests_to_python(requests);
  nb::object result = pricer.attr("evaluate")(trade, objects, context);
  if (!nb::isinstance<results::EvaluationResults>(result)) {
    errors::raise(errors::invalid_value(
        fmt::format("{}.evaluate must return EvaluationResults, got {}",
                    python_type_name(pricer.type()), python_type_name(result.type()))));
  }
  return result;
}

}  // namespace pricing::extension

namespace {

constexpr const char* kInstrumentFull = "kestrix::pricing::extension::Instrument";
constexpr const char* kTradeFull = "kestrix::pricing::extension::Trade";
constexpr const char* kPricerFull = "kestrix::pricing::extension::Pricer";
constexpr const char* kEvaluatorFull = "kestrix::pricing::extension::Evaluator";

struct Pricer {
  binding::Binding binding;
  nb::object discount_policy;
};

int gc_visit(const Pricer& pricer, visitproc visit, void* arg) {
  Py_VISIT(pricer.discount_policy.ptr());
  return 0;
}

void gc_clear(Pricer& pricer) { pricer.discount_policy = nb::object(); }

struct MarketDataProvider {
  binding::Binding binding;
};

struct Evaluator {
  binding::Binding binding;
  PricerRegistry registry;
};

int gc_visit(const Evaluator& evaluator, visitproc visit, void* arg) {
  return evaluator.registry.visit(visit, arg);
}

void gc_clear(Evaluator& evaluator) { evaluator.registry.clear(); }

std::string identifier_text(nb::handle identifier) {
  if (!PyUnicode_Check(identifier.ptr())) {
    const std::string text =
        fmt::format("argument 'identifier': '{}' object cannot be converted to 'PyString'",
                    Py_TYPE(identifier.ptr())->tp_name);
    binding::raise_type_error(text.c_str());
  }
  return common::utf8(identifier);
}

// The identifier argument of a call whose arguments are `args` from `position` on and `kwargs`: as
// given by position and as given by keyword, each null when it is not.
std::pair<PyObject*, PyObject*> identifier_argument(PyObject* args, Py_ssize_t position,
                                                    PyObject* kwargs) {
  PyObject* given = PyTuple_GET_SIZE(args) > position ? PyTuple_GET_ITEM(args, position) : nullptr;
  PyObject* named = nullptr;
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t next = 0;
  // Matched as the binding layer matches every other keyword: only an exact str is a name, and
  // no code of the caller's runs (a str subclass's __eq__ would, in a dict lookup).
  while (kwargs && !named && PyDict_Next(kwargs, &next, &key, &value)) {
    if (PyUnicode_CheckExact(key) && PyUnicode_CompareWithASCIIString(key, "identifier") == 0)
      named = value;
  }
  return {given, named};
}

// The constructor slot of Instrument and of its Python subclasses: the identifier is stored on
// allocation, so a subclass whose __init__ never calls the base still holds one.
PyObject* instrument_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return errors::slot_result([&] {
    auto [identifier, named] = identifier_argument(args, 0, kwargs);
    if (named) {
      if (identifier) {
        binding::raise_type_error("Instrument() got multiple values for argument 'identifier'");
      }
      identifier = named;
    }
    if (!identifier) binding::raise_type_error("Instrument() missing required argument 'identifier'");
    std::string text = identifier_text(identifier);
    nb::object made = nb::inst_alloc(nb::handle(reinterpret_cast<PyObject*>(cls)));
    new (nb::inst_ptr<Instrument>(made)) Instrument{binding::Binding(), std::move(text)};
    nb::inst_mark_ready(made);
    return made;
  });
}

PyType_Slot kInstrumentSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&instrument_new)},
    {0, nullptr},
};

std::optional<double> amount(nb::handle object, const char* argument) {
  if (object.is_none()) return std::nullopt;
  return binding::extract_float(object, argument);
}

bool valid_amount(double x) { return std::isfinite(x) && !(x < 0.0); }

nb::object py_optional(const std::optional<double>& x) {
  return x ? nb::object(nb::float_(*x)) : nb::none();
}

void set_identifier(nb::handle self, nb::handle identifier) {
  std::string text = identifier_text(identifier);
  auto& instrument = nb::cast<Instrument&>(self);
  binding::check_thread(instrument.binding, kInstrumentFull);
  instrument.identifier = std::move(text);
}

// Refuses a call of Instrument.__init__ with no self or a self of another class, in the words
// CPython gives for a method of a built-in class: the bound function would take any self, and pack
// the further arguments before finding that it cannot use it.
void require_instrument(PyObject* self) {
  auto* instrument = reinterpret_cast<PyTypeObject*>(nb::type<Instrument>().ptr());
  if (!self) {
    const std::string text =
        fmt::format("unbound method {}.__init__() needs an argument", instrument->tp_name);
    binding::raise_type_error(text.c_str());
  }
  if (!PyObject_TypeCheck(self, instrument)) {
    const std::string text = fmt::format(
        "descriptor '__init__' for '{:.100}' objects doesn't apply to a '{:.100}' object",
        instrument->tp_name, Py_TYPE(self)->tp_name);
    binding::raise_type_error(text.c_str());
  }
}

// Instrument.__init__ with the arguments as the interpreter packed them (`kwargs` may be null).
// The bound function answers every other call that does not fit (a missing or doubled identifier)
// with its own refusal, made before it packs anything.
void initialize_instrument(nb::handle bound, PyObject* args, PyObject* kwargs) {
  PyObject* self = PyTuple_GET_SIZE(args) > 0 ? PyTuple_GET_ITEM(args, 0) : nullptr;
  require_instrument(self);
  const auto [identifier, named] = identifier_argument(args, 1, kwargs);
  if (!nb::inst_ready(self) || (identifier == nullptr) == (named == nullptr)) {
    common::memory::owned(PyObject_Call(bound.ptr(), args, kwargs));
    return;
  }
  set_identifier(self, identifier ? identifier : named);
}

// Instrument.__init__ itself: a callable of the module's own, which the interpreter calls with the
// arguments it packed and checked (the binding layer packs *args and **kwargs without checking
// that it could), and which binds to an instance as a function does. The error boundary wraps it
// as it wraps a method: no frame of Python code lies between the two, where the interpreter could
// lose an exception on its way out. It shows the bound function's name, text and signature.
struct InstrumentInitializer {
  nb::object bound;
};

int gc_visit(const InstrumentInitializer& init, visitproc visit, void* arg) {
  Py_VISIT(init.bound.ptr());
  return 0;
}

void gc_clear(InstrumentInitializer& init) { init.bound = nb::object(); }

PyObject* instrument_initializer_call(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  if (!nb::inst_ready(self) || !nb::inst_ptr<InstrumentInitializer>(self)->bound.is_valid() ||
      !PyTuple_Check(args) || (kwargs && !PyDict_Check(kwargs))) {
    PyErr_SetString(PyExc_TypeError, "expected (self, *args, **kwargs)");
    return nullptr;
  }
  return errors::slot_result([&] {
    initialize_instrument(nb::inst_ptr<InstrumentInitializer>(self)->bound, args, kwargs);
    return nb::none();
  });
}

PyObject* instrument_initializer_get(PyObject* self, PyObject* instance, PyObject*) noexcept {
  if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
  return PyMethod_New(self, instance);
}

PyType_Slot kInstrumentInitializerSlots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&binding::gc_traverse<InstrumentInitializer>)},
    {Py_tp_clear, reinterpret_cast<void*>(&binding::gc_clear_instance<InstrumentInitializer>)},
    {Py_tp_call, reinterpret_cast<void*>(&instrument_initializer_call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(&instrument_initializer_get)},
    {0, nullptr},
};

// The initializer over `bound`, Instrument's bound __init__. Its class is made once per process
// and kept out of the module's namespace, where the error boundary would wrap its call slot.
nb::object instrument_initializer(nb::module_& scope, nb::object bound) {
  static PyObject* cls = nullptr;
  if (!cls) {
    nb::class_<InstrumentInitializer> c(scope, "_InstrumentInitializer", nb::dynamic_attr(),
                                        nb::type_slots(kInstrumentInitializerSlots));
    cls = c.release().ptr();
    nb::delattr(scope, "_InstrumentInitializer");
  }
  nb::object init = nb::cast(InstrumentInitializer{bound}, nb::rv_policy::move);
  // In its own attributes, which the error boundary copies as it wraps it.
  for (const char* name : {"__module__", "__name__", "__qualname__", "__doc__", "__nb_signature__"})
    nb::setattr(init, name, nb::getattr(bound, name));
  nb::setattr(init, "__signature__", errors::function_signature(bound));
  return init;
}

}  // namespace

nb::object define_instrument(nb::module_& scope) {
  nb::class_<Instrument> c(scope, "Instrument", nb::dynamic_attr(),
                           nb::type_slots(kInstrumentSlots), "Base class of financial products.");
  c.def(
      "__init__",
      // Not a constructor: the instance already holds the identifier given on allocation. A self
      // never initialised holds no instrument: the binding layer refuses it as it refuses such a
      // self of a method, as an argument of the wrong type (a self taken as `Instrument&` here
      // would be taken for one to construct, as __init__'s is).
      [](nb::handle self, nb::handle identifier, nb::args, nb::kwargs) {
        if (!nb::inst_ready(self)) throw nb::next_overload();
        set_identifier(self, identifier);
      },
      nb::arg("identifier").none(), nb::arg("_args"), nb::arg("_kwargs"),
      nb::sig("def __init__(self, identifier, *_args, **_kwargs)"));
  nb::setattr(c, "__init__", instrument_initializer(scope, nb::getattr(c, "__init__")));
  c.def_prop_ro("identifier", [](const Instrument& self) {
    binding::check_thread(self.binding, kInstrumentFull);
    return self.identifier;
  });
  c.def("__repr__", [](const Instrument& self) {
    return fmt::format("Instrument(identifier='{}')", self.identifier);
  });
  return c;
}

nb::object define_pricer(nb::module_& scope) {
  nb::class_<Pricer> c(scope, "Pricer", nb::dynamic_attr(),
                       nb::type_slots(binding::gc_slots<Pricer>()),
                       "Base class of Python pricers.");
  c.def(nb::init<>());
  c.def(
      "evaluate",
      [](Pricer& self, nb::handle, nb::handle, nb::handle) -> nb::object {
        binding::check_thread(self.binding, kPricerFull);
        errors::raise(errors::native(utils::KXError::not_implemented(
            "Pricer.evaluate(trade, requests, context) must be implemented")));
      },
      nb::arg("_trade").none(), nb::arg("_requests").none(), nb::arg("_context").none());
  c.def(
      "market_data_request", [](Pricer&, nb::handle) { return nb::none(); },
      nb::arg("_trade").none());
  c.def(
      "set_discount_policy",
      [](Pricer& self, nb::handle policy) {
        binding::check_thread(self.binding, kPricerFull);
        self.discount_policy = nb::borrow(policy);
      },
      nb::arg("policy").none());
  c.def_prop_ro("discount_policy", [](const Pricer& self) -> nb::object {
    binding::check_thread(self.binding, kPricerFull);
    return self.discount_policy.is_valid() ? self.discount_policy : nb::none();
  });
  return c;
}

nb::object define_market_data_provider(nb::module_& scope) {
  nb::class_<MarketDataProvider> c(scope, "MarketDataProvider", nb::dynamic_attr(),
                                   "Base class of Python market-data providers.");
  c.def(nb::init<>());
  c.def_prop_ro("evaluation_date", [](const MarketDataProvider&) -> nb::object {
    errors::raise(errors::native(
        utils::KXError::not_implemented("MarketDataProvider.evaluation_date must be implemented")));
  });
  return c;
}

nb::object define_trade(nb::module_& scope) {
  nb::class_<Trade> c(scope, "Trade", nb::dynamic_attr(),
                      nb::type_slots(binding::gc_slots<Trade>()), "A position in one instrument.");
  c.def(
      "__init__",
      [](Trade* self, nb::handle instrument, nb::handle trade_date, nb::handle side,
         nb::handle notional, nb::handle domestic_notional, nb::handle foreign_notional,
         nb::handle num_contracts, nb::handle pricing_anchor, nb::handle settlement_date,
         nb::handle spread_day_counter, nb::handle trade_tenor) {
        pricing::extension::Position p;
        p.notional = amount(notional, "notional");
        p.domestic_notional = amount(domestic_notional, "domestic_notional");
        p.foreign_notional = amount(foreign_notional, "foreign_notional");
        if (num_contracts.is_none())
          binding::raise_type_error(
              "argument 'num_contracts': 'NoneType' object cannot be converted to 'float'");
        p.num_contracts = binding::extract_float(num_contracts, "num_contracts");
        for (const std::optional<double>& a :
             {p.notional, p.domestic_notional, p.foreign_notional}) {
          if (a && !valid_amount(*a)) {
            binding::raise_value_error(
                "position amounts must be finite and non-negative; use side for direction");
          }
        }
        if (!valid_amount(p.num_contracts)) {
          binding::raise_value_error(
              "position amounts must be finite and non-negative; use side for direction");
        }
        std::optional<::kestrix::time::Date> date;
        if (!trade_date.is_none()) date = conversion::extract_date(trade_date);
        const bool tenor =
            !trade_tenor.is_none() && (conversion::extract_period(trade_tenor), true);
        if (tenor && date) binding::raise_value_error("supply trade_date or trade_tenor, not both");
        if (!date) {
          errors::raise(errors::native(utils::KXError::unresolved_product(
              "Trade requires an execution date. Supply trade_date or call "
              "MakeTrade(instrument=..., trade_tenor=...).build_using(context)")));
        }
        nb::handle module = nb::module_::import_("kestrix");
        if (nb::hasattr(module, "MakeInstrument") &&
            conversion::is_instance(instrument, module.attr("MakeInstrument"))) {
          errors::raise(errors::native(utils::KXError::unresolved_product(
              "Build the instrument first with instrument_maker.build() or "
              "instrument_maker.build_using(context), "
              "then pass the concrete instrument to Trade")));
        }
        const auto* declared = pricing::extension::declared_fields_of(instrument);
        pricing::extension::refuse_unread_amounts(declared, p);
        p.trade_date = *date;
        if (!side.is_none()) p.side = conversion::extract_side(side);
        if (!pricing_anchor.is_none())
          p.pricing_anchor = pricing::bond_anchor::BondPricingAnchorConfig::extract(pricing_anchor);
        if (!settlement_date.is_none())
          p.settlement_date = conversion::extract_date(settlement_date);
        if (!spread_day_counter.is_none())
          p.spread_day_counter = conversion::extract_day_counter(spread_day_counter);
        pricing::extension::refuse_unread_bond_fields(declared, p);
        new (self) Trade{binding::Binding(), nb::borrow(instrument), std::move(p)};
      },
      nb::arg("instrument").none(), nb::arg("trade_date").none() = nb::none(),
      nb::arg("side").none() = nb::none(), nb::arg("notional").none() = nb::none(),
      nb::arg("domestic_notional").none() = nb::none(),
      nb::arg("foreign_notional").none() = nb::none(),
      nb::arg("num_contracts").none() = nb::float_(1.0),
      nb::arg("pricing_anchor").none() = nb::none(), nb::arg("settlement_date").none() = nb::none(),
      nb::arg("spread_day_counter").none() = nb::none(),
      nb::arg("trade_tenor").none() = nb::none());
  auto prop = [&c](const char* name, auto getter) {
    c.def_prop_ro(name, [getter](const Trade& t) {
      binding::check_thread(t.binding, kTradeFull);
      return getter(t);
    });
  };
  prop("instrument", [](const Trade& t) { return t.instrument; });
  prop("trade_date", [](const Trade& t) { return time::to_python(t.position.trade_date); });
  prop("side", [](const Trade& t) {
    return common::enums::to_python<common::enums::Side>(t.position.side);
  });
  prop("notional", [](const Trade& t) { return py_optional(t.position.notional); });
  prop("domestic_notional",
       [](const Trade& t) { return py_optional(t.position.domestic_notional); });
  prop("foreign_notional", [](const Trade& t) { return py_optional(t.position.foreign_notional); });
  prop("num_contracts",
       [](const Trade& t) { return nb::object(nb::float_(t.position.num_contracts)); });
  prop("pricing_anchor", [](const Trade& t) -> nb::object {
    if (!t.position.pricing_anchor) return nb::none();
    return nb::cast(pricing::bond_anchor::BondPricingAnchorConfig{*t.position.pricing_anchor});
  });
  prop("settlement_date", [](const Trade& t) -> nb::object {
    return t.position.settlement_date ? time::to_python(*t.position.settlement_date) : nb::none();
  });
  prop("spread_day_counter", [](const Trade& t) -> nb::object {
    return t.position.spread_day_counter
               ? common::enums::to_python<common::enums::DayCounter>(*t.position.spread_day_counter)
               : nb::none();
  });
  c.def(
      "with_pricing_anchor",
      [](const Trade& t, nb::handle anchor) {
        binding::check_thread(t.binding, kTradeFull);
        pricing::extension::Position p = t.position;
        p.pricing_anchor = pricing::bond_anchor::BondPricingAnchorConfig::extract(anchor);
        pricing::extension::refuse_unread_bond_fields(
            pricing::extension::declared_fields_of(t.instrument), p);
        return Trade{binding::Binding(), t.instrument, std::move(p)};
      },
      nb::arg("anchor").none(), nb::sig("def with_pricing_anchor(self, anchor)"));
  c.def("__repr__", [](const Trade& t) {
    binding::check_thread(t.binding, kTradeFull);
    return fmt::format(
        "Trade(instrument={}, trade_date='{}', side={})",
        common::cast_text(nb::repr(t.instrument)), t.position.trade_date.to_string(),
        common::enums::Side::kVariants[common::enums::Side::from_native(t.position.side)]);
  });
  return c;
}

nb::object define_evaluator(nb::module_& scope) {
  nb::class_<Evaluator> c(scope, "Evaluator", nb::is_final(),
                          nb::type_slots(binding::gc_slots<Evaluator>()),
                          "A standalone dispatcher of Python pricers by trade type.");
  c.def(nb::init<>());
  c.def(
      "register",
      [](Evaluator& self, nb::handle trade_type, nb::handle pricer) {
        binding::check_thread(self.binding, kEvaluatorFull);
        binding::Write borrow(self.binding);
        binding::require_class(trade_type);
        self.registry.register_pricer(trade_type, pricer);
      },
      nb::arg("trade_type").none(), nb::arg("pricer").none(),
      nb::sig("def register(self, trade_type, pricer)"));
  c.def(
      "unregister",
      [](Evaluator& self, nb::handle trade_type) {
        binding::check_thread(self.binding, kEvaluatorFull);
        binding::Write borrow(self.binding);
        binding::require_class(trade_type);
        return self.registry.unregister(trade_type);
      },
      nb::arg("trade_type").none(), nb::sig("def unregister(self, trade_type)"));
  c.def(
      "pricer_for",
      [](Evaluator& self, nb::handle trade) -> nb::object {
        binding::check_thread(self.binding, kEvaluatorFull);
        binding::Read borrow(self.binding);
        auto pricer = self.registry.resolve(trade);
        return pricer ? *pricer : nb::none();
      },
      nb::arg("trade").none(), nb::sig("def pricer_for(self, trade)"));
  c.def(
      "evaluate",
      [](Evaluator& self, nb::handle trade, nb::handle context, nb::handle requests) {
        binding::check_thread(self.binding, kEvaluatorFull);
        binding::Read borrow(self.binding);
        if (!requests.is_none()) (void)binding::sequence_items(requests, "requests");
        if (nb::isinstance<pricing::context::PricingContext>(context) &&
            !nb::cast<const pricing::context::PricingContext&>(context).initialized) {
          errors::raise(errors::state_error(pricing::context::kNotInitialized));
        }
        const std::vector<::kestrix::core::Request> list = conversion::extract_requests(requests);
        auto pricer = self.registry.resolve(trade);
        if (!pricer) {
          errors::raise(errors::invalid_value(
              fmt::format("no pricer registered for trade type '{}'",
                          pricing::extension::python_type_name(trade.type()))));
        }
        return pricing::extension::call_pricer(*pricer, trade, list, context);
      },
      nb::arg("trade").none(), nb::arg("context").none(), nb::arg("requests").none() = nb::none(),
      nb::sig("def evaluate(self, trade, context, requests=None)"));
  c.def("__len__", [](const Evaluator& self) {
    binding::check_thread(self.binding, kEvaluatorFull);
    return self.registry.size();
  });
  c.def("__repr__", [](const Evaluator& self) {
    return fmt::format("Evaluator(registrations={})", self.registry.size());
  });
  return c;
}

}  // namespace kestrix::bindings
