// The model held by a pricing model assignment, until the model definitions exist: reading one
// fails with NotImplementedErr ("Not implemented: model configuration"), so a pricer
// configuration with a non-empty model list cannot be read yet. When the model definitions land,
// `ModelConfiguration` becomes an alias of theirs and this file goes.
#pragma once

#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::core {

struct PendingModelConfiguration {
  bool operator==(const PendingModelConfiguration&) const = default;
};

using ModelConfiguration = PendingModelConfiguration;

}  // namespace kestrix::core

template <>
struct kestrix::utils::record::Codec<kestrix::core::PendingModelConfiguration> {
  static bool read(Reader& r, const Value&, kestrix::core::PendingModelConfiguration&) {
    return r.fail(KXError::not_implemented("model configuration"));
  }
  static Value write(const kestrix::core::PendingModelConfiguration&) { return Value::object(); }
};
