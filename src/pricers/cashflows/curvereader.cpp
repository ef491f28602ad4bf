// The gathered reads of a curve reader.
#include "pricers/cashflows/curvereader.hpp"

#include "pricers/cashflows/flowgather.hpp"

namespace kestrix::pricers::detail {
namespace {

// Looks through one boxed wrapper, then yields the curve as a discount-factor curve, or null when
// it is of another kind.
const rates::DiscountTermStructure<ad::Dual>* as_pillar_curve(const core::ADCurveElement& curve) {
  const core::ADCurveElement* inner = &curve;
  if (const auto* boxed = dynamic_cast<const core::BoxedCurveElement*>(inner))
    inner = &boxed->inner();
  return dynamic_cast<const rates::DiscountTermStructure<ad::Dual>*>(inner);
}

}  // namespace

std::uint32_t CurveReader::gather_read(time::Date date, std::size_t at, FlowGather& gather) {
  // Resolved once, on the first gathered read: later calls find kNoPillars or the gather's pillar
  // base already set.
  if (pillar_base_ == kEmpty) {
    pillar_curve_ = as_pillar_curve(*curve_);
    pillar_base_ = pillar_curve_ != nullptr ? gather.add_pillars(pillar_curve_->discount_factors())
                                            : kNoPillars;
  }
  FlowGather::Read read;
  if (pillar_base_ == kNoPillars || !pillar_curve_->factor_read(date, read))
    return FlowGather::kNoRead;
  // The slot keeps the gather's position, so a repeated date is answered by `find` without adding
  // a read.
  const std::uint32_t k = gather.add_read(read, pillar_base_);
  hold(date, at, k);
  return k;
}

}  // namespace kestrix::pricers::detail
