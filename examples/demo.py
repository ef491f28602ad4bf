"""A first look at kestrix: dates, calendars, schedules, market indices and quotes."""
import kestrix as kx

# Dates move by tenors with end-of-month clamping.
start = kx.Date(2024, 1, 31)
print("2024-01-31 + 1M =", start.add_period("1M"))

# Business days on a joint calendar, and the year fraction of a period.
calendar = kx.Calendar.JointCalendar([kx.Calendar.TARGET, kx.Calendar.UnitedKingdom])
print("calendar:", calendar.name())
print("2024-12-25 is a business day:", calendar.is_business_day(kx.Date(2024, 12, 25)))
print("Act/360 for 2024-01-02..2024-07-02:",
      kx.DayCounter.Actual360.year_fraction(kx.Date(2024, 1, 2), kx.Date(2024, 7, 2)))

# A five-year quarterly schedule, adjusted on TARGET.
schedule = kx.Schedule(kx.Date(2024, 1, 15), kx.Date(2029, 1, 15), tenor="3M",
                       calendar=kx.Calendar.TARGET,
                       convention=kx.BusinessDayConvention.ModifiedFollowing)
dates = schedule.dates
print(f"schedule: {len(dates)} dates, first {dates[0]}, second {dates[1]}, last {dates[-1]}")

# Market indices carry their conventions; quotes are looked up in any letter case.
print("index:", kx.MarketIndex.parse("SOFR"), "currency:", kx.Currency.parse("usd"))
quotes = kx.QuoteStore.from_dict({
    "reference_date": "2024-01-02",
    "quotes": [
        {"identifier": "OIS_USD_SOFR_5Y", "mid": 0.0395, "bid": 0.0393, "ask": 0.0397},
        {"identifier": "SWAP_EUR_EURIBOR6M_10Y", "mid": 0.0261},
    ],
})
print("OIS 5Y bid:", quotes.value("ois_usd_sofr_5y", "bid"))

# Every failure is a module exception with its code and the failing operation.
try:
    kx.Date.parse("2024-02-30")
except kx.KestrixError as error:
    print("error:", error)
