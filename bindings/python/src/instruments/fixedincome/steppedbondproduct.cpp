// The row of kestrix.SteppedCouponBond.
#include "instruments/fixedincome/steppedbondproduct.hpp"

#include "common/memory.hpp"
#include "instruments/fixedincome/callscheduleentry.hpp"
#include "instruments/fixedincome/makesteppedcouponbond.hpp"
#include "instruments/producttable.hpp"

// Field keys for the SteppedCouponBondRecord reader. They follow the record's declaration order;
// the row below gives each member its own rank.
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

namespace conversion = common::conversion;
namespace binding = common::binding;

// Converts each coupon definition with its own to_python. The resulting Python list is what the
// row writes back for the coupons member.
nb::object coupon_list(const SteppedCouponBondRecord& r) {
  return common::memory::object_list(r.coupons, [](const auto& c) { return c.to_python(); });
}

// A fresh list with one Python float per notional percentage, in schedule order.
nb::object percentage_list(const SteppedCouponBondRecord& r) {
  nb::list out = common::memory::new_list();
  for (double x : r.notional_percentages) out.append(nb::float_(x));
  return out;
}

// Wraps each native call entry in the binding's CallScheduleEntry before the cast, so the list
// holds that Python class rather than raw native entries.
nb::object call_list(const SteppedCouponBondRecord& r) {
  return common::memory::object_list(
      r.call_schedule, [](const auto& e) { return nb::cast(CallScheduleEntry{e}); });
}

}  // namespace

// Drives the generic product class. Each entry pairs a member with a rank. Coupons, percentages
// and the call schedule also carry a reader from Python and a writer back, and the last two add a
// check with a rank of its own (7 and 8).
template <>
struct ProductRow<SteppedCouponBondRecord> {
  using R = SteppedCouponBondRecord;
  static constexpr const char* kName = "SteppedCouponBond";
  static constexpr const char* kFullName = "kestrix::instruments::products::SteppedCouponBond";
  static constexpr extension::PositionFields kPosition{.bond = true};
  static constexpr const char* kDoc =
      "A callable bond with positional coupon and outstanding-notional schedules.";
  static constexpr const char* kUndocumented = "identifier";
  static constexpr const char* kToDictDoc =
      "Returns constructor fields with native nested coupon and call schemas.";
  static constexpr std::size_t kRequired = 7;
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::start_date, 9},
      {&R::maturity_date, 10},
      {&R::notional, 1},
      {&R::currency, 11},
      {&R::coupons, 6,
       [](R& r, nb::handle v) {
         // Reads through the coupon definitions' own list reader, which names the field in its
         // messages. An empty list is refused only after that read succeeds.
         r.coupons = coupons::CouponDefinition::list_from_py(v, "SteppedCouponBond.coupons");
         if (r.coupons.empty()) binding::raise_value_error("coupons cannot be empty");
       },
       coupon_list},
      {&R::notional_percentages, 2,
       [](R& r, nb::handle v) {
         // Each item must convert to a float, and the first that fails ends the read under the
         // field's name. Items are appended, so the check at rank 7 sees every value read.
         for (const nb::object& item : binding::sequence_items(v, "notional_percentages")) {
           r.notional_percentages.push_back(binding::extract_float(item, "notional_percentages"));
         }
       },
       percentage_list, nullptr,
       [](R& r, nb::handle) {
         // Runs as the field's check at rank 7, not in the reader, and refuses a record whose
         // percentage list is still empty at that point.
         if (r.notional_percentages.empty())
           binding::raise_value_error("notional_percentages cannot be empty");
       },
       7},
      // The shape is the binding layer's (text refused); the items are read after the lists.
      {&R::call_schedule, 3,
       [](R&, nb::handle v) { static_cast<void>(binding::sequence_items(v, "call_schedule")); },
       call_list, nullptr,
       [](R& r, nb::handle v) {
         // A None call schedule leaves the schedule empty, so a bond without calls passes.
         if (v.is_none()) return;
         for (const nb::object& item : binding::sequence_items(v, "call_schedule")) {
           // Each entry goes through CallScheduleEntry::read, and the first entry that fails ends
           // the check. Because the reader only tested the shape, the entries are read here, after
           // the lists.
           r.call_schedule.push_back(CallScheduleEntry::read(item));
         }
       },
       8},
      {.member = &R::units, .rank = 4, .shown = "100.0"},
      {&R::payment_frequency, 12},
      {&R::coupon_day_counter, 13},
      {&R::calendar, 14},
      {&R::business_day_convention, 15},
      {&R::date_generation_rule, 16},
      {&R::end_of_month, 5},
      {&R::first_coupon_date, 17},
      {&R::next_to_last_coupon_date, 18},
      {&R::termination_date_convention, 19},
  });
};

// Explicit instantiation of the generic extract for this record, made where the row above is
// visible.
template std::optional<SteppedCouponBondRecord> extract(nb::handle);

utils::Result<instruments::SteppedCouponBondTrade> build_trade_dual(
    const SteppedCouponBondRecord& bond, const extension::Position& position) {
  // Copies every record term into the maker. The notional is the Trade's when it has one. For
  // example, a Trade notional of 5e6 overrides a record notional of 1e6, and that same value goes
  // to both the maker and the trade.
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
  // Each coupon's value passes through CashflowType<double>::from, so the maker holds double
  // cashflows.
  for (const auto& c : bond.coupons)
    maker.coupons.push_back(::kestrix::instruments::CashflowType<double>::from(c.value));
  maker.notional_percentages = bond.notional_percentages;
  maker.call_schedule = bond.call_schedule;
  maker.calendar = bond.calendar;
  maker.business_day_convention = bond.business_day_convention;
  maker.date_generation_rule = bond.date_generation_rule;
  maker.end_of_month = bond.end_of_month;
  // A given first coupon date clears the maker's first coupon tenor, so the date alone fixes the
  // first period. Without a date, the maker's tenor is left as it was.
  if (bond.first_coupon_date) {
    maker.first_coupon_date = bond.first_coupon_date;
    maker.first_coupon_tenor.reset();
  }
  // Same rule for the next-to-last coupon: a date clears the maker's tenor for it.
  if (bond.next_to_last_coupon_date) {
    maker.next_to_last_coupon_date = bond.next_to_last_coupon_date;
    maker.next_to_last_coupon_tenor.reset();
  }
  maker.termination_date_convention = bond.termination_date_convention;
  // KX_TRY returns the maker's error unchanged. Only a built bond reaches the anchor check, so bad
  // terms are reported before a missing pricing anchor.
  KX_TRY(built, maker.build());
  if (!position.pricing_anchor)
    return std::unexpected(utils::KXError::invalid_value("bond Trade requires pricing_anchor"));
  // The trade takes the built bond, the anchor, the same notional used above, and the position's
  // dates, side and spread day counter.
  return instruments::SteppedCouponBondTrade(std::move(built), *position.pricing_anchor, notional,
                                             position.trade_date, position.settlement_date,
                                             position.side, position.spread_day_counter);
}

}  // namespace pricing::products

// Registers the class in scope through the generic define_product, driven by the row above.
nb::object define_stepped_coupon_bond(nb::module_& scope) {
  return pricing::products::define_product<pricing::products::SteppedCouponBondRecord>(scope);
}

}  // namespace kestrix::bindings
