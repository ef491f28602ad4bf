// The classes of the module, in the fixed order in which they are added (the order of __all__
// and the order in which the error support meets them).
//
// To add a class:
//   1. In your own binding file, in namespace kestrix::bindings, write its factory
//        nb::object define_<snake_name>(nb::module_& scope)
//      which creates the class with `scope` as its scope (nb::class_<T>(scope, "Name") ...) and
//      returns the class object. It runs once per process; later module executions reuse the
//      class object it returned.
//   2. Below, replace the class's line KX_PENDING(Name) by KX_CLASS(Name, define_<snake_name>),
//      in place: never move a line, the order is part of the interface.
// A helper class that a factory needs (an iterator, a view) is created in the scope of its class,
// never in the module's: the module holds exactly these classes. Public constructors, methods and
// static methods of the classes are guarded by the error support when the module is filled.
#include "lib/classes.hpp"

#include <array>

namespace kestrix::bindings {

// clang-format off
#define KESTRIX_CLASSES(KX_CLASS, KX_PENDING) \
  /* enumeration classes */ \
  KX_CLASS(Level, define_level) \
  KX_CLASS(Interpolator, define_interpolator) \
  KX_CLASS(UnitedStatesMarket, define_united_states_market) \
  KX_CLASS(BrazilMarket, define_brazil_market) \
  KX_CLASS(AustraliaMarket, define_australia_market) \
  KX_CLASS(CanadaMarket, define_canada_market) \
  KX_CLASS(NewZealandMarket, define_new_zealand_market) \
  KX_CLASS(SouthKoreaMarket, define_south_korea_market) \
  KX_CLASS(ChinaMarket, define_china_market) \
  KX_CLASS(JointCalendarRule, define_joint_calendar_rule) \
  KX_CLASS(Currency, define_currency) \
  KX_CLASS(MarketIndex, define_market_index) \
  KX_CLASS(Side, define_side) \
  KX_CLASS(Compounding, define_compounding) \
  KX_CLASS(Frequency, define_frequency) \
  KX_CLASS(DayCounter, define_day_counter) \
  KX_CLASS(TimeUnit, define_time_unit) \
  KX_CLASS(BusinessDayConvention, define_business_day_convention) \
  KX_CLASS(DateGenerationRule, define_date_generation_rule) \
  KX_CLASS(Request, define_request) \
  KX_CLASS(VolatilityType, define_volatility_type) \
  KX_CLASS(SmileType, define_smile_type) \
  KX_CLASS(ScenarioType, define_scenario_type) \
  KX_CLASS(OptionType, define_option_type) \
  KX_CLASS(CapFloorType, define_cap_floor_type) \
  KX_CLASS(CapletFloorletType, define_caplet_floorlet_type) \
  KX_CLASS(PaymentStructure, define_payment_structure) \
  /* time and market classes */ \
  KX_CLASS(Date, define_date) \
  KX_CLASS(DateTime, define_date_time) \
  KX_CLASS(Period, define_period) \
  KX_CLASS(Calendar, define_calendar) \
  KX_CLASS(Schedule, define_schedule) \
  KX_CLASS(IMM, define_imm) \
  KX_CLASS(QuoteStore, define_quote_store) \
  KX_CLASS(FixingStore, define_fixing_store) \
  KX_CLASS(FxStore, define_fx_store) \
  KX_CLASS(SnapshotSelectionRule, define_snapshot_selection_rule) \
  KX_CLASS(SnapshotSelector, define_snapshot_selector) \
  KX_CLASS(MarketSnapshot, define_market_snapshot) \
  KX_CLASS(MarketSnapshotStore, define_market_snapshot_store) \
  KX_CLASS(CurveConfiguration, define_curve_configuration) \
  KX_CLASS(CreditCurveConfiguration, define_credit_curve_configuration) \
  KX_CLASS(VolatilitySurfaceConfiguration, define_volatility_surface_configuration) \
  KX_CLASS(VolatilityCubeConfiguration, define_volatility_cube_configuration) \
  KX_CLASS(PricerConfiguration, define_pricer_configuration) \
  KX_CLASS(SimulationConfiguration, define_simulation_configuration) \
  KX_CLASS(Shock, define_shock) \
  KX_CLASS(Scenario, define_scenario) \
  KX_CLASS(ZeroRateTermStructure, define_zero_rate_term_structure) \
  KX_CLASS(TenorBasedZeroRateTermStructure, define_tenor_based_zero_rate_term_structure) \
  KX_CLASS(DiscountCurve, define_discount_curve) \
  KX_CLASS(VolatilitySurface, define_volatility_surface) \
  KX_CLASS(VolatilityCube, define_volatility_cube) \
  KX_CLASS(Simulation, define_simulation) \
  /* pricing classes */ \
  KX_CLASS(SingleCurveCSADiscountPolicy, define_single_curve_csa_discount_policy) \
  KX_CLASS(FixedIncomeDiscountPolicy, define_fixed_income_discount_policy) \
  KX_CLASS(BondPricingAnchor, define_bond_pricing_anchor) \
  KX_CLASS(PricingContext, define_pricing_context) \
  KX_CLASS(Instrument, define_instrument) \
  KX_CLASS(Trade, define_trade) \
  KX_CLASS(Pricer, define_pricer) \
  KX_CLASS(MarketDataProvider, define_market_data_provider) \
  KX_CLASS(Evaluator, define_evaluator) \
  /* the last enumeration class */ \
  KX_CLASS(SwaptionType, define_swaption_type) \
  /* product, coupon and loan classes */ \
  KX_CLASS(EquityForward, define_equity_forward) \
  KX_CLASS(EuropeanSwaption, define_european_swaption) \
  KX_CLASS(Swap, define_swap) \
  KX_CLASS(Loan, define_loan) \
  KX_CLASS(LoanRepaymentStructure, define_loan_repayment_structure) \
  KX_CLASS(PrepaymentModelConfiguration, define_prepayment_model_configuration) \
  KX_CLASS(CrossCurrencySwap, define_cross_currency_swap) \
  KX_CLASS(BasisSwap, define_basis_swap) \
  KX_CLASS(FixFloatCrossCurrencySwap, define_fix_float_cross_currency_swap) \
  KX_CLASS(FixedRateBond, define_fixed_rate_bond) \
  KX_CLASS(InterestRate, define_interest_rate) \
  KX_CLASS(PayoffOps, define_payoff_ops) \
  KX_CLASS(FixedRateCoupon, define_fixed_rate_coupon) \
  KX_CLASS(FloatingRateCoupon, define_floating_rate_coupon) \
  KX_CLASS(OptionEmbeddedCoupon, define_option_embedded_coupon) \
  KX_CLASS(CallScheduleEntry, define_call_schedule_entry) \
  KX_CLASS(SteppedCouponBond, define_stepped_coupon_bond) \
  KX_CLASS(FloatingRateNote, define_floating_rate_note) \
  KX_CLASS(FixedRateDeposit, define_fixed_rate_deposit) \
  KX_CLASS(FxForward, define_fx_forward) \
  KX_CLASS(FxOption, define_fx_option) \
  KX_CLASS(EquityOption, define_equity_option) \
  KX_CLASS(CreditDefaultSwap, define_credit_default_swap) \
  KX_CLASS(CapFloor, define_cap_floor) \
  KX_CLASS(CapletFloorlet, define_caplet_floorlet) \
  KX_CLASS(RateFutures, define_rate_futures) \
  /* scripted product, results, portfolio and XVA classes */ \
  KX_CLASS(ScriptedProduct, define_scripted_product) \
  KX_CLASS(EvaluationResults, define_evaluation_results) \
  KX_CLASS(Portfolio, define_portfolio) \
  KX_CLASS(XvaConfig, define_xva_config) \
  KX_CLASS(CsaTerms, define_csa_terms) \
  KX_CLASS(NettingSet, define_netting_set) \
  KX_CLASS(XvaResult, define_xva_result) \
  KX_CLASS(ExposureProfile, define_exposure_profile) \
  /* end */
// clang-format on

#define KX_DECLARE(name, factory) nb::object factory(nb::module_& scope);
#define KX_SKIP(name)
KESTRIX_CLASSES(KX_DECLARE, KX_SKIP)
#undef KX_DECLARE
#undef KX_SKIP

namespace {

#define KX_ROW(name, factory) ClassEntry{#name, &factory},
#define KX_PENDING_ROW(name) ClassEntry{#name, nullptr},
constexpr std::array kClasses{KESTRIX_CLASSES(KX_ROW, KX_PENDING_ROW)};
#undef KX_ROW
#undef KX_PENDING_ROW

static_assert(kClasses.size() == 98, "the module has 98 classes");

}  // namespace

std::span<const ClassEntry> class_table() { return kClasses; }

}  // namespace kestrix::bindings
