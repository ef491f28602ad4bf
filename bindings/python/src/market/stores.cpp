// kestrix.QuoteStore, kestrix.FixingStore and kestrix.FxStore.
#include "market/stores.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "common/binding.hpp"
#include "common/conversion.hpp"
#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/market_enums.hpp"
#include "common/memory.hpp"
#include "time/types.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace binding = common::binding;
namespace conversion = common::conversion;
namespace errors = common::errors;
using errors::unwrap;
using market::stores::FixingStore;
using market::stores::FxStore;
using market::stores::QuoteStore;

namespace {

using currencies::Currency;
using indices::MarketIndex;

// Used by levels, to_dataframe and to_dict, so an absent mid, bid or ask becomes None in Python
// rather than a number.
nb::object optional_float(const std::optional<double>& x) {
  return x ? nb::object(nb::float_(*x)) : nb::none();
}

// Any real number, or a type error naming the argument.
double extract_real(nb::handle object, const char* argument) {
  // Collects the reason binding::number failed, so the type error raised below carries it as its
  // cause.
  nb::object cause;
  // Text and bytes are refused before any number conversion is tried; in that case `cause` stays
  // empty.
  if (!PyUnicode_Check(object.ptr()) && !PyBytes_Check(object.ptr())) {
    if (const std::optional<double> x = binding::number(object, cause)) return *x;
  }
  errors::raise(errors::caused_by(errors::invalid_type(object, "float", argument), cause));
}

// A tree as a list of records written by `write`, or the record-reading failure as "invalid
// {label}".
template <class T>
T read_records(nb::handle object, const char* label) {
  return conversion::from_py<T>(object, label);
}

}  // namespace

namespace market::stores {

::kestrix::quotes::QuoteStore QuoteStore::extract(nb::handle object) {
  // The inst_ready check also refuses a QuoteStore instance whose native store was never set, not
  // only objects of other classes. The third argument names the parameter in the error.
  if (!nb::isinstance<QuoteStore>(object) || !nb::inst_ready(object)) {
    errors::raise(errors::invalid_type(object, "QuoteStore", "quotes"));
  }
  // Returned by value, so the caller gets its own copy of the store, independent of the Python
  // object.
  return nb::cast<const QuoteStore&>(object).value;
}

::kestrix::quotes::FixingStore FixingStore::extract(nb::handle object) {
  // Same checks as QuoteStore::extract, with the error naming the argument "fixings".
  if (!nb::isinstance<FixingStore>(object) || !nb::inst_ready(object)) {
    errors::raise(errors::invalid_type(object, "FixingStore", "fixings"));
  }
  return nb::cast<const FixingStore&>(object).value;
}

::kestrix::quotes::FxStore FxStore::extract(nb::handle object) {
  // Same checks again, with the error naming the argument "fx".
  if (!nb::isinstance<FxStore>(object) || !nb::inst_ready(object)) {
    errors::raise(errors::invalid_type(object, "FxStore", "fx"));
  }
  return nb::cast<const FxStore&>(object).value;
}

}  // namespace market::stores

// No constructor is bound for QuoteStore, so from Python a store can only be made through
// from_dict.
nb::object define_quote_store(nb::module_& scope) {
  nb::class_<QuoteStore> c(scope, "QuoteStore", "Market quotes with a reference date.");
  c.def_static(
      "from_dict",
      [](nb::handle obj) {
        // The records are read first, then checked by QuoteStore::try_from; unwrap raises if the
        // check fails, so no store is ever built from invalid records.
        auto records = read_records<quotes::QuoteStoreRecords>(obj, "quotes");
        return QuoteStore{unwrap(quotes::QuoteStore::try_from(std::move(records)))};
      },
      nb::arg("obj"),
      "Builds a store from {'reference_date': ..., 'quotes': [{'identifier', 'mid', 'bid', "
      "'ask'}]}.");
  c.def_prop_ro("reference_date", [](const QuoteStore& self) {
    return time::to_python(self.value.reference_date());
  });
  c.def(
      "value",
      [](const QuoteStore& self, std::string_view identifier, std::string_view level) {
        // Null when the identifier is unknown. This is checked before the level, so an unknown
        // quote with a bad level still reports not found.
        const quotes::Quote* q = self.value.quote(identifier);
        if (!q)
          errors::raise(errors::not_found(fmt::format("quote '{}' was not found", identifier)));
        // Folding the level to ASCII lower case lets any letter case match. For example, "ASK"
        // folds to "ask" and selects &q->levels.ask, while the error messages print the level as
        // the caller gave it.
        const std::string folded = utils::ascii_lowered(level);
        const std::optional<double>* side = folded == "mid"   ? &q->levels.mid
                                            : folded == "bid" ? &q->levels.bid
                                            : folded == "ask" ? &q->levels.ask
                                                              : nullptr;
        if (!side) {
          errors::raise(errors::invalid_value(
              fmt::format("invalid quote level '{}' (expected 'mid', 'bid', or 'ask')", level)));
        }
        // A valid level that this quote lacks is reported as not found, which is different from
        // the invalid_value raised for a level name that is not recognised.
        if (!*side)
          errors::raise(
              errors::not_found(fmt::format("quote '{}' has no {} level", identifier, level)));
        // The outer dereference reads the selected optional and the inner one reads its value,
        // which was just checked to be set.
        return **side;
      },
      nb::arg("identifier"), nb::arg("level") = "mid",
      "One level ('mid', 'bid' or 'ask') of one quote.");
  c.def(
      "levels",
      [](const QuoteStore& self, std::string_view identifier) {
        const quotes::Quote* q = self.value.quote(identifier);
        if (!q)
          errors::raise(errors::not_found(fmt::format("quote '{}' was not found", identifier)));
        // The tuple always has three entries in the order (mid, bid, ask), whichever of them are
        // set.
        return nb::make_tuple(optional_float(q->levels.mid), optional_float(q->levels.bid),
                              optional_float(q->levels.ask));
      },
      nb::arg("identifier"), "The (mid, bid, ask) levels of one quote, None where absent.");
  c.def(
      "identifiers",
      [](const QuoteStore& self) {
        nb::list out = common::memory::new_list();
        for (const std::string& id : self.value.sorted_identifiers())
          out.append(errors::py_text(id));
        return out;
      },
      "Every stored identifier, sorted.");
  // Counts the stored quotes, which is the same number that __repr__ shows.
  c.def("__len__", [](const QuoteStore& self) { return self.value.size(); });
  c.def(
      "to_dataframe",
      [](const QuoteStore& self) {
        nb::list ids = common::memory::new_list(), mids = common::memory::new_list(),
                 bids = common::memory::new_list(), asks = common::memory::new_list();
        // Rows follow the sorted identifiers, so the row order is stable from one call to the
        // next.
        for (const std::string& id : self.value.sorted_identifiers()) {
          // Each id comes from the store's own identifier list, so quote() finds it here.
          const quotes::Quote& q = *self.value.quote(id);
          ids.append(errors::py_text(id));
          mids.append(optional_float(q.levels.mid));
          bids.append(optional_float(q.levels.bid));
          asks.append(optional_float(q.levels.ask));
        }
        // The four lists were filled in step, so row k of every column belongs to the same quote.
        return conversion::dataframe(
            {{"identifier", ids}, {"mid", mids}, {"bid", bids}, {"ask", asks}});
      },
      "The quotes as a DataFrame with columns identifier, mid, bid, ask.");
  c.def(
      "to_dict",
      [](const QuoteStore& self) {
        nb::list quotes = common::memory::new_list();
        for (const std::string& id : self.value.sorted_identifiers()) {
          const quotes::Quote& q = *self.value.quote(id);
          nb::dict entry = common::memory::new_dict();
          entry["identifier"] = errors::py_text(id);
          entry["mid"] = optional_float(q.levels.mid);
          entry["bid"] = optional_float(q.levels.bid);
          entry["ask"] = optional_float(q.levels.ask);
          quotes.append(entry);
        }
        nb::dict out = common::memory::new_dict();
        // The reference date is written as its to_string text.
        out["reference_date"] = self.value.reference_date().to_string();
        out["quotes"] = quotes;
        return out;
      },
      "The store in the form that from_dict reads.");
  // Shows only the quote count, not the quotes themselves.
  c.def("__repr__", [](const QuoteStore& self) {
    return fmt::format("QuoteStore(reference_date='{}', quotes={})",
                       self.value.reference_date().to_string(), self.value.size());
  });
  return c;
}

// Unlike QuoteStore, a FixingStore can be created empty with FixingStore() and then filled through
// add.
nb::object define_fixing_store(nb::module_& scope) {
  nb::class_<FixingStore> c(scope, "FixingStore", "Historical index fixings.");
  c.def(nb::init<>());
  c.def(
      "add",
      [](FixingStore& self, nb::handle index, nb::handle date, nb::handle value) {
        // The arguments are converted in the order value, index, date, so when several are bad,
        // the value's error is the one raised.
        const double x = extract_real(value, "value");
        const MarketIndex i = conversion::extract_market_index(index);
        const auto d = conversion::extract_date(date);
        // Any failure reported by add_fixing is raised as a Python error by unwrap.
        unwrap(self.value.add_fixing(i, d, x));
      },
      nb::arg("index").none(), nb::arg("date").none(), nb::arg("value").none(),
      "Adds or replaces the fixing of an index on a date.");
  c.def(
      "fixing",
      [](const FixingStore& self, nb::handle index, nb::handle date) {
        const MarketIndex i = conversion::extract_market_index(index);
        // unwrap raises when the store has no fixing for this index and date.
        return unwrap(self.value.fixing(i, conversion::extract_date(date)));
      },
      nb::arg("index").none(), nb::arg("date").none(), "The fixing of an index on a date.");
  c.def(
      "to_dataframe",
      [](const FixingStore& self, nb::handle index) {
        // unwrap raises when the index has no series at all, so the loop below only runs on a
        // stored series.
        const quotes::FixingStore::Series* series =
            unwrap(self.value.fixings(conversion::extract_market_index(index)));
        nb::list dates = common::memory::new_list(), values = common::memory::new_list();
        for (const auto& [d, x] : *series) {
          // Dates become their to_string text, and values are appended as they are stored, in the
          // series' own iteration order.
          dates.append(d.to_string());
          values.append(x);
        }
        return conversion::dataframe({{"date", dates}, {"value", values}});
      },
      nb::arg("index").none(),
      "The series of one index as a DataFrame with columns date and value.");
  c.def_static(
      "from_dict",
      [](nb::handle obj) { return FixingStore{read_records<quotes::FixingStore>(obj, "fixings")}; },
      nb::arg("obj"), "Builds a store from {'values': {index: {date: value}}}.");
  c.def("__repr__", [](const FixingStore&) { return std::string("FixingStore(...)"); });
  return c;
}

nb::object define_fx_store(nb::module_& scope) {
  nb::class_<FxStore> c(scope, "FxStore", "FX spot rates.");
  // Like FixingStore, this store can be created empty and then filled with add.
  c.def(nb::init<>());
  c.def(
      "add",
      [](FxStore& self, nb::handle base, nb::handle quote, nb::handle rate) {
        // The rate is converted before the currencies, so a bad rate is reported first.
        const double x = extract_real(rate, "rate");
        const Currency b = conversion::extract_currency(base);
        const Currency q = conversion::extract_currency(quote);
        // The plain double is wrapped as a new leaf of ad::Tape before it is stored.
        unwrap(self.value.add_fx_rate(b, q, ad::Tape::new_leaf(x)));
      },
      nb::arg("base").none(), nb::arg("quote").none(), nb::arg("rate").none(),
      "Stores the rate of a pair: 1 base = rate quote.");
  c.def(
      "rate",
      [](const FxStore& self, nb::handle base, nb::handle quote) {
        const Currency b = conversion::extract_currency(base);
        const Currency q = conversion::extract_currency(quote);
        // value() gives the result as a plain float for Python.
        return unwrap(self.value.get_fx_rate(b, q)).value();
      },
      nb::arg("base").none(), nb::arg("quote").none(),
      "The rate from base to quote, direct, inverse or through stored pairs.");
  c.def_static(
      "from_dict",
      [](nb::handle obj) {
        auto records = read_records<std::vector<quotes::FxRateRecord>>(obj, "fx rates");
        // from_records checks the records; unwrap raises on failure, so no half-built store is
        // ever returned.
        return FxStore{unwrap(quotes::FxStore::from_records(std::move(records)))};
      },
      nb::arg("obj"), "Builds a store from a list of {'base', 'quote', 'rate'} records.");
  c.def(
      "to_dict",
      [](const FxStore& self) {
        // The store's records pass through utils::record::write and then conversion::to_python.
        return conversion::to_python(utils::record::write(self.value.records()));
      },
      "The rates as a list of {'base', 'quote', 'rate'} records, in the order the pairs were first "
      "stored.");
  c.def("__repr__", [](const FxStore&) { return std::string("FxStore(...)"); });
  return c;
}

}  // namespace kestrix::bindings
