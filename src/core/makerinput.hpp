// The setter of one maker input: `with_<input>(value)` stores the value (a previous one is
// released) and returns the maker, so inputs chain. Setting checks nothing; `build` does.
#pragma once

#include <utility>

#define KX_MAKER_INPUT(Maker, input, type) \
  Maker& with_##input(type value) {        \
    input = std::move(value);              \
    return *this;                          \
  }
