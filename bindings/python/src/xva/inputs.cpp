// kestrix.CsaTerms, kestrix.NettingSet and kestrix.XvaConfig.
#include "xva/inputs.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>
#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/conversion.hpp"
#include "common/errors.hpp"
#include "common/market_enums.hpp"
#include "common/text.hpp"
#include "core/extension.hpp"
#include "instruments/fixedincome/bondproduct.hpp"
#include "instruments/fixedincome/depositproduct.hpp"
#include "instruments/fixedincome/noteproduct.hpp"
#include "instruments/products.hpp"
#include "instruments/swaps.hpp"
#include "rates/yieldtermstructure/zerocurves.hpp"
#include "utils/format.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace conversion = common::conversion;
namespace errors = common::errors;
namespace binding = common::binding;
namespace products = pricing::products;
using Claims = std::vector<::kestrix::xva::ContingentClaim>;

namespace xva {

namespace {

// The Trade class name passed to check_thread alongside the trade's binding.
constexpr const char* kTradeFullName = "kestrix::pricing::extension::Trade";

// The claims of the first product row that accepts the instrument, in the fixed row order.
template <class Record>
std::optional<Claims> row(std::optional<Record> record,
                          const pricing::extension::Position& position) {
  // A missing record returns nullopt so the caller tries the next row. A record that is present
  // but whose claims fail raises through unwrap and does not fall through.
  if (!record) return std::nullopt;
  return errors::unwrap(products::claims(*record, position));
}

::kestrix::xva::CsaTerms validated(::kestrix::xva::CsaTerms csa) {
  // validate's failure raises; otherwise the terms are returned unchanged.
  errors::unwrap(csa.validate());
  return csa;
}

std::string csa_repr(const ::kestrix::xva::CsaTerms& c) {
  // Only one funding source is shown, chosen in this precedence: index first, then curve, then the
  // flat spread.
  std::string funding;
  if (c.funding_index) {
    funding = "funding_index=" + c.funding_index->debug();
  } else if (c.funding_spread_curve) {
    funding =
        fmt::format("funding_spread_curve=[{} pillars]", c.funding_spread_curve->dates().size());
  } else {
    funding = "funding_spread=" + utils::display(c.funding_spread);
  }
  return fmt::format(
      "CsaTerms(collateral_index={}, collateral_currency={}, credit_spread={}, recovery={}, {})",
      c.collateral_index.debug(), c.collateral_currency.as_str(), utils::display(c.credit_spread),
      utils::display(c.recovery), funding);
}

nb::object optional_index(const std::optional<indices::MarketIndex>& index) {
  // An absent index is shown to Python as None.
  return index ? conversion::market_index_to_python(*index) : nb::none();
}

}  // namespace

// Claims are built in the order below, and the first record type that the instrument extracts to
// decides them. An instrument that none of them accept raises invalid_value.
Claims NettingSet::claims(nb::handle trade) {
  const auto& t = nb::cast<const pricing::extension::Trade&>(trade);
  binding::check_thread(t.binding, kTradeFullName);
  // The Read guard is a local, so it lasts until claims returns and covers both the extraction and
  // the claim building.
  binding::Read borrow(t.binding);
  const nb::handle instrument = t.instrument;
  const pricing::extension::Position& position = t.position;
  if (auto c = row(products::extract<products::SwapRecord>(instrument), position)) return *c;
  if (auto c = row(products::extract<products::CrossCurrencySwapRecord>(instrument), position))
    return *c;
  if (auto c = row(products::extract<products::BasisSwapRecord>(instrument), position)) return *c;
  if (auto c =
          row(products::extract<products::FixFloatCrossCurrencySwapRecord>(instrument), position)) {
    return *c;
  }
  if (auto c = row(products::extract<products::FixedRateBondRecord>(instrument), position))
    return *c;
  if (auto c = row(products::extract<products::FloatingRateNoteRecord>(instrument), position))
    return *c;
  if (auto c = row(products::extract<products::FixedRateDepositRecord>(instrument), position))
    return *c;
  errors::raise(errors::invalid_value("unsupported instrument type in netting set"));
}

::kestrix::xva::NettingSet NettingSet::build() const {
  // build recomputes the claims of every trade on each call and concatenates them in trade order,
  // moving each trade's claims into the result.
  Claims all;
  for (const nb::object& trade : trades) {
    Claims own = claims(trade);
    all.insert(all.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  }
  // The terms are cloned, so the native netting set owns its own copy and this binding object is
  // left unchanged.
  return ::kestrix::xva::NettingSet::with_csa_terms(std::move(all), csa.clone());
}

int gc_visit(const NettingSet& set, visitproc visit, void* arg) {
  // Each trade is reported to the cycle collector because the set holds strong references to
  // Python objects. Py_VISIT returns early if the visitor returns nonzero.
  for (const nb::object& trade : set.trades) Py_VISIT(trade.ptr());
  return 0;
}

// Clearing the trades drops those references to break cycles. The set stays usable but empty.
void gc_clear(NettingSet& set) { set.trades.clear(); }

::kestrix::xva::XvaEngineConfig extract_config(nb::handle object, const char* argument) {
  // Both the class and the readiness of the instance are checked, so an instance whose __init__
  // never finished is refused too.
  if (!nb::isinstance<XvaConfig>(object) || !nb::inst_ready(object))
    binding::wrong_class(object, argument, "XvaConfig");
  // The caller receives a copy of the configuration, not a reference into the Python object.
  return nb::cast<const XvaConfig&>(object).value;
}

}  // namespace xva

nb::object define_csa_terms(nb::module_& scope) {
  using xva::CsaTerms;
  nb::class_<CsaTerms> c(
      scope, "CsaTerms",
      "The collateral agreement of one client with its credit and funding terms.");
  c.def(
      "__init__",
      [](CsaTerms* self, nb::handle collateral_index, nb::handle collateral_currency,
         nb::handle credit_spread, nb::handle recovery, nb::handle funding_spread,
         nb::handle credit_index, nb::handle funding_spread_curve, nb::handle funding_index,
         nb::handle variation_margin, nb::handle counterparty_threshold, nb::handle own_threshold,
         nb::handle minimum_transfer_amount) {
        ::kestrix::xva::CsaTerms r;
        // The fields are read in this order, so a call with several bad arguments reports the
        // first one reached here. Each reader names its argument in its error.
        r.credit_spread = binding::extract_float(credit_spread, "credit_spread");
        r.recovery = binding::extract_float(recovery, "recovery");
        r.funding_spread = binding::extract_float(funding_spread, "funding_spread");
        r.variation_margin = binding::extract_bool(variation_margin, "variation_margin");
        r.counterparty_threshold =
            binding::extract_float(counterparty_threshold, "counterparty_threshold");
        r.own_threshold = binding::extract_float(own_threshold, "own_threshold");
        r.minimum_transfer_amount =
            binding::extract_float(minimum_transfer_amount, "minimum_transfer_amount");
        // When the curve is None, funding_spread_curve stays unset, and csa_repr falls back to the
        // index or the spread.
        if (!funding_spread_curve.is_none())
          r.funding_spread_curve = market::curves::extract_zero_curve(funding_spread_curve);
        r.collateral_index = conversion::extract_market_index(collateral_index);
        r.collateral_currency = conversion::extract_currency(collateral_currency);
        if (!funding_index.is_none())
          r.funding_index = conversion::extract_market_index(funding_index);
        if (!credit_index.is_none())
          r.credit_index = conversion::extract_market_index(credit_index);
        // The terms are validated before construction, so invalid terms never produce a CsaTerms
        // object.
        new (self) CsaTerms{xva::validated(std::move(r))};
      },
      nb::arg("collateral_index").none(), nb::arg("collateral_currency").none(),
      nb::arg("credit_spread").none(), nb::arg("recovery").none(),
      nb::arg("funding_spread").none() = 0.0, nb::arg("credit_index").none() = nb::none(),
      nb::arg("funding_spread_curve").none() = nb::none(),
      nb::arg("funding_index").none() = nb::none(), nb::arg("variation_margin").none() = false,
      nb::arg("counterparty_threshold").none() = 0.0, nb::arg("own_threshold").none() = 0.0,
      nb::arg("minimum_transfer_amount").none() = 0.0);
  c.def_static(
      "from_dict",
      [](nb::handle obj) {
        // from_dict applies the same validate call as the constructor.
        return CsaTerms{
            xva::validated(conversion::from_py<::kestrix::xva::CsaTerms>(obj, "csa terms"))};
      },
      nb::arg("obj"), "Builds CSA terms from a dict of their fields.");
  c.def_prop_ro("collateral_index", [](const CsaTerms& c) {
    return conversion::market_index_to_python(c.value.collateral_index);
  });
  c.def_prop_ro("collateral_currency", [](const CsaTerms& c) {
    return common::enums::to_python<common::enums::Currency>(c.value.collateral_currency);
  });
  c.def_prop_ro("credit_spread", [](const CsaTerms& c) { return c.value.credit_spread; });
  c.def_prop_ro("recovery", [](const CsaTerms& c) { return c.value.recovery; });
  c.def_prop_ro("funding_spread", [](const CsaTerms& c) { return c.value.funding_spread; });
  c.def_prop_ro("counterparty_threshold",
                [](const CsaTerms& c) { return c.value.counterparty_threshold; });
  c.def_prop_ro("own_threshold", [](const CsaTerms& c) { return c.value.own_threshold; });
  c.def_prop_ro("minimum_transfer_amount",
                [](const CsaTerms& c) { return c.value.minimum_transfer_amount; });
  c.def_prop_ro("variation_margin", [](const CsaTerms& c) { return c.value.variation_margin; });
  c.def_prop_ro("credit_index",
                [](const CsaTerms& c) { return xva::optional_index(c.value.credit_index); });
  c.def_prop_ro("funding_index",
                [](const CsaTerms& c) { return xva::optional_index(c.value.funding_index); });
  c.def_prop_ro("funding_spread_curve", [](const CsaTerms& c) -> nb::object {
    // An unset curve is returned as None; otherwise the curve is converted into a Python zero-rate
    // term structure.
    if (!c.value.funding_spread_curve) return nb::none();
    return market::curves::ZeroRateTermStructure::into_pyobject(*c.value.funding_spread_curve);
  });
  c.def("__repr__", [](const CsaTerms& c) { return xva::csa_repr(c.value); });
  return c;
}

nb::object define_netting_set(nb::module_& scope) {
  using xva::NettingSet;
  nb::class_<NettingSet> c(scope, "NettingSet", nb::is_final(),
                           nb::type_slots(binding::gc_slots<NettingSet>()),
                           "A named group of trades under one collateral agreement.");
  c.def(
      "__init__",
      [](NettingSet* self, nb::handle name, nb::handle trades, nb::handle csa) {
        // PyUnicode_Check also accepts str subclasses; any other type raises a TypeError.
        if (!PyUnicode_Check(name.ptr()))
          binding::raise_type_error("argument 'name': expected str");
        if (!nb::isinstance<xva::CsaTerms>(csa) || !nb::inst_ready(csa))
          binding::wrong_class(csa, "csa", "CsaTerms");
        // The set stores a clone of the CSA terms instead of a reference to the Python CsaTerms
        // object.
        NettingSet set{common::utf8(name), {}, nb::cast<const xva::CsaTerms&>(csa).value.clone()};
        // trades may be any iterable. Each item is kept as a new strong reference, which the gc
        // hooks above then report and clear.
        nb::object items = errors::iterator_of(trades);
        for (nb::handle item : nb::borrow<nb::iterator>(items)) {
          // Each item must be a fully initialised Trade, so bare instruments are refused with a
          // message saying so.
          if (!nb::isinstance<pricing::extension::Trade>(item) || !nb::inst_ready(item))
            binding::raise_type_error("NettingSet requires Trade objects, not bare instruments");
          set.trades.push_back(nb::borrow(item));
        }
        // Built once here so that a trade the engine cannot take fails now, not at the run.
        for (const nb::object& trade : set.trades) static_cast<void>(NettingSet::claims(trade));
        // The checked set is moved into nanobind's storage only after every trade has produced
        // claims.
        new (self) NettingSet(std::move(set));
      },
      nb::arg("name").none(), nb::arg("trades").none(), nb::arg("csa").none());
  c.def_prop_ro("name", [](const NettingSet& s) { return s.name; });
  // __len__ counts the trades, not the claims they produce.
  c.def("__len__", [](const NettingSet& s) { return s.trades.size(); });
  c.def("__repr__", [](const NettingSet& s) {
    return fmt::format("NettingSet(name='{}', trades={})", s.name, s.trades.size());
  });
  return c;
}

nb::object define_xva_config(nb::module_& scope) {
  using xva::XvaConfig;
  nb::class_<XvaConfig> c(scope, "XvaConfig",
                          "The XVA engine's models, path count, seed and exposure frequency.");
  c.def_static(
      "from_dict",
      [](nb::handle obj) {
        // The configuration is built from a dict, and no validation step runs here, unlike in
        // CsaTerms.
        return XvaConfig{conversion::from_py<::kestrix::xva::XvaEngineConfig>(obj, "xva config")};
      },
      nb::arg("obj"), "Builds a configuration from a dict of its fields.");
  c.def("__repr__", [](const XvaConfig& c) {
    // Models are shown only by their count.
    return fmt::format("XvaConfig(n_paths={}, seed={}, models={})", c.value.n_paths, c.value.seed,
                       c.value.model_configs.size());
  });
  return c;
}

}  // namespace kestrix::bindings
