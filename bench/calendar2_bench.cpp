// Business-day tests of the calendars whose rules compute per call (Japan's equinoxes and
// substitute holidays) or search date tables (China, South Korea): median of several runs.
#include <cstdint>

#include "calendar_timing.hpp"

namespace {

// Keeps results alive so that the timed work is not optimised away.
volatile std::int64_t g_sink = 0;

}  // namespace

int main() {
  namespace bu = kestrix::bench_util;
  const bu::NamedCalendar calendars[] = {{"japan", "Japan"},
                                         {"china_sse", "China(SSE)"},
                                         {"south_korea", "SouthKorea(Settlement)"},
                                         {"south_korea_krx", "SouthKorea(KRX)"},
                                         {"united_kingdom", "UnitedKingdom(Settlement)"},
                                         {"australia", "Australia(Settlement)"},
                                         {"new_zealand", "NewZealand(Wellington)"}};
  bu::print_business_day_timings(calendars, bu::days_2000_to_2029(), g_sink);
  return 0;
}
