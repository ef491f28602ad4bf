// What a caller may ask of an evaluation, and the answer interfaces a pricer implements.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>

#include "core/evaluationresults.hpp"
#include "utils/errors.hpp"

namespace kestrix::core {

class Request {
 public:
  enum class Kind : std::uint8_t {
    Value,
    YieldToMaturity,
    ModifiedDuration,
    ZSpread,
    OAS,
    Sensitivities,
    Cashflows,
    FairRate,
  };

  Request(Kind kind) noexcept : kind_(kind) {}  // NOLINT: a kind without target is a request
  // The fair rate of the leg at zero-based `target`.
  [[nodiscard]] static Request fair_rate(std::uint64_t target) noexcept {
    Request r(Kind::FairRate);
    r.target_ = target;
    return r;
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The leg index of a fair-rate request; 0 for the other kinds.
  [[nodiscard]] std::uint64_t target() const noexcept { return target_; }

  // The kind's name; "FairRate(1)" for a fair-rate request.
  [[nodiscard]] std::string to_string() const;

  // At most one fair-rate request per list.
  [[nodiscard]] static utils::Result<void> validate(std::span<const Request> requests);

  friend bool operator==(const Request&, const Request&) = default;

 private:
  Kind kind_;
  std::uint64_t target_ = 0;
};

// The answer interfaces, each over the pricer's trade and state types.
template <class P, class Trade, class State>
concept HandleValue = requires(const P& p, const Trade& t, State& s) {
  { p.handle_value(t, s) } -> std::same_as<utils::Result<double>>;
};

template <class P, class Trade, class State>
concept HandleSensitivities = requires(const P& p, const Trade& t, State& s) {
  { p.handle_sensitivities(t, s) } -> std::same_as<utils::Result<SensitivityMap>>;
};

template <class P, class Trade, class State>
concept HandleFairRate = requires(const P& p, const Trade& t, State& s, std::uint64_t target) {
  { p.handle_fair_rate(t, s, target) } -> std::same_as<utils::Result<double>>;
};

template <class P, class Trade, class State>
concept HandleCashflows = requires(const P& p, const Trade& t, State& s) {
  { p.handle_cashflows(t, s) } -> std::same_as<utils::Result<CashflowsTable>>;
};

// The bond measures: yield to maturity, modified duration, Z-spread and OAS, by the request's kind.
template <class P, class Trade, class State>
concept HandleBondMeasure = requires(const P& p, const Trade& t, State& s, Request::Kind kind) {
  { p.handle_bond_measure(t, s, kind) } -> std::same_as<utils::Result<double>>;
};

}  // namespace kestrix::core
