// The credit default swap: a running premium paid against protection on a credit index.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/collateral.hpp"
#include "core/instrument.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

struct CreditDefaultSwap final : core::Instrument, core::Discountable {
  // A Credit index ("CDS credit index must be MarketIndex::Credit, got {}"), a start strictly
  // before the maturity ("CDS maturity date must be after start date") and a recovery in [0, 1)
  // ("CDS recovery must be in [0, 1), got {}"), in this order.
  [[nodiscard]] static utils::Result<CreditDefaultSwap> make(
      std::string identifier, indices::MarketIndex credit_index,
      indices::MarketIndex discount_index, currencies::Currency currency, time::Date start_date,
      double spread, double recovery, time::Date maturity_date, time::Frequency premium_frequency,
      time::DayCounter day_counter);

  [[nodiscard]] std::string identifier() const override { return identifier_; }
  [[nodiscard]] core::AssetClass asset_class() const override { return core::AssetClass::Credit; }
  [[nodiscard]] std::optional<indices::MarketIndex> discount_index() const override {
    return discount_index_;
  }
  [[nodiscard]] currencies::Currency currency() const override { return currency_; }

  std::string identifier_;
  indices::MarketIndex credit_index;
  indices::MarketIndex discount_index_;
  double spread = 0.0;  // the running premium rate
  double recovery = 0.0;
  time::Date start_date;
  time::Date maturity_date;
  time::Frequency premium_frequency = time::Frequency::Quarterly;
  time::DayCounter day_counter = time::DayCounter::Actual360;
  currencies::Currency currency_;

  // The unadjusted premium schedule from the start to the maturity, made once with the swap
  // rather than per valuation; a schedule that cannot be made fails the valuations.
  [[nodiscard]] utils::Result<std::span<const time::Date>> premium_dates() const;

 private:
  CreditDefaultSwap() = default;

  // Shared by copies: it never changes once made.
  std::shared_ptr<const utils::Result<std::vector<time::Date>>> premium_dates_;
};

struct CdsTrade {
  [[nodiscard]] std::string identifier() const { return cds.identifier(); }

  CreditDefaultSwap cds;
  double notional = 1.0;  // when the trade gives none
  time::Date trade_date;
  core::Side side = core::Side::LongReceive;
};

}  // namespace kestrix::instruments
