// kestrix.EvaluationResults and its tables.
#include "core/results.hpp"

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/conversion.hpp"
#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/memory.hpp"
#include "common/text.hpp"
#include "core/portfolio.hpp"
#include "time/types.hpp"
#include "utils/format.hpp"

namespace kestrix::bindings::pricing::results {

// Copies each scalar measure as it stands, zips the native sensitivity arrays into (label, value)
// pairs in their order, duplicates included, and turns the columnar cashflow table into one row
// per cashflow with its date, type and currency as text.
utils::Result<EvaluationResults> EvaluationResults::from_kx(
    const ::kestrix::core::EvaluationResults& native) {
  EvaluationResults out;
  out.evaluation_date = native.evaluation_date;
  out.identifier = native.identifier;
  out.price = native.price;
  out.yield_to_maturity = native.yield_to_maturity;
  out.modified_duration = native.modified_duration;
  out.z_spread = native.z_spread;
  out.oas = native.oas;
  out.fair_rate = native.fair_rate;
  if (native.sensitivities) {
    const auto& map = *native.sensitivities;
    // The keys and exposures are parallel arrays; a length mismatch is refused rather than
    // truncated.
    if (map.instrument_keys.size() != map.exposure.size()) {
      return std::unexpected(
          utils::KXError::invalid_value("Mismatched sensitivity keys and values"));
    }
    const std::size_t n = map.exposure.size();
    std::vector<std::pair<std::string, double>> pairs;
    pairs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(map.instrument_keys[i], map.exposure[i]);
    out.sensitivities = std::move(pairs);
  }
  if (native.cashflows) {
    const auto& t = *native.cashflows;
    std::vector<CashflowRow> rows;
    rows.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      // Filled in place: a row is large enough that moving it in shows per evaluation.
      CashflowRow& row = rows.emplace_back();
      // to_kx parses this text back with "%Y-%m-%d".
      row.payment_date = t.payment_date[i].to_string();
      row.type = t.cashflow_type[i].to_string();
      row.amount = t.amount[i];
      row.currency = std::string(t.currency[i].as_str());
      row.fixing = t.fixing[i];
      row.accrual_period = t.accrual_period[i];
      row.caplet_strike = t.caplet_strike[i];
      row.floorlet_strike = t.floorlet_strike[i];
      row.leg_index = t.leg_index[i];
      row.coupon_details = t.coupon_details[i];
    }
    out.cashflows = std::move(rows);
  }
  return out;
}

// Rebuilds the native results from the Python-side fields: the member pricer uses it to hand
// results to the native portfolio pricer, and the cashflow summary uses it before summarising.
utils::Result<::kestrix::core::EvaluationResults> EvaluationResults::to_kx() const {
  ::kestrix::core::EvaluationResults native;
  native.evaluation_date = evaluation_date;
  native.identifier = identifier;
  native.price = price;
  native.yield_to_maturity = yield_to_maturity;
  native.modified_duration = modified_duration;
  native.z_spread = z_spread;
  native.oas = oas;
  native.fair_rate = fair_rate;
  if (sensitivities) {
    ::kestrix::core::SensitivityMap map;
    // Pairs go back in stored order, with no merging of repeated labels.
    for (const auto& [label, value] : *sensitivities) {
      map.instrument_keys.push_back(label);
      map.exposure.push_back(value);
    }
    native.sensitivities = std::move(map);
  }
  if (cashflows) {
    ::kestrix::core::CashflowsTable table;
    for (const CashflowRow& row : *cashflows) {
      // An unparseable date returns the date parse error and stops the whole conversion.
      KX_TRY(date, ::kestrix::time::Date::from_str(row.payment_date, "%Y-%m-%d"));
      const std::optional<currencies::Currency> currency =
          currencies::Currency::from_code(row.currency);
      // A currency code that Currency::from_code does not recognise, for example from a hand-built
      // row, is refused here.
      if (!currency)
        return std::unexpected(
            utils::KXError::invalid_value(fmt::format("Invalid currency: {}", row.currency)));
      table.add_cashflow(date, ::kestrix::core::CashflowKind::from(row.type), row.amount,
                         row.fixing, row.accrual_period, *currency, row.floorlet_strike,
                         row.caplet_strike, static_cast<std::size_t>(row.leg_index));
      // Details attach to the cashflow just added, so this must follow add_cashflow for the same
      // row.
      if (row.coupon_details) table.set_last_coupon_details(*row.coupon_details);
    }
    native.cashflows = std::move(table);
  }
  return native;
}

}  // namespace kestrix::bindings::pricing::results

// Describes how the `cashflows` constructor argument is read into rows: unknown fields are
// allowed, and accrual_period and leg_index may be omitted because they are defaulted.
template <>
struct kestrix::utils::record::RecordTraits<kestrix::bindings::pricing::results::CashflowRow> {
  using R = kestrix::bindings::pricing::results::CashflowRow;
  static constexpr std::string_view name = "CashflowInput";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{field("payment_date", &R::payment_date),
                                            field("type", &R::type),
                                            field("amount", &R::amount),
                                            field("currency", &R::currency),
                                            field("fixing", &R::fixing),
                                            defaulted("accrual_period", &R::accrual_period),
                                            field("caplet_strike", &R::caplet_strike),
                                            field("floorlet_strike", &R::floorlet_strike),
                                            defaulted("leg_index", &R::leg_index),
                                            field("coupon_details", &R::coupon_details)};
};

namespace kestrix::bindings {

namespace nb = nanobind;

namespace conversion = common::conversion;
namespace errors = common::errors;
using common::memory::new_list;
using pricing::results::CashflowRow;
using pricing::results::EvaluationResults;

namespace {

// None gives no value; anything else must convert to a float, with errors naming `argument`.
std::optional<double> optional_float(nb::handle object, const char* argument) {
  if (object.is_none()) return std::nullopt;
  return common::binding::extract_float(object, argument);
}

// Maps an optional measure to a Python float or None.
nb::object py_optional(const std::optional<double>& x) {
  return x ? nb::object(nb::float_(*x)) : nb::none();
}

nb::object py_optional_text(const std::optional<std::string>& x) {
  return x ? errors::py_text(*x) : nb::none();
}

// The repr's form of an optional measure: "Some(...)" around the value's debug text, or "None".
std::string shown(const std::optional<double>& x) {
  return x ? "Some(" + utils::debug(*x) + ")" : "None";
}

// Chains `cause`, when given, as the cause of the invalid-value error.
[[noreturn]] void raise_sensitivities_error(nb::handle cause = {}) {
  nb::object error = errors::invalid_value(
      "sensitivities must be a mapping or an iterable of (pillar, value) pairs");
  errors::raise(errors::caused_by(std::move(error), cause));
}

// A non-text, non-dict sequence is read first, keeping its order; if any item is not a 2-tuple of
// a str label and a number, the pairs are dropped. A dict is read next and sorted by label, and
// anything else is refused. For example [("2Y", 1), ("1Y", 2.5)] stays in that order, while {"2Y":
// 1, "1Y": 2.5} becomes 1Y then 2Y.
std::vector<std::pair<std::string, double>> extract_sensitivities(nb::handle object) {
  std::vector<std::pair<std::string, double>> pairs;
  // What the caller's own code raised where the input is refused: the refusal's cause.
  nb::object cause;
  if (!PyUnicode_Check(object.ptr()) && PySequence_Check(object.ptr()) &&
      !PyDict_Check(object.ptr())) {
    bool ok = true;
    // The sequence's and the numbers' own code may fail: the input then reads as a mapping, or is
    // refused, unless what failed stops the call.
    const Py_ssize_t n = common::binding::sequence_length(object, cause);
    // A negative length means the sequence's own length code failed.
    if (n < 0) ok = false;
    for (Py_ssize_t i = 0; ok && i < n; ++i) {
      nb::object item = nb::steal(PySequence_GetItem(object.ptr(), i));
      // Items must be tuples of exactly two elements, so a list such as ["1Y", 2.0] is refused.
      if (!item.is_valid() || !PyTuple_Check(item.ptr()) || PyTuple_Size(item.ptr()) != 2) {
        cause = errors::hook_exception();
        ok = false;
        break;
      }
      nb::handle label = PyTuple_GET_ITEM(item.ptr(), 0);
      nb::handle value = PyTuple_GET_ITEM(item.ptr(), 1);
      // A label that is not a str is refused with no cause kept.
      if (!PyUnicode_Check(label.ptr())) {
        ok = false;
        break;
      }
      const std::optional<double> x = common::binding::number(value, cause);
      if (!x) {
        ok = false;
        break;
      }
      pairs.emplace_back(common::utf8(label), *x);
    }
    // A sequence that failed here is never a dict, so it falls through to the final raise with any
    // cause kept.
    if (ok) return pairs;
    pairs.clear();
  }
  if (PyDict_Check(object.ptr())) {
    for (auto [key, value] : nb::borrow<nb::dict>(object)) {
      // A key that is not a str is refused without a cause.
      if (!PyUnicode_Check(key.ptr())) raise_sensitivities_error();
      const std::optional<double> x = common::binding::number(value, cause);
      if (!x) raise_sensitivities_error(cause);
      pairs.emplace_back(common::utf8(key), *x);
    }
    // Byte order of the UTF-8 labels: independent of the dict's iteration order.
    std::ranges::sort(pairs, {}, &std::pair<std::string, double>::first);
    return pairs;
  }
  // Reached by text, by non-sequences and by sequences whose items were refused.
  raise_sensitivities_error(cause);
}

// Accepts `cashflow_type` for `type` by renaming the key before the record is read.
void rename_cashflow_type(utils::record::Value& rows) {
  // Only an array of rows is renamed; any other shape is left for the record read to refuse.
  if (rows.kind != utils::record::Kind::Array) return;
  for (utils::record::Value& row : rows.items) {
    for (utils::record::Member& m : row.members) {
      if (m.key_is_text && m.key == "cashflow_type") m.key = "type";
    }
  }
}

std::vector<CashflowRow> extract_cashflows(nb::handle object) {
  conversion::HookFailures failures;
  // The normalised input is kept so a read failure can be reported against it.
  auto [normalised, tree] = conversion::normalised_tree(object, "cashflows");
  rename_cashflow_type(tree);
  auto rows = utils::record::read<std::vector<CashflowRow>>(tree, utils::record::Origin::Python);
  // A refused read is raised as a Python error under the argument name "cashflows".
  if (!rows) conversion::raise_read_failure(normalised, rows.error(), "cashflows");
  return std::move(*rows);
}

// Sums repeated labels and orders pillars by the labels' byte order, so [("1Y", 1.0), ("1Y", 2.0)]
// gives a single 1Y row of 3.0; no stored sensitivities give None.
nb::object sensitivity_table(const EvaluationResults& r) {
  if (!r.sensitivities) return nb::none();
  std::map<std::string, double> sums;
  for (const auto& [label, value] : *r.sensitivities) sums[label] += value;
  nb::list pillars = new_list(), values = new_list();
  for (const auto& [label, sum] : sums) {
    pillars.append(errors::py_text(label));
    values.append(sum);
  }
  return conversion::dataframe({{"pillar", pillars}, {"value", values}});
}

// One column per row field, with None where an optional strike or fixing is missing; coupon
// details are not among these columns.
nb::object cashflow_table(const EvaluationResults& r) {
  if (!r.cashflows) return nb::none();
  nb::list payment_date = new_list(), type = new_list(), amount = new_list(), fixing = new_list(),
           accrual_period = new_list(), currency = new_list(), caplet_strike = new_list(),
           floorlet_strike = new_list(), leg_index = new_list();
  for (const CashflowRow& row : *r.cashflows) {
    payment_date.append(errors::py_text(row.payment_date));
    type.append(errors::py_text(row.type));
    amount.append(row.amount);
    fixing.append(py_optional(row.fixing));
    accrual_period.append(row.accrual_period);
    currency.append(errors::py_text(row.currency));
    caplet_strike.append(py_optional(row.caplet_strike));
    floorlet_strike.append(py_optional(row.floorlet_strike));
    leg_index.append(nb::int_(row.leg_index));
  }
  return conversion::dataframe({{"payment_date", payment_date},
                                {"type", type},
                                {"amount", amount},
                                {"fixing", fixing},
                                {"accrual_period", accrual_period},
                                {"currency", currency},
                                {"caplet_strike", caplet_strike},
                                {"floorlet_strike", floorlet_strike},
                                {"leg_index", leg_index}});
}

// Extends the cashflow table with coupon columns; a row without coupon details gets None in every
// coupon column, and the frame's assign call returns the extended frame.
nb::object coupon_table(const EvaluationResults& r) {
  nb::object table = cashflow_table(r);
  if (table.is_none()) return table;
  constexpr std::array kColumns{
      "accrual_start", "accrual_end", "market_index", "notional",        "fixing_index",
      "rate",          "spread",      "day_counter",  "rate_definition", "overnight_conventions",
      "payoff"};
  std::vector<nb::list> columns;
  columns.reserve(kColumns.size());
  for (std::size_t i = 0; i < kColumns.size(); ++i) columns.push_back(new_list());
  for (const CashflowRow& row : *r.cashflows) {
    if (!row.coupon_details) {
      for (nb::list& c : columns) c.append(nb::none());
      continue;
    }
    const ::kestrix::core::CouponDetails& d = *row.coupon_details;
    auto index_text =
        [](const std::optional<indices::MarketIndex>& i) -> std::optional<std::string> {
      if (!i) return std::nullopt;
      return i->to_string();
    };
    columns[0].append(errors::py_text(d.accrual_start.to_string()));
    columns[1].append(errors::py_text(d.accrual_end.to_string()));
    columns[2].append(py_optional_text(index_text(d.market_index)));
    columns[3].append(d.notional);
    // The fixing index is the forward index when there is one, otherwise the market index.
    columns[4].append(
        py_optional_text(index_text(d.forward_index ? d.forward_index : d.market_index)));
    columns[5].append(py_optional(d.rate));
    columns[6].append(py_optional(d.spread));
    columns[7].append(errors::py_text(d.day_counter.name()));
    columns[8].append(py_optional_text(d.rate_definition ? std::optional(d.rate_definition->debug())
                                                         : std::nullopt));
    columns[9].append(py_optional_text(
        d.overnight_conventions ? std::optional(d.overnight_conventions->debug()) : std::nullopt));
    columns[10].append(
        py_optional_text(d.payoff ? std::optional(d.payoff->debug()) : std::nullopt));
  }
  nb::dict keywords = common::memory::new_dict();
  for (std::size_t i = 0; i < kColumns.size(); ++i) keywords[kColumns[i]] = columns[i];
  return table.attr("assign")(**keywords);
}

// Round-trips through to_kx, so a hand-built row with a bad date or currency raises when the
// summary is read rather than at construction.
nb::object summary_table(const EvaluationResults& r) {
  ::kestrix::core::EvaluationResults native = errors::unwrap(r.to_kx());
  if (!native.cashflows) return nb::none();
  const auto rows = errors::unwrap(::kestrix::core::summarize_cashflows(*native.cashflows));
  nb::list payment_date = new_list(), currency = new_list(), interest = new_list(),
           capital = new_list(), other = new_list(), total = new_list();
  for (const auto& row : rows) {
    payment_date.append(errors::py_text(row.payment_date.to_string()));
    currency.append(errors::py_text(row.currency.as_str()));
    interest.append(row.interest);
    capital.append(row.capital);
    other.append(row.other);
    // The total adds interest and capital first, then other, in a fixed order.
    total.append((row.interest + row.capital) + row.other);
  }
  return conversion::dataframe({{"payment_date", payment_date},
                                {"currency", currency},
                                {"interest", interest},
                                {"capital", capital},
                                {"other", other},
                                {"total", total}});
}

}  // namespace

nb::object define_evaluation_results(nb::module_& scope) {
  using R = EvaluationResults;
  nb::class_<R> c(scope, "EvaluationResults",
                  "The results of one evaluation: measures, sensitivities and cashflows.");
  c.def(
      "__init__",
      [](R* self, nb::handle evaluation_date, nb::handle identifier, nb::handle price,
         nb::handle yield_to_maturity, nb::handle modified_duration, nb::handle z_spread,
         nb::handle oas, nb::handle fair_rate, nb::handle sensitivities, nb::handle cashflows) {
        // The whole value is built before placement into `self`, so any refused argument leaves
        // the object unconstructed. Checks run in the order below: the identifier first, the
        // evaluation date last.
        R r;
        if (!PyUnicode_Check(identifier.ptr()))
          common::binding::raise_type_error("argument 'identifier': expected str");
        r.identifier = common::utf8(identifier);
        r.price = optional_float(price, "price");
        r.yield_to_maturity = optional_float(yield_to_maturity, "yield_to_maturity");
        r.modified_duration = optional_float(modified_duration, "modified_duration");
        r.z_spread = optional_float(z_spread, "z_spread");
        r.oas = optional_float(oas, "oas");
        r.fair_rate = optional_float(fair_rate, "fair_rate");
        // None leaves these tables absent, so their properties return None rather than an empty
        // table.
        if (!sensitivities.is_none()) r.sensitivities = extract_sensitivities(sensitivities);
        if (!cashflows.is_none()) r.cashflows = extract_cashflows(cashflows);
        r.evaluation_date = conversion::extract_date(evaluation_date);
        new (self) R(std::move(r));
      },
      nb::arg("evaluation_date").none(), nb::arg("identifier").none(),
      nb::arg("price").none() = nb::none(), nb::arg("yield_to_maturity").none() = nb::none(),
      nb::arg("modified_duration").none() = nb::none(), nb::arg("z_spread").none() = nb::none(),
      nb::arg("oas").none() = nb::none(), nb::arg("fair_rate").none() = nb::none(),
      nb::arg("sensitivities").none() = nb::none(), nb::arg("cashflows").none() = nb::none());
  c.def_prop_ro("evaluation_date", [](const R& r) { return time::to_python(r.evaluation_date); });
  c.def_prop_ro("identifier", [](const R& r) { return r.identifier; });
  c.def_prop_ro("price", [](const R& r) { return py_optional(r.price); });
  c.def_prop_ro("yield_to_maturity", [](const R& r) { return py_optional(r.yield_to_maturity); });
  // Another name for yield_to_maturity.
  c.def_prop_ro("ytm", [](const R& r) { return py_optional(r.yield_to_maturity); });
  c.def_prop_ro("modified_duration", [](const R& r) { return py_optional(r.modified_duration); });
  c.def_prop_ro("z_spread", [](const R& r) { return py_optional(r.z_spread); });
  c.def_prop_ro("oas", [](const R& r) { return py_optional(r.oas); });
  c.def_prop_ro("fair_rate", [](const R& r) { return py_optional(r.fair_rate); });
  c.def_prop_ro("sensitivities", &sensitivity_table);
  // The pairs as stored: no summing, and in input order for sequence input, while dict input was
  // already sorted at construction.
  c.def_prop_ro("raw_sensitivities", [](const R& r) -> nb::object {
    if (!r.sensitivities) return nb::none();
    nb::list out = new_list();
    for (const auto& [label, value] : *r.sensitivities) out.append(nb::make_tuple(label, value));
    return out;
  });
  c.def_prop_ro("cashflow_summary", &summary_table);
  c.def_prop_ro("coupons", &coupon_table);
  c.def_prop_ro("cashflows", &cashflow_table);
  // The repr leaves out the yield and duration, and shows the sensitivities and cashflows only as
  // present or absent.
  c.def("__repr__", [](const R& r) {
    return fmt::format(
        "EvaluationResults(identifier='{}', evaluation_date='{}', price={}, z_spread={}, OAS={}, "
        "fair_rate={}, "
        "sensitivities={}, cashflows={})",
        r.identifier, r.evaluation_date.to_string(), shown(r.price), shown(r.z_spread),
        shown(r.oas), shown(r.fair_rate), r.sensitivities ? "true" : "false",
        r.cashflows ? "true" : "false");
  });
  return c;
}

}  // namespace kestrix::bindings
