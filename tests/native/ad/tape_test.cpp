#include "ad/tape.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ad/dual.hpp"
#include "ad/scope.hpp"
#include "support/result.hpp"
#include "utils/errors.hpp"

namespace kestrix::ad {
namespace {

// Every test starts on an empty, recording tape and leaves it empty and off. The tests of
// TapeTest run on both paths: first order, and with forward directions carried.
class TapeFixture {
 protected:
  static Tape& tape() { return Tape::thread(); }
  static double adj(const Dual& x) { return x.adjoint()->val.val; }
};

class TapeTest : public TapeFixture, public ::testing::TestWithParam<bool> {
 protected:
  TapeTest() {
    if (GetParam()) forward_.emplace();
  }
  void SetUp() override { ASSERT_EQ(tape().wide(), GetParam()); }
  void TearDown() override { Tape::rewind_to_init_fwd(); }
  std::optional<ForwardScope> forward_;
  RecordingScope recording_;
};

std::string path_name(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "FourComponent" : "FirstOrder";
}

// The node layout of the first-order path.
class TapeLayoutTest : public TapeFixture, public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tape().wide()); }
  void TearDown() override { Tape::rewind_to_init_fwd(); }
  RecordingScope recording_;
};

TEST(TapeOff, NothingIsRecorded) {
  Tape::stop_recording_fwd();
  Tape::rewind_to_init_fwd();
  EXPECT_EQ(Tape::new_leaf(), nullptr);
  Dual a = Dual::new_leaf(2.0);
  Dual b = Dual::new_leaf(3.0);
  Dual c = a * b + a;
  EXPECT_FALSE(a.has_node());
  EXPECT_FALSE(c.has_node());
  EXPECT_EQ(c.value(), 8.0);
  EXPECT_EQ(Tape::len_fwd(), 0u);
  EXPECT_ERR(c.backward_to_mark(), NodeNotIndexedInTapeErr, "");
}

TEST_P(TapeTest, SquareThroughOneNodeAccumulatesBothChildren) {
  Dual x = Dual::new_leaf(3.0);
  Dual y = x * x;
  ASSERT_EQ(y.node()->count, 2u);
  ASSERT_OK(y.backward_to_mark());
  EXPECT_EQ(adj(x), 6.0);
  // No sweep clears adjoints: a second sweep adds to the first.
  ASSERT_OK(y.backward_to_mark());
  EXPECT_EQ(adj(x), 12.0);
}

// A chain where every node's only child is the node just below it, across block boundaries:
// the sweep multiplies the seed by each partial from the last one down, exactly as plain
// doubles do. On a fresh thread, so that the other tests see this thread's blocks as before.
TEST(TapeChain, AcrossBlocksMatchesPlainProducts) {
  double adjoint = 0.0;
  double expected = 1.0;
  std::thread([&] {
    const RecordingScope recording;
    Dual x = Dual::new_leaf(1.5);
    Dual s = x;
    std::vector<double> partials;
    for (std::size_t i = 0; i < 2 * Tape::kBlockSize + 10; ++i) {
      partials.push_back(1.0 + 1e-4 * static_cast<double>(i % 7));
      s = Dual(s * partials.back());
    }
    for (std::size_t i = partials.size(); i-- > 0;) expected *= partials[i];
    if (s.backward_to_mark()) adjoint = x.adjoint()->val.val;
  }).join();
  EXPECT_EQ(adjoint, expected);
}

// Both children of u are the node just below it; the sweep adds both contributions.
TEST_P(TapeTest, NodeBelowAsBothChildrenReceivesBoth) {
  Dual x = Dual::new_leaf(2.0);
  Dual t = x * 3.0;
  Dual u = t * t;
  Dual y = u * 0.5;
  ASSERT_OK(y.backward_to_mark());
  EXPECT_EQ(t.adjoint()->val.val, 6.0);  // 0.5 · 2t
  EXPECT_EQ(adj(x), 18.0);
}

TEST_P(TapeTest, SecondSweepThroughIntermediateOvershootsMore) {
  Dual x = Dual::new_leaf(2.0);
  Dual u = x * x;    // u' = 2x
  Dual y = u * 3.0;  // y = 3x^2
  ASSERT_OK(y.backward_to_mark());
  EXPECT_EQ(adj(x), 12.0);
  ASSERT_OK(y.backward_to_mark());
  // u keeps its first adjoint 3 and gets 3 more, so x receives 6·2x on top of 12.
  EXPECT_EQ(adj(x), 12.0 + 24.0);
}

TEST_P(TapeTest, SixChildrenVisitInRecordingOrder) {
  Dual a[6];
  for (int i = 0; i < 6; ++i) a[i] = Dual::new_leaf(i + 1.0);
  Dual s = a[0] * 1.0 + a[1] * 2.0 + a[2] * 3.0 + a[3] * 4.0 + a[4] * 5.0 + a[5] * 6.0;
  TapeNode* n = s.node();
  ASSERT_EQ(n->count, 6u);
  for (std::uint32_t k = 0; k < 6; ++k) {
    EXPECT_EQ(n->child(k), a[k].node());
    EXPECT_EQ(n->partial(k).val.val, k + 1.0);
  }
  ASSERT_OK(s.backward_to_mark());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(adj(a[i]), i + 1.0);
}

// Three children sit inline; a fourth moves them all into one run of the tape's arena.
TEST_F(TapeLayoutTest, ChildrenBeyondThreeShareOneRun) {
  const Dual a = Dual::new_leaf(1.0), b = Dual::new_leaf(2.0);
  const Dual three = a * b + a;
  EXPECT_EQ(three.node()->overflow_count(), 0u);
  EXPECT_EQ(three.node()->inl.node[2], a.node());
  const Dual four = a * b + b * a;
  ASSERT_EQ(four.node()->overflow_count(), 4u);
  const OverflowChild* run = four.node()->overflow;
  const TapeNode* expected[] = {a.node(), b.node(), b.node(), a.node()};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(run[k].node, expected[k]);
  EXPECT_EQ(run[3].partial, 2.0);
}

// Overflow runs live in the tape's arena: a rewind hands their space back to later nodes.
TEST_F(TapeLayoutTest, OverflowRunsAreReusedAfterRewind) {
  Dual a[7];
  for (int i = 0; i < 7; ++i) a[i] = Dual::new_leaf(i + 1.0);
  Tape::set_mark_fwd();
  const std::size_t blocks = tape().overflow_arena().block_count();
  auto wide = [&] { return Dual(a[0] * a[1] + a[2] * a[3] + a[4] * a[5] + a[6]); };
  const Dual first = wide();
  const OverflowChild* run = first.node()->overflow;
  const Dual second = wide();
  EXPECT_EQ(second.node()->overflow, run + 7);
  Tape::rewind_to_mark_fwd();
  const Dual again = wide();
  EXPECT_EQ(again.node()->overflow, run);
  EXPECT_EQ(tape().overflow_arena().block_count(), std::max<std::size_t>(blocks, 1));
  ASSERT_OK(again.backward_to_mark());
  EXPECT_EQ(adj(a[4]), 6.0);
  EXPECT_EQ(adj(a[5]), 5.0);
  EXPECT_EQ(adj(a[6]), 1.0);
}

// A run stays contiguous when it reaches the end of a block, and a run longer than a block
// gets a block of its own.
TEST(OverflowArenaTest, RunsStayContiguousAcrossBlocks) {
  OverflowArena<OverflowChild> arena;
  std::vector<TapeNode> nodes(2);
  auto fill = [&](std::size_t len) {
    OverflowChild* run = nullptr;
    for (std::size_t k = 0; k < len; ++k) {
      run = arena.extend(run, k, OverflowChild{&nodes[k % 2], static_cast<double>(k)});
    }
    for (std::size_t k = 0; k < len; ++k) {
      EXPECT_EQ(run[k].node, &nodes[k % 2]);
      EXPECT_EQ(run[k].partial, static_cast<double>(k));
    }
    return run;
  };
  (void)fill(OverflowArena<OverflowChild>::kBlockSize - 2);
  (void)fill(5);  // moves to the second block
  EXPECT_EQ(arena.block_count(), 2u);
  const OverflowArena<OverflowChild>::Position p = arena.position();
  (void)fill(3 * OverflowArena<OverflowChild>::kBlockSize);
  const std::size_t blocks = arena.block_count();
  arena.rewind_to(p);
  (void)fill(3 * OverflowArena<OverflowChild>::kBlockSize);  // the same run again: no new block
  EXPECT_EQ(arena.block_count(), blocks);
}

// Prepared nodes grown in turn keep their runs apart.
TEST_P(TapeTest, InterleavedPreparedNodesKeepTheirChildren) {
  Dual x = Dual::new_leaf(1.0), y = Dual::new_leaf(2.0);
  Tape::PreparedNode p = tape().prepare(), q = tape().prepare();
  for (int i = 0; i < 6; ++i) {
    x.push_to(p, fwd_const(1.0 + i));
    y.push_to(q, fwd_const(10.0 + i));
  }
  for (std::uint32_t k = 0; k < 6; ++k) {
    EXPECT_EQ(p.child(k), x.node());
    EXPECT_EQ(p.partial(k).val.val, 1.0 + k);
    EXPECT_EQ(q.child(k), y.node());
    EXPECT_EQ(q.partial(k).val.val, 10.0 + k);
  }
  const Dual r(fwd_const(0.0), tape().append(std::move(q)));
  ASSERT_OK(r.backward_to_mark());
  EXPECT_EQ(adj(y), 10.0 + 11 + 12 + 13 + 14 + 15);
  EXPECT_EQ(adj(x), 0.0);
}

TEST_P(TapeTest, RewindKeepsBlocksAndRecordingFlag) {
  for (int i = 0; i < 5000; ++i) (void)Tape::new_leaf();
  EXPECT_EQ(tape().block_count(), 2u);
  TapeNode* first = &tape().node(0);
  Tape::rewind_to_init_fwd();
  EXPECT_TRUE(Tape::is_recording_fwd());
  EXPECT_EQ(Tape::len_fwd(), 0u);
  EXPECT_EQ(Tape::new_leaf(), first);
  EXPECT_EQ(tape().block_count(), 2u);
}

// Blocks outlive rewinds, so the count is observed on a fresh thread's tape.
TEST(TapeBlocks, CountGrowsAtTheFirstNodeOfEachBlock) {
  std::vector<std::size_t> counts;
  std::thread([&] {
    const RecordingScope recording;
    counts.push_back(Tape::thread().block_count());
    for (std::size_t i = 1; i <= 2 * Tape::kBlockSize + 1; ++i) {
      (void)Tape::new_leaf();
      if (i == Tape::kBlockSize || i == Tape::kBlockSize + 1 || i == 2 * Tape::kBlockSize ||
          i == 2 * Tape::kBlockSize + 1) {
        counts.push_back(Tape::thread().block_count());
      }
    }
    // Nodes are found at their positions in every block.
    Tape& t = Tape::thread();
    for (std::size_t i :
         {std::size_t{0}, Tape::kBlockSize - 1, Tape::kBlockSize, 2 * Tape::kBlockSize}) {
      if (t.node(i).index != i) counts.push_back(i);
    }
  }).join();
  EXPECT_EQ(counts, (std::vector<std::size_t>{0, 1, 2, 2, 3}));
}

TEST_P(TapeTest, MarkAndRewind) {
  Dual x = Dual::new_leaf(1.0);
  Dual y = x * 2.0;
  Tape::set_mark_fwd();
  EXPECT_EQ(Tape::mark_fwd(), 2u);
  Tape::rewind_to_mark_fwd();  // mark equals length: nothing removed
  EXPECT_EQ(Tape::len_fwd(), 2u);
  Dual z = y * 3.0;
  EXPECT_EQ(Tape::len_fwd(), 3u);
  Tape::rewind_to_mark_fwd();
  EXPECT_EQ(Tape::len_fwd(), 2u);
  // z's node is gone: sweeping from it fails and leaves the tape alone.
  EXPECT_ERR(z.backward_to_mark(), NodeNotIndexedInTapeErr, "");
  EXPECT_EQ(Tape::len_fwd(), 2u);
  Tape::reset_mark_fwd();
  EXPECT_EQ(Tape::mark_fwd(), 0u);
  EXPECT_EQ(Tape::len_fwd(), 2u);
}

TEST_P(TapeTest, RewindAboveLengthIsInternalError) {
  (void)Tape::new_leaf();
  EXPECT_THROW(tape().rewind_to(5), utils::InternalError);
  try {
    tape().rewind_to(5);
  } catch (const utils::InternalError& e) {
    EXPECT_STREQ(e.what(), "mark 5 exceeds len 1");
  }
}

TEST_P(TapeTest, ReentrantUseIsInternalError) {
  EXPECT_THROW(Tape::with_tape([](Tape&) { Tape::set_mark_fwd(); }), utils::InternalError);
  // The guard is released on the way out.
  EXPECT_NO_THROW(Tape::set_mark_fwd());
}

// Sweeping from a result whose node lies below the mark seeds it and propagates nothing
// above; the inputs are reached only by the sweep below the mark.
TEST_P(TapeTest, ResultBelowMarkIsSeededWithoutPropagation) {
  Dual x = Dual::new_leaf(2.0);
  Dual y = x * 5.0;
  Tape::set_mark_fwd();
  ASSERT_OK(y.backward_to_mark());
  EXPECT_EQ(y.adjoint()->val.val, 1.0);
  EXPECT_EQ(adj(x), 0.0);
  Tape::propagate_mark_to_start_fwd();
  EXPECT_EQ(adj(x), 5.0);
}

// Two-stage sweep: shared set-up below the mark, one recording per path above it, one sweep
// from each path's result, and one sweep of the accumulated adjoints through the set-up.
// The second path's result is the shared quantity itself: its seed adds to what the first
// path left on it.
TEST_P(TapeTest, TwoStageSweepAccumulatesOverPaths) {
  Dual x = Dual::new_leaf(3.0);
  Dual s = x * x;  // shared: ds/dx = 6
  Tape::set_mark_fwd();

  Tape::rewind_to_mark_fwd();
  Dual p1 = s * 4.0;  // path 1: 4s
  ASSERT_OK(p1.backward_to_mark());

  Tape::rewind_to_mark_fwd();
  ASSERT_OK(s.backward_to_mark());  // path 2: s itself

  Tape::rewind_to_mark_fwd();
  Dual p3 = s * 2.0 + x;  // path 3: 2s + x
  ASSERT_OK(p3.backward_to_mark());

  EXPECT_EQ(s.adjoint()->val.val, 4.0 + 1.0 + 2.0);
  EXPECT_EQ(adj(x), 1.0);
  Tape::propagate_mark_to_start_fwd();
  Tape::reset_mark_fwd();
  EXPECT_EQ(adj(x), 1.0 + 7.0 * 6.0);
}

TEST_P(TapeTest, StopRecordingKeepsNodesForSweeps) {
  Dual x = Dual::new_leaf(2.0);
  Dual y = x * x * x;
  Tape::stop_recording_fwd();
  Dual z = y * 2.0;
  EXPECT_FALSE(z.has_node());
  EXPECT_EQ(Tape::len_fwd(), 2u);
  ASSERT_OK(y.backward_to_mark());
  EXPECT_EQ(adj(x), 12.0);
}

TEST_P(TapeTest, EachThreadHasItsOwnTapeStartingOff) {
  Dual x = Dual::new_leaf(1.0);
  bool other_recording = true;
  std::size_t other_len = 99;
  utils::Result<void> stale;
  std::thread([&] {
    other_recording = Tape::is_recording_fwd();
    other_len = Tape::len_fwd();
    stale = x.backward_to_mark();
  }).join();
  EXPECT_FALSE(other_recording);
  EXPECT_EQ(other_len, 0u);
  EXPECT_ERR(stale, NodeNotIndexedInTapeErr, "");
}

// Numbers recorded on another thread, whose tape is gone by now, enter this thread's
// formulas as constants: no node here refers to the other tape, so the sweep stays on this one.
TEST_P(TapeTest, NumbersFromAnotherThreadCountAsConstants) {
  Dual f[3];
  std::thread([&] {
    const RecordingScope recording;
    for (int i = 0; i < 3; ++i) f[i] = Dual::new_leaf(10.0 + i);
  }).join();
  Dual a = Dual::new_leaf(2.0), b = Dual::new_leaf(3.0);
  const Dual e = a * f[0] + f[1] * b;  // expression
  Dual m = f[2];
  m *= a;  // member operation, foreign first operand
  Dual s = b;
  s += f[0] * a;                                          // a += e
  const Dual w = a * f[0] + b * f[1] + a * b * f[2] + b;  // overflow before the foreign ones go
  const Dual* results[] = {&e, &m, &s, &w};
  const std::uint32_t own[] = {2, 1, 2, 5};
  for (std::size_t r = 0; r < std::size(results); ++r) {
    const TapeNode* n = results[r]->node();
    ASSERT_EQ(n->count, own[r]) << r;
    for (std::uint32_t k = 0; k < n->count; ++k) {
      EXPECT_TRUE(n->child(k) == a.node() || n->child(k) == b.node()) << r;
    }
  }
  EXPECT_EQ(w.node()->child(4), b.node());
  EXPECT_EQ(w.node()->partial(4).val.val, 1.0);
  ASSERT_OK(w.backward_to_mark());
  EXPECT_EQ(adj(a), 10.0 + 3.0 * 12.0);
  EXPECT_EQ(adj(b), 11.0 + 2.0 * 12.0 + 1.0);
  EXPECT_ERR(f[0].backward_to_mark(), NodeNotIndexedInTapeErr, "");
}

TEST_P(TapeTest, AppendPreparedNode) {
  Dual x = Dual::new_leaf(1.0);
  Tape::PreparedNode prepared = tape().prepare();
  for (int i = 0; i < 5; ++i) x.push_to(prepared, fwd_const(1.0));
  TapeNode* n = tape().append(std::move(prepared));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->index, 1u);
  EXPECT_EQ(n->count, 5u);
  Dual y(fwd_const(5.0), n);
  ASSERT_OK(y.backward_to_mark());
  EXPECT_EQ(adj(x), 5.0);
}

// A thread records two inputs and ends; its tape is freed, and a fresh thread's tape usually
// gets its blocks at the same addresses, so the dead numbers point at the new inputs' slots.
// They still count as constants there: dy/da = 10 and dy/db = 11, not 12 and 14.
TEST(TapeIdentity, NumbersOfAnEndedThreadStayConstantsWhenTheirAddressesComeBack) {
  for (int round = 0; round < 5; ++round) {
    Dual f[2];
    std::thread([&] {
      const RecordingScope recording;
      f[0] = Dual::new_leaf(10.0);
      f[1] = Dual::new_leaf(11.0);
    }).join();
    double da = 0.0, db = 0.0;
    bool on_tape = true;
    std::thread([&] {
      RecordingScope recording;
      const Dual a = Dual::new_leaf(2.0), b = Dual::new_leaf(3.0);
      on_tape = f[0].on_tape() || f[1].on_tape();
      const Dual y = a * f[0] + b * f[1];
      if (y.backward_to_mark()) {
        da = a.adjoint()->val.val;
        db = b.adjoint()->val.val;
      }
    }).join();
    EXPECT_FALSE(on_tape) << round;
    EXPECT_EQ(da, 10.0) << round;
    EXPECT_EQ(db, 11.0) << round;
  }
}

// A number whose node a rewind removed is a constant, whether its slot lies beyond the length
// or holds a newer node at the very same address; one below the rewind stays an input.
TEST_P(TapeTest, NumbersOfRemovedNodesCountAsConstants) {
  const Dual x = Dual::new_leaf(2.0);
  Tape::set_mark_fwd();
  const Dual gone = x * 3.0;    // removed; its slot stays empty
  const Dual reused = x * 5.0;  // removed; its slot gets the node of `fresh` below
  Tape::rewind_to_mark_fwd();
  Tape::rewind_to_mark_fwd();  // nothing left to remove
  EXPECT_TRUE(x.on_tape());
  EXPECT_FALSE(gone.on_tape());
  EXPECT_ERR(gone.backward_to_mark(), NodeNotIndexedInTapeErr, "");
  const Dual fresh = x * 7.0;
  ASSERT_EQ(fresh.node(), gone.node());
  EXPECT_FALSE(gone.on_tape());
  EXPECT_FALSE(reused.on_tape());
  const Dual y = fresh + gone * x + reused;  // gone and reused enter as their values
  ASSERT_EQ(y.node()->count, 2u);
  ASSERT_OK(y.backward_to_mark());
  Tape::propagate_mark_to_start_fwd();
  EXPECT_EQ(adj(x), 7.0 + 6.0);
  EXPECT_EQ(y.value(), 14.0 + 12.0 + 10.0);
  // Member operations and a += formula drop them the same way.
  Dual m = gone;
  m *= x;
  Dual s = reused;
  s += gone * x;
  EXPECT_EQ(m.node()->count, 1u);
  EXPECT_EQ(s.node()->count, 1u);
}

// Each rewind that removes nodes starts a generation; a number stays an input until a rewind
// goes down to its position, however many rewinds above it came in between.
TEST_P(TapeTest, ANumberLivesUntilARewindReachesItsPosition) {
  const Dual a = Dual::new_leaf(1.0);  // position 0
  (void)Dual(a * 2.0);
  tape().rewind_to(1);
  const Dual b = a * 3.0;  // position 1, the second generation
  const Dual c = b * 4.0;  // position 2
  tape().rewind_to(2);
  EXPECT_TRUE(a.on_tape());
  EXPECT_TRUE(b.on_tape());
  EXPECT_FALSE(c.on_tape());
  (void)Dual(b * 5.0);  // takes c's slot
  tape().rewind_to(3);  // removes nothing
  EXPECT_TRUE(b.on_tape());
  EXPECT_FALSE(c.on_tape());
  tape().rewind_to(1);
  const Dual d = a * 6.0;  // takes b's slot
  EXPECT_TRUE(a.on_tape());
  EXPECT_FALSE(b.on_tape());
  EXPECT_FALSE(c.on_tape());
  EXPECT_TRUE(d.on_tape());
  const Dual y = a + b + c + d;
  ASSERT_EQ(y.node()->count, 2u);
  ASSERT_OK(y.backward_to_mark());
  EXPECT_EQ(adj(a), 1.0 + 6.0);
}

// A node prepared before a rewind keeps only the children the rewind left.
TEST_P(TapeTest, PreparedNodeDropsChildrenRemovedBeforeItIsAppended) {
  const Dual x = Dual::new_leaf(1.0);
  Tape::set_mark_fwd();
  const Dual t = x * 2.0;
  Tape::PreparedNode prepared = tape().prepare();
  x.push_to(prepared, fwd_const(3.0));
  t.push_to(prepared, fwd_const(4.0));
  Tape::rewind_to_mark_fwd();
  (void)Dual(x * 9.0);  // takes t's slot
  const Dual r(fwd_const(0.0), tape().append(std::move(prepared)));
  ASSERT_EQ(r.node()->count, 1u);
  EXPECT_EQ(r.node()->child(0), x.node());
}

TEST(TapeScopes, RecordingStartsOnceAndRestoresTheFlag) {
  Tape::stop_recording_fwd();
  {
    RecordingScope outer;
    EXPECT_TRUE(Tape::is_recording_fwd());
    const Dual x = Dual::new_leaf(1.0);
    {
      RecordingScope inner;  // adds to the running recording
      (void)Dual(x * 2.0);
      EXPECT_TRUE(x.on_tape());
      EXPECT_EQ(Tape::len_fwd(), 2u);
    }
    EXPECT_TRUE(Tape::is_recording_fwd());
    EXPECT_EQ(Tape::len_fwd(), 2u);
  }
  EXPECT_FALSE(Tape::is_recording_fwd());
  EXPECT_EQ(Tape::len_fwd(), 2u);  // kept for sweeps until the next recording
  try {
    RecordingScope recording;
    throw std::runtime_error("priced nothing");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(Tape::is_recording_fwd());
  Tape::rewind_to_init_fwd();
}

TEST_P(TapeTest, MarkScopesRewindOnEveryExitAndNest) {
  const Dual x = Dual::new_leaf(2.0);
  Tape::set_mark_fwd();
  Dual kept;
  {
    MarkScope outer;
    kept = x * 3.0;
    EXPECT_EQ(Tape::mark_fwd(), 1u);
    try {
      MarkScope inner;
      EXPECT_EQ(Tape::mark_fwd(), 2u);
      (void)Dual(kept * 4.0);
      throw std::runtime_error("path failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(Tape::len_fwd(), 2u);
    EXPECT_EQ(Tape::mark_fwd(), 1u);
    EXPECT_TRUE(kept.on_tape());
  }
  EXPECT_EQ(Tape::len_fwd(), 1u);
  EXPECT_EQ(Tape::mark_fwd(), 1u);
  EXPECT_FALSE(kept.on_tape());
  // An earlier mark above what a rewind inside the scope left comes back at the length.
  {
    MarkScope scope;
    (void)Dual(x * 5.0);
    Tape::thread().rewind_to(0);
  }
  EXPECT_EQ(Tape::len_fwd(), 0u);
  EXPECT_EQ(Tape::mark_fwd(), 0u);
}

// A direction seeded in the middle of a recording puts the thread on the four-component path:
// the nodes recorded before keep first-order partials, which count as [p, 0, 0, 0], and the
// sweep gives the result and every input what a recording with directions from the start
// gives. A seeded direction keeps the thread on that path; a ForwardScope ends it on exit.
TEST(TapePaths, DirectionsSeededInTheMiddleOfARecording) {
  struct Run {
    std::vector<Fwd2> results;
    bool wide_before = true;
    bool forward_after = false;
  };
  auto run = [](bool scoped) {
    Run out;
    std::thread([&] {
      {
        std::optional<ForwardScope> forward;
        if (scoped) forward.emplace();
        const RecordingScope recording;
        const Dual x = Dual::new_leaf(1.5), y = Dual::new_leaf(-0.7);
        const Dual t = x * exp(y) + y / x;
        out.wide_before = Tape::thread().wide();
        Dual z = Dual::new_leaf(2.0);
        z.set_fwd(make_fwd(2.0, 1.0, 0.5, -0.25));
        Dual r = t * z + log(x * x);
        r *= t;
        out.results.push_back(r.fwd());
        const Dual* inputs[] = {&x, &y, &z, &t};
        if (r.backward_to_mark()) {
          for (const Dual* input : inputs) out.results.push_back(*input->adjoint());
        }
      }
      out.forward_after = on_four_component_path();
    }).join();
    return out;
  };
  const Run seeded = run(false);
  const Run scoped = run(true);
  EXPECT_FALSE(seeded.wide_before);
  EXPECT_TRUE(scoped.wide_before);
  ASSERT_EQ(seeded.results.size(), 5u);
  ASSERT_EQ(scoped.results.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(same_components(seeded.results[i], scoped.results[i])) << i;
  }
  EXPECT_NE(seeded.results[1].val.der, 0.0);  // the direction of z reaches x's adjoint
  EXPECT_TRUE(seeded.forward_after);
  EXPECT_FALSE(scoped.forward_after);
}

INSTANTIATE_TEST_SUITE_P(Paths, TapeTest, ::testing::Bool(), path_name);

}  // namespace
}  // namespace kestrix::ad
