"""A floating-rate French loan: built inside a pricing context, its contractual fixings, its value,
and a rebuild from its record form that needs no market any more."""
import kestrix

DATE = "2024-01-02"
TENORS = ["1M", "3M", "6M", "1Y", "2Y", "3Y", "5Y", "7Y", "10Y", "15Y", "20Y", "30Y"]
RATES = [0.0533, 0.0530, 0.0520, 0.0495, 0.0450, 0.0425, 0.0405, 0.0400, 0.0398, 0.0400, 0.0402, 0.0395]
IDS = [f"ois_USD_SOFR_{t}" for t in TENORS]

quotes = kestrix.QuoteStore.from_dict(
    {"reference_date": DATE, "quotes": [{"identifier": i, "mid": r} for i, r in zip(IDS, RATES)]})
context = kestrix.PricingContext(quotes, [kestrix.CurveConfiguration("SOFR", quotes=IDS)])

# SOFR plus 150bp, paid monthly and reset quarterly, amortised French-style over ten years.
coupon = kestrix.FloatingRateCoupon("SOFR", spread=0.015)
with context:
    loan = kestrix.Loan("MORTGAGE-1", DATE, "2034-01-02", 250_000.0, [coupon], "USD",
                        repayment=kestrix.LoanRepaymentStructure.french(), payment_frequency="Monthly",
                        fixing_frequency="Quarterly",
                        prepayment=kestrix.PrepaymentModelConfiguration.constant_annual_cpr(0.06),
                        context=context)
    print(f"initial amortization rate: {loan.amortization_rate:.6f}")
    print(loan.coupon_fixing_requests.head(8).to_string(index=False))
    result = context.evaluate(kestrix.Trade(loan, DATE), ["Value", "Cashflows"])
    print(f"value: {result.price:,.2f}")

    # The record carries the resolved amortization rate, so the rebuild needs no context.
    rebuilt = kestrix.Loan.from_dict(loan.to_dict())
    again = context.evaluate(kestrix.Trade(rebuilt, DATE)).price
    print(f"rebuilt from to_dict(): {again:,.2f}")
    assert abs(again - result.price) <= 1e-9 * abs(result.price)
