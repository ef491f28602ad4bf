// Market objects whose inputs are automatic-differentiation pillars: what they expose for
// sensitivities, under which labels, and how they become fresh inputs of a recording.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ad/dual.hpp"

namespace kestrix::core {

// A pillar's label with its hash, both made once with the labelled object: every evaluation then
// labels and merges its sensitivity rows without formatting, copying or hashing text.
class PillarLabel {
 public:
  // Implicit, so a list of texts converts into labels.
  PillarLabel(std::string text)  // NOLINT(google-explicit-constructor)
      : text_(std::move(text)), hash_(std::hash<std::string_view>{}(text_)) {}

  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  [[nodiscard]] std::size_t hash() const noexcept { return hash_; }

 private:
  std::string text_;
  std::size_t hash_;
};

// An object's labels; they never change once attached, so copies of the object share them.
using PillarLabels = std::shared_ptr<const std::vector<PillarLabel>>;

[[nodiscard]] inline PillarLabels make_pillar_labels(std::vector<std::string> texts) {
  return std::make_shared<const std::vector<PillarLabel>>(std::make_move_iterator(texts.begin()),
                                                          std::make_move_iterator(texts.end()));
}

// The texts of the labels; none without labels.
[[nodiscard]] inline std::optional<std::vector<std::string>> label_texts(
    const PillarLabels& labels) {
  if (!labels) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(labels->size());
  for (const PillarLabel& label : *labels) out.push_back(label.text());
  return out;
}

// (label, exposed input) pairs; both point into the object that made the list.
using PillarRefs = std::vector<std::pair<const PillarLabel*, const ad::Dual*>>;

// Each label paired with the input at its position; inputs beyond the labels, or labels beyond
// the inputs, are left out. None without labels.
[[nodiscard]] inline std::optional<PillarRefs> pair_labels(const PillarLabels& labels,
                                                           std::span<const ad::Dual> inputs) {
  if (!labels) return std::nullopt;
  const std::size_t n = std::min(labels->size(), inputs.size());
  PillarRefs out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(&(*labels)[i], &inputs[i]);
  return out;
}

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
