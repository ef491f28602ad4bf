// The row of kestrix.FixedRateBond.
#include "instruments/fixedincome/bondproduct.hpp"

#include "instruments/fixedincome/makefixedratebond.hpp"
#include "instruments/producttable.hpp"
#include "rates/interestrate.hpp"
#include "xva/makecontigentclaim.hpp"

// Seventeen keys, with the five optional schedule members and first_coupon_date last.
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

namespace conversion = common::conversion;
namespace binding = common::binding;

}  // namespace

// kPosition sets only the bond flag. All other PositionFields members keep their defaults.
template <>
struct ProductRow<FixedRateBondRecord> {
  using R = FixedRateBondRecord;
  static constexpr const char* kName = "FixedRateBond";
  static constexpr const char* kFullName = "kestrix::instruments::products::FixedRateBond";
  static constexpr extension::PositionFields kPosition{.bond = true};
  static constexpr const char* kDoc = "A fixed-rate bullet (or amortizing) bond.";
  static constexpr const char* kUndocumented = "identifier";
  static constexpr const char* kToDictDoc =
      "Serializes bond contract terms for constructor round trips.";
  static constexpr std::size_t kRequired = 6;
  // Ranks run from 0 to 16 with no gaps. end_of_month takes rank 3, among the numbers, while
  // first_coupon_date is last at 16.
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::start_date, 4},
      {&R::maturity_date, 5},
      {&R::notional, 1},
      {&R::rate, 2},
      {&R::currency, 6},
      {&R::discount_index, 7},
      {&R::day_counter, 8},
      {&R::compounding, 9},
      {&R::rate_frequency, 10},
      {&R::payment_frequency, 11},
      {&R::payment_structure, 12},
      {&R::calendar, 13},
      {&R::business_day_convention, 14},
      {&R::date_generation_rule, 15},
      // Read with the numbers: a wrong type is an argument error before any date is looked at.
      {&R::end_of_month, 3},
      {&R::first_coupon_date, 16},
  });
};

// Explicit instantiation of the product-table extract for this record.
template std::optional<FixedRateBondRecord> extract(nb::handle);

namespace {

// The native trade on either number: the AD number for pricing, plain doubles for claims.
template <class Num>
utils::Result<instruments::FixedRateBondTrade<Num>> native_trade(
    const FixedRateBondRecord& bond, const extension::Position& position) {
  instruments::MakeFixedRateBond<Num> maker;
  // The position's notional overrides the record's. For example, a record notional of 1,000,000
  // with a position notional of 500,000 gives 500,000 to both the maker and the trade; with no
  // position notional the record's 1,000,000 is used.
  const double notional = position.notional.value_or(bond.notional);
  maker.identifier = bond.identifier;
  maker.rate = bond.rate;
  maker.notional = notional;
  // The rate definition can fail on its own. Its error is returned before any schedule is built.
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
  // Only a present first coupon date is applied; otherwise the maker's own default schedule start
  // is kept.
  if (bond.first_coupon_date) maker.with_first_coupon_date(*bond.first_coupon_date);
  // A build error is returned as it is, ahead of the anchor check below.
  KX_TRY(built, maker.build());
  // Because this check runs after the build, a bond whose terms are invalid reports that error
  // rather than the missing anchor.
  if (!position.pricing_anchor)
    return std::unexpected(utils::KXError::invalid_value("bond Trade requires pricing_anchor"));
  // The trade takes the anchor, the same notional given to the maker, and the dates, side and
  // spread day counter from the position.
  return instruments::FixedRateBondTrade<Num>(std::move(built), *position.pricing_anchor, notional,
                                              position.trade_date, position.settlement_date,
                                              position.side, position.spread_day_counter);
}

}  // namespace

// Instantiates the shared builder on the AD number.
utils::Result<instruments::FixedRateBondTrade<ad::Dual>> build_trade_dual(
    const FixedRateBondRecord& bond, const extension::Position& position) {
  return native_trade<ad::Dual>(bond, position);
}

// Builds the plain-double trade first, so every build and anchor error also applies to claims. The
// whole trade is then passed on.
utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const FixedRateBondRecord& bond, const extension::Position& position) {
  KX_TRY(trade, native_trade<double>(bond, position));
  return ::kestrix::xva::into_contingent_claims(trade);
}

}  // namespace pricing::products

// Registers the class through the shared product table.
nb::object define_fixed_rate_bond(nb::module_& scope) {
  return pricing::products::define_product<pricing::products::FixedRateBondRecord>(scope);
}

}  // namespace kestrix::bindings
