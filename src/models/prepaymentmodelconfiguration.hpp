// The borrower-behaviour choice attached to a loan, and the only prepayment model: no prepayment,
// a constant annual CPR, a dated CPR schedule, or a CPR driven by the refinancing incentive.
#pragma once

#include <concepts>
#include <utility>
#include <variant>
#include <vector>

#include "models/prepaymentmodel.hpp"
#include "utils/record.hpp"

namespace kestrix::models {

class PrepaymentModelConfiguration final : public PrepaymentModel {
 public:
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct Cpr {
    double cpr = 0.0;
    friend bool operator==(const Cpr&, const Cpr&) = default;
  };
  struct CprCurve {
    std::vector<std::pair<time::Date, double>> points;  // in the order given
    friend bool operator==(const CprCurve&, const CprCurve&) = default;
  };
  struct Refinancing {
    double base_cpr = 0.0;
    double incentive_multiplier = 0.0;
    double maximum_cpr = 0.0;
    friend bool operator==(const Refinancing&, const Refinancing&) = default;
  };
  using Variant = std::variant<None, Cpr, CprCurve, Refinancing>;

  PrepaymentModelConfiguration() = default;
  template <class A>
    requires std::constructible_from<Variant, A> PrepaymentModelConfiguration(A choice)
        : v_(std::move(choice)) {}  // NOLINT: each choice is a configuration

    [[nodiscard]] const Variant& variant() const noexcept { return v_; }

    // Fails with "Invalid CPR parameters or curve dates" when any parameter rule is broken.
    [[nodiscard]] utils::Result<void> validate_parameters() const;

    [[nodiscard]] bool requires_refinancing_benchmark() const override {
      return std::holds_alternative<Refinancing>(v_);
    }
    [[nodiscard]] utils::Result<ad::Dual> conditional_prepayment_probability(
        const PrepaymentInterval& interval) const override;

    [[nodiscard]] PrepaymentModelConfiguration clone() const { return *this; }

    friend bool operator==(const PrepaymentModelConfiguration& a,
                           const PrepaymentModelConfiguration& b) {
      return a.v_ == b.v_;
    }

   private:
    Variant v_;
};

}  // namespace kestrix::models

// Record form: "None", {"Cpr": c}, {"CprCurve": [[date, c], ...]},
// {"Refinancing": {"base_cpr": b, "incentive_multiplier": m, "maximum_cpr": c}}.
namespace kestrix::utils::record {
template <>
struct RecordTraits<models::PrepaymentModelConfiguration::Refinancing> {
  using R = models::PrepaymentModelConfiguration::Refinancing;
  static constexpr std::string_view name = "Refinancing";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{field("base_cpr", &R::base_cpr),
                                            field("incentive_multiplier", &R::incentive_multiplier),
                                            field("maximum_cpr", &R::maximum_cpr)};
  // Ranges are checked when a loan is built; a non-finite number would not read back.
  static bool validate(Reader& r, const R& x) {
    return require_finite(r, "base_cpr", x.base_cpr) &&
           require_finite(r, "incentive_multiplier", x.incentive_multiplier) &&
           require_finite(r, "maximum_cpr", x.maximum_cpr);
  }
};
template <>
struct Codec<models::PrepaymentModelConfiguration> {
  static bool read(Reader& r, const Value& v, models::PrepaymentModelConfiguration& out);
  static Value write(const models::PrepaymentModelConfiguration& x);
};
}  // namespace kestrix::utils::record
