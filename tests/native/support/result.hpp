// Checks on Result values for GoogleTest that say what failed: the error's kind and text when a
// success was expected, the value when an error was expected.
//   ASSERT_OK(parsed);
//   EXPECT_ERR(parsed, InvalidValueErr, "Invalid currency: XXX");
// The kind is an `utils::ErrorKind` (a bare enumerator name will do); the text is the outermost
// error's own (the message of a Context, the data text of any other kind, without the kind's
// display prefix).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include <gtest/gtest.h>

#include "utils/errors.hpp"

namespace kestrix::test_support {

namespace detail {

// `InvalidValueErr "Invalid value error: x"`; a Context is named as such, with its whole chain.
inline std::string describe(const utils::KXError& error) {
  const std::string_view kind =
      error.variant() == utils::ErrorKind::Context ? "Context" : error.kind().second;
  return std::string(kind) + " \"" + error.to_string() + "\"";
}

template <class T>
std::string describe_value(const std::expected<T, utils::KXError>& result) {
  if constexpr (std::is_void_v<T>) {
    return "succeeded";
  } else {
    return "succeeded with " + ::testing::PrintToString(*result);
  }
}

template <class T>
::testing::AssertionResult ok_format(const char* expression,
                                     const std::expected<T, utils::KXError>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expression << " failed with " << describe(result.error());
}

template <class T>
::testing::AssertionResult err_format(const char* expression, const char* kind_expression,
                                      const std::expected<T, utils::KXError>& result,
                                      utils::ErrorKind kind, std::string_view text) {
  if (!result) {
    const utils::KXError& error = result.error();
    if (error.variant() == kind && error.text() == text) return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << expression << " expected to fail with " << kind_expression << " \"" << text
          << "\"; it ";
  if (result) return failure << describe_value(result);
  return failure << "failed with " << describe(result.error()) << " (text \""
                 << result.error().text() << "\")";
}

}  // namespace detail

// The predicate forms, for EXPECT_TRUE.
template <class T>
::testing::AssertionResult IsOk(const std::expected<T, utils::KXError>& result) {
  return detail::ok_format("the result", result);
}

// The outermost error has this kind and carries this text.
template <class T>
::testing::AssertionResult HasError(const std::expected<T, utils::KXError>& result,
                                    utils::ErrorKind kind, std::string_view text) {
  return detail::err_format("the result", "the kind", result, kind, text);
}

// An error as "Kind: text", the kind's display name before the data text.
inline std::string kind_text(const utils::KXError& e) {
  return std::string(e.kind().second) + ": " + e.text();
}

}  // namespace kestrix::test_support

// The kind may be a bare enumerator name or any expression of the enumeration (a table row's).
#define KX_TEST_ERROR_KIND(kind)            \
  [&]() -> ::kestrix::utils::ErrorKind {    \
    using enum ::kestrix::utils::ErrorKind; \
    return (kind);                          \
  }()

#define EXPECT_OK(result) EXPECT_PRED_FORMAT1(::kestrix::test_support::detail::ok_format, result)
#define ASSERT_OK(result) ASSERT_PRED_FORMAT1(::kestrix::test_support::detail::ok_format, result)
// GoogleTest's own predicate plumbing, so that the message names the kind as written.
#define EXPECT_ERR(result, kind, text)                                                         \
  GTEST_ASSERT_(::kestrix::test_support::detail::err_format(#result, #kind, (result),          \
                                                            KX_TEST_ERROR_KIND(kind), (text)), \
                GTEST_NONFATAL_FAILURE_)
#define ASSERT_ERR(result, kind, text)                                                         \
  GTEST_ASSERT_(::kestrix::test_support::detail::err_format(#result, #kind, (result),          \
                                                            KX_TEST_ERROR_KIND(kind), (text)), \
                GTEST_FATAL_FAILURE_)
