#include "core/sensitivityrows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ad/tape.hpp"
#include "marketfixtures.hpp"
#include "support/result.hpp"

namespace kestrix::core {
namespace {

using OffTape = SensitivityRows::OffTape;

const time::Date kCurveDate = time::Date::from_ymd(2025, 1, 15);

// Each test records on a fresh tape from its mark and leaves it empty.
class SensitivityRowsTest : public ::testing::Test {
 protected:
  SensitivityRowsTest() {
    ad::Tape::start_recording_fwd();
    ad::Tape::set_mark_fwd();
  }
  ~SensitivityRowsTest() override {
    ad::Tape::stop_recording_fwd();
    ad::Tape::rewind_to_init_fwd();
  }
};

// Two objects labelling their input alike and a caller's row under a pillar's label: one row per
// label at its first appearance, the adjoints summed.
TEST_F(SensitivityRowsTest, EqualLabelsSummedAtFirstAppearance) {
  testing::FlatCurve a(kCurveDate, 0.01, "A");
  testing::FlatCurve b(kCurveDate, 0.02, "B");
  testing::FlatCurve again(kCurveDate, 0.03, "A");
  for (testing::FlatCurve* curve : {&a, &b, &again}) curve->put_pillars_on_tape();
  const ad::Dual extra = ad::Dual::new_leaf(1.0);
  const ad::Dual value = 2.0 * a.input() + 3.0 * b.input() + 5.0 * again.input() + 7.0 * extra;
  ASSERT_OK(value.backward_to_mark());

  SensitivityRows rows;
  ASSERT_OK(rows.add_pillars(a));
  ASSERT_OK(rows.add_pillars(b));
  ASSERT_OK(rows.add_pillars(again));
  ASSERT_OK(rows.add("B", extra));
  const SensitivityMap map = std::move(rows).build();
  EXPECT_EQ(map.instrument_keys, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(map.exposure, (std::vector<double>{7.0, 10.0}));
}

// Many rows (beyond the room kept on the stack): distinct labels stay one row each in order, and a
// label repeated at the end is still found and summed into its first row.
TEST_F(SensitivityRowsTest, ManyRowsMergeOnlyEqualLabels) {
  const ad::Dual x = ad::Dual::new_leaf(1.0);
  const ad::Dual value = 2.0 * x;
  ASSERT_OK(value.backward_to_mark());
  for (const bool repeat : {false, true}) {
    SensitivityRows rows;
    std::vector<std::string> labels;
    for (int i = 0; i < 200; ++i) labels.push_back("pillar_" + std::to_string(i));
    for (const std::string& label : labels) ASSERT_OK(rows.add(label, x));
    if (repeat) {
      ASSERT_OK(rows.add("pillar_0", x));
    }
    const SensitivityMap map = rows.build();
    EXPECT_EQ(map.instrument_keys, labels);
    std::vector<double> expected(labels.size(), 2.0);
    if (repeat) expected[0] = 4.0;
    EXPECT_EQ(map.exposure, expected);
  }
}

// A pillar the valuation never put on the tape reads 0 where asked, else fails.
TEST_F(SensitivityRowsTest, OffTapePillarReadsZeroOrFails) {
  const testing::FlatCurve curve(kCurveDate, 0.01, "A");
  SensitivityRows zero;
  ASSERT_OK(zero.add_pillars(curve, OffTape::Zero));
  const SensitivityMap map = std::move(zero).build();
  EXPECT_EQ(map.instrument_keys, (std::vector<std::string>{"A"}));
  EXPECT_EQ(map.exposure, (std::vector<double>{0.0}));
  SensitivityRows fails;
  EXPECT_ERR(fails.add_pillars(curve, OffTape::Fails), NodeNotIndexedInTapeErr, "");
}

}  // namespace
}  // namespace kestrix::core
