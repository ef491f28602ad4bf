// Pricer configurations: for one instrument type, the pricer implementation that values its
// trades (with the numerical grids of that implementation) and the model used for each market
// index; their one record format, debug texts, validation and the compatibility table.
//
// Record forms (keys in declaration order; unknown keys refused; a JSON array is read by position):
//   {"instrument_type": "EuropeanSwaption", "pricer": "HullWhiteClosedForm", "models": [...]}
//   pricer: a unit variant by name ("Bond"), a struct variant as a one-key map whose value is a
//   map of its fields ({"TreeBased": {}} for all defaults, {"Loan": {"refinancing_benchmark_index":
//   "SOFR"}}); the JSON object {"Bond": null} also names a unit variant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "indices/marketindex.hpp"
#include "models/modelconfiguration.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::core {

// The instrument kinds a configuration can route, in the order in which messages list them.
enum class InstrumentType : std::uint8_t {
  FixedRateBond,
  SteppedCouponBond,
  FloatingRateNote,
  FixedRateDeposit,
  Loan,
  Swap,
  OIS,
  BasisSwap,
  FloatFloatCrossCurrencySwap,
  FixFloatCrossCurrencySwap,
  FxForward,
  FxEuropeanOption,
  EquityEuropeanOption,
  CreditDefaultSwap,
  CapFloor,
  CapletFloorlet,
  EuropeanSwaption,
  RateFutures,
};

// The variant name, which is also the record form and the debug text.
[[nodiscard]] std::string_view name(InstrumentType type) noexcept;

// The time discretisation of the lattice and Fourier pricers.
struct TimeGridConfiguration {
  std::uint64_t steps_per_year = 48;
  std::uint64_t max_steps = 2048;
  time::DayCounter day_counter = time::DayCounter::Actual365;

  // TimeGridConfiguration { steps_per_year: 48, max_steps: 2048, day_counter: Actual365 }
  [[nodiscard]] std::string debug() const;
  bool operator==(const TimeGridConfiguration&) const = default;
};

// The state grid of the Fourier backward evolution.
struct FourierGridConfiguration {
  std::uint64_t points = 1024;
  double standard_deviations = 10.0;

  // Points a power of two and at least 8; standard deviations finite and positive.
  [[nodiscard]] utils::Result<void> validate() const;
  // FourierGridConfiguration { points: 1024, standard_deviations: 10.0 }
  [[nodiscard]] std::string debug() const;
  bool operator==(const FourierGridConfiguration&) const = default;
};

// The fields of the struct variants of PricerImplementation.
struct LoanPricerParameters {
  std::optional<indices::MarketIndex> refinancing_benchmark_index;
  bool rebuild_amortization_for_fair_rate = false;
  bool operator==(const LoanPricerParameters&) const = default;
};

struct TreeBasedPricerParameters {
  TimeGridConfiguration time_grid;
  bool operator==(const TreeBasedPricerParameters&) const = default;
};

struct BackwardFourierEvolutionPricerParameters {
  TimeGridConfiguration time_grid;
  FourierGridConfiguration fourier_grid;
  bool operator==(const BackwardFourierEvolutionPricerParameters&) const = default;
};

// A pricer implementation; Loan, TreeBased and BackwardFourierEvolution carry parameters.
class PricerImplementation {
 public:
  enum class Kind : std::uint8_t {
    DiscountedCashflow,
    Bond,
    Loan,
    TreeBased,
    BackwardFourierEvolution,
    BlackClosedForm,
    BlackMonteCarlo,
    HullWhiteClosedForm,
    FxForward,
    CreditDefaultSwap,
    RateFutures,
  };
  static constexpr std::size_t kKindCount = 11;

  // A variant by kind; the parametrised kinds take their default parameters.
  PricerImplementation(Kind kind = Kind::DiscountedCashflow) noexcept : kind_(kind) {}  // NOLINT
  [[nodiscard]] static PricerImplementation loan(LoanPricerParameters parameters);
  [[nodiscard]] static PricerImplementation tree_based(TimeGridConfiguration time_grid);
  [[nodiscard]] static PricerImplementation backward_fourier_evolution(
      TimeGridConfiguration time_grid, FourierGridConfiguration fourier_grid);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The loan parameters of Loan; nullptr for every other kind.
  [[nodiscard]] const LoanPricerParameters* loan() const noexcept;
  // The time grid of TreeBased and BackwardFourierEvolution; nullptr for every other kind.
  [[nodiscard]] const TimeGridConfiguration* time_grid() const noexcept;
  // The Fourier grid of BackwardFourierEvolution; nullptr for every other kind.
  [[nodiscard]] const FourierGridConfiguration* fourier_grid() const noexcept;

  // The variant name alone for a unit variant; with its fields for a struct variant:
  // Loan { refinancing_benchmark_index: None, rebuild_amortization_for_fair_rate: false }.
  [[nodiscard]] std::string debug() const;

  // Parameters of the other kinds keep their defaults, so comparing all of them compares the
  // kind's.
  bool operator==(const PricerImplementation&) const = default;

 private:
  Kind kind_;
  LoanPricerParameters loan_;
  TimeGridConfiguration time_grid_;
  FourierGridConfiguration fourier_grid_;
};

[[nodiscard]] std::string_view name(PricerImplementation::Kind kind) noexcept;

// Whether `validate` accepts this implementation for this instrument type.
[[nodiscard]] bool is_compatible(InstrumentType type, PricerImplementation::Kind kind) noexcept;

using ModelConfiguration = models::ModelConfiguration;

// The model a pricer uses for one market index.
struct PricingModelConfiguration {
  indices::MarketIndex market_index;
  ModelConfiguration model;
  bool operator==(const PricingModelConfiguration&) const = default;
};

// The routing record of one instrument type.
struct PricerConfiguration {
  InstrumentType instrument_type = InstrumentType::FixedRateBond;
  PricerImplementation pricer;
  std::vector<PricingModelConfiguration> models;

  // In order, the first failure: an implementation the type does not accept; a time grid with a
  // zero step count; an invalid Fourier grid; a market index with two models.
  [[nodiscard]] utils::Result<void> validate() const;
  // The model of the first entry for `index`, or nullptr.
  [[nodiscard]] const ModelConfiguration* model(const indices::MarketIndex& index) const noexcept;

  bool operator==(const PricerConfiguration&) const = default;
};

}  // namespace kestrix::core

namespace kestrix::utils::record {

template <>
struct EnumTraits<core::InstrumentType> {
  using T = core::InstrumentType;
  static constexpr std::array variants{
      std::pair{std::string_view("FixedRateBond"), T::FixedRateBond},
      std::pair{std::string_view("SteppedCouponBond"), T::SteppedCouponBond},
      std::pair{std::string_view("FloatingRateNote"), T::FloatingRateNote},
      std::pair{std::string_view("FixedRateDeposit"), T::FixedRateDeposit},
      std::pair{std::string_view("Loan"), T::Loan},
      std::pair{std::string_view("Swap"), T::Swap},
      std::pair{std::string_view("OIS"), T::OIS},
      std::pair{std::string_view("BasisSwap"), T::BasisSwap},
      std::pair{std::string_view("FloatFloatCrossCurrencySwap"), T::FloatFloatCrossCurrencySwap},
      std::pair{std::string_view("FixFloatCrossCurrencySwap"), T::FixFloatCrossCurrencySwap},
      std::pair{std::string_view("FxForward"), T::FxForward},
      std::pair{std::string_view("FxEuropeanOption"), T::FxEuropeanOption},
      std::pair{std::string_view("EquityEuropeanOption"), T::EquityEuropeanOption},
      std::pair{std::string_view("CreditDefaultSwap"), T::CreditDefaultSwap},
      std::pair{std::string_view("CapFloor"), T::CapFloor},
      std::pair{std::string_view("CapletFloorlet"), T::CapletFloorlet},
      std::pair{std::string_view("EuropeanSwaption"), T::EuropeanSwaption},
      std::pair{std::string_view("RateFutures"), T::RateFutures}};
};

// Absent defaulted fields take their defaults; None or null in their place is refused.
template <>
struct RecordTraits<core::TimeGridConfiguration> {
  using T = core::TimeGridConfiguration;
  static constexpr std::string_view name = "TimeGridConfiguration";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::tuple{defaulted("steps_per_year", &T::steps_per_year).none_is_value(),
                 defaulted("max_steps", &T::max_steps).none_is_value(),
                 defaulted("day_counter", &T::day_counter).none_is_value()};
};

template <>
struct RecordTraits<core::FourierGridConfiguration> {
  using T = core::FourierGridConfiguration;
  static constexpr std::string_view name = "FourierGridConfiguration";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::tuple{defaulted("points", &T::points).none_is_value(),
                 defaulted("standard_deviations", &T::standard_deviations).none_is_value()};
};

template <>
struct RecordTraits<core::LoanPricerParameters> {
  using T = core::LoanPricerParameters;
  static constexpr std::string_view name = "Loan";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      field("refinancing_benchmark_index", &T::refinancing_benchmark_index),
      defaulted("rebuild_amortization_for_fair_rate", &T::rebuild_amortization_for_fair_rate)
          .none_is_value()};
};

template <>
struct RecordTraits<core::TreeBasedPricerParameters> {
  using T = core::TreeBasedPricerParameters;
  static constexpr std::string_view name = "TreeBased";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{defaulted("time_grid", &T::time_grid).none_is_value()};
};

template <>
struct RecordTraits<core::BackwardFourierEvolutionPricerParameters> {
  using T = core::BackwardFourierEvolutionPricerParameters;
  static constexpr std::string_view name = "BackwardFourierEvolution";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::tuple{defaulted("time_grid", &T::time_grid).none_is_value(),
                 defaulted("fourier_grid", &T::fourier_grid).none_is_value()};
};

template <>
struct Codec<core::PricerImplementation> {
  static bool read(Reader& r, const Value& v, core::PricerImplementation& out);
  static Value write(const core::PricerImplementation& pricer);
};

template <>
struct RecordTraits<core::PricingModelConfiguration> {
  using T = core::PricingModelConfiguration;
  static constexpr std::string_view name = "PricingModelConfiguration";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::tuple{field("market_index", &T::market_index), field("model", &T::model)};
};

template <>
struct RecordTraits<core::PricerConfiguration> {
  using T = core::PricerConfiguration;
  static constexpr std::string_view name = "PricerConfiguration";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::tuple{field("instrument_type", &T::instrument_type), field("pricer", &T::pricer),
                 defaulted("models", &T::models).none_is_value()};
};

}  // namespace kestrix::utils::record
