// Business-day tests of the calendars whose rules compute per call (Japan's equinoxes and
// substitute holidays) or search date tables (China, South Korea): median of several runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "time/calendar.hpp"

namespace {

using namespace kestrix::time;
using Clock = std::chrono::steady_clock;

// Keeps results alive so that the timed work is not optimised away.
volatile std::int64_t g_sink = 0;

template <class F>
double median_seconds(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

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
