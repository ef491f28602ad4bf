// Simulation data of one event and the scenarios built from model responses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripting/runtime.hpp"
#include "support/result.hpp"

namespace kestrix::scripting {
namespace {

using ad::Dual;

// Sets every kind except the numeraire, each offset from x so a value shows which kind was read:
// discount x, forward x+0.5, FX x+0.25, spot x+0.75. The numeraire is set only when given.
Response full(double x, std::optional<double> numeraire = std::nullopt) {
  Response r;
  r.discount = Dual(x);
  r.forward = Dual(x + 0.5);
  r.fx = Dual(x + 0.25);
  r.spot = Dual(x + 0.75);
  if (numeraire) r.numeraire = Dual(*numeraire);
  return r;
}

TEST(SimulationData, LookupsAndTheirMessages) {
  SimulationData d;
  d.discount_factors = {Dual(0.9), Dual(0.8), Dual(0.7)};
  d.forward_rates = {Dual(0.01)};
  EXPECT_DOUBLE_EQ(d.get_df(2)->value(), 0.7);
  // Index 3 is one past the end of the three entries; the message states the index and the count.
  EXPECT_ERR(d.get_df(3), NotFoundErr,
             "discount factor at index 3; scenario contains 3 discount factor observations");
  EXPECT_ERR(d.get_fwd(1), NotFoundErr,
             "forward rate at index 1; scenario contains 1 forward rate observations");
  EXPECT_ERR(d.get_fx(0), NotFoundErr,
             "FX rate at index 0; scenario contains 0 FX rate observations");
  EXPECT_ERR(d.get_spot(4), NotFoundErr, "spot at index 4; scenario contains 0 spot observations");
}

TEST(SimulationData, CollectReadsOneKindAndNamesTheMissingPosition) {
  std::vector<Response> list = {full(1), full(2), Response{}, full(4)};
  // Reads forwards at positions 0 and 1. Entry [1] is full(2)'s forward, 2 + 0.5 = 2.5. The 5 only
  // appears in messages as the event number.
  auto got = collect_responses(list, 0, 2, 5, ResponseKind::Forward);
  ASSERT_OK(got);
  EXPECT_DOUBLE_EQ((*got)[1].value(), 2.5);
  // Positions 1 and 2, where position 2 is the empty Response. The error names that position and
  // event 1.
  auto missing = collect_responses(list, 1, 2, 1, ResponseKind::Forward);
  ASSERT_ERR(missing, NotFoundErr, "missing forward response 2 for event 1");
  // Start 3 with a count of 2 reaches position 4, past the four entries, and this is reported the
  // same way as an absent value.
  auto past = collect_responses(list, 3, 2, 0, ResponseKind::Fx);
  EXPECT_ERR(past, NotFoundErr, "missing FX response 4 for event 0");
  // A count of zero reads nothing, so even a start past the end succeeds.
  EXPECT_OK(collect_responses(list, 9, 0, 0, ResponseKind::Spot));
}

// Two events: the first asks one discount factor and one spot, the second has no requests.
const std::vector<EventResponseMap> kMaps = {
    {0, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0},
    {2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2},
};

TEST(SimulationData, ScenarioFromFullAndCompactPaths) {
  // One fallback numeraire per event, used when no response of the event carries a numeraire.
  const std::vector<Dual> fallback = {Dual(1.5), Dual(2.5)};
  // Indexed by flat position: every event's list holds every request.
  xva::PathResponses<Dual> indexed = {{full(0.9, 1.1), full(0.95, 1.1)}, {full(0.8), full(0.85)}};
  std::vector<SimulationData> out;
  ASSERT_OK(detail::scenario_from_path_into(indexed, kMaps, fallback, false, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_DOUBLE_EQ(out[0].discount_factors[0].value(), 0.9);
  // Event 0's spot comes from the second entry of its list, so it reads 0.95 + 0.75.
  EXPECT_DOUBLE_EQ(out[0].spots[0].value(), 0.95 + 0.75);
  EXPECT_DOUBLE_EQ(out[0].numeraire.value(), 1.1);
  EXPECT_TRUE(out[1].discount_factors.empty() && out[1].spots.empty());
  EXPECT_DOUBLE_EQ(out[1].numeraire.value(), 2.5);  // no response carries one

  // Compact: an event's list holds only its own requests, read from its first request on.
  const std::vector<EventResponseMap> shifted = {{7, 1, 8, 0, 8, 0, 8, 0, 8, 1, 7}};
  xva::PathResponses<Dual> compact = {{full(0.6), full(0.65)}};
  ASSERT_OK(detail::scenario_from_path_into(compact, shifted, fallback, true, out));
  EXPECT_DOUBLE_EQ(out[0].discount_factors[0].value(), 0.6);
  // The same shifted map without compact mode indexes the list at position 7, which does not
  // exist.
  EXPECT_ERR(detail::scenario_from_path_into(compact, shifted, fallback, false, out), NotFoundErr,
             "missing discount response 7 for event 0");

  // Fewer event lists than events: only as many scenarios as lists.
  xva::PathResponses<Dual> short_path = {{full(0.9), full(0.9)}};
  // Only one list is given for the two events of kMaps, so the output is resized to one entry.
  ASSERT_OK(detail::scenario_from_path_into(short_path, kMaps, fallback, false, out));
  EXPECT_EQ(out.size(), 1u);
}

TEST(SimulationData, ScenarioFromFlatBlockHasUnitNumeraires) {
  std::vector<Response> block = {full(0.9, 3.0), full(0.95, 3.0)};
  std::vector<SimulationData> out;
  ASSERT_OK(detail::scenario_from_responses_into(block, kMaps, out));
  ASSERT_EQ(out.size(), 2u);
  // A flat block ignores the responses' numeraire of 3.0 and sets a constant 1 with no tape node.
  EXPECT_DOUBLE_EQ(out[0].numeraire.value(), 1.0);
  EXPECT_FALSE(out[0].numeraire.has_node());
  Response no_spot = full(0.95);
  no_spot.spot.reset();
  // Removes the spot at block position 1, which is event 0's spot, so building the scenario fails
  // there.
  block[1] = no_spot;
  auto failed = detail::scenario_from_responses_into(block, kMaps, out);
  ASSERT_ERR(failed, NotFoundErr, "missing spot response 1 for event 0");
}

}  // namespace
}  // namespace kestrix::scripting
