// One discounted flow V + s × ((x × A) × P) of a leg: its value and partials, for the node
// recorded per flow and for the gather of a whole trade into one node.
#pragma once

#include <type_traits>
#include <utility>

#include "ad/dual.hpp"

namespace kestrix::pricers::detail {

// Passes the leaves of an amount formula into a hand-recorded node (or the gather of one), as the
// formula passes them to a node of its own. A constant leaf (a trade's fixed rate or spread) is
// passed over here: the writer would add nothing for it.
template <class Path, class Writer = ad::NodeWriter>
struct IntoWriter {
  using Value = Path;
  Writer& writer;
  void add(ad::TapeNode* child, ad::TapeStamp stamp, const Path& partial) const {
    if (child != nullptr) writer.add(child, stamp, partial);
  }
};

// A telescoped overnight rate r = (P(from) / P(to) - 1) / τ folded into the node of the flow
// that pays it, so that the rate records no node of its own. Its factors become children of the
// flow's node with the partials that the rate's node would pass on: the flow's node has adjoint
// one (it only adds into the value), so the sweep reaches each factor with the same product.
struct FoldedRate {
  const ad::Dual& p_from;
  const ad::Dual& p_to;
  double year_fraction;  // τ
  double accrual;        // t × notional, the weight of r in the amount
};

// The partials to P(from) and to P(to) of a folded rate under the weight of the amount that pays
// it, as the rate's formula and the amount's pass them.
inline std::pair<double, double> folded_partials(double from, double to, double year_fraction,
                                                 double accrual, double weight) {
  const double on_rate = weight * accrual;
  const double per_tau = ad::fwd_recip(year_fraction);
  return {on_rate * (ad::fwd_recip(to) * per_tau), on_rate * ((-(from / (to * to))) * per_tau)};
}

inline void add_folded(ad::NodeWriter& writer, const FoldedRate& folded, double weight) {
  const auto [on_from, on_to] = folded_partials(folded.p_from.value(), folded.p_to.value(),
                                                folded.year_fraction, folded.accrual, weight);
  writer.add(folded.p_from, on_from);
  writer.add(folded.p_to, on_to);
}

// V + s × ((x × A) × P) recorded by hand as one node: V, x, P, the factors of a folded rate, then
// the leaves of the amount formula A. Values and partials are those the formula written with
// expressions records, on the path of the moment, without copying its operands into nested
// expressions per cashflow. A rate is folded on the first-order path only.
template <class Path, class Amount>
ad::Dual add_flow_on(const ad::Dual& v, double s, const ad::Dual& x, const Amount& amount,
                     const ad::Dual& df, const FoldedRate* folded) {
  using ad::as_value;
  using ad::lift;
  const Path a = ad::detail::settle<Path>(amount);
  const Path xv = as_value<Path>(x.fwd());
  const Path p = as_value<Path>(df.fwd());
  const Path xa = xv * a;
  const Path sum = as_value<Path>(v.fwd()) + Path(Path(xa * p) * lift<Path>(s));
  ad::NodeWriter writer;
  if (writer.recording()) {
    const Path w = p * lift<Path>(s);  // the weight of x × A
    writer.add(v, lift<Path>(1.0));
    // The FX factor of a leg in the base currency is the constant one.
    if (x.has_node()) writer.add(x, Path(a * w));
    // Each child is a distinct number, so the order in which a node lists them moves no sum.
    writer.add(df, Path(xa * lift<Path>(s)));
    if constexpr (std::is_same_v<Path, double>) {
      if (folded != nullptr) add_folded(writer, *folded, xv * w);
    }
    amount.push_adj(IntoWriter<Path>{writer}, Path(xv * w));
  }
  if constexpr (std::is_same_v<Path, double>) {
    // Written as two 16-byte halves, which the writer reads back whole.
    ad::Fwd2 value;
    ad::set_const(value, sum);
    return writer.finish(value);
  } else {
    return writer.finish(sum);
  }
}

}  // namespace kestrix::pricers::detail
