// The discounted-cashflow pricer's hand-written nodes, a flow's recorded node and the gather of a
// trade's flows into one node, against the formula they stand for: on doubles, forward, reverse
// and by differences, each recorded on the path the pricer takes.
#include "pricers/cashflows/flowgather.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory_resource>
#include <type_traits>
#include <vector>

#include "rates/compounding.hpp"
#include "support/gradient.hpp"

namespace kestrix::pricers::detail {
namespace {

// The value the flows add to, the leg's FX factor, three pillar factors and a coupon's spread.
enum FlowInput { kFlowStart, kFlowFx, kPillar0, kPillar1, kPillar2, kFlowSpread };
const std::vector<double> kFlowInputs{0.37, 1.1, 0.98, 0.95, 0.91, 0.002};

// Three reads of a curve between its pillars, each a + (b - a) × w, as a log-linear read is one
// node over the two pillars around its date.
struct FlowRead {
  FlowInput left;
  FlowInput right;
  double w;
};
constexpr FlowRead kFlowReads[] = {{kPillar0, kPillar1, 0.25}, {kPillar0, kPillar1, 0.8},
                                   {kPillar1, kPillar2, 0.6}};

// The coupon's rate telescopes from read 1 to read 2 over τ, and it pays on read 2.
constexpr double kFlowTau = 0.51;
constexpr double kFlowAccrual = 0.5;  // t × notional

// The flows of the valuation, in order: a fixed amount paid on read 0, the coupon, and a
// redemption on the other side paid on read 1.
template <class Rate, class Spread>
auto coupon_amount(const Rate& rate, const Spread& spread) {
  return (rate + spread) * kFlowAccrual;
}

double flows_on_doubles(const std::vector<double>& x) {
  std::vector<double> read;
  for (const FlowRead& r : kFlowReads) read.push_back(x[r.left] + (x[r.right] - x[r.left]) * r.w);
  const double rate = rates::telescoped_rate(read[1], read[2], kFlowTau);
  double v = x[kFlowStart];
  v = v + ((x[kFlowFx] * 0.05) * read[0]) * 1.0;
  v = v + ((x[kFlowFx] * coupon_amount(rate, x[kFlowSpread])) * read[2]) * 1.0;
  v = v + ((x[kFlowFx] * 1.0) * read[1]) * -1.0;
  return v;
}

// One node per flow over a node per read, as the recorded valuation records them: with forward
// directions the rate a node of its own, else folded into the coupon's node.
ad::Dual recorded_flows(const std::vector<ad::Dual>& x) {
  std::vector<ad::Dual> read;
  for (const FlowRead& r : kFlowReads) read.push_back(ad::Dual::lerp(x[r.left], x[r.right], r.w));
  const ad::Dual& fx = x[kFlowFx];
  ad::Dual v = record_flow(x[kFlowStart], 1.0, fx, ad::Dual(0.05), read[0], nullptr);
  if (ad::on_four_component_path()) {
    const ad::Dual rate = rates::telescoped_rate(read[1], read[2], kFlowTau);
    v = record_flow(v, 1.0, fx, coupon_amount(rate, x[kFlowSpread]), read[2], nullptr);
  } else {
    const double p_from = read[1].value();
    const double p_to = read[2].value();
    const ad::Dual rate(rates::telescoped_rate(p_from, p_to, kFlowTau));
    const FoldedRate<ad::Dual> folded{read[1], read[2], p_from, p_to, kFlowTau, kFlowAccrual};
    v = record_flow(v, 1.0, fx, coupon_amount(rate, x[kFlowSpread]), read[2], &folded);
  }
  return record_flow(v, -1.0, fx, ad::Dual(1.0), read[1], nullptr);
}

// The same flows gathered into one node on the first-order path, where the pricer gathers.
ad::Dual gathered_flows(const std::vector<ad::Dual>& x) {
  if (ad::on_four_component_path()) return recorded_flows(x);
  FlowGather gather(std::pmr::get_default_resource(), 3, x[kFlowStart]);
  const std::vector<ad::Dual> pillars{x[kPillar0], x[kPillar1], x[kPillar2]};
  const std::uint32_t base = gather.add_pillars(pillars);
  std::vector<std::uint32_t> read;
  for (const FlowRead& r : kFlowReads) {
    const double a = x[r.left].value();
    const double b = x[r.right].value();
    const FlowGather::Read terms{a + (b - a) * r.w, static_cast<std::uint32_t>(r.left - kPillar0),
                                 static_cast<std::uint32_t>(r.right - kPillar0), 1.0 - r.w, r.w};
    read.push_back(gather.add_read(terms, base));
  }
  const ad::Dual& fx = x[kFlowFx];
  gather.add_flow(1.0, fx, ad::Dual(0.05), read[0], nullptr);
  const double p_from = gather.value(read[1]);
  const double p_to = gather.value(read[2]);
  const ad::Dual rate(rates::telescoped_rate(p_from, p_to, kFlowTau));
  const FoldedRate<std::uint32_t> folded{read[1], read[2], p_from, p_to, kFlowTau, kFlowAccrual};
  gather.add_flow(1.0, fx, coupon_amount(rate, x[kFlowSpread]), read[2], &folded);
  gather.add_flow(-1.0, fx, ad::Dual(1.0), read[1], nullptr);
  EXPECT_TRUE(gather.ok());
  return gather.finish();
}

// The flows' formula on doubles, `valued` on AD numbers. The helper's first-order checks hold
// each path's sensitivities to the bits of the four-component recording, whose nodes differ
// (the rate a node of its own there).
template <class Valued>
void expect_flow_gradient(const Valued& valued) {
  test_support::expect_gradient(
      [&](const auto& x) {
        if constexpr (std::is_same_v<std::decay_t<decltype(x[0])>, double>) {
          return flows_on_doubles(x);
        } else {
          return valued(x);
        }
      },
      kFlowInputs, {.nodes_by_path = true});
}

TEST(FlowNodes, RecordedFlowNodesMatchTheirFormula) { expect_flow_gradient(recorded_flows); }

TEST(FlowNodes, GatheredNodeMatchesTheFormulaFromANonZeroStart) {
  expect_flow_gradient(gathered_flows);
}

}  // namespace
}  // namespace kestrix::pricers::detail
