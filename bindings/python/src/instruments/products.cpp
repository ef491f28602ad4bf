// The row of kestrix.Swap.
#include "instruments/products.hpp"

#include <string>

#include <fmt/format.h>
#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/calendar_enums.hpp"
#include "common/conversion.hpp"
#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/market_enums.hpp"
#include "common/representation.hpp"
#include "common/text.hpp"
#include "common/time_enums.hpp"
#include "instruments/fields.hpp"
#include "instruments/producttable.hpp"
#include "instruments/rates/makeswap.hpp"
#include "rates/interestrate.hpp"
#include "time/types.hpp"

template <>
struct kestrix::utils::record::RecordTraits<kestrix::bindings::pricing::products::SwapRecord> {
  using R = kestrix::bindings::pricing::products::SwapRecord;
  static constexpr std::string_view name = "Swap";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{
      field("identifier", &R::identifier),
      field("start_date", &R::start_date),
      field("maturity_date", &R::maturity_date),
      field("notional", &R::notional),
      field("fixed_rate", &R::fixed_rate),
      field("currency", &R::currency),
      field("market_index", &R::market_index),
      field("spread", &R::spread),
      field("day_counter", &R::day_counter),
      field("compounding", &R::compounding),
      field("rate_frequency", &R::rate_frequency),
      field("fixed_leg_frequency", &R::fixed_leg_frequency),
      field("floating_leg_frequency", &R::floating_leg_frequency)};
};

namespace kestrix::bindings {

namespace nb = nanobind;

namespace pricing::products {

namespace {

using R = SwapRecord;
namespace conversion = common::conversion;
namespace binding = common::binding;

#define KX_DOC(name) "Read-only contractual `" name "` input. Collections are returned as copies."

struct SwapRow {
  using Record = R;
  static constexpr const char* kName = "Swap";
  static constexpr const char* kFullName = "kestrix::instruments::products::Swap";
  static constexpr const char* kDoc = "A vanilla fixed-vs-floating interest rate swap.";
  static constexpr const char* kSignature =
      "def __init__(self, identifier, start_date, maturity_date, notional, fixed_rate, currency, market_index, "
      "spread=None, day_counter=None, compounding=None, rate_frequency=None, fixed_leg_frequency=None, "
      "floating_leg_frequency=None)";
  static constexpr std::size_t kRequired = 7;
  static const std::array<ProductField<R>, 13>& fields() {
    static const std::array<ProductField<R>, 13> table{{
        {"identifier", 0, [](R& r, nb::handle v) { r.identifier = identifier_argument(v); },
         [](const R& r) -> nb::object { return nb::str(r.identifier.c_str()); }},
        {"start_date", 4, [](R& r, nb::handle v) { r.start_date = conversion::extract_date(v); },
         [](const R& r) { return fields::date(r.start_date); }},
        {"maturity_date", 5, [](R& r, nb::handle v) { r.maturity_date = conversion::extract_date(v); },
         [](const R& r) { return fields::date(r.maturity_date); }},
        {"notional", 1, [](R& r, nb::handle v) { r.notional = binding::extract_float(v, "notional"); },
         [](const R& r) { return fields::number(r.notional); }},
        {"fixed_rate", 2, [](R& r, nb::handle v) { r.fixed_rate = binding::extract_float(v, "fixed_rate"); },
         [](const R& r) { return fields::number(r.fixed_rate); }},
        {"currency", 6, [](R& r, nb::handle v) { r.currency = conversion::extract_currency(v); },
         [](const R& r) { return fields::currency(r.currency); }},
        {"market_index", 7, [](R& r, nb::handle v) { r.market_index = conversion::extract_market_index(v); },
         [](const R& r) { return fields::market_index(r.market_index); }},
        {"spread", 3, [](R& r, nb::handle v) { r.spread = binding::extract_float(v, "spread"); },
         [](const R& r) { return fields::optional(r.spread, fields::number); }, KX_DOC("spread")},
        {"day_counter", 8, [](R& r, nb::handle v) { r.day_counter = conversion::extract_day_counter(v); },
         [](const R& r) { return fields::day_counter(r.day_counter); }, KX_DOC("day_counter")},
        {"compounding", 9, [](R& r, nb::handle v) { r.compounding = conversion::extract_compounding(v); },
         [](const R& r) { return fields::compounding(r.compounding); }, KX_DOC("compounding")},
        {"rate_frequency", 10, [](R& r, nb::handle v) { r.rate_frequency = conversion::extract_frequency(v); },
         [](const R& r) { return fields::frequency(r.rate_frequency); }, KX_DOC("rate_frequency")},
        {"fixed_leg_frequency", 11,
         [](R& r, nb::handle v) { r.fixed_leg_frequency = conversion::extract_frequency(v); },
         [](const R& r) { return fields::frequency(r.fixed_leg_frequency); }, KX_DOC("fixed_leg_frequency")},
        {"floating_leg_frequency", 12,
         [](R& r, nb::handle v) { r.floating_leg_frequency = conversion::extract_frequency(v); },
         [](const R& r) { return fields::frequency(r.floating_leg_frequency); }, KX_DOC("floating_leg_frequency")},
    }};
    return table;
  }
};

#undef KX_DOC

}  // namespace

template <>
std::optional<SwapRecord> extract(nb::handle object) {
  return extract_row<SwapRow>(object);
}

utils::Result<instruments::SwapTrade<ad::Dual>> build_trade_dual(const SwapRecord& swap,
                                                                 const extension::Position& position) {
  instruments::MakeSwap<ad::Dual> maker;
  const double notional = position.notional.value_or(swap.notional);
  maker.identifier = swap.identifier;
  maker.fixed_rate = swap.fixed_rate;
  maker.notional = notional;
  KX_TRY(definition, rates::RateDefinition::make(swap.day_counter, swap.compounding, swap.rate_frequency));
  maker.rate_definition = definition;
  maker.start_date = swap.start_date;
  maker.maturity_date = swap.maturity_date;
  maker.market_index = swap.market_index;
  maker.currency = swap.currency;
  maker.fixed_leg_frequency = swap.fixed_leg_frequency;
  maker.floating_leg_frequency = swap.floating_leg_frequency;
  maker.side = position.side;
  if (swap.spread) maker.spread = *swap.spread;
  KX_TRY(built, maker.build());
  return instruments::SwapTrade<ad::Dual>{std::move(built), notional, position.trade_date, position.side};
}

}  // namespace pricing::products

nb::object define_swap(nb::module_& scope) { return pricing::products::define_product<pricing::products::SwapRow>(scope); }

}  // namespace kestrix::bindings
