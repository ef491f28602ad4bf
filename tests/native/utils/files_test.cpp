#include "utils/files.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "support/result.hpp"

namespace kestrix::utils {
namespace {

using namespace std::string_view_literals;

TEST(CheckPath, RefusesANulWherever) {
  EXPECT_OK(check_path("archive.json"));
  EXPECT_OK(check_path(""));
  for (const std::string_view path : {"archive.json\0-not-this"sv, "archive.json\0"sv, "\0"sv}) {
    EXPECT_ERR(check_path(path), IoErr, "embedded null byte in path");
  }
}

}  // namespace
}  // namespace kestrix::utils
