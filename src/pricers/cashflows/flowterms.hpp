// One discounted flow V + s × ((x × A) × P) of a leg, A its amount formula, x its leg's FX
// factor and P the discount factor at its payment: its value and partials, written once for the
// node recorded per flow and for the gather of a whole trade into one node (FlowGather).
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
// `Read` is how the flow's receiver holds a factor: the number itself, or the position of its
// gathered read.
template <class Read>
struct FoldedRate {
  const Read& from;
  const Read& to;
  double p_from;         // the factors' values
  double p_to;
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

// The values of one flow on the path of the moment (Path: double on the first-order path, else
// all four components), as the formula written with expressions forms them.
template <class Path>
struct FlowValues {
  template <class Amount>
  FlowValues(const Amount& amount, const ad::Dual& x, const Path& df)
      : a(ad::settle<Path>(amount)),
        xv(ad::as_value<Path>(x.fwd())),
        p(df),
        xa(xv * a) {}

  // V + s × ((x × A) × P).
  [[nodiscard]] Path added_to(const Path& v, double s) const {
    return v + Path(Path(xa * p) * ad::lift<Path>(s));
  }

  // The partials of the flow to x, to P, to a folded rate's factors, then to the leaves of A, in
  // the order its node lists them, passed to `sink` (a node writer, or the gather, which keeps
  // that order in its sums). P and the rate's factors are reads of the sink's kind.
  template <class Sink, class Amount, class Read>
  [[gnu::always_inline]] void pass_partials(Sink& sink, double s, const ad::Dual& x, const Amount& amount, const Read& df,
                     const FoldedRate<Read>* folded) const {
    const Path w = p * ad::lift<Path>(s);  // the weight of x × A
    // The FX factor of a leg in the base currency is the constant one.
    if (x.has_node()) sink.add(x, Path(a * w));
    sink.add(df, Path(xa * ad::lift<Path>(s)));
    if constexpr (std::is_same_v<Path, double>) {
      if (folded != nullptr) {
        const auto [on_from, on_to] = folded_partials(folded->p_from, folded->p_to,
                                                      folded->year_fraction, folded->accrual,
                                                      xv * w);
        sink.add(folded->from, on_from);
        sink.add(folded->to, on_to);
      }
    }
    amount.push_adj(IntoWriter<Path, Sink>{sink}, Path(xv * w));
  }

  Path a;   // A
  Path xv;  // x
  Path p;   // P
  Path xa;  // x × A
};

// V + s × ((x × A) × P) recorded by hand as one node: V, then the flow's partials. Values and
// partials are those the formula written with expressions records, on the path Path, without
// copying its operands into nested expressions per cashflow. A rate is folded on the first-order
// path only.
template <class Path, class Amount>
ad::Dual add_flow_on(const ad::Dual& v, double s, const ad::Dual& x, const Amount& amount,
                     const ad::Dual& df, const FoldedRate<ad::Dual>* folded) {
  const FlowValues<Path> flow(amount, x, ad::as_value<Path>(df.fwd()));
  const Path sum = flow.added_to(ad::as_value<Path>(v.fwd()), s);
  ad::NodeWriter writer;
  if (writer.recording()) {
    // Each child is a distinct number, so the order in which a node lists them moves no sum.
    writer.add(v, ad::lift<Path>(1.0));
    flow.pass_partials(writer, s, x, amount, df, folded);
  }
  return writer.finish(sum);
}

// The flow's node on the path of the moment: with all four components while forward directions
// are carried, its rate (if any) then a node of its own; else on first-order values, its rate
// folded.
template <class Amount>
ad::Dual record_flow(const ad::Dual& v, double s, const ad::Dual& x, const Amount& amount,
                     const ad::Dual& df, const FoldedRate<ad::Dual>* folded) {
  return ad::on_four_component_path() ? add_flow_on<ad::Fwd2>(v, s, x, amount, df, nullptr)
                                      : add_flow_on<double>(v, s, x, amount, df, folded);
}

}  // namespace kestrix::pricers::detail
