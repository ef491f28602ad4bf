#include "ad/inputlinks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ad/scope.hpp"
#include "support/result.hpp"
#include "utils/errors.hpp"

namespace kestrix::ad {
namespace {

// Five inputs; rows with many links (a run of their own), a few (inline), only negligible ones,
// and a row shorter than the inputs.
const std::vector<std::vector<double>> kRows{
    {0.5, -1.25, 2.0, 1e-17, 0.75},
    {0.0, 3.0, 0.0, -0.5, 0.0},
    {1e-16, -1e-16, 0.0, 0.0, 0.0},
    {-2.0, 0.25},
};
const std::vector<double> kValues{0.97, 0.91, 0.85, 0.8};
const std::vector<double> kInputs{0.030, 0.032, 0.035, 0.037, 0.040};

std::vector<Dual> leaves() {
  std::vector<Dual> x;
  for (double v : kInputs) x.push_back(Dual::new_leaf(v));
  return x;
}
std::vector<Dual> numbers() { return {kValues.begin(), kValues.end()}; }

// The significant entries of row j, as the tied node's children must hold them.
std::vector<std::pair<std::size_t, double>> expected_links(std::size_t j, std::size_t inputs) {
  std::vector<std::pair<std::size_t, double>> out;
  for (std::size_t i = 0; i < kRows[j].size() && i < inputs; ++i)
    if (std::fabs(kRows[j][i]) > InputLinks::kNegligible) out.emplace_back(i, kRows[j][i]);
  return out;
}

// How the inputs are put on the tape: fresh first-order leaves (written directly), leaves
// carrying a forward direction, or one input that is a constant (both one child at a time).
struct TieCase {
  std::string name;
  bool forward;
  std::optional<std::size_t> constant_input;
};

class InputLinksTie : public ::testing::TestWithParam<TieCase> {
 protected:
  void TearDown() override { Tape::rewind_to_init_fwd(); }
};

TEST_P(InputLinksTie, EachNumberIsOneNodeOverItsSignificantLinks) {
  const TieCase& c = GetParam();
  std::optional<ForwardScope> forward;
  if (c.forward) forward.emplace();
  RecordingScope recording;
  std::vector<Dual> x = leaves();
  if (c.forward) x[1].set_fwd(make_fwd(kInputs[1], 1.0));
  if (c.constant_input) x[*c.constant_input] = Dual(kInputs[*c.constant_input]);
  std::vector<Dual> tied = numbers();
  const InputLinks links(kRows, x.size());
  ASSERT_EQ(links.rows(), kRows.size());
  // It tells whether some input carries directions, so that a holder of the tied numbers knows.
  EXPECT_EQ(links.tie(tied, x), c.forward);

  for (std::size_t j = 0; j < tied.size(); ++j) {
    SCOPED_TRACE("row " + std::to_string(j));
    EXPECT_EQ(tied[j].value(), kValues[j]);
    std::vector<std::pair<std::size_t, double>> want = expected_links(j, x.size());
    std::erase_if(want, [&](const auto& l) { return l.first == c.constant_input; });
    if (want.empty()) {
      EXPECT_FALSE(tied[j].has_node());
      continue;
    }
    ASSERT_TRUE(tied[j].on_tape());
    const TapeNode& n = *tied[j].node();
    ASSERT_EQ(n.count, want.size());
    for (std::uint32_t k = 0; k < n.count; ++k) {
      EXPECT_EQ(n.child(k), x[want[k].first].node());
      EXPECT_EQ(n.partial(k).val.val, want[k].second);
    }
    // The direction of input 1 carries through its link alone.
    const double d1 = c.forward && kRows[j].size() > 1 && std::fabs(kRows[j][1]) > 1e-16
                          ? kRows[j][1]
                          : 0.0;
    EXPECT_EQ(tied[j].fwd().val.der, d1);
  }
  // A sweep from row 0 gives its entries as the inputs' sensitivities.
  ASSERT_OK(tied[0].backward_to_mark());
  for (const auto& [i, p] : expected_links(0, x.size())) {
    if (i == c.constant_input) continue;
    EXPECT_EQ(x[i].adjoint()->val.val, p) << "input " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, InputLinksTie,
                         ::testing::Values(TieCase{"FreshLeaves", false, std::nullopt},
                                           TieCase{"ForwardDirections", true, std::nullopt},
                                           TieCase{"ConstantInput", false, 2}),
                         [](const auto& info) { return info.param.name; });

TEST(InputLinks, WithoutRecordingTheNumbersAreConstants) {
  Tape::stop_recording_fwd();
  Tape::rewind_to_init_fwd();
  const std::vector<Dual> x = leaves();
  std::vector<Dual> tied = numbers();
  InputLinks(kRows, x.size()).tie(tied, x);
  for (std::size_t j = 0; j < tied.size(); ++j) {
    EXPECT_FALSE(tied[j].has_node());
    EXPECT_EQ(tied[j].value(), kValues[j]);
  }
}

// Each tied node owns its run of children, so a rewind between two of them leaves the lower
// one's children intact while new wide nodes reuse the space above.
TEST(InputLinks, RewindBetweenTiedNodesKeepsTheLowerRuns) {
  RecordingScope recording;
  const std::vector<Dual> x = leaves();
  std::vector<Dual> tied = numbers();
  tied.push_back(Dual(0.7));
  const std::vector<std::vector<double>> rows{kRows[0], kRows[0]};
  InputLinks(rows, x.size()).tie(std::span(tied).first(2), x);
  Tape::thread().rewind_to(tied[1].node()->index);
  Dual over = x[4] * x[3] * x[2] * x[1];  // one node of four children, in a fresh run
  for (int k = 0; k < 3; ++k) over = Dual(over + x[0] * x[1] + x[2] * x[3]);
  ASSERT_OK(tied[0].backward_to_mark());
  const auto want = expected_links(0, x.size());
  for (const auto& [i, p] : want) EXPECT_EQ(x[i].adjoint()->val.val, p) << "input " << i;
  Tape::rewind_to_init_fwd();
}

TEST(InputLinks, FewerInputsThanLinkedIsAnInternalError) {
  const std::vector<Dual> x = leaves();
  std::vector<Dual> tied = numbers();
  const InputLinks links(kRows, x.size());
  EXPECT_THROW(links.tie(tied, std::span(x).first(3)), utils::InternalError);
}

}  // namespace
}  // namespace kestrix::ad
