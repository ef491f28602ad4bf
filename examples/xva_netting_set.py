"""CVA and FVA of a two-currency netting set under a USD CSA with variation margin: a SOFR swap and an ESTR
swap, simulated on LGM curves with an EUR/USD FX model; then a scripted coupon valued on LGM paths."""
import math

import kestrix

REFERENCE_DATE = "2024-01-02"
YEARS = {"1Y": 1, "2Y": 2, "3Y": 3, "5Y": 5, "7Y": 7, "10Y": 10, "15Y": 15}
SOFR = [f"ois_USD_SOFR_{t}" for t in YEARS]
ESTR = [f"ois_EUR_ESTR_{t}" for t in YEARS]
# EUR cashflows collateralised in USD discount on the EUR/USD collateral curve, implied from FX forwards.
COLLATERAL = {"fxforward_EURUSD_3M_AnchorForwardPoints": 0.0045, "fxforward_EURUSD_1Y_AnchorForwardPoints": 0.0170,
              "fxforward_EURUSD_2Y_AnchorOutrightPrice": 1.1330, "fxforward_EURUSD_5Y_AnchorOutrightPrice": 1.1750,
              "fxforward_EURUSD_10Y_AnchorOutrightPrice": 1.2300}


def usd_level(years):
    return 0.039 + 0.004 * math.exp(-years / 3.0) - 0.002 * (1.0 - math.exp(-years / 10.0))


def eur_level(years):
    return 0.027 + 0.002 * (1.0 - math.exp(-years / 5.0))


def make_context():
    quotes = [{"identifier": i, "mid": usd_level(y)} for i, y in zip(SOFR, YEARS.values())]
    quotes += [{"identifier": i, "mid": eur_level(y)} for i, y in zip(ESTR, YEARS.values())]
    quotes += [{"identifier": i, "mid": v} for i, v in COLLATERAL.items()]
    fx = kestrix.FxStore()
    fx.add("EUR", "USD", 1.1)
    curves = [kestrix.CurveConfiguration("SOFR", quotes=SOFR), kestrix.CurveConfiguration("ESTR", quotes=ESTR),
              kestrix.CurveConfiguration(kestrix.MarketIndex.collateral("EUR", "USD"), quotes=list(COLLATERAL))]
    return kestrix.PricingContext(kestrix.QuoteStore.from_dict({"reference_date": REFERENCE_DATE, "quotes": quotes}),
                                  curves, fx=fx, csa_policy=kestrix.SingleCurveCSADiscountPolicy("USD", "SOFR"))


def main():
    context = make_context()
    usd = kestrix.Swap("USD-7Y", "2024-01-04", "2031-01-06", 10_000_000.0, 0.0370, "USD", "SOFR",
                       fixed_leg_frequency="Annual", floating_leg_frequency="Annual")
    eur = kestrix.Swap("EUR-5Y", "2024-01-04", "2029-01-04", 8_000_000.0, 0.0270, "EUR", "ESTR",
                       fixed_leg_frequency="Annual", floating_leg_frequency="Annual")
    csa = kestrix.CsaTerms("SOFR", "USD", credit_spread=0.012, recovery=0.4, funding_spread=0.004,
                           variation_margin=True, counterparty_threshold=250_000.0, own_threshold=250_000.0,
                           minimum_transfer_amount=50_000.0)
    netting_set = kestrix.NettingSet("clientA", [kestrix.Trade(usd, REFERENCE_DATE, side="PayShort"),
                                                 kestrix.Trade(eur, REFERENCE_DATE)], csa)
    config = kestrix.XvaConfig.from_dict({
        "model_configs": [
            {"market_index": "SOFR", "lambda": 0.03, "parameter_source": {"Fixed": {"sigma": 0.009}}},
            {"market_index": "ESTR", "lambda": 0.02, "parameter_source": {"Fixed": {"sigma": 0.007}}},
            {"market_index": {"Collateral": ["EUR", "USD"]}, "driver": "ESTR"}],
        "fx_configs": [{"foreign_currency": "EUR", "fx_vol": 0.08, "rho": 0.1}],
        "n_paths": 2000, "seed": 7, "frequency": "Monthly"})
    print(netting_set, config, csa, sep="\n")

    with context:
        result = context.run_xva(config, [netting_set])
        values = result.xva_values
        print(values.to_string(index=False))
        profile = result.exposures[0].to_dataframe()
        print(profile.iloc[::6].to_string(index=False))
        sensitivities = result.sensitivities
        largest = sensitivities.reindex(sensitivities["value"].abs().sort_values(ascending=False).index).head(8)
        print(largest.to_string(index=False))

        # A scripted annual coupon on the same SOFR market, valued on LGM paths.
        coupon = kestrix.ScriptedProduct.from_dict({
            "name": "coupon", "currency": "USD",
            "events": [{"date": f"{year}-01-05", "code": ("c = 0; " if year == 2025 else "") + "c pays 375000;"}
                       for year in (2025, 2026, 2027)],
            "models": [{"market_index": "SOFR", "model": {"Lgm": {"lambda": 0.03,
                                                                   "parameter_source": {"Fixed": {"sigma": 0.009}}}}}]})
        print(context.evaluate_script(coupon, 2000, 7))

if __name__ == "__main__":
    main()
