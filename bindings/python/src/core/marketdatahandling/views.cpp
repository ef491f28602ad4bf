// The market views and the context's accessors. Views answer with value parts only and pause
// recording while they query, so a query never adds nodes to the caller's tape.
#include "core/marketdatahandling/views.hpp"

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nanobind/stl/string.h>

#include "ad/scope.hpp"
#include "common/binding.hpp"
#include "common/calendar_enums.hpp"
#include "common/conversion.hpp"
#include "common/dates.hpp"
#include "common/enums.hpp"
#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/market_enums.hpp"
#include "common/memory.hpp"
#include "market/quote_enums.hpp"
#include "common/time_enums.hpp"
#include "quotes/scenarios.hpp"
#include "time/types.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;

namespace conversion = common::conversion;
namespace errors = common::errors;
namespace binding = common::binding;
using market::views::DiscountCurve;
using pricing::context::PricingContext;
using Request = ::kestrix::core::ConstructedElementRequest;
using NativeContext = ::kestrix::core::PricingContext;
using Store = ::kestrix::core::ConstructedElementStore;

namespace {

// The name the thread check reports for the curve view; the surface, cube and simulation views
// take theirs from view_name instead.
constexpr const char* kCurveName = "kestrix::market::views::DiscountCurve";

// Builds a two-column table, label then value, from an object's pillars; each value goes through
// ad::value, so only the value part of a recorded number reaches Python.
nb::object pillar_table(const ::kestrix::core::Pillars& object) {
  nb::list labels = common::memory::new_list();
  nb::list values = common::memory::new_list();
  // An object whose pillars() is empty still gives a table with both columns and no rows, not
  // None.
  if (auto pillars = object.pillars()) {
    for (const auto& [label, value] : *pillars) {
      labels.append(errors::py_text(label->text()));
      values.append(ad::value(*value));
    }
  }
  return conversion::dataframe({{"label", labels}, {"value", values}});
}

// The answer of the context's current view (the active scenario's, else the base) to element
// requests; what it builds goes into that view's cache as constants.
::kestrix::core::MarketData request_elements(const PricingContext& ctx,
                                             std::vector<Request> requests) {
  // An uninitialized context is refused before any view is chosen or any element is built.
  if (!ctx.initialized) errors::raise(errors::state_error(pricing::context::kNotInitialized));
  // The view is picked again on every call, so switching the active scenario between two calls
  // changes which cache answers.
  const ::kestrix::core::MarketView view = market::scenario::market_view(ctx);
  const auto request =
      ::kestrix::core::MarketDataRequest{}.with_constructed_elements_request(std::move(requests));
  // The pause lasts until this function returns and so covers the whole build, which keeps
  // construction off the caller's tape.
  ad::PausedRecording pause;
  return common::interrupt::interruptible(
      [&] { return errors::unwrap(view.handle_request(request)); });
}

// Builds the native not-found error, e.g. "No DiscountCurve for 'X'" for kind DiscountCurve and an
// index whose text is X.
nb::object not_found(const char* kind, const indices::MarketIndex& index) {
  return errors::native(
      utils::KXError::not_found(fmt::format("No {} for '{}'", kind, index.to_string())));
}

// Views sorted by the text of their index, bytewise; stable.
template <class Element, class Make>
nb::list sorted_views(const ::kestrix::core::ElementMap<Element>& map, Make make) {
  // The text of each index is computed once here rather than in every comparison; the pointers
  // point into `map`, which outlives this call.
  std::vector<std::pair<std::string, const Element*>> rows;
  for (const auto& [index, element] : map) rows.emplace_back(index.to_string(), &element);
  // Equal texts keep the map's own order because the sort is stable.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return common::memory::object_list(rows, [&](const auto& row) { return make(*row.second); });
}

// Each view gets a fresh binding; the curve itself is read from the element at every query, not
// here.
nb::object curve_view(const ::kestrix::core::DiscountCurveElement& element) {
  return nb::cast(DiscountCurve{binding::Binding{}, element});
}

nb::object surface_view(const ::kestrix::core::VolatilitySurfaceElement& element) {
  return nb::cast(market::views::VolatilitySurface{binding::Binding{}, element});
}

nb::object cube_view(const ::kestrix::core::VolatilityCubeElement& element) {
  return nb::cast(market::views::VolatilityCube{binding::Binding{}, element});
}

nb::object simulation_view(const ::kestrix::core::MonteCarloSimulationElement& element) {
  // The calibration report is copied: it is small, and the view must not reach into the cache.
  return nb::cast(
      market::views::Simulation{binding::Binding{}, element, element.calibration_records});
}

// One accessor by index and one list accessor over the definitions, for one kind of object.
template <class Element, class Definition>
void define_kind(nb::class_<PricingContext>& c, const char* single, const char* plural,
                 const char* kind, Request (*make_request)(indices::MarketIndex),
                 ::kestrix::core::ElementMap<Element> Store::*map,
                 const std::vector<Definition>& (NativeContext::*definitions)() const noexcept,
                 nb::object (*make_view)(const Element&)) {
  // The single accessor checks the thread, converts the index, borrows the context for reading,
  // asks for just that one element and looks it up in the answer.
  c.def(
      single,
      [kind, make_request, map, make_view](PricingContext& ctx, nb::handle index) {
        // The thread check runs before the argument is converted, so a call from the wrong thread
        // fails the same way whatever it was passed.
        binding::check_thread(ctx.binding, pricing::context::kFullName);
        const indices::MarketIndex wanted = conversion::extract_market_index(index);
        // The read borrow is held for the rest of the call, covering both the build and the
        // lookup.
        binding::Read borrow(ctx.binding);
        const auto answer = request_elements(ctx, {make_request(wanted)});
        // The pointer-to-member picks this kind's map out of the store, so one lambda serves all
        // four kinds.
        const auto& found = answer.elements.*map;
        const auto it = found.find(wanted);
        // The answer can lack the requested element; that case becomes the not-found error naming
        // the kind and the index.
        if (it == found.end()) errors::raise(not_found(kind, wanted));
        return make_view(it->second);
      },
      nb::arg("index").none());
  // The list accessor requests every element the native context has a definition for, in one
  // request, and returns views sorted by index text.
  c.def(plural, [make_request, map, definitions, make_view](PricingContext& ctx) {
    binding::check_thread(ctx.binding, pricing::context::kFullName);
    binding::Read borrow(ctx.binding);
    std::vector<Request> requests;
    // The indices come from the context's definitions, so the list covers everything configured,
    // not only what an earlier call already built.
    for (const Definition& definition : (ctx.native.*definitions)())
      requests.push_back(make_request(definition.market_index));
    const auto answer = request_elements(ctx, std::move(requests));
    // Sorting makes the order independent of how the map happens to iterate.
    return sorted_views(answer.elements.*map, make_view);
  });
}

// Every curve query checks the thread, pauses recording and reads the curve from the element
// before running `q`.
template <class Query>
auto query(const DiscountCurve& self, Query&& q) {
  binding::check_thread(self.binding, kCurveName);
  ad::PausedRecording pause;
  auto curve = self.element.curve();
  return q(*curve);
}

// A surface or cube expiry: a date when it reads as one, else a period (whose failure is raised).
std::variant<::kestrix::time::Date, ::kestrix::time::Period> extract_expiry(nb::handle expiry) {
  try {
    return conversion::extract_date(expiry);
  } catch (nb::python_error& error) {
    // Not a date: read it as a period instead. Interrupts and memory running out pass.
    if (errors::passed_on(error.value())) throw;
  }
  // Only this second failure reaches the caller: the date error was dropped in the catch above.
  return conversion::extract_period(expiry);
}

// Only the three specializations below are defined; any other view type would leave this function
// undefined at link time.
template <class View>
const char* view_name();
template <>
const char* view_name<market::views::VolatilitySurface>() {
  return "kestrix::market::views::VolatilitySurface";
}
template <>
const char* view_name<market::views::VolatilityCube>() {
  return "kestrix::market::views::VolatilityCube";
}
template <>
const char* view_name<market::views::Simulation>() {
  return "kestrix::market::views::Simulation";
}

// A buffer of an object, released on leaving the scope.
struct HeldBuffer {
  Py_buffer view{};
  bool held = false;

  HeldBuffer() = default;
  // Copies are deleted because two copies would each release the same buffer.
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  ~HeldBuffer() {
    if (held) PyBuffer_Release(&view);
  }
};

// Whether `view` is a writable C-contiguous block of exactly rows x cols native doubles.
bool holds_doubles(const Py_buffer& view, std::size_t rows, std::size_t cols) {
  // The byte count is computed with overflow checks; e.g. 10,000 x 120 gives 1,200,000 doubles, or
  // 9,600,000 bytes. A product that overflows is refused outright.
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(rows, cols, &bytes) ||
      __builtin_mul_overflow(bytes, sizeof(double), &bytes))
    return false;
  // The format must be exactly "d", so a format such as "<d" is refused even when it describes the
  // same doubles; the length must equal the byte count and the block must be writable and
  // C-contiguous.
  return !view.readonly && view.format != nullptr && std::strcmp(view.format, "d") == 0 &&
         view.itemsize == static_cast<Py_ssize_t>(sizeof(double)) && view.ndim == 2 &&
         view.shape != nullptr && static_cast<std::size_t>(view.shape[0]) == rows &&
         static_cast<std::size_t>(view.shape[1]) == cols && view.len >= 0 &&
         static_cast<std::size_t>(view.len) == bytes && PyBuffer_IsContiguous(&view, 'C');
}

// The doubles of `values`, what numpy.empty((rows, cols)) gave, held in `buffer`. NumPy's function
// is looked up at each call and may have been replaced: anything but a writable C-contiguous array
// of rows x cols doubles is refused before a value is written, as a call giving the wrong kind of
// result is in Python (a TypeError).
double* double_block(nb::handle values, std::size_t rows, std::size_t cols, HeldBuffer& buffer) {
  // Asked for as it comes, with its format, shape and strides, so that every way it may differ
  // from what is needed is told by the one refusal below.
  buffer.held = PyObject_GetBuffer(values.ptr(), &buffer.view, PyBUF_RECORDS_RO) == 0;
  // A buffer that was acquired but fails the checks is still released by `buffer` when the
  // caller's scope ends.
  if (buffer.held && holds_doubles(buffer.view, rows, cols))
    return static_cast<double*>(buffer.view.buf);
  // When PyObject_GetBuffer itself failed, the error it left pending is taken as the cause of the
  // TypeError.
  nb::object cause = errors::take_exception();
  const std::string message =
      fmt::format("numpy.empty(({}, {})) gave a '{}' object, not a writable C-contiguous array of "
                  "float64 of that shape",
                  rows, cols, Py_TYPE(values.ptr())->tp_name);
  // E.g. for rows 3 and cols 4 and a list result: "numpy.empty((3, 4)) gave a 'list' object, not a
  // writable C-contiguous array of float64 of that shape".
  binding::raise_type_error(message.c_str(), cause);
}

// Surfaces and cubes are read from their element; a simulation is read through its element's
// handle.
auto read_object(const market::views::VolatilitySurface& v) { return v.element.surface(); }
auto read_object(const market::views::VolatilityCube& v) { return v.element.cube(); }
auto read_object(const market::views::Simulation& v) { return v.element.handle.read(); }

template <class View, class Query>
auto view_query(const View& self, Query&& q) {
  // The object is read again on every query, always with recording paused.
  binding::check_thread(self.binding, view_name<View>());
  ad::PausedRecording pause;
  auto object = read_object(self);
  return q(*object);
}

// Members shared by the surface and the cube views.
template <class View>
void define_volatility_members(nb::class_<View>& c, const char* date_doc) {
  // Only the thread is checked here: the index stored on the element is read without touching the
  // built object, so no pause is needed.
  c.def_prop_ro(
      "market_index",
      [](const View& self) {
        binding::check_thread(self.binding, view_name<View>());
        return conversion::market_index_to_python(self.element.market_index);
      },
      "Underlying market index.");
  c.def_prop_ro(
      "reference_date",
      [](const View& self) {
        // `date_doc` lets the surface and the cube each document their reference date in their own
        // words.
        return view_query(self, [](const auto& o) { return time::to_python(o.reference_date()); });
      },
      date_doc);
  c.def_prop_ro(
      "volatility_type",
      [](const View& self) {
        return view_query(self, [](const auto& o) {
          return common::enums::to_python<common::enums::VolatilityType>(o.volatility_type());
        });
      },
      "Volatility quotation convention (Black or Normal).");
  c.def_prop_ro(
      "smile_type",
      [](const View& self) {
        return view_query(self, [](const auto& o) {
          return common::enums::to_python<common::enums::SmileType>(o.smile_type());
        });
      },
      "Smile axis (Strike, Delta or LogMoneyness).");
  // Pillars of a surface or cube go through the same table builder as a curve's.
  c.def("pillars", [](const View& self) {
    return view_query(self, [](const auto& o) { return pillar_table(o); });
  });
}

}  // namespace

namespace market::views {

// The `kind` string of each kind is what not-found messages name, e.g. "No VolatilityCube for
// ...".
void define_accessors(nb::class_<PricingContext>& c) {
  define_kind(c, "curve", "discount_curves", "DiscountCurve", &Request::discount_curve,
              &::kestrix::core::ConstructedElementStore::discount_curves,
              &NativeContext::curve_configurations, &curve_view);
  define_kind(c, "volatility_surface", "volatility_surfaces", "VolatilitySurface",
              &Request::volatility_surface,
              &::kestrix::core::ConstructedElementStore::volatility_surfaces,
              &NativeContext::volatility_surface_configurations, &surface_view);
  define_kind(c, "volatility_cube", "volatility_cubes", "VolatilityCube", &Request::volatility_cube,
              &::kestrix::core::ConstructedElementStore::volatility_cubes,
              &NativeContext::volatility_cube_configurations, &cube_view);
  define_kind(c, "simulation", "simulations", "Simulation", &Request::simulation,
              &::kestrix::core::ConstructedElementStore::simulations,
              &NativeContext::simulation_configurations, &simulation_view);
}

}  // namespace market::views

nb::object define_discount_curve(nb::module_& scope) {
  nb::class_<DiscountCurve> c(scope, "DiscountCurve",
                              "A discount curve constructed by the pricing context.");
  c.def_prop_ro(
      "market_index",
      [](const DiscountCurve& self) {
        binding::check_thread(self.binding, kCurveName);
        return conversion::market_index_to_python(self.element.market_index);
      },
      "Market index the curve discounts.");
  c.def_prop_ro(
      "reference_date",
      [](const DiscountCurve& self) {
        return query(self,
                     [](const auto& curve) { return time::to_python(curve.reference_date()); });
      },
      "Curve reference date.");
  c.def_prop_ro(
      "day_counter",
      [](const DiscountCurve& self) {
        return query(self, [](const auto& curve) -> nb::object {
          auto dc = curve.day_counter();
          // A curve that reports no day counter gives None.
          return dc ? common::enums::to_python<common::enums::DayCounter>(*dc) : nb::none();
        });
      },
      "Day count convention of the curve, if available.");
  c.def(
      "discount_factor",
      [](const DiscountCurve& self, nb::handle date) {
        // Argument conversion runs before the query, so it happens outside the recording pause.
        binding::check_thread(self.binding, kCurveName);
        const ::kestrix::time::Date d = conversion::extract_date(date);
        return query(self, [&](const auto& curve) {
          return ad::value(errors::unwrap(curve.discount_factor(d)));
        });
      },
      nb::arg("date").none(), "Discount factor at a date.");
  c.def(
      "forward_rate",
      [](const DiscountCurve& self, nb::handle start, nb::handle end, nb::handle compounding,
         nb::handle frequency) {
        binding::check_thread(self.binding, kCurveName);
        // Defaults apply when None is passed, e.g. forward_rate(s, e) uses Simple compounding with
        // Annual frequency.
        auto comp = ::kestrix::rates::Compounding::Simple;
        auto freq = ::kestrix::time::Frequency::Annual;
        // Compounding and frequency are converted before the dates, so a bad compounding is
        // reported first.
        if (!compounding.is_none()) comp = conversion::extract_compounding(compounding);
        if (!frequency.is_none()) freq = conversion::extract_frequency(frequency);
        const ::kestrix::time::Date s = conversion::extract_date(start);
        const ::kestrix::time::Date e = conversion::extract_date(end);
        return query(self, [&](const auto& curve) {
          return ad::value(errors::unwrap(curve.forward_rate(s, e, comp, freq)));
        });
      },
      nb::arg("start").none(), nb::arg("end").none(), nb::arg("compounding").none() = nb::none(),
      nb::arg("frequency").none() = nb::none(),
      "Forward rate between two dates (default Simple / Annual).");
  // The lists are filled inside the query, and the dataframe is built after it returns, outside
  // the pause.
  c.def("nodes", [](const DiscountCurve& self) {
    nb::list dates = common::memory::new_list();
    nb::list factors = common::memory::new_list();
    query(self, [&](const auto& curve) {
      if (auto nodes = curve.nodes()) {
        for (const auto& [date, factor] : *nodes) {
          // Node dates reach the table as their text form, not as Python dates.
          dates.append(errors::py_text(date.to_string()));
          factors.append(ad::value(factor));
        }
      }
      // The query's return value is discarded; the results leave through the captured lists.
      return 0;
    });
    return conversion::dataframe({{"date", dates}, {"discount_factor", factors}});
  });
  c.def("pillars", [](const DiscountCurve& self) {
    return query(self, [](const auto& curve) { return pillar_table(curve); });
  });
  c.def("__repr__", [](const DiscountCurve& self) {
    binding::check_thread(self.binding, kCurveName);
    // Reads only the stored index, so the repr never builds or reads the curve.
    return fmt::format("DiscountCurve(market_index='{}')", self.element.market_index.to_string());
  });
  return c;
}

nb::object define_volatility_surface(nb::module_& scope) {
  using market::views::VolatilitySurface;
  nb::class_<VolatilitySurface> c(scope, "VolatilitySurface", "A constructed volatility surface.");
  define_volatility_members(c, "Surface reference date.");
  c.def(
      "volatility",
      [](const VolatilitySurface& self, nb::handle expiry, nb::handle key) {
        binding::check_thread(self.binding, view_name<VolatilitySurface>());
        const double k = binding::extract_float(key, "key");
        const auto when = extract_expiry(expiry);
        return view_query(self, [&](const auto& surface) {
          // The variant has only two alternatives, so once get_if has failed, std::get of the
          // Period cannot fail.
          if (const auto* date = std::get_if<::kestrix::time::Date>(&when)) {
            return ad::value(errors::unwrap(surface.volatility_from_date(*date, k)));
          }
          return ad::value(errors::unwrap(
              surface.volatility_from_period(std::get<::kestrix::time::Period>(when), k)));
        });
      },
      nb::arg("expiry").none(), nb::arg("key").none());
  c.def("__repr__", [](const VolatilitySurface& self) {
    binding::check_thread(self.binding, view_name<VolatilitySurface>());
    return fmt::format("VolatilitySurface(market_index='{}')",
                       self.element.market_index.to_string());
  });
  return c;
}

nb::object define_volatility_cube(nb::module_& scope) {
  using market::views::VolatilityCube;
  nb::class_<VolatilityCube> c(
      scope, "VolatilityCube",
      "A constructed volatility cube (expiry x underlying maturity x smile).");
  define_volatility_members(c, "Cube reference date.");
  c.def(
      "volatility",
      [](const VolatilityCube& self, nb::handle expiry, nb::handle maturity, nb::handle key) {
        binding::check_thread(self.binding, view_name<VolatilityCube>());
        // Unlike the expiry, the underlying maturity is read only as a period, never as a date.
        const double k = binding::extract_float(key, "key");
        const ::kestrix::time::Period tenor = conversion::extract_period(maturity);
        const auto when = extract_expiry(expiry);
        return view_query(self, [&](const auto& cube) {
          if (const auto* date = std::get_if<::kestrix::time::Date>(&when)) {
            return ad::value(errors::unwrap(cube.volatility_from_date(*date, tenor, k)));
          }
          return ad::value(errors::unwrap(
              cube.volatility_from_period(std::get<::kestrix::time::Period>(when), tenor, k)));
        });
      },
      nb::arg("expiry").none(), nb::arg("maturity").none(), nb::arg("key").none());
  c.def("__repr__", [](const VolatilityCube& self) {
    binding::check_thread(self.binding, view_name<VolatilityCube>());
    return fmt::format("VolatilityCube(market_index='{}')", self.element.market_index.to_string());
  });
  return c;
}

nb::object define_simulation(nb::module_& scope) {
  using market::views::Simulation;
  nb::class_<Simulation> c(scope, "Simulation", "A constructed Monte Carlo simulation.");
  c.def_prop_ro(
      "market_index",
      [](const Simulation& self) {
        binding::check_thread(self.binding, view_name<Simulation>());
        return conversion::market_index_to_python(self.element.market_index);
      },
      "Simulated market index.");
  c.def_prop_ro(
      "n_paths",
      [](const Simulation& self) {
        // The number of paths comes from the simulation object itself, not from the size of the
        // path table.
        return view_query(self, [](const auto& s) { return s.n_paths(); });
      },
      "Number of simulated paths.");
  c.def_prop_ro(
      "dt",
      [](const Simulation& self) { return view_query(self, [](const auto& s) { return s.dt(); }); },
      "Time step between simulation dates, in years.");
  c.def(
      "dates",
      [](const Simulation& self) {
        return view_query(self, [](const auto& s) {
          return time::to_python_list(s.dates());
        });
      },
      "Simulation dates.");
  c.def("paths", [](const Simulation& self) {
    // One block of doubles handed to pandas as a whole: a column of Python floats per date would
    // cost a million objects for a 10,000 x 120 table.
    return view_query(self, [&](const auto& s) {
      // One row per path and one column per simulation date.
      const auto& dates = s.dates();
      const auto& paths = s.path();
      const std::size_t rows = paths.size();
      const std::size_t cols = dates.size();
      nb::list names = common::memory::new_list();
      for (const auto& d : dates) names.append(errors::py_text(d.to_string()));
      nb::object pandas = conversion::import_pandas();
      // The values reach pandas in an array of NumPy's own making, filled in place: the binding
      // library's arrays stop the process when memory for their shape or buffer runs out.
      nb::object shape = common::memory::owned(Py_BuildValue(
          "(nn)", static_cast<Py_ssize_t>(rows), static_cast<Py_ssize_t>(cols)));
      // numpy.empty is looked up again on every call, which is why its result is checked before
      // any value is written.
      nb::object values = nb::module_::import_("numpy").attr("empty")(shape);
      {
        // The buffer is released when this block ends, before the array is handed to pandas.
        HeldBuffer buffer;
        double* block = double_block(values, rows, cols, buffer);
        for (std::size_t i = 0; i < rows; ++i) {
          const auto& path = paths[i];
          for (std::size_t j = 0; j < cols; ++j)
            block[i * cols + j] = j < path.size() ? ad::value(path[j]) : 0.0;
        }
      }
      // Columns are named by date text, and copy=False asks pandas to use the filled array instead
      // of copying it.
      return pandas.attr("DataFrame")(values, nb::arg("columns") = names, nb::arg("copy") = false);
    });
  });
  c.def("calibration_diagnostics", [](const Simulation& self) -> nb::object {
    binding::check_thread(self.binding, view_name<Simulation>());
    // With no calibration records there is no table at all: the call returns None.
    if (!self.records) return nb::none();
    nb::list identifier = common::memory::new_list(), expiry = common::memory::new_list(),
             t = common::memory::new_list(), big_t = common::memory::new_list(),
             market_vol = common::memory::new_list(), market_price = common::memory::new_list(),
             model_price = common::memory::new_list(), sigma = common::memory::new_list(),
             forward = common::memory::new_list(), strike = common::memory::new_list(),
             error = common::memory::new_list();
    for (const auto& r : *self.records) {
      identifier.append(errors::py_text(r.identifier));
      expiry.append(errors::py_text(r.expiry.to_string()));
      t.append(r.t);
      big_t.append(r.big_t);
      market_vol.append(r.market_vol);
      market_price.append(r.market_price);
      model_price.append(r.model_price);
      sigma.append(r.calibrated_sigma);
      forward.append(r.forward_rate);
      strike.append(r.effective_strike);
      // The error is model minus market; e.g. a model price of 0.0123 against a market price of
      // 0.0120 gives 0.0003.
      error.append(r.model_price - r.market_price);
    }
    // One row per calibration record, in the order the records were stored.
    return conversion::dataframe({{"identifier", identifier},
                                  {"expiry", expiry},
                                  {"t", t},
                                  {"big_t", big_t},
                                  {"market_vol", market_vol},
                                  {"market_price", market_price},
                                  {"model_price", model_price},
                                  {"calibrated_sigma", sigma},
                                  {"forward_rate", forward},
                                  {"effective_strike", strike},
                                  {"price_error", error}});
  });
  c.def("__repr__", [](const Simulation& self) {
    // No separate thread check is needed here: view_query does it before reading the path count.
    const std::size_t n = view_query(self, [](const auto& s) { return s.n_paths(); });
    return fmt::format("Simulation(market_index='{}', n_paths={})",
                       self.element.market_index.to_string(), n);
  });
  return c;
}

}  // namespace kestrix::bindings
