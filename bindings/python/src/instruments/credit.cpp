// kestrix.CreditDefaultSwap: a row of the product table.
#include "instruments/credit.hpp"

#include "common/calendar_enums.hpp"
#include "common/dates.hpp"
#include "common/market_enums.hpp"
#include "common/time_enums.hpp"
#include "instruments/producttable.hpp"

// Lists the serialised keys of the record in member order. The deny_unknown_fields flag is false
// here, so the record traits do not ask for extra keys to be refused.
template <>
struct kestrix::utils::record::RecordTraits<
    kestrix::bindings::pricing::products::CreditDefaultSwapRecord> {
  using R = kestrix::bindings::pricing::products::CreditDefaultSwapRecord;
  static constexpr std::string_view name = "CreditDefaultSwap";
  static constexpr bool deny_unknown_fields = false;
  // These keys follow the record's member order. The constructor ranks in ProductRow below follow
  // a different order, so changing one does not change the other.
  static constexpr auto fields = std::tuple{field("identifier", &R::identifier),
                                            field("start_date", &R::start_date),
                                            field("maturity_date", &R::maturity_date),
                                            field("spread", &R::spread),
                                            field("currency", &R::currency),
                                            field("credit_index", &R::credit_index),
                                            field("discount_index", &R::discount_index),
                                            field("recovery", &R::recovery),
                                            field("premium_frequency", &R::premium_frequency),
                                            field("day_counter", &R::day_counter)};
};

namespace kestrix::bindings {

namespace nb = nanobind;
namespace conversion = common::conversion;
namespace binding = common::binding;
namespace products = pricing::products;

namespace pricing::products {

namespace {

// Any index names the reference entity: a non-credit index becomes the credit index of its name.
void read_credit_index(CreditDefaultSwapRecord& r, nb::handle v) {
  // Any market index is accepted here. A credit index is kept as it is; any other kind is rebuilt
  // as MarketIndex::credit from its to_string text, so its kind becomes Credit.
  const indices::MarketIndex index = conversion::extract_market_index(v);
  r.credit_index = index.kind() == indices::MarketIndex::Credit
                       ? index
                       : indices::MarketIndex::credit(index.to_string());
}

// None is not an absent recovery: it is refused like any other non-number.
nb::object default_recovery() { return nb::float_(0.4); }

}  // namespace

// Each field pairs a member with a rank from 0 to 9, with no gaps and no repeats. The ranks differ
// from member order: spread is rank 1 although it is the fourth member, and start_date is rank 6.
template <>
struct ProductRow<CreditDefaultSwapRecord> {
  using R = CreditDefaultSwapRecord;
  static constexpr const char* kName = "CreditDefaultSwap";
  static constexpr const char* kFullName = "kestrix::instruments::products::CreditDefaultSwapPy";
  static constexpr const char* kDoc = "A single-name credit default swap.";
  static constexpr const char* kUndocumented = "identifier";
  static constexpr std::size_t kRequired = 7;
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::start_date, 6},
      {&R::maturity_date, 7},
      {&R::spread, 1},
      {&R::currency, 5},
      {.member = &R::credit_index, .rank = 3, .read = read_credit_index},
      {&R::discount_index, 4},
      {.member = &R::recovery, .rank = 2, .fallback = default_recovery},
      {&R::premium_frequency, 8},
      {&R::day_counter, 9},
  });
};

// Explicit instantiation, so the extract template from the product table is emitted for this
// record in this translation unit.
template std::optional<CreditDefaultSwapRecord> extract(nb::handle);

utils::Result<instruments::CdsTrade> build_trade(const CreditDefaultSwapRecord& c,
                                                 const extension::Position& position) {
  // KX_TRY returns the native constructor's error unchanged. Note that make takes the index,
  // currency and date arguments in an order different from the record's members.
  KX_TRY(cds, instruments::CreditDefaultSwap::make(
                  c.identifier, c.credit_index, c.discount_index, c.currency, c.start_date,
                  c.spread, c.recovery, c.maturity_date, c.premium_frequency, c.day_counter));
  // The notional comes only from the position, and is 1.0 when it is unset. The record has no
  // notional member of its own.
  return instruments::CdsTrade{std::move(cds), position.notional.value_or(1.0), position.trade_date,
                               position.side};
}

}  // namespace pricing::products

// Registers the class through the shared product table and returns the Python class object it
// yields.
nb::object define_credit_default_swap(nb::module_& scope) {
  return products::define_product<products::CreditDefaultSwapRecord>(scope);
}

}  // namespace kestrix::bindings
