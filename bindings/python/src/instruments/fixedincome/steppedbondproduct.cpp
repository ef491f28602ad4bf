// The row of kestrix.SteppedCouponBond.
#include "instruments/fixedincome/steppedbondproduct.hpp"

#include "instruments/fields.hpp"
#include "instruments/fixedincome/callscheduleentry.hpp"
#include "instruments/fixedincome/makesteppedcouponbond.hpp"
#include "instruments/producttable.hpp"

template <>
struct kestrix::utils::record::RecordTraits<
    kestrix::bindings::pricing::products::SteppedCouponBondRecord> {
  using R = kestrix::bindings::pricing::products::SteppedCouponBondRecord;
  static constexpr std::string_view name = "SteppedCouponBond";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("identifier", &R::identifier),
                 field("start_date", &R::start_date),
                 field("maturity_date", &R::maturity_date),
                 field("notional", &R::notional),
                 field("currency", &R::currency),
                 field("coupons", &R::coupons),
                 field("notional_percentages", &R::notional_percentages),
                 field("call_schedule", &R::call_schedule),
                 field("units", &R::units),
                 field("payment_frequency", &R::payment_frequency),
                 field("coupon_day_counter", &R::coupon_day_counter),
                 field("calendar", &R::calendar),
                 field("business_day_convention", &R::business_day_convention),
                 field("date_generation_rule", &R::date_generation_rule),
                 field("end_of_month", &R::end_of_month),
                 field("first_coupon_date", &R::first_coupon_date),
                 field("next_to_last_coupon_date", &R::next_to_last_coupon_date),
                 field("termination_date_convention", &R::termination_date_convention)};
};

namespace kestrix::bindings {

namespace nb = nanobind;

namespace pricing::products {

namespace {

using R = SteppedCouponBondRecord;
namespace conversion = common::conversion;
namespace binding = common::binding;

#define KX_DOC(name) "Read-only contractual `" name "` input. Collections are returned as copies."

nb::object coupon_list(const R& r) {
  nb::list out;
  for (const auto& c : r.coupons) out.append(c.to_python());
  return out;
}

nb::object percentage_list(const R& r) {
  nb::list out;
  for (double x : r.notional_percentages) out.append(nb::float_(x));
  return out;
}

nb::object call_list(const R& r) {
  nb::list out;
  for (const auto& e : r.call_schedule) out.append(nb::cast(CallScheduleEntry{e}));
  return out;
}

struct SteppedCouponBondRow {
  using Record = R;
  static constexpr const char* kName = "SteppedCouponBond";
  static constexpr const char* kFullName = "kestrix::instruments::products::SteppedCouponBond";
  static constexpr const char* kDoc =
      "A callable bond with positional coupon and outstanding-notional schedules.";
  static constexpr const char* kSignature =
      "def __init__(self, identifier, start_date, maturity_date, notional, currency, coupons, "
      "notional_percentages, "
      "call_schedule=None, units=100.0, payment_frequency=None, coupon_day_counter=None, "
      "calendar=None, "
      "business_day_convention=None, date_generation_rule=None, end_of_month=None, "
      "first_coupon_date=None, "
      "next_to_last_coupon_date=None, termination_date_convention=None)";
  static constexpr const char* kToDictDoc =
      "Returns constructor fields with native nested coupon and call schemas.";
  static constexpr std::size_t kRequired = 7;
  static const std::array<ProductField<R>, 18>& fields() {
    static const std::array<ProductField<R>, 18> table{{
        {"identifier", 0, [](R& r, nb::handle v) { r.identifier = identifier_argument(v); },
         [](const R& r) -> nb::object { return nb::str(r.identifier.c_str()); }},
        {"start_date", 9, [](R& r, nb::handle v) { r.start_date = conversion::extract_date(v); },
         [](const R& r) { return fields::date(r.start_date); }, KX_DOC("start_date")},
        {"maturity_date", 10,
         [](R& r, nb::handle v) { r.maturity_date = conversion::extract_date(v); },
         [](const R& r) { return fields::date(r.maturity_date); }, KX_DOC("maturity_date")},
        {"notional", 1,
         [](R& r, nb::handle v) { r.notional = binding::extract_float(v, "notional"); },
         [](const R& r) { return fields::number(r.notional); }, KX_DOC("notional")},
        {"currency", 11, [](R& r, nb::handle v) { r.currency = conversion::extract_currency(v); },
         [](const R& r) { return fields::currency(r.currency); }, KX_DOC("currency")},
        {"coupons", 6,
         [](R& r, nb::handle v) {
           r.coupons = coupons::CouponDefinition::list_from_py(v, "SteppedCouponBond.coupons");
           if (r.coupons.empty()) binding::raise_value_error("coupons cannot be empty");
         },
         coupon_list, KX_DOC("coupons")},
        {"notional_percentages", 2,
         [](R& r, nb::handle v) {
           for (const nb::object& item : binding::sequence_items(v, "notional_percentages")) {
             r.notional_percentages.push_back(binding::extract_float(item, "notional_percentages"));
           }
         },
         percentage_list, KX_DOC("notional_percentages"),
         [](R& r, nb::handle) {
           if (r.notional_percentages.empty())
             binding::raise_value_error("notional_percentages cannot be empty");
         },
         7},
        // The shape is the binding layer's (text refused); the items are read after the lists.
        {"call_schedule", 3,
         [](R&, nb::handle v) { static_cast<void>(binding::sequence_items(v, "call_schedule")); },
         call_list, KX_DOC("call_schedule"),
         [](R& r, nb::handle v) {
           if (v.is_none()) return;
           for (const nb::object& item : binding::sequence_items(v, "call_schedule")) {
             r.call_schedule.push_back(CallScheduleEntry::read(item));
           }
         },
         8},
        {"units", 4, [](R& r, nb::handle v) { r.units = binding::extract_float(v, "units"); },
         [](const R& r) { return fields::number(r.units); }, KX_DOC("units")},
        {"payment_frequency", 12,
         [](R& r, nb::handle v) { r.payment_frequency = conversion::extract_frequency(v); },
         [](const R& r) { return fields::frequency(r.payment_frequency); },
         KX_DOC("payment_frequency")},
        {"coupon_day_counter", 13,
         [](R& r, nb::handle v) { r.coupon_day_counter = conversion::extract_day_counter(v); },
         [](const R& r) { return fields::day_counter(r.coupon_day_counter); },
         KX_DOC("coupon_day_counter")},
        {"calendar", 14, [](R& r, nb::handle v) { r.calendar = conversion::extract_calendar(v); },
         [](const R& r) { return fields::optional(r.calendar, fields::calendar); },
         KX_DOC("calendar")},
        {"business_day_convention", 15,
         [](R& r, nb::handle v) {
           r.business_day_convention = conversion::extract_business_day_convention(v);
         },
         [](const R& r) {
           return fields::optional(r.business_day_convention, fields::business_day_convention);
         },
         KX_DOC("business_day_convention")},
        {"date_generation_rule", 16,
         [](R& r, nb::handle v) {
           r.date_generation_rule = conversion::extract_date_generation_rule(v);
         },
         [](const R& r) {
           return fields::optional(r.date_generation_rule, fields::date_generation_rule);
         },
         KX_DOC("date_generation_rule")},
        {"end_of_month", 5,
         [](R& r, nb::handle v) { r.end_of_month = binding::extract_bool(v, "end_of_month"); },
         [](const R& r) { return fields::optional(r.end_of_month, fields::boolean); },
         KX_DOC("end_of_month")},
        {"first_coupon_date", 17,
         [](R& r, nb::handle v) { r.first_coupon_date = conversion::extract_date(v); },
         [](const R& r) { return fields::optional(r.first_coupon_date, fields::date); },
         KX_DOC("first_coupon_date")},
        {"next_to_last_coupon_date", 18,
         [](R& r, nb::handle v) { r.next_to_last_coupon_date = conversion::extract_date(v); },
         [](const R& r) { return fields::optional(r.next_to_last_coupon_date, fields::date); },
         KX_DOC("next_to_last_coupon_date")},
        {"termination_date_convention", 19,
         [](R& r, nb::handle v) {
           r.termination_date_convention = conversion::extract_business_day_convention(v);
         },
         [](const R& r) {
           return fields::optional(r.termination_date_convention, fields::business_day_convention);
         },
         KX_DOC("termination_date_convention")},
    }};
    return table;
  }
};

#undef KX_DOC

}  // namespace

std::optional<SteppedCouponBondRecord> extract_stepped_coupon_bond(nb::handle object) {
  return extract_row<SteppedCouponBondRow>(object);
}

utils::Result<instruments::SteppedCouponBondTrade> build_trade_dual(
    const SteppedCouponBondRecord& bond, const extension::Position& position) {
  instruments::MakeSteppedCouponBond maker;
  const double notional = position.notional.value_or(bond.notional);
  maker.identifier = bond.identifier;
  maker.units = bond.units;
  maker.notional = notional;
  maker.start_date = bond.start_date;
  maker.maturity_date = bond.maturity_date;
  maker.payment_frequency = bond.payment_frequency;
  maker.coupon_day_counter = bond.coupon_day_counter;
  maker.currency = bond.currency;
  maker.coupons.reserve(bond.coupons.size());
  for (const auto& c : bond.coupons)
    maker.coupons.push_back(::kestrix::instruments::CashflowType<double>::from(c.value));
  maker.notional_percentages = bond.notional_percentages;
  maker.call_schedule = bond.call_schedule;
  maker.calendar = bond.calendar;
  maker.business_day_convention = bond.business_day_convention;
  maker.date_generation_rule = bond.date_generation_rule;
  maker.end_of_month = bond.end_of_month;
  if (bond.first_coupon_date) {
    maker.first_coupon_date = bond.first_coupon_date;
    maker.first_coupon_tenor.reset();
  }
  if (bond.next_to_last_coupon_date) {
    maker.next_to_last_coupon_date = bond.next_to_last_coupon_date;
    maker.next_to_last_coupon_tenor.reset();
  }
  maker.termination_date_convention = bond.termination_date_convention;
  KX_TRY(built, maker.build());
  if (!position.pricing_anchor)
    return std::unexpected(utils::KXError::invalid_value("bond Trade requires pricing_anchor"));
  return instruments::SteppedCouponBondTrade(std::move(built), *position.pricing_anchor, notional,
                                             position.trade_date, position.settlement_date,
                                             position.side, position.spread_day_counter);
}

}  // namespace pricing::products

nb::object define_stepped_coupon_bond(nb::module_& scope) {
  return pricing::products::define_product<pricing::products::SteppedCouponBondRow>(scope);
}

}  // namespace kestrix::bindings
