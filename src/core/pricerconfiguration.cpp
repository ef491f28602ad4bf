// Pricer configurations: debug texts, the compatibility table, validation and the record form of
// the pricer implementation.
#include "core/pricerconfiguration.hpp"

#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "utils/format.hpp"

namespace kestrix::core {

namespace {

using K = PricerImplementation::Kind;

// Gives each Kind one bit at the position of its enumerator value, so a set of implementations
// fits in one word. For example, BlackClosedForm has value 5, so its bit is 1 << 5 = 32.
constexpr std::uint32_t bit(K kind) { return std::uint32_t{1} << static_cast<unsigned>(kind); }

// These are the three option implementations, shared by the option rows of kAccepted.
constexpr std::uint32_t kOptionPricers =
    bit(K::BlackClosedForm) | bit(K::BlackMonteCarlo) | bit(K::HullWhiteClosedForm);

// The implementations each instrument type accepts, by instrument type.
constexpr std::array<std::uint32_t, 18> kAccepted{
    bit(K::Bond),                                           // FixedRateBond
    bit(K::TreeBased) | bit(K::BackwardFourierEvolution),   // SteppedCouponBond
    bit(K::DiscountedCashflow),                             // FloatingRateNote
    bit(K::DiscountedCashflow),                             // FixedRateDeposit
    bit(K::Loan),                                           // Loan
    bit(K::DiscountedCashflow),                             // Swap
    bit(K::DiscountedCashflow),                             // OIS
    bit(K::DiscountedCashflow),                             // BasisSwap
    bit(K::DiscountedCashflow),                             // FloatFloatCrossCurrencySwap
    bit(K::DiscountedCashflow),                             // FixFloatCrossCurrencySwap
    bit(K::FxForward),                                      // FxForward
    kOptionPricers,                                         // FxEuropeanOption
    kOptionPricers,                                         // EquityEuropeanOption
    bit(K::CreditDefaultSwap),                              // CreditDefaultSwap
    kOptionPricers,                                         // CapFloor
    kOptionPricers,                                         // CapletFloorlet
    bit(K::BlackClosedForm) | bit(K::HullWhiteClosedForm),  // EuropeanSwaption
    bit(K::RateFutures),                                    // RateFutures
};

// This is indexed by the Kind value, so its order must follow the declaration order of
// PricerImplementation::Kind. name(kind) reads it with no lookup.
constexpr std::array<std::string_view, PricerImplementation::kKindCount> kKindNames{
    "DiscountedCashflow",
    "Bond",
    "Loan",
    "TreeBased",
    "BackwardFourierEvolution",
    "BlackClosedForm",
    "BlackMonteCarlo",
    "HullWhiteClosedForm",
    "FxForward",
    "CreditDefaultSwap",
    "RateFutures"};

}  // namespace

// Uses the record layer's variant names, so the debug text of an instrument type and its record
// form stay the same.
std::string_view name(InstrumentType type) noexcept { return utils::record::variant_name(type); }

std::string_view name(PricerImplementation::Kind kind) noexcept {
  // The Kind value is the position in kKindNames, so the two lists must keep the same order.
  return kKindNames[static_cast<std::size_t>(kind)];
}

// Reads the row of the instrument type and tests the kind's bit. For example, EuropeanSwaption
// (value 16) holds the bits 5 and 7, and BlackMonteCarlo is bit 6, so the AND gives 0 and the pair
// is refused. kAccepted needs exactly one row per InstrumentType, in enum order.
bool is_compatible(InstrumentType type, PricerImplementation::Kind kind) noexcept {
  return (kAccepted[static_cast<std::size_t>(type)] & bit(kind)) != 0;
}

// ---- Grids --------------------------------------------------------------------------------

std::string TimeGridConfiguration::debug() const {
  // The day counter is shown by its name.
  return utils::DebugStruct("TimeGridConfiguration")
      .field("steps_per_year", std::to_string(steps_per_year))
      .field("max_steps", std::to_string(max_steps))
      .field("day_counter", day_counter.name())
      .finish();
}

std::string FourierGridConfiguration::debug() const {
  return utils::DebugStruct("FourierGridConfiguration")
      .field("points", std::to_string(points))
      .field("standard_deviations", utils::debug(standard_deviations))
      .finish();
}

utils::Result<void> FourierGridConfiguration::validate() const {
  // points & (points - 1) clears the lowest set bit, so it is zero only for a power of two (or
  // zero). For example, 1024 & 1023 = 0 passes, while 1000 & 999 = 992 fails. The "< 8" test also
  // refuses 0, 1, 2 and 4, which the bit test alone would pass.
  if (points < 8 || (points & (points - 1)) != 0) {
    return std::unexpected(
        utils::KXError::invalid_value("Fourier grid points must be a power of two and at least 8"));
  }
  // Written so that NaN fails too.
  if (!(std::isfinite(standard_deviations) && standard_deviations > 0.0)) {
    return std::unexpected(utils::KXError::invalid_value(
        "Fourier grid standard_deviations must be finite and positive"));
  }
  return {};
}

// ---- Implementations ----------------------------------------------------------------------

PricerImplementation PricerImplementation::loan(LoanPricerParameters parameters) {
  // The kind constructor leaves every parameter block at its defaults. Each factory overwrites
  // only the blocks its kind owns, so operator== over all members still compares only what
  // matters.
  PricerImplementation out(Kind::Loan);
  out.loan_ = std::move(parameters);
  return out;
}

PricerImplementation PricerImplementation::tree_based(TimeGridConfiguration time_grid) {
  PricerImplementation out(Kind::TreeBased);
  out.time_grid_ = time_grid;
  return out;
}

PricerImplementation PricerImplementation::backward_fourier_evolution(
    TimeGridConfiguration time_grid, FourierGridConfiguration fourier_grid) {
  // This kind is the only one that owns both grids.
  PricerImplementation out(Kind::BackwardFourierEvolution);
  out.time_grid_ = time_grid;
  out.fourier_grid_ = fourier_grid;
  return out;
}

const LoanPricerParameters* PricerImplementation::loan() const noexcept {
  // The accessors gate on the kind, so callers such as validate and write can ask which parameters
  // exist by testing for nullptr.
  return kind_ == Kind::Loan ? &loan_ : nullptr;
}

const TimeGridConfiguration* PricerImplementation::time_grid() const noexcept {
  return kind_ == Kind::TreeBased || kind_ == Kind::BackwardFourierEvolution ? &time_grid_
                                                                             : nullptr;
}

const FourierGridConfiguration* PricerImplementation::fourier_grid() const noexcept {
  return kind_ == Kind::BackwardFourierEvolution ? &fourier_grid_ : nullptr;
}

std::string PricerImplementation::debug() const {
  // Only the three struct variants print fields. The optional refinancing index is shown through
  // its own debug text.
  switch (kind_) {
    case Kind::Loan:
      return utils::DebugStruct("Loan")
          .field(
              "refinancing_benchmark_index",
              utils::debug_option(loan_.refinancing_benchmark_index,
                                  [](const indices::MarketIndex& index) { return index.debug(); }))
          .field("rebuild_amortization_for_fair_rate",
                 loan_.rebuild_amortization_for_fair_rate ? "true" : "false")
          .finish();
    case Kind::TreeBased:
      return utils::DebugStruct("TreeBased").field("time_grid", time_grid_.debug()).finish();
    case Kind::BackwardFourierEvolution:
      return utils::DebugStruct("BackwardFourierEvolution")
          .field("time_grid", time_grid_.debug())
          .field("fourier_grid", fourier_grid_.debug())
          .finish();
    // All unit kinds print their bare name.
    default: return std::string(name(kind_));
  }
}

// ---- Validation ---------------------------------------------------------------------------

utils::Result<void> PricerConfiguration::validate() const {
  // Compatibility is tested first, so a wrong pricer is reported before any grid problem. The
  // message embeds the pricer's full debug text.
  if (!is_compatible(instrument_type, pricer.kind())) {
    return std::unexpected(utils::KXError::invalid_value(
        fmt::format("Pricer {} is incompatible with instrument type {}", pricer.debug(),
                    name(instrument_type))));
  }
  // time_grid() is non-null only for TreeBased and BackwardFourierEvolution, so other kinds skip
  // this check.
  if (const TimeGridConfiguration* grid = pricer.time_grid()) {
    if (grid->steps_per_year == 0 || grid->max_steps == 0) {
      return std::unexpected(
          utils::KXError::invalid_value("Time-grid steps_per_year and max_steps must be positive"));
    }
  }
  // KX_CHECK returns the grid's own error unchanged.
  if (const FourierGridConfiguration* grid = pricer.fourier_grid()) KX_CHECK(grid->validate());
  std::unordered_set<indices::MarketIndex> seen;
  for (const PricingModelConfiguration& entry : models) {
    // insert reports false on a repeat, so the first market index seen twice is the one named.
    if (!seen.insert(entry.market_index).second) {
      return std::unexpected(utils::KXError::invalid_value(
          fmt::format("Duplicate model assignment for index {}", entry.market_index.to_string())));
    }
  }
  return {};
}

const ModelConfiguration* PricerConfiguration::model(
    const indices::MarketIndex& index) const noexcept {
  // This is a linear scan that returns the first match. After validate succeeds, at most one entry
  // per index exists.
  for (const PricingModelConfiguration& entry : models) {
    if (entry.market_index == index) return &entry.model;
  }
  return nullptr;
}

}  // namespace kestrix::core

namespace kestrix::utils::record {

namespace {

using K = core::PricerImplementation::Kind;

// read casts the variant index straight to Kind, so this table must keep Kind's order, the same as
// kKindNames. Unit or Struct marks which variants may carry field data.
constexpr std::array<VariantInfo, core::PricerImplementation::kKindCount> kPricerVariants{{
    {"DiscountedCashflow", VariantKind::Unit},
    {"Bond", VariantKind::Unit},
    {"Loan", VariantKind::Struct},
    {"TreeBased", VariantKind::Struct},
    {"BackwardFourierEvolution", VariantKind::Struct},
    {"BlackClosedForm", VariantKind::Unit},
    {"BlackMonteCarlo", VariantKind::Unit},
    {"HullWhiteClosedForm", VariantKind::Unit},
    {"FxForward", VariantKind::Unit},
    {"CreditDefaultSwap", VariantKind::Unit},
    {"RateFutures", VariantKind::Unit},
}};

}  // namespace

bool Codec<core::PricerImplementation>::read(Reader& r, const Value& v,
                                             core::PricerImplementation& out) {
  auto tag = read_variant(r, v, kPricerVariants);
  if (!tag) return false;
  const auto kind = static_cast<K>(tag->index);
  // Without data, the kind alone is built, with the constructor's default parameters.
  if (!tag->data) {
    out = core::PricerImplementation(kind);
    return true;
  }
  // Lives until the function returns, tying the reader to the variant's name while its fields are
  // read.
  PathScope scope(r, kPricerVariants[tag->index].name);
  switch (kind) {
    case K::Loan: {
      core::LoanPricerParameters parameters;
      if (!read_struct_variant(r, *tag->data, parameters)) return false;
      out = core::PricerImplementation::loan(std::move(parameters));
      return true;
    }
    case K::TreeBased: {
      core::TreeBasedPricerParameters parameters;
      if (!read_struct_variant(r, *tag->data, parameters)) return false;
      // The parameter struct only carries the record form, and only its time grid is kept.
      out = core::PricerImplementation::tree_based(parameters.time_grid);
      return true;
    }
    case K::BackwardFourierEvolution: {
      core::BackwardFourierEvolutionPricerParameters parameters;
      if (!read_struct_variant(r, *tag->data, parameters)) return false;
      out = core::PricerImplementation::backward_fourier_evolution(parameters.time_grid,
                                                                   parameters.fourier_grid);
      return true;
    }
    default:
      // read_variant gives data only to struct variants.
      utils::fatal("unit pricer variant read with data");
  }
}

Value Codec<core::PricerImplementation>::write(const core::PricerImplementation& pricer) {
  // The non-null accessors choose the shape. fourier_grid is tested before time_grid because
  // BackwardFourierEvolution has both; testing time_grid first would write it as TreeBased.
  const std::string name(core::name(pricer.kind()));
  Value fields;
  if (const auto* loan = pricer.loan()) {
    fields = Codec<core::LoanPricerParameters>::write(*loan);
  } else if (const auto* fourier = pricer.fourier_grid()) {
    fields = Codec<core::BackwardFourierEvolutionPricerParameters>::write(
        {*pricer.time_grid(), *fourier});
  } else if (const auto* grid = pricer.time_grid()) {
    fields = Codec<core::TreeBasedPricerParameters>::write({*grid});
  } else {
    // Unit kinds are written as the bare name string.
    return Value::of(name);
  }
  // Struct kinds are written as a one-key object, name → fields, which is the form read accepts.
  Value out = Value::object();
  out.add(name, std::move(fields));
  return out;
}

}  // namespace kestrix::utils::record
