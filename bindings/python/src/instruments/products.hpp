// The product classes: one shared protocol (extraction, record form, from_dict, mapping access,
// repr) over a record per class, and each class's build of its native trade. A later product is a
// record, a traits row and a build, not a copy of the protocol.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "ad/dual.hpp"
#include "core/extension.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/rates/swap.hpp"
#include "rates/compounding.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "utils/errors.hpp"
#include "xva/contigentclaim.hpp"

namespace kestrix::bindings::pricing::products {

namespace nb = nanobind;

// A product object: the Instrument part plus the product's own record.
template <class Record>
struct Product : extension::Instrument {
  Record value;
};

// A copy of the record when `object` is an instance of the class (subclasses included); none
// otherwise. Checks the creating thread.
template <class Record>
std::optional<Record> extract(nb::handle object);

// The keyword arguments a product class's `from_dict` hands its constructor: the dict, or a copy
// in which each flag of the class's record is the bool it reads as (detail::flags_read). Each
// class of the product table registers its reader when it is made.
using ArgumentsRead = nb::object (*)(nb::handle arguments);
void add_arguments_read(nb::handle cls, ArgumentsRead read);
// `arguments` as the product class `cls` (or the class of the table it derives from) reads them
// for its constructor, so that a maker builds a product from the same values as `from_dict`;
// unchanged for a class outside the table.
nb::object constructor_arguments(nb::handle cls, nb::handle arguments);

struct SwapRecord {
  std::string identifier;
  ::kestrix::time::Date start_date;
  ::kestrix::time::Date maturity_date;
  double notional = 0.0;
  double fixed_rate = 0.0;
  currencies::Currency currency;
  indices::MarketIndex market_index = indices::MarketIndex::SOFR;
  std::optional<double> spread;
  ::kestrix::time::DayCounter day_counter = ::kestrix::time::DayCounter::Actual360;
  rates::Compounding compounding = rates::Compounding::Simple;
  ::kestrix::time::Frequency rate_frequency = ::kestrix::time::Frequency::Semiannual;
  ::kestrix::time::Frequency fixed_leg_frequency = ::kestrix::time::Frequency::Semiannual;
  ::kestrix::time::Frequency floating_leg_frequency = ::kestrix::time::Frequency::Semiannual;
};

using Swap = Product<SwapRecord>;

// The native swap trade on the AD number: the trade's notional when it has one, else the swap's.
utils::Result<instruments::SwapTrade<ad::Dual>> build_trade_dual(
    const SwapRecord& swap, const extension::Position& position);

// The same trade on plain doubles, turned into XVA claims leg by leg under the product's
// identifier.
utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const SwapRecord& product, const extension::Position& position);

}  // namespace kestrix::bindings::pricing::products
