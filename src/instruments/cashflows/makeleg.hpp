// The leg builder: from the terms of one side of an instrument to its payment schedule, the
// outstanding notional of each period by amortisation structure, one coupon per period and the
// notional exchanges. Every leg-bearing maker fills one and calls `build`.
//
//   MakeLeg<double> maker;
//   maker.with_notional(100.0).with_rate(rate).with_start_date(start).with_end_date(end)
//        .with_payment_frequency(time::Frequency::Annual).with_side(core::Side::LongReceive)
//        .with_currency(currencies::Currency::EUR).with_rate_type(RateType::Fixed)
//        .with_payment_structure(PaymentStructure::Bullet).with_asset_class(core::AssetClass::FixedIncome);
//   KX_TRY(leg, maker.build());
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "core/instrument.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/cashflowtype.hpp"
#include "instruments/cashflows/leg.hpp"
#include "rates/interestrate.hpp"
#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::instruments {

// The amortisation structure of a leg.
enum class PaymentStructure : std::uint8_t { Bullet, EqualPayments, EqualRedemptions, Zero, Other };
// The coupon kind a maker asks for.
enum class RateType : std::uint8_t { Fixed, Floating };
// The coupon kind the builder derives: a floating leg with a strike is option-embedded.
enum class LegKind : std::uint8_t { Fixed, Floating, OptionEmbedded };

[[nodiscard]] std::string_view name(PaymentStructure structure) noexcept;

// ---- Notional schedules and coupon series ------------------------------------------------------

// The outstanding notional at the start of each of `count` periods: Bullet count × N;
// EqualRedemptions N − s(k) with s a running sum of N/count; Zero the single entry N;
// EqualPayments and Other none.
[[nodiscard]] std::vector<double> notionals_vector(std::uint32_t count, double notional,
                                                   PaymentStructure structure);

// The principal part of each level payment of an annuity over the dates. Each period grows by
// 1 + r·t, the simple interest its coupon pays, whatever the rate's compounding, so that coupon
// plus redemption is level. Only the rate's plain value is read.
template <class Num>
[[nodiscard]] std::vector<double> calculate_equal_payment_redemptions(
    const std::vector<time::Date>& dates, const rates::InterestRate<Num>& rate, double notional);

// One coupon per period d(k) to d(k+1), paid on d(k+1), on notionals(k); appended to `cashflows`.
// "Dates and notionals must have the same length", "Dates must have at least two elements".
template <class Num>
[[nodiscard]] utils::Result<void> build_fixed_rate_coupons_from_notionals(
    std::vector<CashflowType<Num>>& cashflows, const std::vector<time::Date>& dates,
    const std::vector<double>& notionals, const rates::InterestRate<Num>& rate);
template <class Num>
[[nodiscard]] utils::Result<void> build_floating_rate_coupons_from_notionals(
    std::vector<CashflowType<Num>>& cashflows, const std::vector<time::Date>& dates,
    const std::vector<double>& notionals, const Num& spread, const indices::MarketIndex& index);
// The strikes bound the index fixing itself: they are shifted by the spread's value, which the
// coupon then pays on top.
template <class Num>
[[nodiscard]] utils::Result<void> build_embedded_option_coupons_from_notionals(
    std::vector<CashflowType<Num>>& cashflows, const std::vector<time::Date>& dates,
    const std::vector<double>& notionals, const Num& spread, std::optional<double> floorlet_strike,
    std::optional<double> caplet_strike, const indices::MarketIndex& index);

// Disbursements (flag set) or redemptions of amounts(i) on dates(i), up to the shorter list.
template <class Num>
void add_cashflows_to_vec(std::vector<CashflowType<Num>>& cashflows,
                          const std::vector<time::Date>& dates, const std::vector<double>& amounts,
                          bool disbursement);

// Floating coupons on an index fixed in arrears once a day pay the compounded daily fixings: each
// gets the default overnight conventions. Coupons on term indices and option-embedded coupons are
// left alone.
template <class Num>
[[nodiscard]] utils::Result<void> compound_overnight_coupons(Leg<Num>& leg);

// ---- The builder --------------------------------------------------------------------------------

template <class Num>
class MakeLeg {
 public:
  using Tenors = std::vector<std::pair<time::Period, double>>;
  using AmountsByDate = std::map<time::Date, double>;

  // Each input has its setter; setting checks nothing.
#define KX_MAKELEG_SETTER(field, type) \
  MakeLeg& with_##field(type value) {  \
    field = std::move(value);          \
    return *this;                      \
  }

  KX_MAKELEG_SETTER(leg_id, std::uint64_t)
  KX_MAKELEG_SETTER(notional, double)
  KX_MAKELEG_SETTER(spread, double)
  KX_MAKELEG_SETTER(floorlet_strike, double)
  KX_MAKELEG_SETTER(caplet_strike, double)
  KX_MAKELEG_SETTER(disbursement_tenors, Tenors)
  KX_MAKELEG_SETTER(redemption_tenors, Tenors)
  KX_MAKELEG_SETTER(calendar, time::Calendar)
  KX_MAKELEG_SETTER(rate, rates::InterestRate<Num>)
  KX_MAKELEG_SETTER(start_tenor, time::Period)
  KX_MAKELEG_SETTER(end_tenor, time::Period)
  KX_MAKELEG_SETTER(first_coupon_tenor, time::Period)
  KX_MAKELEG_SETTER(discount_index, indices::MarketIndex)
  KX_MAKELEG_SETTER(forward_index, indices::MarketIndex)
  KX_MAKELEG_SETTER(redemptions, AmountsByDate)
  KX_MAKELEG_SETTER(disbursements, AmountsByDate)
  KX_MAKELEG_SETTER(start_date, time::Date)
  KX_MAKELEG_SETTER(end_date, time::Date)
  KX_MAKELEG_SETTER(first_coupon_date, time::Date)
  KX_MAKELEG_SETTER(payment_frequency, time::Frequency)
  KX_MAKELEG_SETTER(side, core::Side)
  KX_MAKELEG_SETTER(end_of_month, bool)
  KX_MAKELEG_SETTER(rate_type, RateType)
  KX_MAKELEG_SETTER(payment_structure, PaymentStructure)
  KX_MAKELEG_SETTER(asset_class, core::AssetClass)
  KX_MAKELEG_SETTER(business_day_convention, time::BusinessDayConvention)
  KX_MAKELEG_SETTER(termination_date_convention, time::BusinessDayConvention)
  KX_MAKELEG_SETTER(date_generation_rule, time::DateGenerationRule)
  KX_MAKELEG_SETTER(currency, currencies::Currency)
#undef KX_MAKELEG_SETTER

  // The coupon kind from rate_type, payment_structure and the strikes.
  [[nodiscard]] utils::Result<LegKind> check_leg_type() const;
  // The leg, or the first failure; the maker is left unchanged and can be built again.
  [[nodiscard]] utils::Result<Leg<Num>> build() const;

  std::optional<std::uint64_t> leg_id;
  std::optional<double> notional;
  std::optional<double> spread;
  std::optional<double> floorlet_strike;
  std::optional<double> caplet_strike;
  std::vector<std::pair<time::Period, double>> disbursement_tenors;
  std::vector<std::pair<time::Period, double>> redemption_tenors;
  std::optional<time::Calendar> calendar;
  std::optional<rates::InterestRate<Num>> rate;
  std::optional<time::Period> start_tenor;
  std::optional<time::Period> end_tenor;
  std::optional<time::Period> first_coupon_tenor;
  std::optional<indices::MarketIndex> discount_index;
  std::optional<indices::MarketIndex> forward_index;
  std::optional<std::map<time::Date, double>> redemptions;
  std::optional<std::map<time::Date, double>> disbursements;
  std::optional<time::Date> start_date;
  std::optional<time::Date> end_date;
  std::optional<time::Date> first_coupon_date;
  std::optional<time::Frequency> payment_frequency;
  std::optional<core::Side> side;
  std::optional<bool> end_of_month;
  std::optional<RateType> rate_type;
  std::optional<PaymentStructure> payment_structure;
  core::AssetClass asset_class = core::AssetClass::Other;
  std::optional<time::BusinessDayConvention> business_day_convention;
  std::optional<time::BusinessDayConvention> termination_date_convention;
  std::optional<time::DateGenerationRule> date_generation_rule;
  std::optional<currencies::Currency> currency;

 private:
  [[nodiscard]] utils::Result<Leg<Num>> build_other() const;
  [[nodiscard]] utils::Result<Leg<Num>> build_scheduled(PaymentStructure structure) const;
  [[nodiscard]] utils::Result<void> add_coupons(std::vector<CashflowType<Num>>& cashflows,
                                                LegKind kind, const std::vector<time::Date>& dates,
                                                const std::vector<double>& notionals) const;
  [[nodiscard]] Leg<Num> empty_leg() const;
};

extern template class MakeLeg<double>;
extern template class MakeLeg<ad::Dual>;

#define KX_EXTERN_SERIES(Num)                                                                      \
  extern template std::vector<double> calculate_equal_payment_redemptions(                         \
      const std::vector<time::Date>&, const rates::InterestRate<Num>&, double);                    \
  extern template utils::Result<void> build_fixed_rate_coupons_from_notionals(                     \
      std::vector<CashflowType<Num>>&, const std::vector<time::Date>&, const std::vector<double>&, \
      const rates::InterestRate<Num>&);                                                            \
  extern template utils::Result<void> build_floating_rate_coupons_from_notionals(                  \
      std::vector<CashflowType<Num>>&, const std::vector<time::Date>&, const std::vector<double>&, \
      const Num&, const indices::MarketIndex&);                                                    \
  extern template utils::Result<void> build_embedded_option_coupons_from_notionals(                \
      std::vector<CashflowType<Num>>&, const std::vector<time::Date>&, const std::vector<double>&, \
      const Num&, std::optional<double>, std::optional<double>, const indices::MarketIndex&);      \
  extern template void add_cashflows_to_vec(std::vector<CashflowType<Num>>&,                       \
                                            const std::vector<time::Date>&,                        \
                                            const std::vector<double>&, bool);                     \
  extern template utils::Result<void> compound_overnight_coupons(Leg<Num>&);
KX_EXTERN_SERIES(double)
KX_EXTERN_SERIES(ad::Dual)
#undef KX_EXTERN_SERIES

}  // namespace kestrix::instruments

template <>
struct kestrix::utils::record::EnumTraits<kestrix::instruments::PaymentStructure> {
  using S = kestrix::instruments::PaymentStructure;
  static constexpr std::array variants{
      std::pair{std::string_view("Bullet"), S::Bullet},
      std::pair{std::string_view("EqualPayments"), S::EqualPayments},
      std::pair{std::string_view("EqualRedemptions"), S::EqualRedemptions},
      std::pair{std::string_view("Zero"), S::Zero}, std::pair{std::string_view("Other"), S::Other}};
};
