// A trade's flows gathered off the tape into one node. On the first-order path a valuation whose
// every flow can be read this way records one node, its children the curves' pillar factors, the
// FX factors and the amounts' leaves, rather than one node per curve read and one per flow; its
// value and sensitivities are those of the recorded valuation to the bit, because:
//
// - Read order. The leg walk reads every factor in the recorded valuation's order (legs, then
//   flows, a rate's factors before its payment's), and a curve reader keeps each date's read
//   once, as the recorded reader keeps each date's factor.
// - Summation order. Each flow's recorded node has adjoint one (it only adds into the value), so
//   the sweep hands its partials on unchanged. There each read's node sums its flows' partials
//   from the last flow back, each flow's in the order its node lists them (FlowValues); each
//   pillar sums its reads' products from the last read back; an FX factor or a leaf sums its
//   flows' partials as a read does. The sums are formed here in those orders, and the value
//   starts at the start's and adds the flows in turn.
// - Fallback. Whatever cannot be held in those orders sends the whole trade back to the
//   recorded valuation, which also reports any failure: a flow valued another way (a term
//   coupon, a rate that does not telescope, an unsupported kind), a curve read another way, a
//   read that more than kMaxUses partials use, forward directions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "ad/dual.hpp"
#include "ad/tape.hpp"
#include "pricers/cashflows/flowterms.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "utils/threadlocal.hpp"

namespace kestrix::pricers::detail {

// While one lives on a thread, its discounted-cashflow valuations record a node per flow and
// never gather: the tests hold the gathered valuation to the recorded one with it.
class RecordEveryFlow {
 public:
  RecordEveryFlow() noexcept : previous_(t_active) { t_active = true; }
  ~RecordEveryFlow() { t_active = previous_; }
  RecordEveryFlow(const RecordEveryFlow&) = delete;
  RecordEveryFlow& operator=(const RecordEveryFlow&) = delete;

  [[nodiscard]] static bool active() noexcept { return t_active; }

 private:
  KX_THREAD_LOCAL static inline constinit bool t_active = false;
  bool previous_;
};

// The partials of each flow are kept off the tape, in the reads they use and in a short list for
// the FX factors and leaves, and summed into the one node at the end.
class FlowGather {
 public:
  using Read = rates::DiscountTermStructure<ad::Dual>::FactorRead;
  // No read: the curve reads another way.
  static constexpr std::uint32_t kNoRead = 0xFFFFFFFFu;
  // The partials a read keeps in place: a swap's factor serves at most a coupon's start and
  // end and two legs' payments. A flow that would pass it fails the gather.
  static constexpr std::uint32_t kMaxUses = 8;

  // `start`: the value the first flow adds to, a child of the node.
  FlowGather(std::pmr::memory_resource* arena, std::size_t cashflows, const ad::Dual& start)
      : recording_(ad::Tape::recording_thread() != nullptr),
        start_(start),
        total_(start.value()),
        reads_(arena),
        entries_(arena),
        others_(arena),
        pillars_(arena),
        curve_sizes_(arena) {
    reads_.reserve(cashflows + 2);
  }

  // Whether every cashflow so far could be gathered (see `kMaxUses`).
  [[nodiscard]] bool ok() const noexcept { return ok_; }

  // Makes room for a curve's pillar factors; returns where they start. Elements that share one
  // curve share its room, so that each pillar sums the reads of all of them in their order.
  [[nodiscard]] std::uint32_t add_pillars(const std::vector<ad::Dual>& factors) {
    for (std::size_t k = 0; k < pillars_.size(); k += curve_sizes_[k]) {
      if (pillars_[k] == factors.data()) return static_cast<std::uint32_t>(k);
    }
    const auto base = static_cast<std::uint32_t>(pillars_.size());
    for (const ad::Dual& factor : factors) {
      pillars_.push_back(&factor);
      curve_sizes_.push_back(static_cast<std::uint32_t>(factors.size()));
    }
    return base;
  }
  // Keeps a read of a curve whose pillars start at `base`; returns its position.
  [[nodiscard]] std::uint32_t add_read(const Read& read, std::uint32_t base) {
    const auto at = [&](std::uint32_t pillar) {
      return pillar == Read::kNoPillar ? kNone : base + pillar;
    };
    reads_.emplace_back(read, at(read.left), at(read.right));
    return static_cast<std::uint32_t>(reads_.size() - 1);
  }
  [[nodiscard]] double value(std::uint32_t read) const { return reads_[read].value; }

  // V + s × ((x × A) × P), P the read `df`: the flow's value and partials as its recorded node
  // has them.
  template <class Amount>
  void add_flow(double s, const ad::Dual& x, const Amount& amount, std::uint32_t df,
                const FoldedRate<std::uint32_t>* folded) {
    const FlowValues<double> flow(amount, x, reads_[df].value);
    total_ = flow.added_to(total_, s);
    ++flows_;
    if (recording_) flow.pass_partials(*this, s, x, amount, df, folded);
  }

  // A flow's partial to the read at position `read`.
  [[gnu::always_inline]] void add(std::uint32_t read, double partial) { use(read, partial); }
  // A flow's partial to its FX factor.
  void add(const ad::Dual& x, double partial) { add(x.node(), x.stamp(), partial); }
  // A child of the node other than a pillar factor (an FX factor, an amount's leaf) with a
  // cashflow's partial, as a node writer takes it.
  void add(ad::TapeNode* node, ad::TapeStamp stamp, double partial) {
    std::size_t k = 0;
    while (k < others_.size() && others_[k].node != node) ++k;
    if (k == others_.size()) others_.push_back({node, stamp});
    entries_.push_back({static_cast<std::uint32_t>(flows_), static_cast<std::uint32_t>(k), partial});
  }

  // The value: the start when no flow came, else the one node.
  [[nodiscard]] ad::Dual finish() {
    if (flows_ == 0) return start_;
    ad::NodeWriter writer;
    if (writer.recording()) {
      std::pmr::memory_resource* arena = reads_.get_allocator().resource();
      std::pmr::vector<double> pillar_adjoint(pillars_.size(), 0.0, arena);
      std::pmr::vector<char> touched(pillars_.size(), 0, arena);
      for (std::size_t r = reads_.size(); r-- > 0;) {
        const GatheredRead& read = reads_[r];
        const double adjoint = read.adjoint();
        if (read.left != kNone) {
          pillar_adjoint[read.left] = pillar_adjoint[read.left] + adjoint * read.d_left;
          touched[read.left] = 1;
        }
        if (read.right != kNone) {
          pillar_adjoint[read.right] = pillar_adjoint[read.right] + adjoint * read.d_right;
          touched[read.right] = 1;
        }
      }
      writer.add(start_, 1.0);
      if (!others_.empty()) add_others(writer, arena);
      for (std::size_t k = 0; k < pillars_.size(); ++k) {
        if (touched[k] != 0) writer.add(*pillars_[k], pillar_adjoint[k]);
      }
    }
    return writer.finish(total_);
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  struct GatheredRead {
    // The partials are left unset: only those of the uses so far are read, and clearing them
    // all would cost more than the read.
    GatheredRead(const Read& read, std::uint32_t left_pillar, std::uint32_t right_pillar)
        : value(read.value),
          left(left_pillar),
          right(right_pillar),
          d_left(read.d_left),
          d_right(read.d_right) {}

    double value;
    std::uint32_t left;  // the pillars' positions in pillars_, or kNone
    std::uint32_t right;
    double d_left;
    double d_right;
    std::uint32_t uses = 0;
    // Bit k: use k comes from the same cashflow as use k - 1.
    std::uint32_t joined = 0;
    std::uint32_t last_flow = 0;
    double partial[kMaxUses];

    // The sum of the partials from the last cashflow back, each cashflow's in its own order.
    [[nodiscard]] double adjoint() const {
      double sum = 0.0;
      for (std::uint32_t end = uses; end > 0;) {
        std::uint32_t begin = end - 1;
        while (begin > 0 && (joined >> begin & 1u) != 0) --begin;
        for (std::uint32_t k = begin; k < end; ++k) sum = sum + partial[k];
        end = begin;
      }
      return sum;
    }
  };
  struct Entry {
    std::uint32_t flow;
    std::uint32_t other;
    double partial;
  };
  struct Other {
    ad::TapeNode* node;
    ad::TapeStamp stamp;
  };
  [[gnu::always_inline]] void use(std::uint32_t df, double partial) {
    GatheredRead& read = reads_[df];
    if (read.uses == kMaxUses) [[unlikely]] {
      ok_ = false;
      return;
    }
    if (read.uses > 0 && read.last_flow == flows_) read.joined |= 1u << read.uses;
    read.last_flow = static_cast<std::uint32_t>(flows_);
    read.partial[read.uses++] = partial;
  }
  // The FX factors and leaves, each with its partials summed as a read's are.
  void add_others(ad::NodeWriter& writer, std::pmr::memory_resource* arena) const {
    std::pmr::vector<double> adjoint(others_.size(), 0.0, arena);
    for (std::size_t end = entries_.size(); end > 0;) {
      std::size_t begin = end - 1;
      while (begin > 0 && entries_[begin - 1].flow == entries_[end - 1].flow) --begin;
      for (std::size_t e = begin; e < end; ++e)
        adjoint[entries_[e].other] = adjoint[entries_[e].other] + entries_[e].partial;
      end = begin;
    }
    for (std::size_t k = 0; k < others_.size(); ++k)
      writer.add(others_[k].node, others_[k].stamp, adjoint[k]);
  }

  bool recording_;
  bool ok_ = true;
  const ad::Dual& start_;
  double total_;
  std::size_t flows_ = 0;
  std::pmr::vector<GatheredRead> reads_;
  std::pmr::vector<Entry> entries_;  // the partials to others_, by cashflow
  std::pmr::vector<Other> others_;
  std::pmr::vector<const ad::Dual*> pillars_;
  std::pmr::vector<std::uint32_t> curve_sizes_;  // beside each pillar, its curve's count
};

}  // namespace kestrix::pricers::detail
