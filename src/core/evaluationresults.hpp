// What every pricer answers: the evaluation date and identifier, optional measures, an optional
// sensitivity map and an optional cashflow table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/coupondetails.hpp"
#include "currencies/currency.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::core {

// Nine named kinds in sort order, then free text (which sorts after all of them).
class CashflowKind {
 public:
  enum class Named : std::uint8_t {
    FixedRateCoupon,
    FloatingRateCoupon,
    OptionEmbeddedCoupon,
    Redemption,
    Disbursement,
    ConstantAmount,
    OptionEmbeddedCashflow,
    Interest,
    Capital,
  };
  static constexpr std::size_t kNamedCount = 9;

  CashflowKind(Named named) noexcept : kind_(named) {}  // NOLINT: a named kind is a kind
  // A free-text kind holding the text as given.
  [[nodiscard]] static CashflowKind other(std::string text) {
    return CashflowKind(std::move(text));
  }
  // The named kind of exactly this name (letter case included), else a free-text kind.
  [[nodiscard]] static CashflowKind from(std::string_view text);

  // 0 to 8 for the named kinds, 9 for free text.
  [[nodiscard]] std::size_t index() const noexcept;
  [[nodiscard]] const Named* named() const noexcept { return std::get_if<Named>(&kind_); }
  // The name of a named kind, the text of a free-text kind.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const CashflowKind&, const CashflowKind&) = default;

 private:
  explicit CashflowKind(std::string text) : kind_(std::move(text)) {}
  std::variant<Named, std::string> kind_;
};

[[nodiscard]] std::string_view name(CashflowKind::Named kind) noexcept;

// Two parallel lists; row i is (instrument_keys[i], exposure[i]).
struct SensitivityMap {
  std::vector<std::string> instrument_keys;
  std::vector<double> exposure;

  [[nodiscard]] SensitivityMap with_instrument_keys(const std::vector<std::string>& labels) &&;
  [[nodiscard]] SensitivityMap with_exposure(const std::vector<double>& values) &&;
  // One row per label, in order of first appearance, the values of equal labels summed in row
  // order; rows beyond the shorter list are dropped.
  [[nodiscard]] SensitivityMap aggregate() &&;
};

// One row per cashflow, one list per column, all of equal length.
struct CashflowsTable {
  std::vector<std::optional<CouponDetails>> coupon_details;
  std::vector<time::Date> payment_date;
  std::vector<CashflowKind> cashflow_type;
  std::vector<double> amount;
  std::vector<std::optional<double>> fixing;
  std::vector<double> accrual_period;
  std::vector<currencies::Currency> currency;
  std::vector<std::optional<double>> floorlet_strike;
  std::vector<std::optional<double>> caplet_strike;
  std::vector<std::size_t> leg_index;

  // Appends one row without coupon details.
  void add_cashflow(time::Date payment_date, CashflowKind cashflow_type, double amount,
                    std::optional<double> fixing, double accrual_period,
                    currencies::Currency currency, std::optional<double> floorlet_strike,
                    std::optional<double> caplet_strike, std::size_t leg_index);
  // Sets the coupon details of the last row; nothing on an empty table.
  void set_last_coupon_details(CouponDetails details);
  // Room for `rows` rows in every column, so that a table of known length grows without moving.
  void reserve(std::size_t rows);

  [[nodiscard]] std::size_t size() const noexcept { return payment_date.size(); }
};

struct EvaluationResults {
  time::Date evaluation_date;
  std::string identifier;
  std::optional<double> price;
  std::optional<double> yield_to_maturity;
  std::optional<double> modified_duration;
  std::optional<double> z_spread;
  std::optional<double> oas;
  std::optional<double> fair_rate;
  std::optional<SensitivityMap> sensitivities;
  std::optional<CashflowsTable> cashflows;

  [[nodiscard]] EvaluationResults with_sensitivities(SensitivityMap map) &&;
  [[nodiscard]] EvaluationResults with_cashflows(CashflowsTable table) &&;

  // A value or a sensitivity that is not a finite number is refused, "Nonfinite evaluation
  // result" in a context naming the trade, as a portfolio refuses to add it up: no NaN reads as
  // a price.
  [[nodiscard]] utils::Result<void> check_finite() const;
};

}  // namespace kestrix::core
