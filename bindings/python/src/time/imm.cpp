// kestrix.IMM: the IMM date and code operations, with every input checked before the native call.
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "common/dates.hpp"
#include "common/errors.hpp"
#include "time/imm.hpp"
#include "time/types.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace kt = ::kestrix::time;

namespace time::imm {

// IMM is an empty tag type that exists only to carry the static methods defined below.
struct IMM {};

namespace {

// raise throws, so no caller of fail continues past the call.
[[noreturn]] void fail(const std::string& message) {
  common::errors::raise(common::errors::invalid_value(message));
}

// Any byte of 0x80 or above is refused, so the native code check only ever sees ASCII. A letter
// such as É is encoded in UTF-8 with such bytes.
bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void check_code(std::string_view code) {
  // Passing false accepts every month letter. The main-cycle restriction is left to the main_cycle
  // argument of the later native call.
  if (!is_ascii(code) || !kt::IMM::is_imm_code(code, false)) {
    fail("invalid IMM code: expected a month letter and one ASCII year digit");
  }
}

void check_reference(kt::Date reference, std::int32_t last_year) {
  const std::int32_t year = reference.year();
  // The empty date is refused even if its year would fall in range. Callers pass 9989 for code
  // lookups and 9998 for next-date lookups, keeping a margin below year 9999.
  if (reference.is_empty() || year < 1 || year > last_year) {
    fail("reference_date must be nonempty and have a year in 1.." + std::to_string(last_year));
  }
}

}  // namespace

// The order is: check the code, read the date, bound the reference year at 9989, then compute.
// Both next_code_with_code and next_date_with_code share this path.
kt::Date checked_next_with_code(std::string_view code, nb::handle reference_date,
                                bool main_cycle) {
  check_code(code);
  const kt::Date reference = common::conversion::extract_date(reference_date);
  check_reference(reference, 9989);
  const kt::Date next = kt::IMM::next_date_with_code(code, main_cycle, reference);
  // The native result is bounded as well, since the reference check alone does not limit the year
  // of the returned date.
  if (next.year() > 9999) fail("next IMM date exceeds year 9999");
  return next;
}

}  // namespace time::imm

nb::object define_imm(nb::module_& scope) {
  using time::imm::IMM;
  nb::class_<IMM> c(
      scope, "IMM",
      "Static IMM date/code utilities. Main-cycle months are March, June, September and December.");
  c.def_static(
      "code",
      [](nb::handle imm_date) {
        const kt::Date d = common::conversion::extract_date(imm_date);
        // Only IMM dates with years from 1 to 9999 reach kt::IMM::code. Every other date is
        // refused with this one message.
        if (d.year() < 1 || d.year() > 9999 || !kt::IMM::is_imm_date(d)) {
          time::imm::fail("expected an IMM date with year in 1..9999");
        }
        return kt::IMM::code(d);
      },
      nb::arg("imm_date").none(), "The IMM code of an IMM date.");
  c.def_static(
      "date",
      [](std::string_view imm_code, nb::handle reference_date) {
        time::imm::check_code(imm_code);
        const kt::Date reference = common::conversion::extract_date(reference_date);
        time::imm::check_reference(reference, 9989);
        // The code is checked and the reference year is limited to 9989 before the native lookup
        // runs.
        return time::to_python(kt::IMM::date(imm_code, reference));
      },
      nb::arg("imm_code"), nb::arg("reference_date").none(),
      "The IMM date of a code on or after the reference date.");
  c.def_static(
      "next_code",
      [](nb::handle reference_date, bool main_cycle) {
        const kt::Date reference = common::conversion::extract_date(reference_date);
        // The next-date lookups allow reference years up to 9998, one year more than the code
        // lookups allow.
        time::imm::check_reference(reference, 9998);
        return kt::IMM::next_code(reference, main_cycle);
      },
      nb::arg("reference_date").none(), nb::arg("main_cycle") = true,
      "The code of the next IMM date.");
  c.def_static(
      "next_date",
      [](nb::handle reference_date, bool main_cycle) {
        const kt::Date reference = common::conversion::extract_date(reference_date);
        time::imm::check_reference(reference, 9998);
        return time::to_python(kt::IMM::next_date(reference, main_cycle));
      },
      nb::arg("reference_date").none(), nb::arg("main_cycle") = true,
      "The first IMM date after the reference date.");
  c.def_static(
      "next_code_with_code",
      [](std::string_view imm_code, nb::handle reference_date, bool main_cycle) {
        return kt::IMM::code(
            time::imm::checked_next_with_code(imm_code, reference_date, main_cycle));
      },
      nb::arg("imm_code"), nb::arg("reference_date").none(), nb::arg("main_cycle") = true,
      "The code of the IMM date after the one a code names.");
  c.def_static(
      "next_date_with_code",
      [](std::string_view imm_code, nb::handle reference_date, bool main_cycle) {
        return time::to_python(
            time::imm::checked_next_with_code(imm_code, reference_date, main_cycle));
      },
      nb::arg("imm_code"), nb::arg("reference_date").none(), nb::arg("main_cycle") = true,
      "The IMM date after the one a code names.");
  c.def_static(
      "is_imm_code",
      [](std::string_view code, bool main_cycle) {
        // Unlike check_code, non-ASCII text returns False here instead of raising.
        return time::imm::is_ascii(code) && kt::IMM::is_imm_code(code, main_cycle);
      },
      nb::arg("code"), nb::arg("main_cycle") = true, "Whether the text is an IMM code.");
  c.def_static(
      "is_imm_date",
      [](nb::handle date, bool main_cycle) {
        const kt::Date d = common::conversion::extract_date(date);
        if (!kt::IMM::is_imm_date(d)) return false;
        // Main-cycle months are the multiples of 3: 3, 6, 9 and 12. An IMM date in month 5 gives 5
        // % 3 = 2, so it is False with main_cycle and True without it.
        return !main_cycle || d.month() % 3 == 0;
      },
      nb::arg("date").none(), nb::arg("main_cycle") = true, "Whether the date is an IMM date.");
  return c;
}

}  // namespace kestrix::bindings
