// FX spot rates by ordered currency pair, held as automatic-differentiation inputs, with cross
// rates found through the stored pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "core/pillars.hpp"
#include "currencies/currency.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::quotes {

// One unit of `base` is worth `rate` units of `quote`.
struct FxRateRecord {
  currencies::Currency base;
  currencies::Currency quote;
  double rate = 0.0;
};

class FxStore {
 public:
  FxStore() = default;

  // Stores the rate of (base, quote), replacing an earlier one; (quote, base) is untouched. A
  // rate that is not finite and positive is refused, naming the pair.
  [[nodiscard]] utils::Result<void> add_fx_rate(currencies::Currency base,
                                                currencies::Currency quote, ad::Dual rate);

  // Each record becomes a new input of the calling thread's tape, in list order.
  [[nodiscard]] static utils::Result<FxStore> from_records(std::vector<FxRateRecord> records);

  // Units of `to` per unit of `from`: 1 for equal currencies, the stored number itself for a
  // stored pair, else the shortest chain of stored pairs (each usable both ways), searched
  // breadth-first over the pairs in the order they were first stored.
  [[nodiscard]] utils::Result<ad::Dual> get_fx_rate(currencies::Currency from,
                                                    currencies::Currency to) const;

  // One record per stored pair, plain values, in the order the pairs were first stored.
  [[nodiscard]] std::vector<FxRateRecord> records() const;

  // Gives every stored rate a fresh leaf on the calling thread's tape.
  void put_pillars_on_tape();
  // ("EUR/USD", the stored rate) per stored pair, in the order the pairs were first stored.
  [[nodiscard]] core::PillarRefs pillars() const;

  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

 private:
  struct Entry {
    currencies::Currency base;
    currencies::Currency quote;
    ad::Dual rate;
    // Made with the entry, so that sensitivities never format it.
    core::PillarLabel label;
  };
  static constexpr std::size_t kN = currencies::Currency::kCount;

  // The position in entries_ of the ordered pair, if stored. A store holds a few pairs, and every
  // evaluation's market data copies and moves it: a scan beats a table of every pair.
  [[nodiscard]] std::optional<std::size_t> position(currencies::Currency base,
                                                    currencies::Currency quote) const;

  std::vector<Entry> entries_;
};

}  // namespace kestrix::quotes

namespace kestrix::utils::record {

// {"base": code, "quote": code, "rate": number}; all three required, other keys ignored.
template <>
struct RecordTraits<quotes::FxRateRecord> {
  using F = quotes::FxRateRecord;
  static constexpr std::string_view name = "FxRateRecord";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("base", &F::base), field("quote", &F::quote), field("rate", &F::rate)};
  // A non-finite rate would be written to JSON as null.
  static bool validate(Reader& r, const F& v);
};

}  // namespace kestrix::utils::record
