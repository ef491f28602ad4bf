// A plain-double view of an AD curve.
#include "rates/yieldtermstructure/primalcurve.hpp"

namespace kestrix::rates {

namespace {
// Keeps only the value part of a dual result; a failure leaves through KX_TRY with its error, so
// each forwarding method below passes the AD curve's errors on as they are.
utils::Result<double> plain(utils::Result<ad::Dual> x) {
  KX_TRY(number, std::move(x));
  return number.value();
}
}  // namespace

utils::Result<double> PrimalCurve::discount_factor(time::Date date) const {
  return plain(curve_->discount_factor(date));
}

utils::Result<double> PrimalCurve::forward_rate(time::Date start, time::Date end,
                                                Compounding compounding,
                                                time::Frequency frequency) const {
  return plain(curve_->forward_rate(start, end, compounding, frequency));
}

std::optional<CurveNodes<double>> PrimalCurve::nodes() const {
  auto nodes = curve_->nodes();
  // A curve without nodes of its own answers none here too, not an empty list.
  if (!nodes) return std::nullopt;
  CurveNodes<double> out;
  out.reserve(nodes->size());
  // Same order as the AD curve's nodes; the dates are kept, and the factors lose their derivative
  // parts.
  for (const auto& [date, df] : *nodes) out.emplace_back(date, df.value());
  return out;
}

utils::Result<double> PrimalCurve::discount_factor_from_time(double t) const {
  return plain(curve_->discount_factor_from_time(t));
}

utils::Result<double> PrimalCurve::forward_rate_from_time(double t1, double t2) const {
  return plain(curve_->forward_rate_from_time(t1, t2));
}

}  // namespace kestrix::rates
