"""A short tour of kestrix on one small USD market: a curve, a swap, a bond, a cap, a CDS and a CVA."""
import statistics

import kestrix as kx

DATE = "2025-01-15"
SOFR = {f"ois_USD_SOFR_{t}": r for t, r in
        (("1Y", 0.0420), ("2Y", 0.0395), ("3Y", 0.0380), ("5Y", 0.0370), ("7Y", 0.0368), ("10Y", 0.0370))}
# Black caplet volatilities by expiry and strike; the surface is flat beyond them.
CAPLETS = {f"capletfloorlet_USD_SOFR_3M_{e}_Absolute_{k}_Straddle_Black": v
           for e in ("1Y", "3Y", "5Y") for k, v in (("0.03", 0.27), ("0.04", 0.25))}
CDS = {f"cds_ACME_USD_{t}": s for t, s in (("1Y", 0.0080), ("3Y", 0.0100), ("5Y", 0.0120), ("7Y", 0.0130))}
ACME = kx.MarketIndex.credit("ACME")
RECOVERY = 0.4
# The CVA's LGM model of SOFR and its paths.
SIGMA, LAMBDA, PATHS, SEED = 0.009, 0.03, 2000, 7


def line(label, text):
    print(f"{label:<9} {text}")


def largest(sensitivities, label, count):
    """The rows that move the value most, per basis point of their input."""
    top = sensitivities.reindex(sensitivities["value"].abs().sort_values(ascending=False).index).head(count)
    return ", ".join(f"{name} {value * 1e-4:+,.0f}" for name, value in zip(top[label], top["value"]))


quotes = kx.QuoteStore.from_dict({"reference_date": DATE, "quotes": [
    {"identifier": i, "mid": v} for i, v in {**SOFR, **CAPLETS, **CDS}.items()]})
context = kx.PricingContext(
    quotes, [kx.CurveConfiguration("SOFR", quotes=list(SOFR))],
    volatility_surfaces=[kx.VolatilitySurfaceConfiguration.from_dict(
        {"market_index": "SOFR", "quotes": list(CAPLETS), "volatility_type": "Black", "extrapolation_policy": "Flat"})],
    credit_curves=[kx.CreditCurveConfiguration.from_dict(
        {"market_index": {"Credit": "ACME"}, "currency": "USD", "discount_index": "SOFR",
         "recovery": RECOVERY, "quotes": list(CDS)})],
    csa_policy=kx.SingleCurveCSADiscountPolicy("USD", "SOFR"))

# Trades start at spot, two business days on the SOFR calendar; the schedule is where the 10Y swap pays.
calendar = kx.Calendar.UnitedStates(kx.UnitedStatesMarket.Sofr)
spot = calendar.advance(DATE, "2D")
paid = kx.Schedule(spot, spot.add_period("10Y"), tenor="1Y", calendar=calendar,
                   convention=kx.BusinessDayConvention.ModifiedFollowing).dates
line("market", f"{DATE}: SOFR OIS 1Y-10Y ({len(SOFR)} rates), {len(CAPLETS)} caplet vols, "
               f"ACME CDS 1Y-7Y ({len(CDS)} spreads)")
line("dates", f"spot {spot}, 2 SOFR business days later; 10Y annual schedule, modified following")
line("", f"on {calendar.name()}: {', '.join(map(str, paid[:3]))}, ..., {paid[-1]} ({len(paid)} dates)")

with context:
    curve = context.curve("SOFR")
    points = {tenor: spot.add_period(tenor) for tenor in ("1Y", "2Y", "5Y", "10Y")}
    line("curve", "SOFR discount factors: " + ", ".join(
        f"{tenor} {curve.discount_factor(d):.4f}" for tenor, d in points.items()))
    # A zero rate is the forward rate from the reference date.
    line("", "zero rates (continuous, Act/360): " + ", ".join(
        f"{tenor} {curve.forward_rate(DATE, d, 'Continuous'):.3%}" for tenor, d in points.items()))

    swap = kx.Swap("SOFR-10Y", spot, paid[-1], 10e6, 0.0375, "USD", "SOFR",
                   fixed_leg_frequency="Annual", floating_leg_frequency="Annual")
    payer = kx.Trade(swap, DATE, side="PayShort")
    result = context.evaluate(payer, ["Value", "FairRate", "Sensitivities"])
    line("swap", f"10Y SOFR, pays fixed 3.75% on USD 10m: value USD {result.price:,.2f}, "
                 f"fair rate {result.fair_rate:.4%}")
    # The rows are derivatives: their sum is the first-order change; a repricing adds the curvature.
    dv01 = result.sensitivities["value"].sum() * 1e-4
    with kx.Scenario([kx.Shock("ois", 0.0001, kx.ScenarioType.Absolute)]):
        shifted = context.evaluate(payer).price - result.price
    line("", f"DV01, every OIS quote +1bp: USD {dv01:+,.2f} to first order (rows' sum x 1e-4), "
             f"USD {shifted:+,.2f} repriced")
    line("", "largest rows, USD per bp: " + largest(result.sensitivities, "pillar", 3))

    bond = kx.FixedRateBond("UST-4.25-2030", DATE, "2030-01-15", 1e6, 0.0425, "USD", day_counter="Thirty360",
                            compounding="Compounded", rate_frequency="Semiannual")
    held = kx.Trade(bond, DATE, pricing_anchor=kx.BondPricingAnchor.clean_price(101.0))
    result = context.evaluate(held, ["YieldToMaturity", "ZSpread"])
    line("bond", f"5Y 4.25% semiannual 30/360 at clean 101.00: yield {result.yield_to_maturity:.4%} "
                 f"(semiannual), Z-spread {result.z_spread * 1e4:.1f}bp")

    cap = kx.CapFloor("CAP-5Y", spot, spot.add_period("5Y"), 0.04, 10e6, "USD", "SOFR", "Cap")
    line("cap", f"5Y SOFR cap, strike 4% on USD 10m, Black: value USD "
                f"{context.evaluate(kx.Trade(cap, DATE)).price:,.2f}")

    cds = kx.CreditDefaultSwap("ACME-5Y", "2025-01-20", "2030-03-20", 0.01, "USD", ACME, "SOFR")
    result = context.evaluate(kx.Trade(cds, DATE, notional=10e6), ["Value", "FairRate"])
    line("CDS", f"ACME 5Y, protection bought at 100bp on USD 10m: value USD {result.price:,.2f}, "
                f"fair spread {result.fair_rate * 1e4:.1f}bp")

    # ACME's credit curve takes the place of the flat spread CsaTerms asks for, so CVA and CDS read one market.
    receiver = kx.Trade(kx.Swap("SOFR-5Y", spot, spot.add_period("5Y"), 5e6, 0.0370, "USD", "SOFR",
                                fixed_leg_frequency="Annual", floating_leg_frequency="Annual"), DATE)
    csa = kx.CsaTerms("SOFR", "USD", credit_spread=0.0, recovery=RECOVERY, credit_index=ACME)

    def run(seed):
        config = kx.XvaConfig.from_dict({
            "model_configs": [{"market_index": "SOFR", "lambda": LAMBDA,
                               "parameter_source": {"Fixed": {"sigma": SIGMA}}}],
            "n_paths": PATHS, "seed": seed, "frequency": "Monthly"})
        return context.run_xva(config, [kx.NettingSet("ACME", [payer, receiver], csa)])

    # A Monte Carlo figure: how far it moves with the seed says how many of its digits mean anything.
    runs = {seed: run(seed) for seed in range(1, 11)}
    cvas = {seed: r.xva_values.set_index("measure")["value"]["CVA"] for seed, r in runs.items()}
    xva, cva = runs[SEED], cvas[SEED]
    mean, deviation = statistics.mean(cvas.values()), statistics.stdev(cvas.values())
    line("CVA", f"ACME netting set: the 10Y payer and a 5Y receiver on USD 5m, no margin, {PATHS} LGM paths")
    line("", f"model: LGM of SOFR, sigma {SIGMA:.1%}, lambda {LAMBDA:.0%}, monthly dates; ACME's CDS curve, "
             f"recovery {RECOVERY:.0%}")
    line("", f"CVA USD {cva:,.0f} (seed {SEED}); seeds 1-10: mean USD {mean:,.0f}, standard deviation "
             f"USD {deviation:,.0f} ({deviation / mean:.2%})")
    # The netting set and the credit curve are both named ACME: a row's prefix is the netting set's name.
    line("", "largest rows, USD per bp (a row ACME.CVA.x: the CVA of the netting set named ACME to x, a CDS quote")
    line("", "of the credit curve or its recovery; the rows shown without that prefix are SOFR quotes):")
    line("", largest(xva.sensitivities, "parameter", 3))
