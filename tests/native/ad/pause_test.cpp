#include <gtest/gtest.h>

#include "ad/dual.hpp"
#include "ad/scope.hpp"
#include "ad/tape.hpp"

namespace kestrix::ad {
namespace {

// A pause inside a recording makes constants and hands the recording back untouched; a pause on
// a tape that was off leaves it off.
TEST(PausedRecording, MakesConstantsAndRestoresTheFlag) {
  {
    const RecordingScope recording;
    const Dual before = Dual::new_leaf(1.0);
    Tape::set_mark_fwd();
    {
      const PausedRecording pause;
      EXPECT_FALSE(Tape::is_recording_fwd());
      const Dual cached = Dual::new_leaf(2.0) * before;
      EXPECT_FALSE(cached.has_node());
    }
    EXPECT_TRUE(Tape::is_recording_fwd());
    EXPECT_EQ(Tape::len_fwd(), 1u);
    EXPECT_EQ(Tape::mark_fwd(), 1u);
    EXPECT_TRUE(before.on_tape());
  }
  Tape::rewind_to_init_fwd();
  { const PausedRecording pause; }
  EXPECT_FALSE(Tape::is_recording_fwd());
}

}  // namespace
}  // namespace kestrix::ad
