// Small records that exercise the record library: read by the native record tests and, through
// the private module kestrix._testing, by the Python record tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "utils/record.hpp"

namespace kestrix::test_support {

enum class Units { Days, Weeks, Months, Years };

struct Tenor {
  std::int32_t length = 0;
  Units units = Units::Days;
  bool operator==(const Tenor&) const = default;
};

// Every field shape once: text, number, optional written as null, nested record, list of
// records, and a defaulted flag.
struct Sample {
  std::string id;
  double value = 0;
  std::optional<std::uint32_t> days;
  Tenor tenor;
  std::vector<Tenor> tenors;
  bool active = true;
};

}  // namespace kestrix::test_support

namespace kestrix::utils::record {

template <>
struct EnumTraits<test_support::Units> {
  using U = test_support::Units;
  static constexpr std::array variants{std::pair{std::string_view("Days"), U::Days},
                                       std::pair{std::string_view("Weeks"), U::Weeks},
                                       std::pair{std::string_view("Months"), U::Months},
                                       std::pair{std::string_view("Years"), U::Years}};
};

template <>
struct RecordTraits<test_support::Tenor> {
  using T = test_support::Tenor;
  static constexpr std::string_view name = "Tenor";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{field("length", &T::length), field("units", &T::units)};
};

template <>
struct RecordTraits<test_support::Sample> {
  using S = test_support::Sample;
  static constexpr std::string_view name = "Sample";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      field("id", &S::id),       field("value", &S::value),       field("days", &S::days),
      field("tenor", &S::tenor), defaulted("tenors", &S::tenors), defaulted("active", &S::active)};
};

}  // namespace kestrix::utils::record
