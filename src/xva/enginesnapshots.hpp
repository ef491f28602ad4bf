// The plain-number snapshots the XVA engine takes of a context's discount and credit curves.
#pragma once

#include <string>
#include <string_view>

#include "core/elements/creditcurveelement.hpp"
#include "core/elements/curveelement.hpp"
#include "indices/marketindex.hpp"
#include "utils/errors.hpp"
#include "xva/engine.hpp"

namespace kestrix::xva::detail {

// A discount curve's nodes and pillars; not_found "Curve has no nodes" for a curve without any.
[[nodiscard]] utils::Result<CurveSnapshot> snapshot_element(
    const core::DiscountCurveElement& element);

// The snapshot of the market's discount curve of `index`; not_found when the market has none.
[[nodiscard]] utils::Result<CurveSnapshot> snapshot_curve_data(const core::MarketData& market,
                                                               const indices::MarketIndex& index);

// A credit curve's nodes after its reference date, labelled by its quotes where its
// sensitivities tie the survival probabilities to them.
[[nodiscard]] utils::Result<CreditCurveSnapshot> snapshot_credit_element(
    const indices::MarketIndex& index, const core::CreditCurveElement& element);

// not_found for a netting set whose CSA names a curve (`kind`: "credit", "funding") the engine
// took no snapshot of.
[[nodiscard]] utils::KXError curve_not_bootstrapped(const std::string& netting_set,
                                                    std::string_view kind,
                                                    const indices::MarketIndex& index);

}  // namespace kestrix::xva::detail
