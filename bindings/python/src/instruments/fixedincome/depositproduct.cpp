// The row of kestrix.FixedRateDeposit.
#include "instruments/fixedincome/depositproduct.hpp"

#include "instruments/fixedincome/makefixedratedeposit.hpp"
#include "instruments/producttable.hpp"
#include "rates/interestrate.hpp"
#include "xva/makecontigentclaim.hpp"

// Ten keys, in record member order.
template <>
struct kestrix::utils::record::RecordTraits<
    kestrix::bindings::pricing::products::FixedRateDepositRecord> {
  using R = kestrix::bindings::pricing::products::FixedRateDepositRecord;
  static constexpr std::string_view name = "FixedRateDeposit";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{field("identifier", &R::identifier),
                                            field("start_date", &R::start_date),
                                            field("maturity_date", &R::maturity_date),
                                            field("notional", &R::notional),
                                            field("rate", &R::rate),
                                            field("currency", &R::currency),
                                            field("discount_index", &R::discount_index),
                                            field("day_counter", &R::day_counter),
                                            field("compounding", &R::compounding),
                                            field("rate_frequency", &R::rate_frequency)};
};

namespace kestrix::bindings {

namespace nb = nanobind;

namespace pricing::products {

namespace {

namespace conversion = common::conversion;
namespace binding = common::binding;

}  // namespace

// Unlike the bond row, this row declares no kPosition, kUndocumented or kToDictDoc.
template <>
struct ProductRow<FixedRateDepositRecord> {
  using R = FixedRateDepositRecord;
  static constexpr const char* kName = "FixedRateDeposit";
  static constexpr const char* kFullName = "kestrix::instruments::products::FixedRateDeposit";
  static constexpr const char* kDoc = "A fixed-rate deposit.";
  static constexpr std::size_t kRequired = 6;
  // Ranks run from 0 to 9 with no gaps. The numbers take ranks 1 and 2, ahead of the dates at 3
  // and 4.
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::start_date, 3},
      {&R::maturity_date, 4},
      {&R::notional, 1},
      {&R::rate, 2},
      {&R::currency, 5},
      {&R::discount_index, 6},
      {&R::day_counter, 7},
      {&R::compounding, 8},
      {&R::rate_frequency, 9},
  });
};

// Explicit instantiation of the product-table extract for this record.
template std::optional<FixedRateDepositRecord> extract(nb::handle);

namespace {

// The native trade on either number: the AD number for pricing, plain doubles for claims.
template <class Num>
utils::Result<instruments::FixedRateDepositTrade<Num>> native_trade(
    const FixedRateDepositRecord& deposit, const extension::Position& position) {
  instruments::MakeFixedRateDeposit<Num> maker;
  // The position's notional wins over the record's. For example, a position notional of 250,000
  // replaces a record notional of 1,000,000, while an unset one keeps the 1,000,000.
  const double notional = position.notional.value_or(deposit.notional);
  maker.rate = deposit.rate;
  maker.notional = notional;
  maker.identifier = deposit.identifier;
  maker.discount_index = deposit.discount_index;
  // An invalid day counter, compounding and frequency combination fails here, before the deposit
  // is built.
  KX_TRY(definition, rates::RateDefinition::make(deposit.day_counter, deposit.compounding,
                                                 deposit.rate_frequency));
  maker.rate_definition = definition;
  maker.start_date = deposit.start_date;
  maker.maturity_date = deposit.maturity_date;
  // The side goes into the maker as well as into the trade, so the built deposit already depends
  // on it.
  maker.side = position.side;
  maker.currency = deposit.currency;
  // A build error is returned unchanged. Unlike the bond, no pricing anchor is required.
  KX_TRY(built, maker.build());
  return instruments::FixedRateDepositTrade<Num>{std::move(built), notional, position.trade_date,
                                                 position.side};
}

}  // namespace

// Instantiates the shared builder on the AD number.
utils::Result<instruments::FixedRateDepositTrade<ad::Dual>> build_trade_dual(
    const FixedRateDepositRecord& deposit, const extension::Position& position) {
  return native_trade<ad::Dual>(deposit, position);
}

// Only the deposit's single leg becomes claims. It is copied into a one-element vector and tagged
// with the record's identifier.
utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const FixedRateDepositRecord& deposit, const extension::Position& position) {
  KX_TRY(trade, native_trade<double>(deposit, position));
  return ::kestrix::xva::into_contingent_claims(
      std::vector<instruments::Leg<double>>{trade.deposit.leg}, deposit.identifier);
}

}  // namespace pricing::products

// Registers the class through the shared product table.
nb::object define_fixed_rate_deposit(nb::module_& scope) {
  return pricing::products::define_product<pricing::products::FixedRateDepositRecord>(scope);
}

}  // namespace kestrix::bindings
