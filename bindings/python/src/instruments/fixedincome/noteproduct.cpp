// The row of kestrix.FloatingRateNote.
#include "instruments/fixedincome/noteproduct.hpp"

#include "instruments/fixedincome/makefloatingratenote.hpp"
#include "instruments/producttable.hpp"
#include "xva/makecontigentclaim.hpp"

// Record description of the note: nine fields, each keyed by its member's name.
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

namespace conversion = common::conversion;
namespace binding = common::binding;

}  // namespace

// The row that define_product reads to build the Python class.
template <>
struct ProductRow<FloatingRateNoteRecord> {
  using R = FloatingRateNoteRecord;
  static constexpr const char* kName = "FloatingRateNote";
  static constexpr const char* kFullName = "kestrix::instruments::products::FloatingRateNote";
  static constexpr const char* kDoc = "A floating-rate note.";
  static constexpr const char* kUndocumented = "identifier";
  static constexpr std::size_t kRequired = 7;
  // The numbers form a permutation of 0 to 8 that differs from the member order; the seven
  // numbered below kRequired are identifier, notional, spread, start_date, maturity_date,
  // forward_index and currency.
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::start_date, 3},
      {&R::maturity_date, 4},
      {&R::notional, 1},
      {&R::spread, 2},
      {&R::currency, 6},
      {&R::forward_index, 5},
      {&R::payment_frequency, 7},
      {&R::payment_structure, 8},
  });
};

// Explicit instantiation of extract for this record, emitted in this file.
template std::optional<FloatingRateNoteRecord> extract(nb::handle);

namespace {

// The native trade on either number: the AD number for pricing, plain doubles for claims.
template <class Num>
utils::Result<instruments::FloatingRateNoteTrade<Num>> native_trade(
    const FloatingRateNoteRecord& note, const extension::Position& position) {
  instruments::MakeFloatingRateNote<Num> maker;
  // A Trade's notional replaces the record's when it is present, and the same value goes into both
  // the maker and the trade. Example: record 1e6 and position 5e5 put both the note and the trade
  // on 5e5.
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
  // The side goes into the maker as well as into the trade.
  maker.side = position.side;
  // A failed build returns its error before any trade is formed.
  KX_TRY(built, maker.build());
  return instruments::FloatingRateNoteTrade<Num>{std::move(built), notional, position.trade_date,
                                                 position.side};
}

}  // namespace

utils::Result<instruments::FloatingRateNoteTrade<ad::Dual>> build_trade_dual(
    const FloatingRateNoteRecord& note, const extension::Position& position) {
  // The AD instantiation, used for pricing.
  return native_trade<ad::Dual>(note, position);
}

utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const FloatingRateNoteRecord& note, const extension::Position& position) {
  KX_TRY(trade, native_trade<double>(note, position));
  // Only the note's single leg becomes claims, labelled with the record's identifier.
  return ::kestrix::xva::into_contingent_claims(
      std::vector<instruments::Leg<double>>{trade.note.leg}, note.identifier);
}

}  // namespace pricing::products

// Built by the generic define_product from the row above.
nb::object define_floating_rate_note(nb::module_& scope) {
  return pricing::products::define_product<pricing::products::FloatingRateNoteRecord>(scope);
}

}  // namespace kestrix::bindings
