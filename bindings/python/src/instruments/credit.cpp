// kestrix.CreditDefaultSwap: a row of the product protocol.
#include "instruments/credit.hpp"

#include "common/calendar_enums.hpp"
#include "common/dates.hpp"
#include "common/market_enums.hpp"
#include "common/time_enums.hpp"
#include "instruments/protocol.hpp"

template <>
struct kestrix::utils::record::RecordTraits<
    kestrix::bindings::pricing::products::CreditDefaultSwapRecord> {
  using R = kestrix::bindings::pricing::products::CreditDefaultSwapRecord;
  static constexpr std::string_view name = "CreditDefaultSwap";
  static constexpr bool deny_unknown_fields = false;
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

template <>
struct ProductRow<CreditDefaultSwapRecord> {
  static constexpr const char* kName = "CreditDefaultSwap";
  static constexpr const char* kFullName = "kestrix::instruments::products::CreditDefaultSwapPy";
  static constexpr const char* kDoc = "A single-name credit default swap.";
  static constexpr const char* kUndocumented = "identifier";
};

template std::optional<CreditDefaultSwapRecord> extract(nb::handle);

utils::Result<instruments::CdsTrade> build_trade(const CreditDefaultSwapRecord& c,
                                                 const extension::Position& position) {
  KX_TRY(cds, instruments::CreditDefaultSwap::make(
                  c.identifier, c.credit_index, c.discount_index, c.currency, c.start_date,
                  c.spread, c.recovery, c.maturity_date, c.premium_frequency, c.day_counter));
  return instruments::CdsTrade{std::move(cds), position.notional.value_or(1.0), position.trade_date,
                               position.side};
}

}  // namespace pricing::products

nb::object define_credit_default_swap(nb::module_& scope) {
  using R = products::CreditDefaultSwapRecord;
  auto c = products::def_product_class<R>(scope);
  c.def(
      "__init__",
      [](products::Product<R>* self, nb::handle identifier, nb::handle start_date,
         nb::handle maturity_date, nb::handle spread, nb::handle currency, nb::handle credit_index,
         nb::handle discount_index, nb::handle recovery, nb::handle premium_frequency,
         nb::handle day_counter) {
        R r;
        r.identifier = products::read_text(identifier, "identifier");
        r.spread = binding::extract_float(spread, "spread");
        // None is not an absent recovery: it is refused like any other non-number.
        r.recovery = binding::extract_float(recovery, "recovery");
        const indices::MarketIndex index = conversion::extract_market_index(credit_index);
        r.credit_index = index.kind() == indices::MarketIndex::Credit
                             ? index
                             : indices::MarketIndex::credit(index.to_string());
        r.discount_index = conversion::extract_market_index(discount_index);
        r.currency = conversion::extract_currency(currency);
        r.start_date = conversion::extract_date(start_date);
        r.maturity_date = conversion::extract_date(maturity_date);
        r.premium_frequency =
            products::read_or(premium_frequency, r.premium_frequency,
                              [](nb::handle o) { return conversion::extract_frequency(o); });
        r.day_counter = products::read_or(day_counter, r.day_counter, [](nb::handle o) {
          return conversion::extract_day_counter(o);
        });
        products::emplace_product(self, std::move(r));
      },
      nb::arg("identifier").none(), nb::arg("start_date").none(), nb::arg("maturity_date").none(),
      nb::arg("spread").none(), nb::arg("currency").none(), nb::arg("credit_index").none(),
      nb::arg("discount_index").none(), nb::arg("recovery").none() = nb::float_(0.4),
      nb::arg("premium_frequency").none() = nb::none(), nb::arg("day_counter").none() = nb::none());
  return c;
}

}  // namespace kestrix::bindings
