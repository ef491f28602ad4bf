// kestrix.FloatingRateNote: the record of its terms and the build of its native trade.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/extension.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/makeleg.hpp"
#include "instruments/fixedincome/floatingratenote.hpp"
#include "instruments/products.hpp"
#include "time/date.hpp"
#include "time/enums.hpp"
#include "utils/errors.hpp"
#include "xva/contigentclaim.hpp"

namespace kestrix::bindings::pricing::products {

struct FloatingRateNoteRecord {
  std::string identifier;
  ::kestrix::time::Date start_date;
  ::kestrix::time::Date maturity_date;
  double notional = 0.0;
  double spread = 0.0;
  currencies::Currency currency;
  indices::MarketIndex forward_index = indices::MarketIndex::SOFR;
  ::kestrix::time::Frequency payment_frequency = ::kestrix::time::Frequency::Quarterly;
  ::kestrix::instruments::PaymentStructure payment_structure =
      ::kestrix::instruments::PaymentStructure::Bullet;
};

// The note's native trade on the AD number: the Trade's notional when it has one; the note's leg
// on the Trade's side.
utils::Result<instruments::FloatingRateNoteTrade<ad::Dual>> build_trade_dual(
    const FloatingRateNoteRecord& note, const extension::Position& position);

// The same trade on plain doubles, turned into XVA claims leg by leg under the product's
// identifier.
utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const FloatingRateNoteRecord& product, const extension::Position& position);

}  // namespace kestrix::bindings::pricing::products
