// One side of an instrument: its cashflows in the order its maker appended them, in one
// currency, with the rate or spread, indices, side and identifiers that pricers and the
// conversion into XVA claims read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ad/dual.hpp"
#include "core/collateral.hpp"
#include "core/instrument.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/cashflowtype.hpp"
#include "rates/interestrate.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::xva {
struct ContingentClaim;
}

namespace kestrix::instruments {

template <class Num>
struct Leg final : core::Discountable {
  std::optional<Num> spread;  // of a floating or option-embedded leg
  std::vector<CashflowType<Num>> cashflows;
  std::optional<rates::InterestRate<Num>> rate;  // of a fixed leg
  // Read through discount_index(), the Discountable answer.
  std::optional<indices::MarketIndex> discount_index_;
  // The index projected by the leg's index-linked coupons, and the key of its projection curve
  // and fixings.
  std::optional<indices::MarketIndex> market_index;
  std::uint64_t leg_id = 0;
  time::Date first_date;
  time::Date last_date;  // also the payment date of an option cashflow of the leg
  core::Side side = core::Side::PayShort;
  // Read through asset_class() and currency(), the Discountable answers.
  core::AssetClass asset_class_ = core::AssetClass::Other;
  currencies::Currency currency_;

  [[nodiscard]] core::AssetClass asset_class() const override { return asset_class_; }
  [[nodiscard]] std::optional<indices::MarketIndex> discount_index() const override {
    return discount_index_;
  }
  [[nodiscard]] currencies::Currency currency() const override { return currency_; }

  // Deep copies of a list of legs.
  [[nodiscard]] static std::vector<Leg> to_vec(const std::vector<Leg>& legs) { return legs; }

  // The AD form: each cashflow converted (its rates, spreads and fixings become tape inputs); the
  // leg's own rate and spread become constants.
  [[nodiscard]] static Leg<ad::Dual> from(const Leg<double>& leg);

  // One XVA claim per cashflow, in order, under the trade identifier (plain legs only).
  [[nodiscard]] utils::Result<std::vector<xva::ContingentClaim>> into_contingent_claims(
      std::string_view trade_id) const;
};

template <>
utils::Result<std::vector<xva::ContingentClaim>> Leg<double>::into_contingent_claims(
    std::string_view trade_id) const;

extern template struct Leg<double>;
extern template struct Leg<ad::Dual>;

}  // namespace kestrix::instruments
