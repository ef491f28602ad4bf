// Exposure evaluation: blocks of paths across workers, claims affine in the forward valued per
// group, and each path's NPVs adjusted for variation margin.
#include "xva/visitors/exposureevaluator.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "ad/tape.hpp"
#include "utils/interrupt.hpp"
#include "utils/workers.hpp"

namespace kestrix::xva {

void VariationMarginSimulation::read_date(std::size_t date,
                                          std::span<const SimulationResponse<ad::Dual>> answers,
                                          MarginReads& reads) const {
  if (date < discount_requests.size() && discount_requests[date] < answers.size())
    reads.discounts[date] = answers[discount_requests[date]].discount;
  if (fx_request && *fx_request < answers.size()) reads.fx[date] = answers[*fx_request].fx;
}

utils::Result<std::vector<ad::Dual>> VariationMarginSimulation::adjust_path(
    std::span<const ad::Dual> npvs, const PathResponses<ad::Dual>& responses) const {
  MarginReads reads;
  reads.discounts.resize(npvs.size());
  reads.fx.resize(npvs.size());
  for (std::size_t i = 0; i < npvs.size() && i < responses.size(); ++i)
    read_date(i, responses[i], reads);
  return adjust_reads(npvs, reads);
}

utils::Result<std::vector<ad::Dual>> VariationMarginSimulation::adjust_reads(
    std::span<const ad::Dual> npvs, const MarginReads& reads) const {
  if (!csa.variation_margin) return std::vector<ad::Dual>(npvs.begin(), npvs.end());
  KX_CHECK(csa.validate_amounts());
  VariationMarginAccount<ad::Dual> account{ad::Dual(0.0), csa.counterparty_threshold,
                                           csa.own_threshold, csa.minimum_transfer_amount};
  std::vector<ad::Dual> out;
  out.reserve(npvs.size());
  for (std::size_t i = 0; i < npvs.size(); ++i) {
    ad::Dual growth(1.0);
    if (i > 0) {
      const std::optional<ad::Dual>* discount =
          i - 1 < reads.discounts.size() ? &reads.discounts[i - 1] : nullptr;
      if (!discount || !*discount) {
        return std::unexpected(utils::KXError::evaluation("Missing CSA remuneration discount"));
      }
      const double d = (*discount)->value();
      if (!std::isfinite(d) || !(d > 0.0)) {
        return std::unexpected(
            utils::KXError::invalid_value("CSA remuneration discount must be finite and positive"));
      }
      growth = ad::Dual(1.0 / **discount);
    }
    if (!fx_request) {
      out.push_back(account.exposure_after_call(npvs[i], growth));
      continue;
    }
    if (i >= reads.fx.size() || !reads.fx[i])
      return std::unexpected(utils::KXError::evaluation("Missing CSA collateral FX rate"));
    const ad::Dual& x = *reads.fx[i];
    if (!std::isfinite(x.value()) || !(x.value() > 0.0)) {
      return std::unexpected(
          utils::KXError::invalid_value("CSA collateral FX rate must be finite and positive"));
    }
    const ad::Dual npv_collateral(npvs[i] / x);
    out.push_back(ad::Dual(account.exposure_after_call(npv_collateral, growth) * x));
  }
  return out;
}

}  // namespace kestrix::xva

namespace kestrix::xva {

std::tuple<std::vector<double>, std::vector<double>, std::vector<double>>
NpvCube::exposure_profiles() const {
  const std::size_t n = dates.size();
  std::vector<double> epe(n, 0.0), ene(n, 0.0), ee(n, 0.0);
  for (const auto& row : npvs) {
    for (std::size_t i = 0; i < n && i < row.size(); ++i) {
      const double v = row[i];
      if (v > 0.0) epe[i] += v;
      if (v < 0.0) ene[i] += v;
      ee[i] += v;
    }
  }
  if (!npvs.empty()) {
    const double w = path_weight(npvs.size());
    for (std::size_t i = 0; i < n; ++i) {
      epe[i] *= w;
      ene[i] *= w;
      ee[i] *= w;
    }
  }
  return {std::move(epe), std::move(ene), std::move(ee)};
}

utils::Result<void> ExposureResult::check_finite() const {
  const auto refuse = [](const std::string& what) -> utils::Result<void> {
    return std::unexpected(utils::KXError::invalid_value("Nonfinite XVA result").context(what));
  };
  const auto finite = [](double x) { return std::isfinite(x); };
  for (const NpvCube& cube : npv_cubes) {
    // A non-finite NPV leaves its date's EE sum non-finite, and finite NPVs may still overflow a
    // sum: the profiles find both in one pass over the cube.
    const auto [epe, ene, ee] = cube.exposure_profiles();
    for (std::size_t i = 0; i < cube.dates.size(); ++i) {
      if (!finite(epe[i]) || !finite(ene[i]) || !finite(ee[i])) {
        return refuse(fmt::format("exposure of netting set '{}' on {}", cube.netting_set,
                                  cube.dates[i].to_string()));
      }
    }
  }
  if (xva_values) {
    for (const XvaValue& v : *xva_values) {
      if (!finite(v.value))
        return refuse(fmt::format("{} of netting set '{}'", v.measure, v.netting_set));
    }
  }
  if (sensitivities) {
    // A row sums every measure of every netting set: its label is all there is to name.
    for (const auto& [label, value] : *sensitivities) {
      if (!finite(value)) return refuse(fmt::format("sensitivity of the XVA to {}", label));
    }
  }
  return {};
}

std::size_t default_worker_count() noexcept {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const unsigned h = std::thread::hardware_concurrency();
  return h > 0 ? h : 1;
}

std::size_t path_block_size(std::size_t n_paths) noexcept {
  // Even, so antithetic pairs stay together; about a hundred blocks for large runs.
  return std::clamp<std::size_t>(2 * ((n_paths + 199) / 200), 2, 32);
}

std::size_t path_block_count(std::size_t n_paths) noexcept {
  const std::size_t block = path_block_size(n_paths);
  return n_paths / block + (n_paths % block != 0 ? 1 : 0);
}

namespace {

struct BlockResult {
  std::optional<utils::KXError> error;
  // Per netting set, per path of the block: the NPVs per date.
  std::vector<std::vector<std::vector<double>>> npvs;
  std::vector<std::vector<double>> xva_sums;
  std::vector<std::pair<std::string, double>> sensitivities;
};

// The claims of one netting set that read the same response and pay A + B·F per unit of that
// response's discount and FX, F its forward: one value per group and date instead of one per
// claim. Any other claim is a term of its own, valued by the claim.
struct Term {
  std::size_t netting_set = 0;
  const ContingentClaim* claim = nullptr;
  bool affine = false;
  double a = 0.0;
  double b = 0.0;
};

// Mirrors the claim's coupon amount (the model's forward re-expressed on the coupon's day
// counter) as the pair (A, B) of A + B·F, signed notional included; none when not affine in F.
std::optional<std::pair<double, double>> affine_amount(const ContingentClaim& c) {
  if (!c.response_index) return std::nullopt;
  const double n = c.signed_notional();
  if (const auto* f = std::get_if<FixedAmount>(&c.evaluation_strategy))
    return std::pair{f->amount * n, 0.0};
  const auto* f = std::get_if<FloatingCoupon>(&c.evaluation_strategy);
  if (f == nullptr) return std::nullopt;
  const time::Date start = c.accrual_start.value_or(c.payment_date);
  const time::Date end = c.accrual_end.value_or(c.payment_date);
  if (c.fixing)
    return std::pair{(*c.fixing + f->spread) * f->day_counter.year_fraction(start, end) * n, 0.0};
  const time::Date fixed = c.fixing_date.value_or(c.payment_date);
  const double tau_m = static_cast<double>(end - c.accrual_start.value_or(fixed)) / 365.0;
  const bool instant = std::fabs(tau_m) < 1e-14;
  if (c.accrued) {
    const auto& [growth, since] = *c.accrued;
    const double tau_all = f->day_counter.year_fraction(since, end);
    if (tau_all == 0.0) return std::pair{0.0, 0.0};
    const double g = instant ? f->day_counter.year_fraction(start, end) : tau_m;
    return std::pair{(growth - 1.0 + f->spread * tau_all) * n, growth * g * n};
  }
  const double tau = f->day_counter.year_fraction(start, end);
  if (tau == 0.0) return std::pair{0.0, 0.0};
  return std::pair{f->spread * tau * n, (instant ? tau : tau_m) * n};
}

struct Shared {
  std::span<const time::Date> dates;
  std::vector<std::string> names;
  std::vector<const std::vector<std::shared_ptr<const XvaAggregatorFactory>>*> factories;
  std::vector<const VariationMarginSimulation*> margins;
  // Per date: the terms of the claims paying after it.
  std::vector<std::vector<Term>> alive;
  std::size_t n_paths = 0;
  std::size_t block = 2;
  std::size_t n_blocks = 0;
};

void append_adjoint(std::vector<std::pair<std::string, double>>& out, std::string label,
                    const ad::Dual& x) {
  if (!x.has_node()) return;
  auto a = x.adjoint();
  if (a) out.emplace_back(std::move(label), a->val.val);
}

bool is_affine(const Term& term, std::span<const SimulationResponse<ad::Dual>> list) {
  return term.affine && *term.claim->response_index < list.size();
}

// Calls f with the affine term's value (A + B·F)·DF·FX as an expression over its response.
template <class F>
void with_affine_value(const Term& term, const SimulationResponse<ad::Dual>& r, F&& f) {
  static const ad::Dual zero(0.0), one(1.0);
  const ad::Dual& fwd = r.forward ? *r.forward : zero;
  const ad::Dual& df = r.discount ? *r.discount : one;
  const ad::Dual& fx = r.fx ? *r.fx : one;
  if (term.b == 0.0) {
    f(df * fx * term.a);
  } else {
    f((fwd * term.b + term.a) * df * fx);
  }
}

// Adds the terms alive at one date into that date's NPV as one recorded operation, summed in
// term order.
utils::Result<void> add_terms(time::Date date, std::span<const SimulationResponse<ad::Dual>> list,
                              std::span<const Term> terms, ad::Dual& npv, double& npv_d,
                              std::vector<ad::Dual>& others) {
  // Claims that value themselves record operations of their own: those go before the sum.
  others.clear();
  for (const Term& term : terms) {
    if (is_affine(term, list)) continue;
    KX_TRY(v, term.claim->evaluate_dualfwd(date, list));
    others.push_back(std::move(v));
  }
  // Hands each term to `push` in term order.
  auto sum_terms = [&](auto&& push) {
    std::size_t j = 0;
    for (const Term& term : terms) {
      if (!is_affine(term, list)) {
        npv_d += others[j].value();
        push(others[j++]);
        continue;
      }
      const SimulationResponse<ad::Dual>& r = list[*term.claim->response_index];
      if (term.b == 0.0) {
        const double df = r.discount ? r.discount->value() : 1.0;
        const double fx = r.fx ? r.fx->value() : 1.0;
        npv_d += df * fx * term.a;
      } else {
        const double f = r.forward ? r.forward->value() : 0.0;
        const double df = r.discount ? r.discount->value() : 1.0;
        const double fx = r.fx ? r.fx->value() : 1.0;
        npv_d += (f * term.b + term.a) * df * fx;
      }
      with_affine_value(term, r, [&](const auto& e) { push(e); });
    }
  };
  // The terms' leaves become children of the one node.
  ad::SumNode sum(npv);
  sum_terms([&](const auto& e) { sum.add(e); });
  npv = sum.finish();
  return {};
}

// One worker: builds its model and aggregators once, then takes blocks until none is left.
void run_worker(const Shared& sh, const XvaModelSetup& setup, std::atomic<std::size_t>& next,
                std::atomic<std::size_t>& first_failure, std::vector<BlockResult>& results) {
  ad::Tape::rewind_to_init_fwd();
  ad::Tape::start_recording_fwd();
  const std::size_t n_sets = sh.names.size();
  auto fail_block = [&](std::size_t b, utils::KXError e) {
    results[b].error.emplace(std::move(e));
    std::size_t cur = first_failure.load();
    while (b < cur && !first_failure.compare_exchange_weak(cur, b)) {
    }
  };
  auto body = [&](MarketModel<ad::Dual>& model,
                  const LabelledInputs& inputs) -> utils::Result<void> {
    std::vector<std::vector<AggregatorBundle>> bundles(n_sets);
    for (std::size_t s = 0; s < n_sets; ++s) {
      for (const auto& f : *sh.factories[s])
        bundles[s].push_back(f->create_aggregator(sh.dates.front(), sh.dates));
    }
    ad::Tape::set_mark_fwd();
    const std::size_t n_dates = sh.dates.size();
    std::vector<std::vector<ad::Dual>> npv(n_sets, std::vector<ad::Dual>(n_dates));
    std::vector<std::vector<double>> npv_d(n_sets, std::vector<double>(n_dates));
    // One date's answers at a time, for all the worker's paths: the model rewrites the list in
    // place, and what margin needs of it is kept per date.
    std::vector<SimulationResponse<ad::Dual>> answers;
    std::vector<MarginReads> reads(n_sets);
    std::vector<ad::Dual> others;
    // Values the claims of one date as soon as the model has answered it, while its answers are
    // fresh in the cache.
    std::size_t done = 0;
    auto value_date = [&](std::size_t d,
                          std::span<const SimulationResponse<ad::Dual>> list) -> utils::Result<void> {
      if (d >= n_dates) return {};
      for (std::size_t s = 0; s < n_sets; ++s) {
        if (sh.margins[s]) sh.margins[s]->read_date(d, list, reads[s]);
      }
      // The terms of one netting set stand together.
      const std::vector<Term>& alive = sh.alive[d];
      for (std::size_t lo = 0; lo < alive.size();) {
        const std::size_t s = alive[lo].netting_set;
        std::size_t hi = lo + 1;
        while (hi < alive.size() && alive[hi].netting_set == s) ++hi;
        KX_CHECK(add_terms(sh.dates[d], list, std::span<const Term>(alive).subspan(lo, hi - lo),
                           npv[s][d], npv_d[s][d], others));
        lo = hi;
      }
      done = std::max(done, d + 1);
      return {};
    };
    const MarketModel<ad::Dual>::DateSink answered = [&](std::size_t d) {
      return value_date(d, answers);
    };
    for (;;) {
      const std::size_t b = next.fetch_add(1);
      if (b >= sh.n_blocks || b > first_failure.load()) return {};
      BlockResult& out = results[b];
      out.npvs.assign(n_sets, {});
      out.xva_sums.resize(n_sets);
      for (std::size_t s = 0; s < n_sets; ++s) out.xva_sums[s].assign(bundles[s].size(), 0.0);
      const std::size_t start = b * sh.block;
      const std::size_t end = std::min(sh.n_paths, start + sh.block);
      auto path = [&](std::size_t p) -> utils::Result<void> {
        KX_CHECK(utils::check_interrupt());
        ad::Tape::rewind_to_mark_fwd();
        for (std::size_t s = 0; s < n_sets; ++s) {
          std::fill(npv[s].begin(), npv[s].end(), ad::Dual(0.0));
          std::fill(npv_d[s].begin(), npv_d[s].end(), 0.0);
          if (sh.margins[s]) {
            reads[s].discounts.assign(n_dates, std::nullopt);
            reads[s].fx.assign(n_dates, std::nullopt);
          }
        }
        done = 0;
        KX_CHECK(model.generate_path_by_date(p, answers, answered));
        // Dates the model gave no answers for are valued on empty lists.
        for (std::size_t d = done; d < n_dates; ++d) KX_CHECK(value_date(d, {}));
        ad::Dual total(0.0);
        for (std::size_t s = 0; s < n_sets; ++s) {
          out.npvs[s].push_back(npv_d[s]);
          std::vector<ad::Dual> adjusted;
          std::span<const ad::Dual> exposure = npv[s];
          if (sh.margins[s]) {
            KX_ASSIGN(adjusted, sh.margins[s]->adjust_reads(npv[s], reads[s]));
            exposure = adjusted;
          }
          for (std::size_t k = 0; k < bundles[s].size(); ++k) {
            const ad::Dual c = bundles[s][k].aggregator->aggregate_path(exposure, sh.dates);
            out.xva_sums[s][k] += c.value();
            total += c;
          }
        }
        if (total.has_node()) KX_CHECK(total.backward_to_mark());
        return {};
      };
      for (std::size_t p = start; p < end; ++p) {
        utils::Result<void> r = path(p);
        if (!r) {
          fail_block(b, std::move(r.error()));
          break;
        }
      }
      ad::Tape::rewind_to_mark_fwd();
      if (out.error) continue;
      ad::Tape::propagate_mark_to_start_fwd();
      for (const auto& [label, x] : inputs) append_adjoint(out.sensitivities, label, x);
      for (std::size_t s = 0; s < n_sets; ++s) {
        for (const AggregatorBundle& bundle : bundles[s]) {
          for (const auto& [label, x] : bundle.inputs)
            append_adjoint(out.sensitivities, sh.names[s] + "." + label, x);
        }
      }
      ad::Tape::clear_adjoints_below_mark_fwd();
    }
  };
  utils::Result<void> built = setup.with_model(sh.dates, body);
  if (!built) {
    // The model could not be built: every worker's model is the same, so the next block fails.
    const std::size_t b = next.fetch_add(1);
    if (b < sh.n_blocks) fail_block(b, std::move(built.error()));
  }
  ad::Tape::stop_recording_fwd();
  ad::Tape::reset_mark_fwd();
  ad::Tape::rewind_to_init_fwd();
}

}  // namespace

utils::Result<ExposureResult> evaluate_with_margin(std::span<const time::Date> dates,
                                                   const ClaimsByNettingSet& claims,
                                                   const FactoriesByNettingSet& factories,
                                                   const MarginByNettingSet& margins,
                                                   const XvaModelSetup& setup,
                                                   std::size_t workers) {
  static const std::vector<std::shared_ptr<const XvaAggregatorFactory>> kNone;
  Shared sh;
  sh.dates = dates;
  sh.n_paths = setup.n_paths();
  sh.block = path_block_size(sh.n_paths);
  sh.n_blocks = path_block_count(sh.n_paths);
  // A run without netting sets values nothing on any path: all it reports, its model's inputs
  // without sensitivity, one block reports as all of them would, so its cost and memory do not
  // grow with the paths.
  if (claims.empty()) sh.n_blocks = std::min<std::size_t>(sh.n_blocks, 1);
  for (const auto& [name, list] : claims) {
    sh.names.push_back(name);
    auto f = factories.find(name);
    sh.factories.push_back(f != factories.end() ? &f->second : &kNone);
    auto m = margins.find(name);
    sh.margins.push_back(m != margins.end() ? &m->second : nullptr);
  }
  // Claims of a netting set that share a response pay on the same date: group them once.
  std::vector<Term> terms;
  {
    std::map<std::tuple<std::size_t, std::size_t, time::Date>, std::size_t> groups;
    std::size_t s = 0;
    for (const auto& [name, list] : claims) {
      for (const ContingentClaim& c : list) {
        const auto affine = affine_amount(c);
        if (!affine) {
          terms.push_back({s, &c, false, 0.0, 0.0});
          continue;
        }
        auto [it, fresh] = groups.try_emplace({s, *c.response_index, c.payment_date}, terms.size());
        if (fresh) {
          terms.push_back({s, &c, true, affine->first, affine->second});
        } else {
          terms[it->second].a += affine->first;
          terms[it->second].b += affine->second;
        }
      }
      ++s;
    }
  }
  sh.alive.resize(dates.size());
  for (std::size_t d = 0; d < dates.size(); ++d) {
    for (const Term& t : terms) {
      if (t.claim->payment_date > dates[d]) sh.alive[d].push_back(t);
    }
  }
  std::vector<BlockResult> results(sh.n_blocks);
  if (!dates.empty() && sh.n_blocks > 0) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_failure{std::numeric_limits<std::size_t>::max()};
    const std::size_t n_workers = std::max<std::size_t>(1, std::min(workers, sh.n_blocks));
    utils::run_workers(n_workers,
                       [&](std::size_t) { run_worker(sh, setup, next, first_failure, results); });
    for (BlockResult& r : results) {
      if (r.error) return std::unexpected(std::move(*r.error));
    }
  }
  ExposureResult out;
  const std::size_t n_sets = sh.names.size();
  std::vector<std::vector<double>> totals(n_sets);
  for (std::size_t s = 0; s < n_sets; ++s) totals[s].assign(sh.factories[s]->size(), 0.0);
  std::map<std::string, double> sens;
  std::vector<std::vector<std::vector<double>>> rows(n_sets);
  for (BlockResult& r : results) {
    for (std::size_t s = 0; s < n_sets && s < r.xva_sums.size(); ++s) {
      for (std::size_t k = 0; k < totals[s].size() && k < r.xva_sums[s].size(); ++k)
        totals[s][k] += r.xva_sums[s][k];
    }
    for (auto& [label, d] : r.sensitivities) sens[label] += d;
    for (std::size_t s = 0; s < n_sets && s < r.npvs.size(); ++s) {
      for (auto& row : r.npvs[s]) rows[s].push_back(std::move(row));
    }
  }
  out.xva_values.emplace();
  for (std::size_t s = 0; s < n_sets; ++s) {
    for (std::size_t k = 0; k < totals[s].size(); ++k) {
      out.xva_values->push_back(
          {sh.names[s], std::string((*sh.factories[s])[k]->name()), totals[s][k]});
    }
    out.npv_cubes.push_back(
        {sh.names[s], std::vector<time::Date>(dates.begin(), dates.end()), std::move(rows[s])});
  }
  out.sensitivities.emplace(sens.begin(), sens.end());
  return out;
}

}  // namespace kestrix::xva
