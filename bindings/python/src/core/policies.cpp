// The discount policy classes a pricing context takes.
#include "core/policies.hpp"

#include <string>

#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/conversion.hpp"
#include "common/errors.hpp"
#include "common/market_enums.hpp"
#include "common/memory.hpp"
#include "common/representation.hpp"
#include "utils/record.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;

namespace conversion = common::conversion;
namespace representation = common::representation;
using pricing::collateral::FixedIncomeDiscountPolicy;
using pricing::collateral::SingleCurveCSADiscountPolicy;

namespace pricing::collateral {

::kestrix::core::FixedIncomeDiscountPolicy FixedIncomeDiscountPolicy::build() const {
  ::kestrix::core::FixedIncomeDiscountPolicy policy(prefer_instrument_index);
  // Pairs are applied in stored order, which for a policy made by __init__ is the dict's iteration
  // order.
  for (const auto& [currency, index] : discount_curve_by_currency) {
    policy = std::move(policy).with_discount_curve_index(currency, index);
  }
  return policy;
}

// The record read by SingleCurveCSADiscountPolicy.from_dict: exactly these two fields.
struct CsaPolicyRecord {
  currencies::Currency collateral_currency = currencies::Currency::USD;
  indices::MarketIndex collateral_index = indices::MarketIndex::SOFR;
};

}  // namespace pricing::collateral

}  // namespace kestrix::bindings

template <>
struct kestrix::utils::record::RecordTraits<
    kestrix::bindings::pricing::collateral::CsaPolicyRecord> {
  using R = kestrix::bindings::pricing::collateral::CsaPolicyRecord;
  static constexpr std::string_view name = "CsaPolicyRecord";
  // A mapping with any key other than the two fields below is refused rather than having the extra
  // key ignored.
  static constexpr bool deny_unknown_fields = true;
  // These names are the same keys that to_dict writes, so from_dict reads the shape to_dict
  // produces.
  static constexpr auto fields = std::tuple{field("collateral_currency", &R::collateral_currency),
                                            field("collateral_index", &R::collateral_index)};
};

namespace kestrix::bindings {

namespace {

// Every index goes through the record writer, so to_dict gives indices in one form in both policy
// classes.
nb::object index_form(const indices::MarketIndex& index) {
  return conversion::to_python(utils::record::write(index));
}

template <class T>
void def_record_protocol(nb::class_<T>& c) {
  // keys, __getitem__ and __repr__ come from shared helpers that work from the Python object,
  // giving both policies the same dict-like surface.
  c.def("keys", [](nb::handle self) {
    return representation::record_keys(self);
  });
  c.def("__getitem__", [](nb::handle self, nb::handle key) -> nb::object {
    return representation::record_item(self, key);
  });
  c.def("__repr__", [](nb::handle self) { return representation::class_repr(self); });
}

}  // namespace

nb::object define_single_curve_csa_discount_policy(nb::module_& scope) {
  using P = SingleCurveCSADiscountPolicy;
  nb::class_<P> c(scope, "SingleCurveCSADiscountPolicy", nb::is_final(),
                  "Single-curve CSA discounting: collateral currency and remuneration index.");
  c.def(
      "__init__",
      [](P* self, nb::handle collateral_currency, nb::handle collateral_index) {
        // The currency is converted before the index, so a bad currency is reported first.
        const currencies::Currency currency = conversion::extract_currency(collateral_currency);
        indices::MarketIndex index = conversion::extract_market_index(collateral_index);
        // The native constructor takes the index first and the currency second, the reverse of the
        // Python argument order.
        new (self) P{::kestrix::core::SingleCurveCSADiscountPolicy(std::move(index), currency)};
      },
      nb::arg("collateral_currency").none(), nb::arg("collateral_index").none());
  c.def_prop_ro("collateral_currency", [](const P& self) {
    common::binding::check_thread(self.binding, pricing::collateral::kCsaFullName);
    return common::enums::to_python<common::enums::Currency>(self.value.collateral_currency());
  });
  c.def_prop_ro("collateral_index", [](const P& self) {
    common::binding::check_thread(self.binding, pricing::collateral::kCsaFullName);
    return conversion::market_index_to_python(self.value.collateral_index());
  });
  c.def("to_dict", [](const P& self) {
    common::binding::check_thread(self.binding, pricing::collateral::kCsaFullName);
    nb::dict d = common::memory::new_dict();
    d["collateral_currency"] =
        conversion::to_python(utils::record::write(self.value.collateral_currency()));
    d["collateral_index"] = index_form(self.value.collateral_index());
    return d;
  });
  c.def_static(
      "from_dict",
      [](nb::handle obj) {
        // "CSA policy" is the label the conversion uses when it reports a bad or unknown field.
        auto record = conversion::from_py<pricing::collateral::CsaPolicyRecord>(obj, "CSA policy");
        return P{::kestrix::core::SingleCurveCSADiscountPolicy(std::move(record.collateral_index),
                                                               record.collateral_currency)};
      },
      nb::arg("obj"));
  def_record_protocol(c);
  return c;
}

nb::object define_fixed_income_discount_policy(nb::module_& scope) {
  using P = FixedIncomeDiscountPolicy;
  nb::class_<P> c(scope, "FixedIncomeDiscountPolicy", nb::is_final(),
                  "Discount curves by currency for bonds, notes, deposits and loans.");
  c.def(
      "__init__",
      [](P* self, nb::handle discount_curve_by_currency, nb::handle prefer_instrument_index) {
        // Only a dict or a dict subclass is accepted; any other mapping is refused with a
        // TypeError before anything else is read.
        if (!PyDict_Check(discount_curve_by_currency.ptr())) {
          common::binding::raise_type_error(
              "argument 'discount_curve_by_currency': expected a dict");
        }
        // The flag is read before any entry, so a bad flag is reported before a bad currency or
        // index.
        const bool prefer =
            common::binding::extract_bool(prefer_instrument_index, "prefer_instrument_index");
        P policy;
        policy.prefer_instrument_index = prefer;
        // Each key is converted to a currency and each value to an index; the first failing entry
        // aborts construction, and no policy is created.
        for (auto [key, value] : nb::borrow<nb::dict>(discount_curve_by_currency)) {
          const currencies::Currency currency = conversion::extract_currency(key);
          policy.discount_curve_by_currency.emplace_back(currency,
                                                         conversion::extract_market_index(value));
        }
        new (self) P(std::move(policy));
      },
      nb::arg("discount_curve_by_currency").none(),
      nb::arg("prefer_instrument_index").none() = nb::bool_(true));
  c.def("to_dict", [](const P& self) {
    common::binding::check_thread(self.binding, pricing::collateral::kFixedIncomeFullName);
    nb::dict inner = common::memory::new_dict();
    for (const auto& [currency, index] : self.discount_curve_by_currency) {
      // The dict is keyed by the currency's written form, with each index in the same form that
      // index_form gives.
      inner[conversion::to_python(utils::record::write(currency))] = index_form(index);
    }
    nb::dict d = common::memory::new_dict();
    d["discount_curve_by_currency"] = inner;
    // The outer keys match __init__'s argument names.
    d["prefer_instrument_index"] = nb::bool_(self.prefer_instrument_index);
    return d;
  });
  def_record_protocol(c);
  return c;
}

}  // namespace kestrix::bindings
