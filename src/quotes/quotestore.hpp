// The quotes of one reference date, found by identifier in any ASCII letter case, with the
// record forms in which a store is read (input records) and stored (inside market snapshots).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quotes/quote.hpp"
#include "quotes/quoteselector.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::quotes {

// One quote of the input record of a store.
struct QuoteRecord {
  std::string identifier;
  std::optional<double> mid;
  std::optional<double> bid;
  std::optional<double> ask;
};

// The input record of a store: its date and its quotes in the caller's order.
struct QuoteStoreRecords {
  time::Date reference_date;
  std::vector<QuoteRecord> quotes;
};

namespace detail {
// Hashes texts and their views alike, so that lookups by view allocate nothing.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};
}  // namespace detail

class QuoteStore final : public QuoteSelector {
 public:
  using QuoteMap = std::unordered_map<std::string, Quote, detail::TextHash, std::equal_to<>>;

  explicit QuoteStore(time::Date reference_date = {}) : reference_date_(reference_date) {}
  // A copy indexes its own entries.
  QuoteStore(const QuoteStore& other);
  QuoteStore& operator=(const QuoteStore& other);
  QuoteStore(QuoteStore&&) noexcept = default;
  QuoteStore& operator=(QuoteStore&&) noexcept = default;
  ~QuoteStore() override = default;

  // Stores the quote; a stored quote whose identifier equals it ignoring ASCII letter case is
  // replaced, and the store keeps the new identifier as written.
  void add_quote(Quote quote);

  // The stored quote named by `identifier` in any ASCII letter case.
  [[nodiscard]] const Quote* quote(std::string_view identifier) const;

  // Builds a store, parsing every identifier with "_"; the first failure is returned. Levels must
  // be finite, and identifiers that differ only in letter case are refused.
  [[nodiscard]] static utils::Result<QuoteStore> try_from(QuoteStoreRecords records);

  [[nodiscard]] std::optional<Quote> select(std::string_view identifier) const override;
  [[nodiscard]] time::Date reference_date() const override { return reference_date_; }

  [[nodiscard]] std::size_t size() const noexcept { return quotes_.size(); }
  // The stored quotes; their order is not fixed.
  [[nodiscard]] const QuoteMap& quotes() const noexcept { return quotes_; }
  // Every stored identifier, ascending by byte order.
  [[nodiscard]] std::vector<std::string> sorted_identifiers() const;

 private:
  QuoteMap quotes_;
  // Lower-cased identifier to the stored entry (its stored identifier and quote); entries of an
  // unordered map keep their address across rehashing.
  std::unordered_map<std::string, QuoteMap::value_type*, detail::TextHash, std::equal_to<>> lower_;
  time::Date reference_date_;
};

}  // namespace kestrix::quotes

namespace kestrix::utils::record {

template <>
struct RecordTraits<quotes::QuoteRecord> {
  using Q = quotes::QuoteRecord;
  static constexpr std::string_view name = "QuoteRecord";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("identifier", &Q::identifier), field("mid", &Q::mid), field("bid", &Q::bid),
                 field("ask", &Q::ask)};
  static bool validate(Reader& r, const Q& v);
};

template <>
struct RecordTraits<quotes::QuoteStoreRecords> {
  using Q = quotes::QuoteStoreRecords;
  static constexpr std::string_view name = "QuoteStoreRecords";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("reference_date", &Q::reference_date), field("quotes", &Q::quotes)};
};

// The stored form {"reference_date": date, "quotes": {identifier: quote}}; every quote is stored
// under the identifier of its own details, and identifiers equal ignoring letter case fail.
template <>
struct Codec<quotes::QuoteStore> {
  static bool read(Reader& r, const Value& v, quotes::QuoteStore& out);
  // Quotes in ascending identifier order.
  static Value write(const quotes::QuoteStore& store);
};

}  // namespace kestrix::utils::record
