// What every priced instrument answers: its identifier and its asset class.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "utils/record.hpp"

namespace kestrix::core {

// The class of an instrument or leg, read by the discount policies.
enum class AssetClass : std::uint8_t { FixedIncome, InterestRate, Equity, Fx, Credit, Other };

// The variant name, also the debug text.
[[nodiscard]] std::string_view name(AssetClass asset_class) noexcept;

// A priced instrument: a copy of its identifier.
class Instrument {
 public:
  virtual ~Instrument() = default;
  [[nodiscard]] virtual std::string identifier() const = 0;

 protected:
  Instrument() = default;
  Instrument(const Instrument&) = default;
  Instrument& operator=(const Instrument&) = default;
  Instrument(Instrument&&) = default;
  Instrument& operator=(Instrument&&) = default;
};

}  // namespace kestrix::core

template <>
struct kestrix::utils::record::EnumTraits<kestrix::core::AssetClass> {
  using A = kestrix::core::AssetClass;
  static constexpr std::array variants{std::pair{std::string_view("FixedIncome"), A::FixedIncome},
                                       std::pair{std::string_view("InterestRate"), A::InterestRate},
                                       std::pair{std::string_view("Equity"), A::Equity},
                                       std::pair{std::string_view("Fx"), A::Fx},
                                       std::pair{std::string_view("Credit"), A::Credit},
                                       std::pair{std::string_view("Other"), A::Other}};
};
