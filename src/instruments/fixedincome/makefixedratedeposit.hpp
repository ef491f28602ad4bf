// The fixed-rate deposit maker: one fixed coupon from start to maturity with the exchange of the
// notional, on no calendar. No convention comes from an index: the rate definition is required.
#pragma once

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "core/makerinput.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/fixedincome/fixedratedeposit.hpp"
#include "rates/interestrate.hpp"
#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

template <class Num>
class MakeFixedRateDeposit {
 public:
  KX_MAKER_INPUT(MakeFixedRateDeposit, identifier, std::string)
  KX_MAKER_INPUT(MakeFixedRateDeposit, start_date, time::Date)
  KX_MAKER_INPUT(MakeFixedRateDeposit, maturity_date, time::Date)
  KX_MAKER_INPUT(MakeFixedRateDeposit, start_tenor, time::Period)
  KX_MAKER_INPUT(MakeFixedRateDeposit, maturity_tenor, time::Period)
  KX_MAKER_INPUT(MakeFixedRateDeposit, notional, double)
  KX_MAKER_INPUT(MakeFixedRateDeposit, rate, double)
  KX_MAKER_INPUT(MakeFixedRateDeposit, rate_definition, rates::RateDefinition)
  KX_MAKER_INPUT(MakeFixedRateDeposit, currency, currencies::Currency)
  KX_MAKER_INPUT(MakeFixedRateDeposit, discount_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeFixedRateDeposit, units, double)
  KX_MAKER_INPUT(MakeFixedRateDeposit, side, core::Side)

  // Checks, in order: tenors, empty dates, then "Notional", "Start date", "Maturity date",
  // "Rate", "Rate definition", "Currency", "Identifier"; the leg's own failures.
  [[nodiscard]] utils::Result<FixedRateDeposit<Num>> build() const;

  std::optional<std::string> identifier;
  std::optional<time::Date> start_date;
  std::optional<time::Date> maturity_date;
  std::optional<time::Period> start_tenor;
  std::optional<time::Period> maturity_tenor;
  std::optional<double> notional;
  std::optional<double> rate;
  std::optional<rates::RateDefinition> rate_definition;
  std::optional<currencies::Currency> currency;
  std::optional<indices::MarketIndex> discount_index;  // of the leg and the deposit
  std::optional<double> units;                         // 100 when absent
  std::optional<core::Side> side;                      // LongReceive when absent
};

extern template class MakeFixedRateDeposit<double>;
extern template class MakeFixedRateDeposit<ad::Dual>;

}  // namespace kestrix::instruments
