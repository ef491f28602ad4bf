// The row of kestrix.FloatingRateNote.
#include "instruments/fixedincome/noteproduct.hpp"

#include "instruments/fields.hpp"
#include "instruments/fixedincome/makefloatingratenote.hpp"
#include "instruments/producttable.hpp"
#include "xva/makecontigentclaim.hpp"

template <>
struct kestrix::utils::record::RecordTraits<
    kestrix::bindings::pricing::products::FloatingRateNoteRecord> {
  using R = kestrix::bindings::pricing::products::FloatingRateNoteRecord;
  static constexpr std::string_view name = "FloatingRateNote";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{field("identifier", &R::identifier),
                                            field("start_date", &R::start_date),
                                            field("maturity_date", &R::maturity_date),
                                            field("notional", &R::notional),
                                            field("spread", &R::spread),
                                            field("currency", &R::currency),
                                            field("forward_index", &R::forward_index),
                                            field("payment_frequency", &R::payment_frequency),
                                            field("payment_structure", &R::payment_structure)};
};

namespace kestrix::bindings {

namespace nb = nanobind;

namespace pricing::products {

namespace {

using R = FloatingRateNoteRecord;
namespace conversion = common::conversion;
namespace binding = common::binding;

struct NoteRow {
  using Record = R;
  static constexpr const char* kName = "FloatingRateNote";
  static constexpr const char* kFullName = "kestrix::instruments::products::FloatingRateNote";
  static constexpr const char* kDoc = "A floating-rate note.";
  static constexpr const char* kSignature =
      "def __init__(self, identifier, start_date, maturity_date, notional, spread, currency, "
      "forward_index, "
      "payment_frequency=None, payment_structure=None)";
  static constexpr std::size_t kRequired = 7;
  static const std::array<ProductField<R>, 9>& fields() {
    static const std::array<ProductField<R>, 9> table{{
        {"identifier", 0, [](R& r, nb::handle v) { r.identifier = identifier_argument(v); },
         [](const R& r) -> nb::object { return nb::str(r.identifier.c_str()); }},
        {"start_date", 3, [](R& r, nb::handle v) { r.start_date = conversion::extract_date(v); },
         [](const R& r) { return fields::date(r.start_date); },
         "Read-only contractual `start_date` input. Collections are returned as copies."},
        {"maturity_date", 4,
         [](R& r, nb::handle v) { r.maturity_date = conversion::extract_date(v); },
         [](const R& r) { return fields::date(r.maturity_date); },
         "Read-only contractual `maturity_date` input. Collections are returned as copies."},
        {"notional", 1,
         [](R& r, nb::handle v) { r.notional = binding::extract_float(v, "notional"); },
         [](const R& r) { return fields::number(r.notional); },
         "Read-only contractual `notional` input. Collections are returned as copies."},
        {"spread", 2, [](R& r, nb::handle v) { r.spread = binding::extract_float(v, "spread"); },
         [](const R& r) { return fields::number(r.spread); },
         "Read-only contractual `spread` input. Collections are returned as copies."},
        {"currency", 6, [](R& r, nb::handle v) { r.currency = conversion::extract_currency(v); },
         [](const R& r) { return fields::currency(r.currency); },
         "Read-only contractual `currency` input. Collections are returned as copies."},
        {"forward_index", 5,
         [](R& r, nb::handle v) { r.forward_index = conversion::extract_market_index(v); },
         [](const R& r) { return fields::market_index(r.forward_index); },
         "Read-only contractual `forward_index` input. Collections are returned as copies."},
        {"payment_frequency", 7,
         [](R& r, nb::handle v) { r.payment_frequency = conversion::extract_frequency(v); },
         [](const R& r) { return fields::frequency(r.payment_frequency); },
         "Read-only contractual `payment_frequency` input. Collections are returned as copies."},
        {"payment_structure", 8,
         [](R& r, nb::handle v) { r.payment_structure = conversion::extract_payment_structure(v); },
         [](const R& r) { return fields::payment_structure(r.payment_structure); },
         "Read-only contractual `payment_structure` input. Collections are returned as copies."},
    }};
    return table;
  }
};

}  // namespace

std::optional<FloatingRateNoteRecord> extract_note(nb::handle object) {
  return extract_row<NoteRow>(object);
}

namespace {

// The native trade on either number: the AD number for pricing, plain doubles for claims.
template <class Num>
utils::Result<instruments::FloatingRateNoteTrade<Num>> native_trade(
    const FloatingRateNoteRecord& note, const extension::Position& position) {
  instruments::MakeFloatingRateNote<Num> maker;
  const double notional = position.notional.value_or(note.notional);
  maker.identifier = note.identifier;
  maker.spread = note.spread;
  maker.notional = notional;
  maker.start_date = note.start_date;
  maker.maturity_date = note.maturity_date;
  maker.forward_index = note.forward_index;
  maker.payment_frequency = note.payment_frequency;
  maker.payment_structure = note.payment_structure;
  maker.currency = note.currency;
  maker.side = position.side;
  KX_TRY(built, maker.build());
  return instruments::FloatingRateNoteTrade<Num>{std::move(built), notional, position.trade_date,
                                                 position.side};
}

}  // namespace

utils::Result<instruments::FloatingRateNoteTrade<ad::Dual>> build_trade_dual(
    const FloatingRateNoteRecord& note, const extension::Position& position) {
  return native_trade<ad::Dual>(note, position);
}

utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const FloatingRateNoteRecord& note, const extension::Position& position) {
  KX_TRY(trade, native_trade<double>(note, position));
  return ::kestrix::xva::into_contingent_claims(
      std::vector<instruments::Leg<double>>{trade.note.leg}, note.identifier);
}

}  // namespace pricing::products

nb::object define_floating_rate_note(nb::module_& scope) {
  return pricing::products::define_product<pricing::products::NoteRow>(scope);
}

}  // namespace kestrix::bindings
