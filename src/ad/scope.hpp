// Scopes over the calling thread's tape, so that recording and rewinding end with the block
// that began them, on every way out (exceptions included):
//
//   ad::RecordingScope recording;            // records; stops on exit unless it already did
//   std::vector<ad::Dual> rates = ...;       // ad::Dual::new_leaf(...): the inputs
//   ad::Dual total = 0.0;
//   {
//     ad::MarkScope paths;                   // the set-up above stays; each path goes on top
//     for (int p = 0; p < n; ++p) {
//       ad::Dual v = path_value(rates, p);
//       if (!v.backward_to_mark()) ...;      // sweeps this path down to the mark
//       ad::Tape::rewind_to_mark_fwd();      // drops the path, keeps what it left below
//     }
//     ad::Tape::propagate_mark_to_start_fwd();  // carries the paths' adjoints to the inputs
//   }                                        // rewinds to the mark, restores the earlier one
//   double delta = rates[0].adjoint()->val.val;
//
// A RecordingScope on a tape that does not record starts an empty recording (as
// Tape::start_recording does) and stops it on exit; on a tape that already records it adds to
// the recording and leaves it running, so a pricer may open one inside a bootstrap step. The
// nodes stay after the scope for sweeps and adjoints until the next recording starts.
// A MarkScope sets the mark at the tape's length on entry; on exit it removes what was
// recorded above that mark (numbers of those nodes become constants) and puts the earlier mark
// back, so scopes nest.
// A ForwardScope puts the thread's numbers on the four-component path for its lifetime (see
// tape.hpp).
#pragma once

#include <cstddef>

#include "ad/tape.hpp"

namespace kestrix::ad {

class RecordingScope {
 public:
  RecordingScope() : tape_(Tape::thread()), started_(!tape_.recording()) {
    if (started_) Tape::start_recording_fwd();
  }
  ~RecordingScope() {
    if (started_) tape_.stop_recording();
  }
  RecordingScope(const RecordingScope&) = delete;
  RecordingScope& operator=(const RecordingScope&) = delete;

 private:
  Tape& tape_;
  bool started_;
};

class MarkScope {
 public:
  MarkScope() : tape_(Tape::thread()), outer_(tape_.mark()) { Tape::set_mark_fwd(); }
  // Neither step can fail: the mark never exceeds the length, setting it made room for what
  // the rewind records, and the earlier mark is capped at the length a rewind inside the
  // scope may have lowered.
  ~MarkScope() {
    tape_.rewind_to_mark();
    tape_.restore_mark(outer_);
  }
  MarkScope(const MarkScope&) = delete;
  MarkScope& operator=(const MarkScope&) = delete;

 private:
  Tape& tape_;
  std::size_t outer_;
};

// A pause: numbers made inside get no node (so what is cached there outlives later rewinds as
// constants); a tape that recorded before records again on exit, nodes and mark untouched.
class PausedRecording {
 public:
  PausedRecording() : tape_(Tape::thread()), was_recording_(tape_.recording()) {
    tape_.stop_recording();
  }
  ~PausedRecording() {
    if (was_recording_) tape_.resume_recording();
  }
  PausedRecording(const PausedRecording&) = delete;
  PausedRecording& operator=(const PausedRecording&) = delete;

 private:
  Tape& tape_;
  bool was_recording_;
};

// Forward directions for the scope's lifetime: operations compute and record all four
// components, as once a direction is seeded, and the thread returns to the first-order path on
// exit unless it carried directions already.
class ForwardScope {
 public:
  ForwardScope() : was_forward_(on_four_component_path()) { detail::seed_forward(); }
  ~ForwardScope() {
    if (!was_forward_) detail::end_forward();
  }
  ForwardScope(const ForwardScope&) = delete;
  ForwardScope& operator=(const ForwardScope&) = delete;

 private:
  bool was_forward_;
};

}  // namespace kestrix::ad
