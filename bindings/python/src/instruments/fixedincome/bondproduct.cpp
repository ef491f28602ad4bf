// The row of kestrix.FixedRateBond.
#include "instruments/fixedincome/bondproduct.hpp"

#include "instruments/fields.hpp"
#include "instruments/fixedincome/makefixedratebond.hpp"
#include "instruments/producttable.hpp"
#include "rates/interestrate.hpp"
#include "xva/makecontigentclaim.hpp"

template <>
struct kestrix::utils::record::RecordTraits<
    kestrix::bindings::pricing::products::FixedRateBondRecord> {
  using R = kestrix::bindings::pricing::products::FixedRateBondRecord;
  static constexpr std::string_view name = "FixedRateBond";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("identifier", &R::identifier),
                 field("start_date", &R::start_date),
                 field("maturity_date", &R::maturity_date),
                 field("notional", &R::notional),
                 field("rate", &R::rate),
                 field("currency", &R::currency),
                 field("discount_index", &R::discount_index),
                 field("day_counter", &R::day_counter),
                 field("compounding", &R::compounding),
                 field("rate_frequency", &R::rate_frequency),
                 field("payment_frequency", &R::payment_frequency),
                 field("payment_structure", &R::payment_structure),
                 field("calendar", &R::calendar),
                 field("business_day_convention", &R::business_day_convention),
                 field("date_generation_rule", &R::date_generation_rule),
                 field("end_of_month", &R::end_of_month),
                 field("first_coupon_date", &R::first_coupon_date)};
};

namespace kestrix::bindings {

namespace nb = nanobind;

namespace pricing::products {

namespace {

using R = FixedRateBondRecord;
namespace conversion = common::conversion;
namespace binding = common::binding;

#define KX_BOND_DOC(name) \
  "Read-only contractual `" name "` input. Collections are returned as copies."

struct FixedRateBondRow {
  using Record = R;
  static constexpr const char* kName = "FixedRateBond";
  static constexpr const char* kFullName = "kestrix::instruments::products::FixedRateBond";
  static constexpr const char* kDoc = "A fixed-rate bullet (or amortizing) bond.";
  static constexpr const char* kSignature =
      "def __init__(self, identifier, start_date, maturity_date, notional, rate, currency, "
      "discount_index=None, "
      "day_counter=None, compounding=None, rate_frequency=None, payment_frequency=None, "
      "payment_structure=None, "
      "calendar=None, business_day_convention=None, date_generation_rule=None, end_of_month=None, "
      "first_coupon_date=None)";
  static constexpr const char* kToDictDoc =
      "Serializes bond contract terms for constructor round trips.";
  static constexpr std::size_t kRequired = 6;
  static const std::array<ProductField<R>, 17>& fields() {
    static const std::array<ProductField<R>, 17> table{{
        {"identifier", 0, [](R& r, nb::handle v) { r.identifier = identifier_argument(v); },
         [](const R& r) -> nb::object { return nb::str(r.identifier.c_str()); }},
        {"start_date", 4, [](R& r, nb::handle v) { r.start_date = conversion::extract_date(v); },
         [](const R& r) { return fields::date(r.start_date); }, KX_BOND_DOC("start_date")},
        {"maturity_date", 5,
         [](R& r, nb::handle v) { r.maturity_date = conversion::extract_date(v); },
         [](const R& r) { return fields::date(r.maturity_date); }, KX_BOND_DOC("maturity_date")},
        {"notional", 1,
         [](R& r, nb::handle v) { r.notional = binding::extract_float(v, "notional"); },
         [](const R& r) { return fields::number(r.notional); }, KX_BOND_DOC("notional")},
        {"rate", 2, [](R& r, nb::handle v) { r.rate = binding::extract_float(v, "rate"); },
         [](const R& r) { return fields::number(r.rate); }, KX_BOND_DOC("rate")},
        {"currency", 6, [](R& r, nb::handle v) { r.currency = conversion::extract_currency(v); },
         [](const R& r) { return fields::currency(r.currency); }, KX_BOND_DOC("currency")},
        {"discount_index", 7,
         [](R& r, nb::handle v) { r.discount_index = conversion::extract_market_index(v); },
         [](const R& r) { return fields::optional_market_index(r.discount_index); },
         KX_BOND_DOC("discount_index")},
        {"day_counter", 8,
         [](R& r, nb::handle v) { r.day_counter = conversion::extract_day_counter(v); },
         [](const R& r) { return fields::day_counter(r.day_counter); }, KX_BOND_DOC("day_counter")},
        {"compounding", 9,
         [](R& r, nb::handle v) { r.compounding = conversion::extract_compounding(v); },
         [](const R& r) { return fields::compounding(r.compounding); }, KX_BOND_DOC("compounding")},
        {"rate_frequency", 10,
         [](R& r, nb::handle v) { r.rate_frequency = conversion::extract_frequency(v); },
         [](const R& r) { return fields::frequency(r.rate_frequency); },
         KX_BOND_DOC("rate_frequency")},
        {"payment_frequency", 11,
         [](R& r, nb::handle v) { r.payment_frequency = conversion::extract_frequency(v); },
         [](const R& r) { return fields::frequency(r.payment_frequency); },
         KX_BOND_DOC("payment_frequency")},
        {"payment_structure", 12,
         [](R& r, nb::handle v) { r.payment_structure = conversion::extract_payment_structure(v); },
         [](const R& r) { return fields::payment_structure(r.payment_structure); },
         KX_BOND_DOC("payment_structure")},
        {"calendar", 13, [](R& r, nb::handle v) { r.calendar = conversion::extract_calendar(v); },
         [](const R& r) { return fields::optional(r.calendar, fields::calendar); },
         KX_BOND_DOC("calendar")},
        {"business_day_convention", 14,
         [](R& r, nb::handle v) {
           r.business_day_convention = conversion::extract_business_day_convention(v);
         },
         [](const R& r) {
           return fields::optional(r.business_day_convention, fields::business_day_convention);
         },
         KX_BOND_DOC("business_day_convention")},
        {"date_generation_rule", 15,
         [](R& r, nb::handle v) {
           r.date_generation_rule = conversion::extract_date_generation_rule(v);
         },
         [](const R& r) {
           return fields::optional(r.date_generation_rule, fields::date_generation_rule);
         },
         KX_BOND_DOC("date_generation_rule")},
        // Read with the numbers: a wrong type is an argument error before any date is looked at.
        {"end_of_month", 3,
         [](R& r, nb::handle v) { r.end_of_month = binding::extract_bool(v, "end_of_month"); },
         [](const R& r) { return fields::optional(r.end_of_month, fields::boolean); },
         KX_BOND_DOC("end_of_month")},
        {"first_coupon_date", 16,
         [](R& r, nb::handle v) { r.first_coupon_date = conversion::extract_date(v); },
         [](const R& r) { return fields::optional(r.first_coupon_date, fields::date); },
         KX_BOND_DOC("first_coupon_date")},
    }};
    return table;
  }
};

#undef KX_BOND_DOC

}  // namespace

std::optional<FixedRateBondRecord> extract_fixed_rate_bond(nb::handle object) {
  return extract_row<FixedRateBondRow>(object);
}

namespace {

// The native trade on either number: the AD number for pricing, plain doubles for claims.
template <class Num>
utils::Result<instruments::FixedRateBondTrade<Num>> native_trade(
    const FixedRateBondRecord& bond, const extension::Position& position) {
  instruments::MakeFixedRateBond<Num> maker;
  const double notional = position.notional.value_or(bond.notional);
  maker.identifier = bond.identifier;
  maker.rate = bond.rate;
  maker.notional = notional;
  KX_TRY(definition,
         rates::RateDefinition::make(bond.day_counter, bond.compounding, bond.rate_frequency));
  maker.rate_definition = definition;
  maker.start_date = bond.start_date;
  maker.maturity_date = bond.maturity_date;
  maker.payment_frequency = bond.payment_frequency;
  maker.payment_structure = bond.payment_structure;
  maker.currency = bond.currency;
  maker.discount_index = bond.discount_index;
  maker.calendar = bond.calendar;
  maker.business_day_convention = bond.business_day_convention;
  maker.date_generation_rule = bond.date_generation_rule;
  maker.end_of_month = bond.end_of_month;
  if (bond.first_coupon_date) maker.with_first_coupon_date(*bond.first_coupon_date);
  KX_TRY(built, maker.build());
  if (!position.pricing_anchor)
    return std::unexpected(utils::KXError::invalid_value("bond Trade requires pricing_anchor"));
  return instruments::FixedRateBondTrade<Num>(std::move(built), *position.pricing_anchor, notional,
                                              position.trade_date, position.settlement_date,
                                              position.side, position.spread_day_counter);
}

}  // namespace

utils::Result<instruments::FixedRateBondTrade<ad::Dual>> build_trade_dual(
    const FixedRateBondRecord& bond, const extension::Position& position) {
  return native_trade<ad::Dual>(bond, position);
}

utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const FixedRateBondRecord& bond, const extension::Position& position) {
  KX_TRY(trade, native_trade<double>(bond, position));
  KX_TRY(out, ::kestrix::xva::into_contingent_claims(trade));
  // The bond's leg is built received; a short position pays its flows.
  if (trade.side == ::kestrix::core::Side::PayShort) {
    for (::kestrix::xva::ContingentClaim& claim : out) {
      claim.side = claim.side == ::kestrix::core::Side::LongReceive
                       ? ::kestrix::core::Side::PayShort
                       : ::kestrix::core::Side::LongReceive;
    }
  }
  return out;
}

}  // namespace pricing::products

nb::object define_fixed_rate_bond(nb::module_& scope) {
  return pricing::products::define_product<pricing::products::FixedRateBondRow>(scope);
}

}  // namespace kestrix::bindings
