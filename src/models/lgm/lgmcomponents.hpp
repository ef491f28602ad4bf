// The components of the linear Gauss-Markov (LGM) model: one rate factor per yield curve, and the
// lognormal FX and equity spots that move against the domestic curve.
#pragma once

#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "models/modelconfiguration.hpp"
#include "models/montecarloengine.hpp"
#include "quotes/quote.hpp"
#include "quotes/quoteselector.hpp"
#include "rates/yieldtermstructure/interestratestermstructure.hpp"
#include "utils/errors.hpp"
#include "volatility/modelcalibration.hpp"

namespace kestrix::core {
struct ConstructedElementStore;
}

namespace kestrix::models {

// One curve's LGM factor x with H(t) = (1 - e^(-lambda t))/lambda, alpha(t) = sigma(t) e^(lambda t)
// and zeta(t) = int_0^t alpha^2. Borrows its curve, which must outlive it.
template <class Num>
class LgmRateModel final : public PathGenerator {
 public:
  using Curve = rates::InterestRatesTermStructure<Num>;
  // (start time in years, sigma); node 0 applies from time 0, node i from its own time.
  using Node = std::pair<double, Num>;

  // Refuses an empty schedule and start times that do not increase strictly (NaN included).
  [[nodiscard]] static utils::Result<LgmRateModel> new_piecewise(Num lambda,
                                                                 std::vector<Node> sigma_schedule,
                                                                 const Curve& curve);

  // The sigma of the last node starting at or before t; the first node's before every start.
  [[nodiscard]] Num sigma(double t) const;
  [[nodiscard]] Num H(double t) const;
  [[nodiscard]] Num H_prime(double t) const;
  [[nodiscard]] Num alpha(double t) const;
  // Exact piece by piece; 0 for t <= 0.
  [[nodiscard]] Num zeta(double t) const;

  // P(t, T | x) = P_M(0,T)/P_M(0,t) exp(-(H(T) - H(t)) x - (H(T)^2 - H(t)^2) zeta(t)/2).
  [[nodiscard]] utils::Result<Num> P_discount(const Num& x, double t, double big_t) const;
  // f(t, T | x) = f_M(T) + H'(T)(x + H(T) zeta(t)), with f_M(T) the curve's one-day forward
  // ln(P_M(0,T)/P_M(0,T + 1/365))·365: the curve's simple rate over [0, T] is no instantaneous
  // rate.
  [[nodiscard]] utils::Result<Num> instantaneous_forward_rate(const Num& x, double t,
                                                              double big_t) const;
  // N(t | x) = exp(H(t) x + H(t)^2 zeta(t)/2) / P_M(0,t).
  [[nodiscard]] utils::Result<Num> numeraire(const Num& x, double t) const;
  // The three closed forms are affine or exponential-affine in x: a (a0, a1) pair that paths
  // computed on one grid can keep, so that each path pays one exponential per value.
  // P(t, T | x) = a0 exp(-a1 x).
  [[nodiscard]] utils::Result<std::pair<Num, Num>> discount_coefficients(double t,
                                                                         double big_t) const;
  // The same from the parts at t and T: the curve's discount factors, H at both times and
  // zeta(t), for callers that reuse the parts across many pairs of times.
  [[nodiscard]] static std::pair<Num, Num> discount_coefficients(const Num& p_t, const Num& p_big_t,
                                                                 const Num& h_t, const Num& h_big_t,
                                                                 const Num& zeta_t);
  // f(t, T | x) = a0 + a1 x.
  [[nodiscard]] utils::Result<std::pair<Num, Num>> forward_coefficients(double t,
                                                                        double big_t) const;
  // N(t | x) = a0 exp(a1 x).
  [[nodiscard]] utils::Result<std::pair<Num, Num>> numeraire_coefficients(double t) const;
  // x + drift dt + alpha(t) dW, alpha at the step's start.
  [[nodiscard]] Num evolve_factor_euler(const Num& x, const Num& drift, double t, double dt,
                                        double dw) const;
  // The drift of this (foreign) factor under the domestic measure:
  // rho_fd alpha_f alpha_d H_d - alpha_f^2 H_f - rho_fx fx_vol alpha_f.
  [[nodiscard]] Num gamma_under_domestic_measure(const LgmRateModel& domestic, double t,
                                                 double fx_vol, double rho_fx, double rho_fd) const;

  // Short-rate paths: x advances by the Euler variance alpha(t_prev)^2 dt per step while the short
  // rate f_M(t) + H'(t)(x + H(t) zeta(t)) uses the exact zeta. Allocates nothing.
  [[nodiscard]] utils::Result<void> generate(std::span<const double> times,
                                             std::span<const double> draws,
                                             std::span<double> scenario) const override;

  // The component of an "Lgm" model definition: the fixed sigma as the one node (0, sigma), or
  // the schedule of a Hull-White calibration with the definition's lambda.
  [[nodiscard]] static utils::Result<LgmRateModel> from_configuration(
      const ModelConfiguration& definition, const Curve& curve,
      const core::ConstructedElementStore& store, const quotes::QuoteSelector& quotes,
      quotes::Level level) requires std::same_as<Num, double>;
  [[nodiscard]] static utils::Result<LgmRateModel> calibrated(
      const Curve& curve, const volatility::ModelCalibrationConfiguration& calibration,
      const core::ConstructedElementStore& store, const quotes::QuoteSelector& quotes,
      double lambda, quotes::Level level) requires std::same_as<Num, double>;

  [[nodiscard]] const std::vector<Node>& sigma_schedule() const noexcept { return sigma_schedule_; }
  [[nodiscard]] const Num& lambda() const noexcept { return lambda_; }
  [[nodiscard]] const Curve& curve() const noexcept { return *curve_; }

 private:
  LgmRateModel(Num lambda, std::vector<Node> schedule, const Curve& curve)
      : sigma_schedule_(std::move(schedule)), curve_(&curve), lambda_(std::move(lambda)) {}

  [[nodiscard]] bool lambda_is_zero() const;
  // f_M(T) by the one-day difference of the curve's discount factors.
  [[nodiscard]] utils::Result<Num> curve_forward(double big_t) const;

  std::vector<Node> sigma_schedule_;
  const Curve* curve_;
  Num lambda_;
};

extern template class LgmRateModel<double>;
extern template class LgmRateModel<ad::Dual>;

// The FX rate (domestic units per foreign unit) as a lognormal spot with the domestic and foreign
// short rates of the two rate components. Borrows both components.
struct LgmFxModel {
  const LgmRateModel<ad::Dual>* domestic;
  const LgmRateModel<ad::Dual>* foreign;
  ad::Dual sigma;
  ad::Dual spot;
  // Correlation of the domestic rate factor with the FX factor.
  ad::Dual rho;

  // mu = c + (r_d0 + r_d1 x_d) - (r_f0 + r_f1 x_f) at t, with c = rho alpha_d H_d sigma -
  // sigma^2/2.
  struct Drift {
    ad::Dual constant, domestic0, domestic1, foreign0, foreign1;
  };
  [[nodiscard]] utils::Result<Drift> drift_coefficients(double t) const;
  // spot exp(mu dt + sigma dW), mu = rho alpha_d H_d sigma + r_d - r_f - sigma^2/2 at the step's
  // start t; dW is already scaled by sqrt(dt).
  [[nodiscard]] ad::Dual evolve(const Drift& drift, const ad::Dual& spot, const ad::Dual& x_d,
                                const ad::Dual& x_f, double dt, double dw) const;
  [[nodiscard]] utils::Result<ad::Dual> evolve_fx_spot_log_euler(const ad::Dual& spot,
                                                                 const ad::Dual& x_d,
                                                                 const ad::Dual& x_f, double t,
                                                                 double dt, double dw) const;
};

// An equity spot under the domestic LGM measure. Borrows the domestic component.
struct LgmEquityModel {
  const LgmRateModel<ad::Dual>* domestic;
  ad::Dual sigma;
  ad::Dual spot;
  ad::Dual dividend_yield;
  ad::Dual rho;

  // mu = c + r_d0 + r_d1 x_d, c = rho alpha_d H_d sigma - q - sigma^2/2.
  struct Drift {
    ad::Dual constant, domestic0, domestic1;
  };
  [[nodiscard]] utils::Result<Drift> drift_coefficients(double t) const;
  [[nodiscard]] ad::Dual evolve(const Drift& drift, const ad::Dual& spot, const ad::Dual& x_d,
                                double dt, double dw) const;
  // spot exp(mu dt + sigma dW), mu = rho alpha_d H_d sigma + r_d - q - sigma^2/2.
  [[nodiscard]] utils::Result<ad::Dual> evolve_spot_log_euler(const ad::Dual& spot,
                                                              const ad::Dual& x_d, double t,
                                                              double dt, double dw) const;
};

}  // namespace kestrix::models
