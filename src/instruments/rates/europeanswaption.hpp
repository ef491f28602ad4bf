// The European swaption: the right, on its expiry date, to enter its underlying fixed-for-floating
// swap as payer or receiver of the fixed rate; and the position record that carries it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ad/dual.hpp"
#include "core/collateral.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/rates/swap.hpp"
#include "time/date.hpp"
#include "utils/record.hpp"

namespace kestrix::instruments {

// Payer is the default both in the record and in the maker when no type is given.
enum class SwaptionType : std::uint8_t { Payer, Receiver };

// Derives only from core::Discountable, not core::Instrument, so identifier is a plain field
// rather than an overriding method.
template <class Num>
struct EuropeanSwaption final : core::Discountable {
  // Stores its arguments as given; the strike is not compared with the swap's fixed rate.
  EuropeanSwaption(std::string identifier, Swap<Num> swap, indices::MarketIndex market_index,
                   double strike, time::Date expiry_date, SwaptionType swaption_type,
                   currencies::Currency currency)
      : identifier(std::move(identifier)),
        swap(std::move(swap)),
        market_index_(std::move(market_index)),
        strike(strike),
        expiry_date(expiry_date),
        swaption_type(swaption_type),
        currency_(currency) {}

  [[nodiscard]] indices::MarketIndex market_index() const { return market_index_; }
  [[nodiscard]] core::AssetClass asset_class() const override {
    return core::AssetClass::InterestRate;
  }
  // The market index, which the maker also gives to the underlying swap, is reported for
  // discounting.
  [[nodiscard]] std::optional<indices::MarketIndex> discount_index() const override {
    return market_index_;
  }
  [[nodiscard]] currencies::Currency currency() const override { return currency_; }

  std::string identifier;
  Swap<Num> swap;  // its fixed rate is the strike
  indices::MarketIndex market_index_;
  // A plain double here, rather than the volatility::Strike used on caps and caplets.
  double strike = 0.0;
  // The maker also uses this as the swap's start when no start date is given.
  time::Date expiry_date;
  SwaptionType swaption_type = SwaptionType::Payer;
  currencies::Currency currency_;
};

template <class Num>
struct EuropeanSwaptionTrade {
  // Reads the field directly, because the swaption has no identifier() method.
  [[nodiscard]] std::string identifier() const { return swaption.identifier; }

  EuropeanSwaption<Num> swaption;
  // 1.0 when the trade is built without a notional.
  double notional = 1.0;
  time::Date trade_date;
  core::Side side = core::Side::LongReceive;
};

}  // namespace kestrix::instruments

// Pairs each SwaptionType with its text name for the record utilities' enum traits.
template <>
struct kestrix::utils::record::EnumTraits<kestrix::instruments::SwaptionType> {
  static constexpr std::array variants{
      std::pair{std::string_view("Payer"), kestrix::instruments::SwaptionType::Payer},
      std::pair{std::string_view("Receiver"), kestrix::instruments::SwaptionType::Receiver}};
};
