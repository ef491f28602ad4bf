// Business-day tests of the calendars whose rules compute per call (Japan's equinoxes and
// substitute holidays) or search date tables (China, South Korea): median of several runs.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench_util.hpp"
#include "time/calendar.hpp"

namespace {

using namespace kestrix::time;
using kestrix::bench_util::median_seconds;

// Keeps results alive so that the timed work is not optimised away.
volatile std::int64_t g_sink = 0;


}  // namespace

int main() {
  std::vector<Date> days;
  for (Date d = Date::from_ymd(2000, 1, 1); d < Date::from_ymd(2030, 1, 1); d += 1) days.push_back(d);

  const struct {
    const char* key;
    const char* name;
  } calendars[] = {{"japan", "Japan"},
                   {"china_sse", "China(SSE)"},
                   {"south_korea", "SouthKorea(Settlement)"},
                   {"south_korea_krx", "SouthKorea(KRX)"},
                   {"united_kingdom", "UnitedKingdom(Settlement)"},
                   {"australia", "Australia(Settlement)"},
                   {"new_zealand", "NewZealand(Wellington)"}};
  for (const auto& c : calendars) {
    const Calendar cal = *Calendar::try_from(c.name);
    constexpr int kRepeat = 20;
    const double s = median_seconds(9, [&] {
      std::int64_t n = 0;
      for (int r = 0; r < kRepeat; ++r) {
        for (Date d : days) n += cal.is_business_day(d) ? 1 : 0;
      }
      g_sink = g_sink + n;
    });
    std::printf("calendar.is_business_day_ns.%s: %.2f\n", c.key, s * 1e9 / (static_cast<double>(days.size()) * kRepeat));
  }
  return 0;
}
