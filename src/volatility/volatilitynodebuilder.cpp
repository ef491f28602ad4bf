// One node's volatility quote, read and checked against the node's index, and a strike's smile
// key.
#include "volatility/volatilitynodebuilder.hpp"

#include "utils/format.hpp"

namespace kestrix::volatility::detail {

utils::Result<VolatilityQuote> read_volatility_quote(const quotes::QuoteSelector& selector,
                                                     quotes::Level level,
                                                     const std::string& identifier,
                                                     const indices::MarketIndex& index,
                                                     std::string_view kind) {
  auto quote = selector.select(identifier);
  if (!quote)
    return std::unexpected(
        utils::KXError::not_found(fmt::format("Quote not found: {}", identifier)));
  // The quote exists but may lack the requested level; that error is kept and given context naming
  // the level and the identifier.
  auto value = quote->levels.value(level);
  if (!value) {
    return std::unexpected(std::move(value.error())
                               .context(fmt::format("reading {} volatility quote '{}'",
                                                    quotes::name(level), identifier)));
  }
  // A quote carrying no market index fails the same way as one on another index; the message shows
  // its index as Some(...) or None.
  if (!quote->details.market_index || *quote->details.market_index != index) {
    const auto shown =
        utils::debug_option(quote->details.market_index, [](const auto& i) { return i.debug(); });
    return std::unexpected(
        utils::KXError::invalid_value(fmt::format("Quote {} belongs to {}, expected {} index {}",
                                                  identifier, shown, kind, index.to_string())));
  }
  return VolatilityQuote{std::move(quote->details), *value};
}

double smile_key(const Strike& strike) noexcept {
  const double key = strike.kind() == Strike::Kind::Atm ? 0.0 : strike.value();
  // The comparison is also true for -0.0, which turns it into +0.0: node coordinates and F64Key
  // compare bits, so -0 would otherwise be a node apart from +0. A NaN passes through to the
  // builder's finiteness check.
  return key == 0.0 ? 0.0 : key;
}

}  // namespace kestrix::volatility::detail
