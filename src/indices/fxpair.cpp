// An ordered pair of currencies: the price of one unit of `base` in units of `quote`.
#include "indices/fxpair.hpp"

#include <ostream>

#include <fmt/format.h>

#include "currencies/currencyformat.hpp"
#include "currencies/whitespace.hpp"
#include "utils/format.hpp"

namespace kestrix::indices {

using currencies::Currency;
using utils::KXError;
using utils::Result;

// The only check is that the two currencies differ; EUR/EUR fails with both codes in the message.
Result<FxPair> FxPair::make(Currency base, Currency quote) {
  if (base == quote) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("FxPair: base and quote must differ, got {}/{}", base, quote)));
  }
  return FxPair{base, quote};
}

// After trimming, the six bytes are split at byte 3, each half is read by Currency::try_from and
// the pair goes through make, so " EURUSD " gives EUR/USD while "USDUSD" fails.
Result<FxPair> FxPair::from_str(std::string_view text) {
  const std::string_view trimmed = currencies::trim_white_space(text);
  // The cut after the third byte must fall between two characters.
  if (trimmed.size() != 6 || (static_cast<unsigned char>(trimmed[3]) & 0xC0) == 0x80) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("FxPair: expected 6-character ISO pair, got \"{}\"", trimmed)));
  }
  KX_TRY(base, Currency::try_from(trimmed.substr(0, 3)));
  KX_TRY(quote, Currency::try_from(trimmed.substr(3, 3)));
  return make(base, quote);
}

std::string FxPair::to_string() const {
  std::string text;
  // Two three-byte codes fill exactly six bytes, so one reservation suffices.
  text.reserve(6);
  text.append(base.as_str()).append(quote.as_str());
  return text;
}

std::string FxPair::debug() const {
  return utils::DebugStruct("FxPair")
      .field("base", base.as_str())
      .field("quote", quote.as_str())
      .finish();
}

// The same text as to_string, streamed without building a string.
std::ostream& operator<<(std::ostream& out, const FxPair& pair) {
  return out << pair.base.as_str() << pair.quote.as_str();
}

}  // namespace kestrix::indices
