// The Python quote, fixing and FX store classes: each holds one native store.
#pragma once

#include <nanobind/nanobind.h>

#include "quotes/fixingstore.hpp"
#include "quotes/fxstore.hpp"
#include "quotes/quotestore.hpp"

namespace kestrix::bindings::market::stores {

struct QuoteStore {
  ::kestrix::quotes::QuoteStore value;
  // A copy of the store of a kestrix.QuoteStore; any other object is a type error.
  static ::kestrix::quotes::QuoteStore extract(nanobind::handle object);
};

struct FixingStore {
  ::kestrix::quotes::FixingStore value;
  // The store of a kestrix.FixingStore, sharing its series until either side changes.
  static ::kestrix::quotes::FixingStore extract(nanobind::handle object);
};

struct FxStore {
  ::kestrix::quotes::FxStore value;
  static ::kestrix::quotes::FxStore extract(nanobind::handle object);
};

}  // namespace kestrix::bindings::market::stores
