"""The basics: a joint calendar, a currency and an index parsed from text, a quote's bid, and a failure."""
import kestrix as kx


def line(label, text):
    print(f"{label:<9} {text}")


# A joint calendar is open only where each of its calendars is: 1 May is TARGET's holiday (Labour
# Day), 26 August the United Kingdom's (the summer bank holiday).
calendars = [kx.Calendar.TARGET, kx.Calendar.UnitedKingdom]
joint = kx.Calendar.JointCalendar(calendars)
line("calendar", joint.name())
for day in ("2024-05-01", "2024-08-26", "2024-08-27"):
    each = ", ".join(f"{c.name()} {'open' if c.is_business_day(day) else 'closed'}" for c in calendars)
    line("", f"{day}: {each}; joint calendar {'open' if joint.is_business_day(day) else 'closed'}")

# Currency and index names are read in any letter case.
usd = kx.Currency.parse("usd")
line("currency", f'Currency.parse("usd"): {usd} ({usd.name}, symbol {usd.symbol}, ISO number '
                 f"{usd.numeric_code}, {usd.precision} decimals)")
sofr = kx.MarketIndex.parse("sofr")
line("index", f'MarketIndex.parse("sofr"): {sofr}, equal to MarketIndex.SOFR: {sofr == kx.MarketIndex.SOFR}')

# A store keeps an identifier as written and finds it, and its levels, in any letter case.
quotes = kx.QuoteStore.from_dict({"reference_date": "2024-01-02", "quotes": [
    {"identifier": "OIS_USD_SOFR_5Y", "mid": 0.0395, "bid": 0.0393, "ask": 0.0397}]})
line("quote", f"stored as {quotes.identifiers()[0]}; "
              f'value("ois_usd_sofr_5y", "BID") = {quotes.value("ois_usd_sofr_5y", "BID")}, '
              f'mid {quotes.value("ois_usd_sofr_5y")}, ask {quotes.value("ois_usd_sofr_5y", "ask")}')

# Every failure is a module exception (a KestrixError) with its code and the failing operation.
try:
    kx.Date.parse("2024-02-30")
except kx.KestrixError as error:
    line("error", f'Date.parse("2024-02-30") raised {type(error).__name__}, code {error.code}, '
                  f"operation {error.operation}:")
    line("", error.message)
