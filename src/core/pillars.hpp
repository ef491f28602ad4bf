// Market objects whose inputs are automatic-differentiation pillars: what they expose for
// sensitivities, under which labels, and how they become fresh inputs of a recording.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ad/dual.hpp"

namespace kestrix::core {

// (label, exposed input) pairs; the references point into the object that made the list.
using PillarRefs = std::vector<std::pair<std::string, const ad::Dual*>>;

class Pillars {
 public:
  virtual ~Pillars() = default;

  // The labelled inputs in the object's own order; none when the object has no labels.
  [[nodiscard]] virtual std::optional<PillarRefs> pillars() const = 0;
  [[nodiscard]] virtual std::optional<std::vector<std::string>> pillar_labels() const = 0;
  // Makes every exposed input a fresh input of the calling thread's tape, so that values
  // recorded afterwards carry sensitivities to it.
  virtual void put_pillars_on_tape() = 0;

 protected:
  Pillars() = default;
  Pillars(const Pillars&) = default;
  Pillars& operator=(const Pillars&) = default;
};

}  // namespace kestrix::core
