// The credit default swap's checks.
#include "instruments/credit/creditdefaultswap.hpp"

#include <cmath>

#include <fmt/format.h>

#include "time/schedule.hpp"
#include "utils/format.hpp"

namespace kestrix::instruments {

// Checks run in this order and the first failure is returned; the spread and the dates' distance
// are not checked. The premium schedule is built afterwards, and its failure does not fail `make`:
// the swap is still returned and carries the error.
utils::Result<CreditDefaultSwap> CreditDefaultSwap::make(
    std::string identifier, indices::MarketIndex credit_index, indices::MarketIndex discount_index,
    currencies::Currency currency, time::Date start_date, double spread, double recovery,
    time::Date maturity_date, time::Frequency premium_frequency, time::DayCounter day_counter) {
  if (credit_index.kind() != indices::MarketIndex::Credit) {
    return std::unexpected(utils::KXError::invalid_value(fmt::format(
        "CDS credit index must be MarketIndex::Credit, got {}", credit_index.to_string())));
  }
  // Equal dates are refused as well, since `start_date < maturity_date` is false when they match.
  if (!(start_date < maturity_date)) {
    return std::unexpected(
        utils::KXError::invalid_value("CDS maturity date must be after start date"));
  }
  // Written so that NaN is refused too.
  if (!(recovery >= 0.0 && recovery < 1.0)) {
    // A recovery of exactly 1.0 fails the `< 1.0` test, while 0.0 passes.
    return std::unexpected(utils::KXError::invalid_value(
        fmt::format("CDS recovery must be in [0, 1), got {}", utils::display(recovery))));
  }
  CreditDefaultSwap cds;
  cds.identifier_ = std::move(identifier);
  cds.credit_index = std::move(credit_index);
  cds.discount_index_ = std::move(discount_index);
  cds.spread = spread;
  cds.recovery = recovery;
  cds.start_date = start_date;
  cds.maturity_date = maturity_date;
  cds.premium_frequency = premium_frequency;
  cds.day_counter = day_counter;
  cds.currency_ = currency;
  auto schedule =
      time::MakeSchedule(start_date, maturity_date).with_frequency(premium_frequency).build();
  // The stored Result holds either the schedule's dates or its moved error, so `premium_dates` can
  // report either one on every call.
  cds.premium_dates_ = std::make_shared<const utils::Result<std::vector<time::Date>>>(
      schedule ? utils::Result<std::vector<time::Date>>(std::move(schedule->dates))
               : std::unexpected(std::move(schedule.error())));
  return cds;
}

utils::Result<std::span<const time::Date>> CreditDefaultSwap::premium_dates() const {
  // The stored error is cloned so that the shared copy stays in place for later calls and for
  // other copies of the swap.
  if (!*premium_dates_) return std::unexpected(premium_dates_->error().clone());
  // The span points into the shared vector, so it stays valid only while some copy of this swap
  // still holds that vector.
  return std::span<const time::Date>(**premium_dates_);
}

}  // namespace kestrix::instruments
