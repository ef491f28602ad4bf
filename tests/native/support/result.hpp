// Checks on Result values for GoogleTest, written as predicates so that a failure prints the
// error that was (or was not) there:
//   EXPECT_TRUE(IsOk(parsed));
//   EXPECT_TRUE(HasError(parsed, utils::ErrorKind::InvalidValueErr, "Invalid currency: XXX"));
#pragma once

#include <string>

#include <expected>
#include <string_view>

#include <gtest/gtest.h>

#include "utils/errors.hpp"

namespace kestrix::test_support {

template <class T>
::testing::AssertionResult IsOk(const std::expected<T, utils::KXError>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed with \"" << result.error().to_string() << "\"";
}

// The outermost error has this kind and carries this text: the message of a Context, the data
// text of any other kind (without the kind's display prefix).
template <class T>
::testing::AssertionResult HasError(const std::expected<T, utils::KXError>& result,
                                    utils::ErrorKind kind, std::string_view text) {
  if (result)
    return ::testing::AssertionFailure() << "succeeded; expected the error \"" << text << "\"";
  const utils::KXError& error = result.error();
  if (error.variant() == kind && error.text() == text) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed with \"" << error.to_string() << "\" (kind "
                                       << static_cast<int>(error.variant()) << "); expected kind "
                                       << static_cast<int>(kind) << " with text \"" << text << "\"";
}

// An error as "Kind: text", the kind's display name before the data text.
inline std::string kind_text(const utils::KXError& e) {
  return std::string(e.kind().second) + ": " + e.text();
}

}  // namespace kestrix::test_support
