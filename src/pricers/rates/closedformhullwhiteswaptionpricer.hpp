// European swaptions under one-factor Hull-White by Jamshidian's decomposition: the swaption is an
// option on the fixed leg's coupon bond, the sum of zero-bond options struck at the bond prices of
// one critical short rate. The sigma is fixed or calibrated to a surface or cube, whose pillars
// then carry the vegas.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ad/dual.hpp"
#include "core/collateral.hpp"
#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/pricerconfiguration.hpp"
#include "core/pricerstate.hpp"
#include "core/request.hpp"
#include "instruments/rates/europeanswaption.hpp"
#include "models/modelconfiguration.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

// One fixed coupon of the swaption's leg: P(r) = A exp(-B r) is its zero bond at expiry.
struct JamshidianTerm {
  double amount = 0.0;  // tau x strike, plus 1 on the last coupon
  double b_factor = 0.0;
  ad::Dual a_factor;
  ad::Dual discount_factor;  // of the payment date, on the model curve
  time::Date payment_date;
};

struct HullWhiteSwaptionState : core::PricerState {};

class ClosedFormHullWhiteSwaptionPricer {
 public:
  using Trade = instruments::EuropeanSwaptionTrade<ad::Dual>;

  // The Hull-White closed form of the configuration's model for `index`.
  [[nodiscard]] static utils::Result<ClosedFormHullWhiteSwaptionPricer> from_configuration(
      const core::PricerConfiguration& configuration, const indices::MarketIndex& index);
  ClosedFormHullWhiteSwaptionPricer(double alpha, models::GaussianParameterSource parameter_source)
      : alpha_(alpha), parameter_source_(std::move(parameter_source)) {}

  void set_discount_policy(std::unique_ptr<core::DiscountPolicy> policy) {
    policy_ = std::move(policy);
  }

  [[nodiscard]] std::optional<core::MarketDataRequest> market_data_request(
      const Trade& trade) const;
  [[nodiscard]] utils::Result<core::EvaluationResults> evaluate(
      const Trade& trade, std::span<const core::Request> requests,
      const core::MarketDataProvider& market) const;
  [[nodiscard]] utils::Result<double> handle_value(const Trade& trade,
                                                   HullWhiteSwaptionState& state) const;
  [[nodiscard]] utils::Result<core::SensitivityMap> handle_sensitivities(
      const Trade& trade, HullWhiteSwaptionState& state) const;

  // The short rate at expiry at which the coupon bond is worth one, bracketed and bisected in
  // plain numbers so that the search records nothing.
  [[nodiscard]] static utils::Result<double> find_critical_rate(
      std::span<const JamshidianTerm> terms);
  // r* corrected by one Newton step in AD numbers: its derivatives are those of the root by the
  // implicit-function theorem.
  [[nodiscard]] static utils::Result<ad::Dual> implicit_critical_rate(
      std::span<const JamshidianTerm> terms, double critical_rate);
  // The option expiring at T on the zero bond paying at t, with bond volatility v.
  [[nodiscard]] static ad::Dual bond_option(bool call, const ad::Dual& volatility,
                                            const ad::Dual& strike, const ad::Dual& expiry_discount,
                                            const ad::Dual& payment_discount);

 private:
  [[nodiscard]] utils::Result<void> check_parameters() const;
  [[nodiscard]] utils::Result<ad::Dual> value(const Trade& trade,
                                              HullWhiteSwaptionState& state) const;

  double alpha_;
  models::GaussianParameterSource parameter_source_;
  std::unique_ptr<core::DiscountPolicy> policy_;
};

}  // namespace kestrix::pricers
