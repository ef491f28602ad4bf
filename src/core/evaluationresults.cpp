// Result records: cashflow kinds, sensitivity aggregation and the cashflow table.
#include "core/evaluationresults.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace kestrix::core {
namespace {

// The order of these names must match the Named enumerators: a Named value cast to size_t is its
// position here, so name(), from() and index() all rely on it, and kNamedCount fixes the length.
constexpr std::array<std::string_view, CashflowKind::kNamedCount> kNames{
    "FixedRateCoupon", "FloatingRateCoupon", "OptionEmbeddedCoupon",   "Redemption",
    "Disbursement",    "ConstantAmount",     "OptionEmbeddedCashflow", "Interest",
    "Capital"};

}  // namespace

// Valid for the nine enumerators only, whose values 0 to 8 index the table directly.
std::string_view name(CashflowKind::Named kind) noexcept {
  return kNames[static_cast<std::size_t>(kind)];
}

// A linear search with exact comparison: "Redemption" gives Named value 3, while "redemption"
// matches nothing and becomes a free-text kind holding that text.
CashflowKind CashflowKind::from(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == text) return CashflowKind(static_cast<Named>(i));
  }
  return CashflowKind(std::string(text));
}

// Free text shares the single index kNamedCount, so it sorts after every named kind and all
// free-text kinds share one index.
std::size_t CashflowKind::index() const noexcept {
  if (const Named* n = named()) return static_cast<std::size_t>(*n);
  return kNamedCount;
}

std::string CashflowKind::to_string() const {
  if (const Named* n = named()) return std::string(name(*n));
  return std::get<std::string>(kind_);
}

SensitivityMap SensitivityMap::with_instrument_keys(const std::vector<std::string>& labels) && {
  instrument_keys = labels;
  return std::move(*this);
}

SensitivityMap SensitivityMap::with_exposure(const std::vector<double>& values) && {
  exposure = values;
  return std::move(*this);
}

// The map keys are string_views into this object's instrument_keys, which live until the return
// because *this is never moved from. Example: keys [A, B, A] and exposure [1, 2, 3, 4] give n = 3
// and rows A = 4, B = 2; the fourth value is dropped.
SensitivityMap SensitivityMap::aggregate() && {
  const std::size_t n = std::min(instrument_keys.size(), exposure.size());
  SensitivityMap out;
  std::unordered_map<std::string_view, std::size_t> row_of;
  row_of.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The offered row number is the current size of out, so it is used only when the label is new;
    // an existing label keeps its first row.
    auto [it, inserted] = row_of.try_emplace(instrument_keys[i], out.instrument_keys.size());
    if (inserted) {
      out.instrument_keys.push_back(instrument_keys[i]);
      out.exposure.push_back(0.0);
    }
    out.exposure[it->second] += exposure[i];
  }
  return out;
}

void CashflowsTable::add_cashflow(time::Date date, CashflowKind kind, double value,
                                  std::optional<double> fixing_value, double accrual,
                                  currencies::Currency ccy, std::optional<double> floorlet,
                                  std::optional<double> caplet, std::size_t leg) {
  // An empty coupon-details slot is added first so every column grows by one row;
  // set_last_coupon_details may fill it afterwards.
  coupon_details.emplace_back();
  payment_date.push_back(date);
  cashflow_type.push_back(std::move(kind));
  amount.push_back(value);
  fixing.push_back(fixing_value);
  accrual_period.push_back(accrual);
  currency.push_back(ccy);
  floorlet_strike.push_back(floorlet);
  caplet_strike.push_back(caplet);
  leg_index.push_back(leg);
}

void CashflowsTable::reserve(std::size_t rows) {
  coupon_details.reserve(rows);
  payment_date.reserve(rows);
  cashflow_type.reserve(rows);
  amount.reserve(rows);
  fixing.reserve(rows);
  accrual_period.reserve(rows);
  currency.reserve(rows);
  floorlet_strike.reserve(rows);
  caplet_strike.reserve(rows);
  leg_index.reserve(rows);
}

// Affects only the most recent row, so it must follow the add_cashflow call for the row it
// describes.
void CashflowsTable::set_last_coupon_details(CouponDetails details) {
  if (coupon_details.empty()) return;
  coupon_details.back() = std::move(details);
}

EvaluationResults EvaluationResults::with_sensitivities(SensitivityMap map) && {
  sensitivities = std::move(map);
  return std::move(*this);
}

EvaluationResults EvaluationResults::with_cashflows(CashflowsTable table) && {
  cashflows = std::move(table);
  return std::move(*this);
}

// Absent values pass. Only the price and the sensitivity exposures are examined; yield, duration,
// spreads and the fair rate are not.
utils::Result<void> EvaluationResults::check_finite() const {
  const auto finite = [](double x) { return std::isfinite(x); };
  if ((price && !finite(*price)) ||
      (sensitivities && !std::ranges::all_of(sensitivities->exposure, finite))) {
    return std::unexpected(utils::KXError::invalid_value("Nonfinite evaluation result")
                               .context(fmt::format("evaluating trade {}", identifier)));
  }
  return {};
}

}  // namespace kestrix::core
