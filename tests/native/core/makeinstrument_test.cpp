// Maker conventions: date resolution and the shared check texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/makeinstrument.hpp"
#include "core/trade.hpp"
#include "core/instrument.hpp"
#include "support/result.hpp"

namespace kestrix::core {
namespace {

using time::Date;
using time::Period;
using time::TimeUnit;

// Builds a calendar date from year, month and day through Date::from_ymd, so the table rows below
// stay short.
Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }

// One case for resolve_date: the optional date and tenor passed in, then either the expected date
// text or, when expected_kind is set, the error kind and its message.
struct ResolveRow {
  std::string name;
  std::optional<Date> date;
  std::optional<Period> tenor;
  std::optional<utils::ErrorKind> expected_kind;  // none for a date
  std::string expected;       // the date text or the message
};

// Parameterised fixture; each ResolveRow becomes one instantiated case, named after its name field
// by the generator at the end of the instantiation.
class ResolveDate : public ::testing::TestWithParam<ResolveRow> {};

TEST_P(ResolveDate, Combinations) {
  const ResolveRow& row = GetParam();
  // The result of try_from is unwrapped with value() unchecked, so the test depends on "TARGET"
  // being a calendar name the library knows.
  const time::Calendar target = time::Calendar::try_from("TARGET").value();
  // 2024-12-20 is a Friday; one week on is Christmas, a TARGET holiday.
  const auto out = resolve_date(row.date, row.tenor, d(2024, 12, 18), "start_date", target,
                                time::BusinessDayConvention::Following, false);
  // With no expected kind the call must succeed and the resolved date is compared as text.
  // Example: TenorAdvancedAndAdjusted starts from the 18th; one week on is the 25th; Following
  // rolls forward past the TARGET holidays on the 25th and 26th to the 27th. Otherwise the result
  // must fail with exactly that kind and message.
  if (!row.expected_kind) {
    ASSERT_OK(out);
    EXPECT_EQ(out->to_string(), row.expected);
  } else {
    EXPECT_ERR(out, *row.expected_kind, row.expected);
  }
}

// An explicit date is returned as given, even on a holiday, so only tenors are adjusted. An empty
// date still counts as supplied: alone it is refused as empty, and with a tenor it is refused as
// both. With neither, the error is ValueNotSetErr and the message is only the field name.
INSTANTIATE_TEST_SUITE_P(
    Rows, ResolveDate,
    ::testing::Values(ResolveRow{"HolidayDateUnchanged", d(2024, 12, 25), std::nullopt,
                                 std::nullopt, "2024-12-25"},
                      ResolveRow{"TenorAdvancedAndAdjusted", std::nullopt,
                                 Period(1, TimeUnit::Weeks), std::nullopt, "2024-12-27"},
                      ResolveRow{"EmptyDateAlone", Date::empty(), std::nullopt,
                                 utils::ErrorKind::InvalidValueErr, "start_date must not be empty"},
                      ResolveRow{"EmptyDateWithTenor", Date::empty(), Period(1, TimeUnit::Months),
                                 utils::ErrorKind::InvalidValueErr,
                                 "Supply a date or a tenor for start_date, not both"},
                      ResolveRow{"Both", d(2024, 12, 20), Period(1, TimeUnit::Months),
                                 utils::ErrorKind::InvalidValueErr,
                                 "Supply a date or a tenor for start_date, not both"},
                      ResolveRow{"Neither", std::nullopt, std::nullopt,
                                 utils::ErrorKind::ValueNotSetErr, "start_date"}),
    [](const auto& info) { return info.param.name; });

// Pins the exact texts of the shared maker errors; kind().second is the kind's name as text.
TEST(MakerChecks, SharedTexts) {
  const utils::KXError unresolved = unresolved_tenors("MakeFixedRateBond");
  EXPECT_EQ(unresolved.kind().second, "UnresolvedProductErr");
  EXPECT_EQ(unresolved.text(),
            "MakeFixedRateBond has unresolved date tenors. Supply the corresponding absolute dates "
            "or call "
            "maker.build_using(&context)");
  EXPECT_EQ(empty_dates("MakeSwaption").text(), "MakeSwaption dates must not be empty");
  // required on an empty optional fails with ValueNotSetErr, and the message is just the field
  // name passed in.
  const auto missing = required(std::optional<double>{}, "Notional");
  EXPECT_ERR(missing, ValueNotSetErr, "Notional");
}

// Fixes the enum ordinals and names that other code may rely on: PayShort is ordinal 0 with sign
// -1, and AssetClass::Other is ordinal 5.
TEST(CoreEnums, OrderAndNames) {
  EXPECT_EQ(static_cast<int>(Side::PayShort), 0);
  EXPECT_EQ(sign(Side::PayShort), -1.0);
  EXPECT_EQ(name(Side::LongReceive), "LongReceive");
  EXPECT_EQ(name(AssetClass::Fx), "Fx");
  EXPECT_EQ(static_cast<int>(AssetClass::Other), 5);
}

}  // namespace
}  // namespace kestrix::core
