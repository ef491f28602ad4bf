// The enumeration classes Currency and Compounding, the class MarketIndex, and their converters
// from a value, a name or (for market indices) a one-key dict.
#include "common/market_enums.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nanobind/stl/string_view.h>

#include "common/compare.hpp"
#include "common/conversion.hpp"
#include "common/text.hpp"
#include "indices/fxpair.hpp"
#include "utils/ascii.hpp"
#include "utils/siphash.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace enums = common::enums;
namespace errors = common::errors;
using common::utf8;
using ::kestrix::indices::MarketIndex;

namespace {

// The Python object of a market index: an immutable copy of the native value.
struct PyMarketIndex {
  // The only state of the Python object; every method and converter below reads or builds this
  // native value.
  MarketIndex index;
};

void append_u64(std::vector<std::uint8_t>& bytes, std::uint64_t value) {
  // Writes the value's eight bytes least significant first, whatever the host's byte order, so
  // 0x0102 becomes 02 01 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// SipHash-1-3 with zero keys over the position and the data, so that hashes are the same in every
// process: texts end with the byte 0xFF, currencies enter as their positions.
std::int64_t stable_hash(const MarketIndex& index) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(16 + index.text().size() + 1);
  // The tag comes first in every hash input, so indices of different kinds with the same data
  // still feed different bytes.
  append_u64(bytes, index.tag());
  // FX pairs and collateral indices are identified by their two currencies, so their hash takes
  // the base and quote positions in that order: a pair and its reverse hash differently.
  if (index.kind() == MarketIndex::FxPair || index.kind() == MarketIndex::Collateral) {
    append_u64(bytes, index.currencies().base.index());
    append_u64(bytes, index.currencies().quote.index());
  } else if (index.has_data()) {
    bytes.insert(bytes.end(), index.text().begin(), index.text().end());
    // The terminator marks where the text ends in the hashed bytes.
    bytes.push_back(0xFF);
  }
  const auto h = static_cast<std::int64_t>(utils::siphash13(0, 0, bytes));
  // CPython reads a hash of -1 as an error signal from a native `__hash__`, so -1 is moved to -2,
  // as Python's own types do.
  return h == -1 ? -2 : h;
}

// Serialises the index as a native record and turns that record into plain Python data; registered
// as the class's plain form further down.
nb::object plain_market_index_form(nb::handle object) {
  return common::conversion::to_python(
      utils::record::write(nb::cast<const PyMarketIndex&>(object).index));
}

constexpr const char* kMarketIndexDoc =
    "A market index: rate indices (SOFR, ESTR, ...), equity underlyings, FX\n"
    "pairs, collateral curves and custom indices.\n"
    "\n"
    "Plain rate indices are available as class constants\n"
    "(`MarketIndex.SOFR`); parameterised variants are built with\n"
    "`MarketIndex.equity`, `MarketIndex.fx_pair`,\n"
    "`MarketIndex.collateral` and `MarketIndex.other`.";

}  // namespace

nb::object define_currency(nb::module_& scope) {
  return enums::define<enums::Currency>(scope, [](auto& c) {
    using V = enums::Value<enums::Currency>;
    // The Python enum value holds only a position; each property maps it back to the native
    // currency before asking for its code, name, symbol, precision or numeric code.
    const auto native = [](const V& v) { return enums::Currency::to_native(v.position); };
    c.def_prop_ro(
        "code", [=](const V& v) { return std::string(native(v).as_str()); },
        "Alphabetic ISO 4217 code.");
    c.def_prop_ro(
        "name", [=](const V& v) { return std::string(native(v).name()); },
        "Display name (e.g. `\"US Dollar\"`).");
    c.def_prop_ro(
        "symbol", [=](const V& v) { return std::string(native(v).symbol()); },
        "Currency symbol (e.g. `\"$\"`).");
    c.def_prop_ro(
        "precision", [=](const V& v) { return static_cast<int>(native(v).precision()); },
        "Decimal precision.");
    c.def_prop_ro(
        "numeric_code", [=](const V& v) { return static_cast<int>(native(v).numeric_code()); },
        "Numeric ISO 4217 code.");
  });
}

nb::object define_compounding(nb::module_& scope) {
  return enums::define<enums::Compounding>(scope);
}

nb::object define_market_index(nb::module_& scope) {
  using ::kestrix::currencies::Currency;
  // Final, so Python code cannot subclass MarketIndex and every instance is exactly this wrapper.
  nb::class_<PyMarketIndex> c(scope, "MarketIndex", nb::is_final());
  nb::setattr(c, "__doc__", errors::py_text(kMarketIndexDoc));
  c.def("__str__", [](const PyMarketIndex& m) { return m.index.to_string(); });
  c.def("__repr__",
        [](const PyMarketIndex& m) { return "MarketIndex('" + m.index.to_string() + "')"; });
  // Hashes the native value with the process-independent hash above, consistent with the equality
  // below, which compares the wrapped `index`.
  c.def("__hash__", [](const PyMarketIndex& m) { return stable_hash(m.index); });
  common::compare::def_equality(c, &PyMarketIndex::index);
  c.def_static(
      "equity", [](std::string_view name) {
        return PyMarketIndex{MarketIndex::equity(std::string(name))};
      },
      nb::arg("name"), nb::sig("def equity(name)"), "An equity underlying identified by name.");
  c.def_static(
      "credit", [](std::string_view name) {
        return PyMarketIndex{MarketIndex::credit(std::string(name))};
      },
      nb::arg("name"), nb::sig("def credit(name)"),
      "Credit curve of a reference entity, identified by name.");
  c.def_static(
      "other", [](std::string_view name) {
        return PyMarketIndex{MarketIndex::other(std::string(name))};
      },
      nb::arg("name"), nb::sig("def other(name)"), "A custom index identified by name.");
  c.def_static(
      "fx_pair",
      [](nb::handle base, nb::handle quote) {
        const Currency b = common::conversion::extract_currency(base);
        const Currency q = common::conversion::extract_currency(quote);
        // The pair is checked by FxPair::make; its error is raised as a Python exception through
        // unwrap.
        return PyMarketIndex{
            MarketIndex::fx_pair(errors::unwrap(::kestrix::indices::FxPair::make(b, q)))};
      },
      nb::arg("base"), nb::arg("quote"), nb::sig("def fx_pair(base, quote)"),
      "A directed FX spot pair (1 base = x quote).");
  c.def_static(
      "collateral",
      [](nb::handle currency, nb::handle collateral_currency) {
        const Currency cashflow = common::conversion::extract_currency(currency);
        const Currency posted = common::conversion::extract_currency(collateral_currency);
        return PyMarketIndex{MarketIndex::collateral(cashflow, posted)};
      },
      nb::arg("currency"), nb::arg("collateral_currency"),
      nb::sig("def collateral(currency, collateral_currency)"),
      "Collateral discount curve for cashflows in `currency` posted under a\nCSA denominated in "
      "`collateral_currency`.");
  c.def_static(
      "parse",
      [](std::string_view s) {
        // Holds the names of the first kRateIndexCount + 1 kinds; a name matching any of them,
        // ignoring ASCII case, yields that plain kind. Only when none matches is the array full,
        // and then all of it goes into the error message as the accepted names.
        std::array<std::string_view, MarketIndex::kRateIndexCount + 1> names{};
        for (std::size_t i = 0; i < names.size(); ++i) {
          names[i] = MarketIndex::variant_name(static_cast<MarketIndex::Kind>(i));
          if (utils::equals_ignoring_ascii_case(names[i], s)) {
            return PyMarketIndex{static_cast<MarketIndex::Kind>(i)};
          }
        }
        errors::raise(errors::invalid_value(
            enums::detail::invalid_name_detail("MarketIndex", s, names.data(), names.size())));
      },
      nb::arg("s"), nb::sig("def parse(s)"),
      "Parses a plain rate index from its name (e.g. `\"SOFR\"`),\ncase-insensitively.");
  // Publishes each kind from position zero up to VIX as a class constant under its variant name,
  // so `MarketIndex.SOFR` is a ready-made instance.
  for (std::size_t i = 0; i <= MarketIndex::VIX; ++i) {
    const auto kind = static_cast<MarketIndex::Kind>(i);
    const std::string name(MarketIndex::variant_name(kind));
    nb::setattr(c, name.c_str(), nb::cast(PyMarketIndex{kind}));
  }
  common::conversion::add_plain_form(c, &plain_market_index_form);
  return c;
}

namespace common::conversion {

::kestrix::currencies::Currency extract_currency(nb::handle object) {
  return enums::extract<enums::Currency>(object, "currency enum or string", "currency");
}

::kestrix::rates::Compounding extract_compounding(nb::handle object) {
  return enums::extract<enums::Compounding>(object, "compounding enum or string", "compounding");
}

// Accepts, in this order: a MarketIndex object, a string in the native record syntax, or a tagged
// dict; anything else is a type error naming the accepted forms.
MarketIndex extract_market_index(nb::handle object) {
  if (nb::isinstance<PyMarketIndex>(object))
    return common::compare::ready<PyMarketIndex>(object).index;
  if (PyUnicode_Check(object.ptr())) {
    const std::string text = utf8(object);
    // The string is read as a record value of Python origin, so the full textual form, not only a
    // plain rate index name, is accepted here.
    auto index = utils::record::read<MarketIndex>(utils::record::Value::of(text),
                                                  utils::record::Origin::Python);
    if (!index) {
      // A failed parse is raised as a parsing error that quotes the input text and the reader's
      // own message.
      errors::raise(errors::native(utils::KXError::parsing(
          fmt::format("invalid {} '{}': {}", "market index", text, index.error().text))));
    }
    return std::move(*index);
  }
  if (PyDict_Check(object.ptr())) return from_py<MarketIndex>(object, "market index");
  errors::raise(
      errors::invalid_type(object, "MarketIndex, string, or native tagged dict", "market_index"));
}

// The inverse of extract_market_index for native results: wraps the value in a new Python
// MarketIndex object.
nb::object market_index_to_python(const MarketIndex& index) {
  return nb::cast(PyMarketIndex{index});
}

}  // namespace common::conversion

}  // namespace kestrix::bindings
