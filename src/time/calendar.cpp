// Calendar: dispatch to the kinds' rules, the user-edited sets, names and the business-day
// operations shared by every kind.
#include "time/calendar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <span>

#include "time/calendars/australia.hpp"
#include "time/calendars/brazil.hpp"
#include "time/calendars/canada.hpp"
#include "time/calendars/chile.hpp"
#include "time/calendars/china.hpp"
#include "time/calendars/denmark.hpp"
#include "time/calendars/japan.hpp"
#include "time/calendars/jointcalendar.hpp"
#include "time/calendars/newzealand.hpp"
#include "time/calendars/norway.hpp"
#include "time/calendars/nullcalendar.hpp"
#include "time/calendars/southafrica.hpp"
#include "time/calendars/southkorea.hpp"
#include "time/calendars/sweden.hpp"
#include "time/calendars/switzerland.hpp"
#include "time/calendars/target.hpp"
#include "time/calendars/unitedkingdom.hpp"
#include "time/calendars/unitedstates.hpp"
#include "time/calendars/weekendsonly.hpp"
#include "utils/ascii.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::time {
namespace {

using calendars::Day;
using calendars::jointcalendar::JointCalendar;
using calendars::jointcalendar::JointCalendarRule;
namespace cal = calendars;

// Whether a kind's rules exist; a name of a kind without them fails to parse.
constexpr std::array<bool, calendars::kCalendarKindCount> kBuilt{
    cal::australia::Australia::kBuilt,
    cal::canada::Canada::kBuilt,
    cal::switzerland::Switzerland::kBuilt,
    cal::newzealand::NewZealand::kBuilt,
    cal::norway::Norway::kBuilt,
    cal::sweden::Sweden::kBuilt,
    cal::denmark::Denmark::kBuilt,
    cal::southkorea::SouthKorea::kBuilt,
    cal::southafrica::SouthAfrica::kBuilt,
    cal::china::China::kBuilt,
    cal::nullcalendar::NullCalendar::kBuilt,
    cal::weekendsonly::WeekendsOnly::kBuilt,
    cal::target::TARGET::kBuilt,
    cal::unitedstates::UnitedStates::kBuilt,
    cal::brazil::Brazil::kBuilt,
    cal::chile::Chile::kBuilt,
    cal::unitedkingdom::UnitedKingdom::kBuilt,
    cal::japan::Japan::kBuilt,
    true};

// The market names written in parentheses, by kind; empty for kinds written bare. Chile and the
// United Kingdom always write their one market.
constexpr std::array<std::string_view, 1> kUnitedKingdomMarkets{"Settlement"};
constexpr std::array<std::span<const std::string_view>, calendars::kCalendarKindCount> kMarketNames{
    cal::australia::kMarketNames,
    cal::canada::kMarketNames,
    {},
    cal::newzealand::kMarketNames,
    {},
    {},
    {},
    cal::southkorea::kMarketNames,
    {},
    cal::china::kMarketNames,
    {},
    {},
    {},
    cal::unitedstates::kMarketNames,
    cal::brazil::kMarketNames,
    cal::chile::kMarketNames,
    kUnitedKingdomMarkets,
    {},
    {}};

struct AcceptedName {
  std::string_view text;
  CalendarKind kind;
  std::uint8_t market;
};

// Every accepted name but the joint ones, lower-cased.
constexpr std::array<AcceptedName, 35> kAcceptedNames{{
    {"target", CalendarKind::TARGET, 0},
    {"nullcalendar", CalendarKind::NullCalendar, 0},
    {"weekendsonly", CalendarKind::WeekendsOnly, 0},
    {"switzerland", CalendarKind::Switzerland, 0},
    {"southafrica", CalendarKind::SouthAfrica, 0},
    {"denmark", CalendarKind::Denmark, 0},
    {"norway", CalendarKind::Norway, 0},
    {"sweden", CalendarKind::Sweden, 0},
    {"japan", CalendarKind::Japan, 0},
    {"china", CalendarKind::China, 0},
    {"china(sse)", CalendarKind::China, 0},
    {"china(ib)", CalendarKind::China, 1},
    {"australia", CalendarKind::Australia, 0},
    {"australia(settlement)", CalendarKind::Australia, 0},
    {"australia(asx)", CalendarKind::Australia, 1},
    {"canada", CalendarKind::Canada, 0},
    {"canada(settlement)", CalendarKind::Canada, 0},
    {"canada(tsx)", CalendarKind::Canada, 1},
    {"newzealand", CalendarKind::NewZealand, 0},
    {"newzealand(wellington)", CalendarKind::NewZealand, 0},
    {"newzealand(auckland)", CalendarKind::NewZealand, 1},
    {"southkorea", CalendarKind::SouthKorea, 0},
    {"southkorea(settlement)", CalendarKind::SouthKorea, 0},
    {"southkorea(krx)", CalendarKind::SouthKorea, 1},
    {"chile(sse)", CalendarKind::Chile, 0},
    {"brazil(settlement)", CalendarKind::Brazil, 0},
    {"brazil(exchange)", CalendarKind::Brazil, 1},
    {"unitedkingdom(settlement)", CalendarKind::UnitedKingdom, 0},
    {"unitedstates(settlement)", CalendarKind::UnitedStates, 0},
    {"unitedstates(liborimpact)", CalendarKind::UnitedStates, 1},
    {"unitedstates(nyse)", CalendarKind::UnitedStates, 2},
    {"unitedstates(governmentbond)", CalendarKind::UnitedStates, 3},
    {"unitedstates(nerc)", CalendarKind::UnitedStates, 4},
    {"unitedstates(federalreserve)", CalendarKind::UnitedStates, 5},
    {"unitedstates(sofr)", CalendarKind::UnitedStates, 6},
}};

// Joint names nest; deeper nesting than this is refused rather than recursed into.
constexpr int kMaxJointDepth = 16;
constexpr std::string_view kJointPrefix = "jointcalendar(";

bool kind_rule(CalendarKind kind, std::uint8_t market, const Day& x) noexcept {
  switch (kind) {
    case CalendarKind::Australia: return cal::australia::Australia::impl_is_business_day(x, market);
    case CalendarKind::Canada: return cal::canada::Canada::impl_is_business_day(x, market);
    case CalendarKind::Switzerland:
      return cal::switzerland::Switzerland::impl_is_business_day(x, market);
    case CalendarKind::NewZealand:
      return cal::newzealand::NewZealand::impl_is_business_day(x, market);
    case CalendarKind::Norway: return cal::norway::Norway::impl_is_business_day(x, market);
    case CalendarKind::Sweden: return cal::sweden::Sweden::impl_is_business_day(x, market);
    case CalendarKind::Denmark: return cal::denmark::Denmark::impl_is_business_day(x, market);
    case CalendarKind::SouthKorea:
      return cal::southkorea::SouthKorea::impl_is_business_day(x, market);
    case CalendarKind::SouthAfrica:
      return cal::southafrica::SouthAfrica::impl_is_business_day(x, market);
    case CalendarKind::China: return cal::china::China::impl_is_business_day(x, market);
    case CalendarKind::NullCalendar:
      return cal::nullcalendar::NullCalendar::impl_is_business_day(x, market);
    case CalendarKind::WeekendsOnly:
      return cal::weekendsonly::WeekendsOnly::impl_is_business_day(x, market);
    case CalendarKind::TARGET: return cal::target::TARGET::impl_is_business_day(x, market);
    case CalendarKind::UnitedStates:
      return cal::unitedstates::UnitedStates::impl_is_business_day(x, market);
    case CalendarKind::Brazil: return cal::brazil::Brazil::impl_is_business_day(x, market);
    case CalendarKind::Chile: return cal::chile::Chile::impl_is_business_day(x, market);
    case CalendarKind::UnitedKingdom:
      return cal::unitedkingdom::UnitedKingdom::impl_is_business_day(x, market);
    case CalendarKind::Japan: return cal::japan::Japan::impl_is_business_day(x, market);
    case CalendarKind::JointCalendar: break;
  }
  utils::fatal("joint calendar rule asked without its members");
}

utils::Result<Calendar> parse_name(std::string_view name, int depth);

utils::Result<Calendar> parse_joint(const std::string& lower, int depth) {
  auto invalid = [&] {
    return std::unexpected(utils::KXError::invalid_value("Invalid joint calendar: " + lower));
  };
  if (lower.size() == kJointPrefix.size() || lower.back() != ')' || depth > kMaxJointDepth)
    return invalid();
  const std::string_view inner =
      std::string_view(lower).substr(kJointPrefix.size(), lower.size() - kJointPrefix.size() - 1);
  std::vector<std::string_view> pieces;
  int level = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c == '(') {
      ++level;
    } else if (c == ')') {
      if (level == 0) return invalid();
      --level;
    } else if (c == ',' && level == 0) {
      pieces.push_back(inner.substr(start, i - start));
      start = i + 1;
    }
  }
  if (level != 0) return invalid();
  pieces.push_back(inner.substr(start));
  JointCalendarRule rule{};
  if (pieces.front() == "joinholidays") {
    rule = JointCalendarRule::JoinHolidays;
  } else if (pieces.front() == "joinbusinessdays") {
    rule = JointCalendarRule::JoinBusinessDays;
  } else {
    return invalid();
  }
  std::vector<Calendar> members;
  members.reserve(pieces.size() - 1);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    KX_TRY(member, parse_name(pieces[i], depth + 1));
    members.push_back(std::move(member));
  }
  KX_TRY(joint, JointCalendar::make(std::move(members), rule));
  return Calendar(std::move(joint));
}

utils::Result<Calendar> parse_name(std::string_view name, int depth) {
  const std::string lower = utils::ascii_lowered(name);
  for (const AcceptedName& a : kAcceptedNames) {
    if (a.text != lower) continue;
    auto made = Calendar::from_kind(a.kind, a.market);
    if (!made && made.error().variant() == utils::ErrorKind::NotImplementedErr) {
      return std::unexpected(utils::KXError::not_implemented(fmt::format("calendar {}", name)));
    }
    return made;
  }
  if (lower.size() >= kJointPrefix.size() && lower.starts_with(kJointPrefix))
    return parse_joint(lower, depth);
  return std::unexpected(utils::KXError::invalid_value(fmt::format("Invalid calendar: {}", name)));
}

// Day-by-day work asks for the caller's stop once per this many days: outside the rules' bits a
// day costs tens of nanoseconds, and a count may span millennia.
constexpr std::int64_t kDaysPerPoll = 4096;

Date next_day(Date d) { return d + std::int64_t{1}; }
// The month by the rules' fast date split, which the conventions ask for on every adjustment.
std::uint32_t month_of(Date d) noexcept { return Day::of(d).month; }
Date previous_day(Date d) { return d - std::int64_t{1}; }

}  // namespace

Calendar::Calendar() noexcept = default;
Calendar::Calendar(CalendarKind kind, std::uint8_t market) noexcept
    : kind_(kind), market_(market) {}

Calendar::Calendar(JointCalendar joint)
    : kind_(CalendarKind::JointCalendar),
      joint_(std::make_unique<JointCalendar>(std::move(joint))) {}

Calendar::Calendar(const Calendar& other)
    : kind_(other.kind_),
      market_(other.market_),
      added_(other.added_),
      removed_(other.removed_),
      joint_(other.joint_ ? std::make_unique<JointCalendar>(*other.joint_) : nullptr) {}
Calendar::Calendar(Calendar&&) noexcept = default;
Calendar& Calendar::operator=(const Calendar& other) {
  if (this != &other) *this = Calendar(other);
  return *this;
}
Calendar& Calendar::operator=(Calendar&&) noexcept = default;
Calendar::~Calendar() = default;

bool operator==(const Calendar& a, const Calendar& b) {
  if (a.kind_ != b.kind_ || a.market_ != b.market_ || a.added_ != b.added_ ||
      a.removed_ != b.removed_)
    return false;
  if (a.joint_ == nullptr || b.joint_ == nullptr) return a.joint_ == b.joint_;
  return *a.joint_ == *b.joint_;
}

utils::Result<Calendar> Calendar::try_from(std::string_view name) { return parse_name(name, 1); }

utils::Result<Calendar> Calendar::from_kind(CalendarKind kind, std::uint8_t market) {
  const auto k = static_cast<std::size_t>(kind);
  if (k >= calendars::kCalendarKindCount || kind == CalendarKind::JointCalendar) {
    return std::unexpected(
        utils::KXError::invalid_value("a joint calendar is made from its members"));
  }
  // Kinds without a market name in parentheses, and Chile and the United Kingdom, have market 0
  // only.
  const std::size_t markets = std::max<std::size_t>(kMarketNames[k].size(), 1);
  if (market >= markets) {
    return std::unexpected(utils::KXError::invalid_value(fmt::format(
        "{} has no market {}", calendars::kCalendarKindNames[k], static_cast<int>(market))));
  }
  if (!kBuilt[k]) {
    return std::unexpected(utils::KXError::not_implemented(
        fmt::format("calendar {}", calendars::kCalendarKindNames[k])));
  }
  return Calendar(kind, market);
}

std::string Calendar::impl_name() const {
  if (joint_) return joint_->impl_name();
  const auto k = static_cast<std::size_t>(kind_);
  const std::span<const std::string_view> markets = kMarketNames[k];
  if (markets.empty()) return std::string(calendars::kCalendarKindNames[k]);
  return fmt::format("{}({})", calendars::kCalendarKindNames[k],
                     markets[market_ < markets.size() ? market_ : 0]);
}

namespace {

// A kind's rule read back from one bit per day. The rules work out the year's moving holidays
// (Easter, observed days, lunar dates) on every call, and a valuation asks for thousands of dates
// of the same few calendars. The bits of a kind and market are kept for the process, filled a
// block of 64 days at a time on first use, for the dates most calendars see; other dates ask the
// rule. Filling is idempotent, so threads racing on one block store the same bits.
class RuleBits {
 public:
  static constexpr std::int32_t kFirstDay =
      static_cast<std::int32_t>(time::detail::days_from_civil(1900, 1, 1));
  static constexpr std::size_t kBlocks = 1800;  // 1900 to about 2215
  static constexpr std::size_t kMarkets = 8;

  static bool is_business_day(CalendarKind kind, std::uint8_t market, Date d) {
    const std::int64_t offset = std::int64_t{d.days_since_epoch()} - kFirstDay;
    if (offset < 0 || offset >= static_cast<std::int64_t>(kBlocks * 64) || market >= kMarkets)
      return kind_rule(kind, market, Day::of(d));
    const auto at = static_cast<std::size_t>(offset);
    Block& block = of(kind, market).blocks_[at / 64];
    if (!block.ready.load(std::memory_order_acquire)) fill(block, kind, market, at / 64);
    return (block.bits.load(std::memory_order_relaxed) >> (at % 64)) & 1U;
  }

 private:
  struct Block {
    std::atomic<std::uint64_t> bits{0};
    std::atomic<bool> ready{false};
  };

  static RuleBits& of(CalendarKind kind, std::uint8_t market) {
    static std::array<std::atomic<RuleBits*>, calendars::kCalendarKindCount * kMarkets> tables{};
    std::atomic<RuleBits*>& slot = tables[static_cast<std::size_t>(kind) * kMarkets + market];
    RuleBits* table = slot.load(std::memory_order_acquire);
    if (table != nullptr) return *table;
    auto made = std::make_unique<RuleBits>();
    if (slot.compare_exchange_strong(table, made.get(), std::memory_order_acq_rel))
      return *made.release();  // kept for the process, like the rules themselves
    return *table;
  }

  static void fill(Block& block, CalendarKind kind, std::uint8_t market, std::size_t index) {
    const auto first = static_cast<std::int32_t>(kFirstDay + static_cast<std::int64_t>(index) * 64);
    std::uint64_t bits = 0;
    for (std::int32_t i = 0; i < 64; ++i)
      if (kind_rule(kind, market, Day::of(*Date::from_days(first + i))))
        bits |= std::uint64_t{1} << i;
    block.bits.store(bits, std::memory_order_relaxed);
    block.ready.store(true, std::memory_order_release);
  }

  std::array<Block, kBlocks> blocks_{};
};

}  // namespace

bool Calendar::impl_is_business_day(Date d) const {
  if (joint_) return joint_->impl_is_business_day(d);
  return RuleBits::is_business_day(kind_, market_, d);
}

bool Calendar::is_weekend(Weekday w) const noexcept {
  if (joint_) return joint_->is_weekend(w);
  if (kind_ == CalendarKind::NullCalendar) return false;
  return w == Weekday::Saturday || w == Weekday::Sunday;
}

void Calendar::add_holiday(Date d) {
  removed_.erase(d);
  added_.insert(d);
}

void Calendar::remove_holiday(Date d) {
  added_.erase(d);
  removed_.insert(d);
}

namespace {

// A list query walks every date of its range, so a range is limited to what a schedule could
// ask for: a hostile one would otherwise exhaust the memory or the time of the process.
constexpr std::int32_t kMaxListYears = 1000;

utils::Result<void> check_list_range(Date from, Date to) {
  if (to < from) return {};
  // A start so late that 1000 years lie beyond the date range leaves every end within them.
  const utils::Result<Date> limit = from.advance(kMaxListYears, TimeUnit::Years);
  if (limit && *limit < to) {
    return std::unexpected(
        utils::KXError::invalid_value("calendar list ranges must span at most 1000 years"));
  }
  return {};
}

}  // namespace

utils::Result<std::vector<Date>> Calendar::holiday_list(Date from, Date to,
                                                        bool include_weekends) const {
  KX_CHECK(check_list_range(from, to));
  std::vector<Date> out;
  if (to < from) return out;
  for (Date d = from;; d = next_day(d)) {
    if (!is_business_day(d)) {
      const Weekday w = d.weekday();
      // A joint calendar filters by its own weekend test; the others by the plain weekday.
      const bool weekend =
          joint_ ? is_weekend(w) : (w == Weekday::Saturday || w == Weekday::Sunday);
      if (include_weekends || !weekend) out.push_back(d);
    }
    if (d == to) break;
  }
  return out;
}

utils::Result<std::vector<Date>> Calendar::business_day_list(Date from, Date to) const {
  KX_CHECK(check_list_range(from, to));
  std::vector<Date> out;
  if (to < from) return out;
  for (Date d = from;; d = next_day(d)) {
    if (is_business_day(d)) out.push_back(d);
    if (d == to) break;
  }
  return out;
}

Date Calendar::following(Date d) const {
  while (!is_business_day(d)) d = next_day(d);
  return d;
}

Date Calendar::preceding(Date d) const {
  while (!is_business_day(d)) d = previous_day(d);
  return d;
}

Date Calendar::last_business_day_of_month(Date d) const { return preceding(d.end_of_month()); }

bool Calendar::is_end_of_month(Date d) const {
  return month_of(following(next_day(d))) != month_of(d);
}

std::int64_t Calendar::business_days_between(Date from, Date to, bool include_first,
                                             bool include_last) const {
  if (from == to) return (include_first && include_last && is_business_day(from)) ? 1 : 0;
  const bool reversed = to < from;
  const Date lo = reversed ? to : from;
  const Date hi = reversed ? from : to;
  // The flags stay with their dates whatever the order.
  const bool include_lo = reversed ? include_last : include_first;
  const bool include_hi = reversed ? include_first : include_last;
  std::int64_t count = 0;
  if (include_lo && is_business_day(lo)) ++count;
  // Both ends are valid dates, so every day between them is one. A count longer than a block
  // asks before each block, so that once stopped the later counts of the run end at once.
  const std::int64_t last = hi.days_since_epoch();
  const std::int64_t first = static_cast<std::int64_t>(lo.days_since_epoch()) + 1;
  const bool polled = last - first > kDaysPerPoll;
  for (std::int64_t n = first; n < last;) {
    if (polled && utils::interrupt_requested()) {
      // Stopped: the rest is taken as five days in seven rather than counted, so that the
      // meaningless count stays in scale until the run ends at its next check_interrupt.
      count += (last - n) * 5 / 7;
      break;
    }
    const std::int64_t block_end = std::min(last, n + kDaysPerPoll);
    for (; n < block_end; ++n) {
      if (is_business_day(*Date::from_days(n))) ++count;
    }
  }
  if (include_hi && is_business_day(hi)) ++count;
  return reversed ? -count : count;
}

Date Calendar::adjust(Date d, BusinessDayConvention convention) const {
  if (d.is_empty()) utils::fatal("null date");
  switch (convention) {
    case BusinessDayConvention::Unadjusted: return d;
    case BusinessDayConvention::Following: return following(d);
    case BusinessDayConvention::Preceding: return preceding(d);
    case BusinessDayConvention::ModifiedFollowing: {
      const Date f = following(d);
      return month_of(f) != month_of(d) ? preceding(d) : f;
    }
    case BusinessDayConvention::ModifiedPreceding: {
      const Date p = preceding(d);
      return month_of(p) != month_of(d) ? following(d) : p;
    }
    case BusinessDayConvention::HalfMonthModifiedFollowing: {
      const Date f = following(d);
      const Day fd = Day::of(f);
      const Day dd = Day::of(d);
      if (fd.month != dd.month) return preceding(d);
      if (dd.day <= 15 && fd.day >= 16) return preceding(d);
      return f;
    }
    case BusinessDayConvention::Nearest: {
      // Of two business days at the same distance the later one wins.
      for (std::int64_t k = 0;; ++k) {
        const Date later = d + k;
        if (is_business_day(later)) return later;
        const Date earlier = d - k;
        if (is_business_day(earlier)) return earlier;
      }
    }
  }
  return d;
}

utils::Result<Date> Calendar::advance(Date d, std::int32_t n, TimeUnit unit,
                                      BusinessDayConvention convention, bool end_of_month) const {
  // The plain move comes first for every unit, so that its range errors are reported alike.
  auto moved = d.advance(n, unit);
  if (!moved) return moved;
  if (unit == TimeUnit::Days) {
    if (n == 0) return d;
    const std::int32_t step = n > 0 ? 1 : -1;
    const std::int64_t target =
        n > 0 ? static_cast<std::int64_t>(n) : -static_cast<std::int64_t>(n);
    Date x = d;
    std::int64_t days = 0;
    for (std::int64_t count = 0; count < target;) {
      auto next = x.advance(step, TimeUnit::Days);
      if (!next) return next;
      x = *next;
      if (is_business_day(x)) ++count;
      if (++days % kDaysPerPoll == 0) KX_CHECK(utils::check_interrupt());
    }
    return x;
  }
  if (end_of_month && unit != TimeUnit::Weeks && is_end_of_month(d))
    return last_business_day_of_month(*moved);
  return adjust(*moved, convention);
}

}  // namespace kestrix::time

bool kestrix::utils::record::Codec<kestrix::time::Calendar>::read(Reader& r, const Value& v,
                                                                  kestrix::time::Calendar& out) {
  return read_parsed_text(
      r, v, out, [](const std::string& name) { return kestrix::time::Calendar::try_from(name); });
}
