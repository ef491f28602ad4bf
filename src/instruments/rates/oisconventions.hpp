// The conventions of overnight-index swaps and of their overnight coupons: defaults by index and
// the field-by-field overrides that an OIS quote identifier may carry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indices/marketindex.hpp"
#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::instruments {

// Compound the daily rates, or average them arithmetically.
enum class OvernightAveraging : std::uint8_t { Compound, Simple };

[[nodiscard]] std::string_view name(OvernightAveraging averaging) noexcept;

struct OvernightCouponConventions {
  OvernightAveraging averaging = OvernightAveraging::Compound;
  // Business days by which each observation is moved back.
  std::int32_t lookback_days = 0;
  // Final daily observations that repeat the last one before them.
  std::uint64_t lockout_days = 0;
  bool observation_shift = false;
  bool compound_spread_daily = false;

  // "OvernightCouponConventions { averaging: Compound, lookback_days: 0, ... }"
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const OvernightCouponConventions&,
                         const OvernightCouponConventions&) = default;
};

// The date the curve builder uses as the pillar of an OIS quote.
struct OisPillar {
  enum class Kind : std::uint8_t { LastRelevantDate, MaturityDate, CustomDate };
  Kind kind = Kind::LastRelevantDate;
  time::Date date;  // CustomDate only

  friend bool operator==(const OisPillar&, const OisPillar&) = default;
};

// Lags read from quote identifiers step one business day at a time; larger ones are refused.
inline constexpr std::int64_t kMaxQuoteLagDays = 1000;

struct OisConventions {
  time::Frequency fixed_frequency = time::Frequency::Annual;
  time::Frequency floating_frequency = time::Frequency::Annual;
  std::int32_t settlement_days = 2;
  std::int32_t payment_lag = 0;
  std::optional<time::DayCounter> fixed_day_counter;
  std::optional<time::Calendar> settlement_calendar;
  std::optional<time::Calendar> fixed_calendar;
  std::optional<time::Calendar> floating_calendar;
  std::optional<time::Calendar> payment_calendar;
  time::BusinessDayConvention convention = time::BusinessDayConvention::ModifiedFollowing;
  std::optional<time::BusinessDayConvention> termination_date_convention;
  time::BusinessDayConvention payment_convention = time::BusinessDayConvention::Following;
  time::DateGenerationRule rule = time::DateGenerationRule::Backward;
  std::optional<bool> end_of_month;
  std::optional<time::Period> forward_start;
  std::optional<time::Date> first_date;
  std::optional<time::Date> next_to_last_date;
  OvernightCouponConventions overnight_conventions;
  OisPillar pillar;
  std::optional<time::DayCounter> floating_day_counter;

  // The defaults for an index: settlement 0 for SONIA, 1 for CORRA, else 2; payment lag 2 for
  // SOFR and SOFRCompounded, else 0.
  [[nodiscard]] static OisConventions for_index(const indices::MarketIndex& index);

  // Applies up to 24 optional quote fields in order (an empty text skips its position).
  [[nodiscard]] static utils::Result<OisConventions> with_quote_fields(
      OisConventions conventions, const std::vector<std::string_view>& fields);
};

}  // namespace kestrix::instruments

namespace kestrix::utils::record {

template <>
struct EnumTraits<instruments::OvernightAveraging> {
  static constexpr std::array variants{
      std::pair{std::string_view("Compound"), instruments::OvernightAveraging::Compound},
      std::pair{std::string_view("Simple"), instruments::OvernightAveraging::Simple}};
};

// Every key optional; other keys are ignored.
template <>
struct RecordTraits<instruments::OvernightCouponConventions> {
  using C = instruments::OvernightCouponConventions;
  static constexpr std::string_view name = "OvernightCouponConventions";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{
      defaulted("averaging", &C::averaging), defaulted("lookback_days", &C::lookback_days),
      defaulted("lockout_days", &C::lockout_days),
      defaulted("observation_shift", &C::observation_shift),
      defaulted("compound_spread_daily", &C::compound_spread_daily)};
};

}  // namespace kestrix::utils::record
