// One caplet or floorlet: an option on the index rate fixed at the start of its accrual period
// and paid at its end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/collateral.hpp"
#include "core/instrument.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/record.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::instruments {

// The cap/floor maker sets this for each piece from the parent's CapFloorType.
enum class CapletFloorletType : std::uint8_t { Caplet, Floorlet };

struct CapletFloorlet final : core::Instrument, core::Discountable {
  // Stores its arguments as given; neither the order of the dates nor the strike is checked.
  CapletFloorlet(volatility::Strike strike, std::string identifier,
                 indices::MarketIndex market_index, time::Date fixing_date,
                 time::Date start_accrual_date, time::Date end_accrual_date,
                 time::Date payment_date, CapletFloorletType payoff,
                 std::optional<time::DayCounter> day_counter, currencies::Currency currency)
      : strike(strike),
        identifier_(std::move(identifier)),
        market_index(std::move(market_index)),
        fixing_date(fixing_date),
        start_accrual_date(start_accrual_date),
        end_accrual_date(end_accrual_date),
        payment_date(payment_date),
        payoff(payoff),
        day_counter(day_counter),
        currency_(currency) {}

  [[nodiscard]] std::string identifier() const override { return identifier_; }
  [[nodiscard]] core::AssetClass asset_class() const override {
    return core::AssetClass::InterestRate;
  }
  // Has no discount index of its own, unlike CapFloor, which reports its forward index.
  [[nodiscard]] std::optional<indices::MarketIndex> discount_index() const override {
    return std::nullopt;
  }
  [[nodiscard]] currencies::Currency currency() const override { return currency_; }

  // An absolute strike when the piece is built by the cap/floor maker.
  volatility::Strike strike;
  std::string identifier_;
  // The index whose rate is fixed; the maker gives every piece the cap's own index.
  indices::MarketIndex market_index;
  // The cap/floor maker sets this equal to start_accrual_date.
  time::Date fixing_date;
  time::Date start_accrual_date;
  time::Date end_accrual_date;
  // The cap/floor maker sets this equal to end_accrual_date, so each period pays at its own end.
  time::Date payment_date;
  // Defaults to Caplet; the maker always passes an explicit payoff.
  CapletFloorletType payoff = CapletFloorletType::Caplet;
  // Absent: the pricer's own choice.
  std::optional<time::DayCounter> day_counter;
  currencies::Currency currency_;
};

// The position record for a single piece; identifier() forwards to the instrument, which the cap
// maker names "{id}:{start}-{end}".
struct CapletFloorletTrade {
  [[nodiscard]] std::string identifier() const { return caplet.identifier(); }

  CapletFloorlet caplet;
  double notional = 1.0;  // when the trade gives none
  time::Date trade_date;
  core::Side side = core::Side::LongReceive;
};

}  // namespace kestrix::instruments

// Pairs each CapletFloorletType with its text name for the record utilities' enum traits.
template <>
struct kestrix::utils::record::EnumTraits<kestrix::instruments::CapletFloorletType> {
  static constexpr std::array variants{
      std::pair{std::string_view("Caplet"), kestrix::instruments::CapletFloorletType::Caplet},
      std::pair{std::string_view("Floorlet"), kestrix::instruments::CapletFloorletType::Floorlet}};
};
