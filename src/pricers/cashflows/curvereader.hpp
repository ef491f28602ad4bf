// The discount curves of one discounted-cashflow valuation, each read once per date.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "ad/dual.hpp"
#include "core/elements/curveelement.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers::detail {

class FlowGather;

// One curve held for reading through an evaluation, remembering every factor it gave, by date:
// a swap's legs pay on the same dates, and a coupon starts where the previous one ended. The
// dates sit in an open-addressed table beside the factors, so that a read costs the same
// wherever its date falls; the table is only probed, never walked. Both live in the evaluation's
// arena. A reader serves one way of valuing: recorded reads (`discount_factor`) or reads gathered
// off the tape (`gathered`).
class CurveReader {
 public:
  CurveReader(const core::DiscountCurveElement& element, std::size_t expected_reads,
              std::pmr::memory_resource* arena)
      : element_(&element),
        curve_(element.curve()),
        reference_date_(curve_->reference_date()),
        slots_(arena),
        factors_(arena),
        expected_reads_(expected_reads) {
    std::size_t size = 16;
    while (size < 2 * expected_reads) size *= 2;
    slots_.assign(size, Slot{});
  }

  [[nodiscard]] const core::DiscountCurveElement* element() const noexcept { return element_; }
  // Read once: every coupon of a leg asks for it.
  [[nodiscard]] time::Date reference_date() const noexcept { return reference_date_; }

  // A date read before is answered where the caller stands; only a new one calls out.
  [[nodiscard, gnu::always_inline]] utils::Result<ad::Dual> discount_factor(time::Date date) {
    std::size_t at = 0;
    if (find(date, at)) return factors_[slots_[at].factor];
    return read_curve(date, at);
  }

  // The position of the date's read among the gather's reads; FlowGather::kNoRead where the
  // curve reads another way.
  [[nodiscard, gnu::always_inline]] std::uint32_t gathered(time::Date date, FlowGather& gather) {
    std::size_t at = 0;
    if (find(date, at)) return slots_[at].factor;
    return gather_read(date, at, gather);
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr std::uint32_t kNoPillars = 0xFFFFFFFFu;
  struct Slot {
    std::int32_t day = 0;
    std::uint32_t factor = kEmpty;  // position in factors_, or among the gather's reads
  };

  // Whether the date was read; `at` is then its slot, else the empty slot that ends the probe.
  [[nodiscard, gnu::always_inline]] bool find(time::Date date, std::size_t& at) const {
    const std::int32_t day = date.days_since_epoch();
    for (at = home(day); slots_[at].factor != kEmpty; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at].day == day) return true;
    }
    return false;
  }

  // Reads the curve at a date not seen before, keeping the factor in the empty slot `at`.
  [[gnu::noinline]] utils::Result<ad::Dual> read_curve(time::Date date, std::size_t at) {
    utils::Result<ad::Dual> df = curve_->discount_factor(date);
    if (!df) return df;
    // Room is made on the first read: a reader of gathered reads keeps no factors.
    if (factors_.empty()) factors_.reserve(expected_reads_);
    factors_.push_back(*df);
    hold(date, at, static_cast<std::uint32_t>(factors_.size() - 1));
    return df;
  }
  [[gnu::noinline]] std::uint32_t gather_read(time::Date date, std::size_t at,
                                             FlowGather& gather);

  void hold(time::Date date, std::size_t at, std::uint32_t factor) {
    slots_[at] = {date.days_since_epoch(), factor};
    // At most half full, so that a probe ends soon on an empty slot.
    if (2 * ++held_ > slots_.size()) grow();
  }
  [[nodiscard]] std::size_t home(std::int32_t day) const noexcept {
    // Fibonacci hashing: consecutive dates spread over the table.
    return (static_cast<std::uint32_t>(day) * 0x9E3779B1u) >> (32 - std::countr_zero(slots_.size()));
  }
  void grow() {
    std::pmr::vector<Slot> old(slots_.size() * 2, Slot{}, slots_.get_allocator());
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.factor == kEmpty) continue;
      std::size_t at = home(slot.day);
      while (slots_[at].factor != kEmpty) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = slot;
    }
  }

  const core::DiscountCurveElement* element_;
  core::CurveHandle::Read curve_;
  time::Date reference_date_;
  std::pmr::vector<Slot> slots_;  // a power of two in size
  std::pmr::vector<ad::Dual> factors_;
  std::size_t expected_reads_;
  std::size_t held_ = 0;
  // For gathered reads: the curve as a discount-factor curve, and where the gather keeps its
  // pillars (none until the first read, kNoPillars when the curve is of another kind).
  const rates::DiscountTermStructure<ad::Dual>* pillar_curve_ = nullptr;
  std::uint32_t pillar_base_ = kEmpty;
};

// The readers of one evaluation, one per curve element, shared by every leg. Their lists are
// taken from a buffer on the stack: made afresh for every trade of a book, they would otherwise
// send the heap through its slow path for blocks of a few kilobytes each time.
class CurveReaders {
 public:
  // `cashflows`: how many the legs hold. A swap reads about one new date per cashflow: a
  // coupon's end and its payment date, the other leg paying on the same dates.
  CurveReaders(std::size_t legs, std::size_t cashflows)
      : expected_reads_(cashflows + 2), readers_(&arena_) {
    // Each leg asks for at most its discount and projection curves, so the readers never move.
    readers_.reserve(2 * legs);
  }

  [[nodiscard]] std::pmr::memory_resource* arena() noexcept { return &arena_; }

  [[nodiscard, gnu::always_inline]] CurveReader& reader(const core::DiscountCurveElement& element) {
    for (CurveReader& held : readers_) {
      if (held.element() == &element) return held;
    }
    return readers_.emplace_back(element, expected_reads_, &arena_);
  }

 private:
  std::size_t expected_reads_;
  alignas(64) std::array<std::byte, 16384> buffer_;
  std::pmr::monotonic_buffer_resource arena_{buffer_.data(), buffer_.size()};
  std::pmr::vector<CurveReader> readers_;
};

}  // namespace kestrix::pricers::detail
