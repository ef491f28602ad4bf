// The interest-rate cap or floor: a strip of caplets or floorlets over a schedule.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/collateral.hpp"
#include "core/instrument.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/rates/capletfloorlet.hpp"
#include "time/date.hpp"
#include "utils/record.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::instruments {

// The maker maps Cap to Caplet pieces and Floor to Floorlet pieces.
enum class CapFloorType : std::uint8_t { Cap, Floor };

struct CapFloor final : core::Instrument, core::Discountable {
  // Stores its arguments as given; the maker passes the same absolute strike that it gives each
  // caplet.
  CapFloor(volatility::Strike strike, std::string identifier, std::vector<CapletFloorlet> caplets,
           indices::MarketIndex market_index, time::Date start_date, time::Date end_date,
           CapFloorType cap_floor_type, currencies::Currency currency)
      : strike(strike),
        identifier_(std::move(identifier)),
        caplets(std::move(caplets)),
        market_index_(std::move(market_index)),
        start_date(start_date),
        end_date(end_date),
        cap_floor_type(cap_floor_type),
        currency_(currency) {}

  [[nodiscard]] std::string identifier() const override { return identifier_; }
  [[nodiscard]] indices::MarketIndex market_index() const { return market_index_; }
  // Always reported as an interest-rate instrument, whatever the index or currency.
  [[nodiscard]] core::AssetClass asset_class() const override {
    return core::AssetClass::InterestRate;
  }
  // The forward index.
  [[nodiscard]] std::optional<indices::MarketIndex> discount_index() const override {
    return market_index_;
  }
  [[nodiscard]] currencies::Currency currency() const override { return currency_; }

  // An absolute strike, set by the maker from its strike input; every caplet is given the same
  // value.
  volatility::Strike strike;
  std::string identifier_;
  std::vector<CapletFloorlet> caplets;  // in schedule order
  indices::MarketIndex market_index_;
  time::Date start_date;  // the first and last schedule dates
  time::Date end_date;
  // Defaults to Cap; the maker always passes the required type explicitly.
  CapFloorType cap_floor_type = CapFloorType::Cap;
  currencies::Currency currency_;
};

// The position record: the instrument plus notional, trade date and side; identifier() forwards to
// the cap.
struct CapFloorTrade {
  [[nodiscard]] std::string identifier() const { return cap.identifier(); }

  // The cap has no notional field, so the trade's notional is the only size the position carries.
  CapFloor cap;
  double notional = 1.0;  // when the trade gives none
  time::Date trade_date;
  core::Side side = core::Side::LongReceive;
};

}  // namespace kestrix::instruments

// Pairs each CapFloorType with its text name, as the record utilities' enum traits expect.
template <>
struct kestrix::utils::record::EnumTraits<kestrix::instruments::CapFloorType> {
  static constexpr std::array variants{
      std::pair{std::string_view("Cap"), kestrix::instruments::CapFloorType::Cap},
      std::pair{std::string_view("Floor"), kestrix::instruments::CapFloorType::Floor}};
};
