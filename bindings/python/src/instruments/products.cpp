// The product class protocol and kestrix.Swap.
#include "instruments/products.hpp"

#include <string>

#include <fmt/format.h>
#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/calendar_enums.hpp"
#include "common/conversion.hpp"
#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/market_enums.hpp"
#include "common/representation.hpp"
#include "common/text.hpp"
#include "common/time_enums.hpp"
#include "instruments/rates/makeswap.hpp"
#include "rates/interestrate.hpp"
#include "time/types.hpp"

template <>
struct kestrix::utils::record::RecordTraits<kestrix::bindings::pricing::products::SwapRecord> {
  using R = kestrix::bindings::pricing::products::SwapRecord;
  static constexpr std::string_view name = "Swap";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{
      field("identifier", &R::identifier),
      field("start_date", &R::start_date),
      field("maturity_date", &R::maturity_date),
      field("notional", &R::notional),
      field("fixed_rate", &R::fixed_rate),
      field("currency", &R::currency),
      field("market_index", &R::market_index),
      field("spread", &R::spread),
      field("day_counter", &R::day_counter),
      field("compounding", &R::compounding),
      field("rate_frequency", &R::rate_frequency),
      field("fixed_leg_frequency", &R::fixed_leg_frequency),
      field("floating_leg_frequency", &R::floating_leg_frequency)};
};

namespace kestrix::bindings {

namespace nb = nanobind;

namespace conversion = common::conversion;
namespace errors = common::errors;
namespace binding = common::binding;
using pricing::products::Product;
using pricing::products::Swap;
using pricing::products::SwapRecord;

namespace {

// The table of product classes: name, the full name in thread errors and the class doc.
template <class Record>
struct ProductRow;

template <>
struct ProductRow<SwapRecord> {
  static constexpr const char* kName = "Swap";
  static constexpr const char* kFullName = "kestrix::instruments::products::Swap";
  static constexpr const char* kDoc = "A vanilla fixed-vs-floating interest rate swap.";
};

constexpr const char* kInstrumentFull = "kestrix::pricing::extension::Instrument";

// The record form: the JSON object of the record, keys in ascending byte order; a non-finite
// number becomes None.
template <class Record>
nb::object record_dict(const Record& record) {
  return common::representation::to_dict(record);
}

// The protocol every product class shares, on top of its record.
template <class Record>
void def_product_protocol(nb::class_<Product<Record>, pricing::extension::Instrument>& c) {
  using P = Product<Record>;
  c.def(
      "to_dict",
      [](const P& self) {
        binding::check_thread(self.binding, ProductRow<Record>::kFullName);
        return record_dict(self.value);
      },
      nb::sig("def to_dict(self, /)"), "Returns JSON-compatible constructor fields.");
  c.def(
      "keys", [](nb::handle self) { return nb::steal<nb::list>(PySequence_List(self.attr("to_dict")().ptr())); },
      nb::sig("def keys(self, /)"), "Keys in the serialized dictionary; supports dict(obj).");
  c.def("__getitem__", [](nb::handle self, nb::handle key) -> nb::object {
    nb::object d = self.attr("to_dict")();
    return d[key];
  });
  c.def("__repr__", [](nb::handle self) { return common::representation::class_repr(self); });
  // A class method: Python subclasses build instances of themselves.
  nb::object builder = nb::cpp_function(
      [](nb::handle cls, nb::handle obj) {
        const std::string operation = nb::cast<std::string>(cls.attr("__name__")) + ".from_dict";
        if (!PyDict_Check(obj.ptr())) {
          errors::raise(errors::context(errors::invalid_type(obj, "dict"), operation));
        }
        nb::object callable = nb::borrow(cls);
        return nb::steal(PyObject_Call(callable.ptr(), nb::tuple().ptr(), obj.ptr()));
      },
      nb::scope(c), nb::name("from_dict"), nb::arg("cls"), nb::arg("obj").none(),
      nb::sig("def from_dict(cls, obj)"));
  nb::object classmethod = nb::module_::import_("builtins").attr("classmethod");
  nb::object wrapped = classmethod(builder);
  nb::setattr(wrapped, "__doc__", nb::str("Builds a product using the same fields and defaults as its constructor."));
  nb::setattr(c, "from_dict", wrapped);
}

nb::object frequency_object(::kestrix::time::Frequency f) {
  return common::enums::to_python<common::enums::Frequency>(f);
}

}  // namespace

namespace pricing::products {

template <class Record>
std::optional<Record> extract(nb::handle object) {
  if (!nb::isinstance<Product<Record>>(object) || !nb::inst_ready(object)) return std::nullopt;
  const Product<Record>& p = nb::cast<const Product<Record>&>(object);
  binding::check_thread(p.binding, ProductRow<Record>::kFullName);
  return p.value;
}

template std::optional<SwapRecord> extract(nb::handle);

utils::Result<instruments::SwapTrade<ad::Dual>> build_trade_dual(const SwapRecord& swap,
                                                                 const extension::Position& position) {
  instruments::MakeSwap<ad::Dual> maker;
  const double notional = position.notional.value_or(swap.notional);
  maker.identifier = swap.identifier;
  maker.fixed_rate = swap.fixed_rate;
  maker.notional = notional;
  KX_TRY(definition, rates::RateDefinition::make(swap.day_counter, swap.compounding, swap.rate_frequency));
  maker.rate_definition = definition;
  maker.start_date = swap.start_date;
  maker.maturity_date = swap.maturity_date;
  maker.market_index = swap.market_index;
  maker.currency = swap.currency;
  maker.fixed_leg_frequency = swap.fixed_leg_frequency;
  maker.floating_leg_frequency = swap.floating_leg_frequency;
  maker.side = position.side;
  if (swap.spread) maker.spread = *swap.spread;
  KX_TRY(built, maker.build());
  return instruments::SwapTrade<ad::Dual>{std::move(built), notional, position.trade_date, position.side};
}

}  // namespace pricing::products

nb::object define_swap(nb::module_& scope) {
  using Row = ProductRow<SwapRecord>;
  nb::class_<Swap, pricing::extension::Instrument> c(scope, Row::kName, nb::dynamic_attr(), Row::kDoc);
  c.def(
      "__init__",
      [](Swap* self, nb::handle identifier, nb::handle start_date, nb::handle maturity_date, nb::handle notional,
         nb::handle fixed_rate, nb::handle currency, nb::handle market_index, nb::handle spread,
         nb::handle day_counter, nb::handle compounding, nb::handle rate_frequency, nb::handle fixed_leg_frequency,
         nb::handle floating_leg_frequency) {
        SwapRecord r;
        if (!PyUnicode_Check(identifier.ptr())) binding::raise_type_error("argument 'identifier': expected str");
        r.identifier = common::utf8(identifier);
        r.notional = binding::extract_float(notional, "notional");
        r.fixed_rate = binding::extract_float(fixed_rate, "fixed_rate");
        if (!spread.is_none()) r.spread = binding::extract_float(spread, "spread");
        r.start_date = conversion::extract_date(start_date);
        r.maturity_date = conversion::extract_date(maturity_date);
        r.currency = conversion::extract_currency(currency);
        r.market_index = conversion::extract_market_index(market_index);
        if (!day_counter.is_none()) r.day_counter = conversion::extract_day_counter(day_counter);
        if (!compounding.is_none()) r.compounding = conversion::extract_compounding(compounding);
        if (!rate_frequency.is_none()) r.rate_frequency = conversion::extract_frequency(rate_frequency);
        if (!fixed_leg_frequency.is_none()) r.fixed_leg_frequency = conversion::extract_frequency(fixed_leg_frequency);
        if (!floating_leg_frequency.is_none()) {
          r.floating_leg_frequency = conversion::extract_frequency(floating_leg_frequency);
        }
        new (self) Swap();
        self->identifier = r.identifier;
        self->value = std::move(r);
      },
      nb::arg("identifier").none(), nb::arg("start_date").none(), nb::arg("maturity_date").none(),
      nb::arg("notional").none(), nb::arg("fixed_rate").none(), nb::arg("currency").none(),
      nb::arg("market_index").none(), nb::arg("spread").none() = nb::none(), nb::arg("day_counter").none() = nb::none(),
      nb::arg("compounding").none() = nb::none(), nb::arg("rate_frequency").none() = nb::none(),
      nb::arg("fixed_leg_frequency").none() = nb::none(), nb::arg("floating_leg_frequency").none() = nb::none());
  auto prop = [&c](const char* name, auto getter, const char* doc) {
    auto read = [getter](const Swap& s) {
      binding::check_thread(s.binding, Row::kFullName);
      return getter(s.value);
    };
    if (doc) {
      c.def_prop_ro(name, read, doc);
    } else {
      c.def_prop_ro(name, read);
    }
  };
  prop("identifier", [](const SwapRecord& r) { return nb::object(nb::str(r.identifier.c_str())); }, nullptr);
  prop("start_date", [](const SwapRecord& r) { return time::to_python(r.start_date); }, nullptr);
  prop("maturity_date", [](const SwapRecord& r) { return time::to_python(r.maturity_date); }, nullptr);
  prop("notional", [](const SwapRecord& r) { return nb::object(nb::float_(r.notional)); }, nullptr);
  prop("fixed_rate", [](const SwapRecord& r) { return nb::object(nb::float_(r.fixed_rate)); }, nullptr);
  prop("spread", [](const SwapRecord& r) { return r.spread ? nb::object(nb::float_(*r.spread)) : nb::none(); },
       "Read-only contractual `spread` input. Collections are returned as copies.");
  prop("currency", [](const SwapRecord& r) { return common::enums::to_python<common::enums::Currency>(r.currency); },
       nullptr);
  prop("market_index", [](const SwapRecord& r) { return conversion::market_index_to_python(r.market_index); }, nullptr);
  prop("day_counter", [](const SwapRecord& r) { return common::enums::to_python<common::enums::DayCounter>(r.day_counter); },
       "Read-only contractual `day_counter` input. Collections are returned as copies.");
  prop("compounding", [](const SwapRecord& r) { return common::enums::to_python<common::enums::Compounding>(r.compounding); },
       "Read-only contractual `compounding` input. Collections are returned as copies.");
  prop("rate_frequency", [](const SwapRecord& r) { return frequency_object(r.rate_frequency); },
       "Read-only contractual `rate_frequency` input. Collections are returned as copies.");
  prop("fixed_leg_frequency", [](const SwapRecord& r) { return frequency_object(r.fixed_leg_frequency); },
       "Read-only contractual `fixed_leg_frequency` input. Collections are returned as copies.");
  prop("floating_leg_frequency", [](const SwapRecord& r) { return frequency_object(r.floating_leg_frequency); },
       "Read-only contractual `floating_leg_frequency` input. Collections are returned as copies.");
  def_product_protocol<SwapRecord>(c);
  return c;
}

}  // namespace kestrix::bindings
