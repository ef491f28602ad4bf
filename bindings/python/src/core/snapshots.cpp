// The snapshot classes over the native snapshots and their store.
#include "core/snapshots.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nanobind/stl/string.h>

#include "ad/scope.hpp"
#include "common/binding.hpp"
#include "common/conversion.hpp"
#include "common/enums.hpp"
#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/memory.hpp"
#include "common/representation.hpp"
#include "core/context.hpp"
#include "core/policies.hpp"
#include "market/quote_enums.hpp"
#include "market/stores.hpp"
#include "time/types.hpp"
#include "utils/ascii.hpp"
#include "utils/files.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;

namespace conversion = common::conversion;
namespace errors = common::errors;
namespace interrupt = common::interrupt;
namespace binding = common::binding;
namespace representation = common::representation;
using market::snapshots::MarketSnapshot;
using market::snapshots::MarketSnapshotStore;
using market::snapshots::SnapshotSelectionRule;
using market::snapshots::SnapshotSelector;
using NativeRule = ::kestrix::core::SnapshotSelectionRule;

namespace {

constexpr std::array<const char*, 3> kRuleNames{"Exact", "Closest", "Previous"};

// The three members, made once so that each access returns the same object.
nb::object& rule_members() {
  static nb::object* members = new nb::object(common::memory::new_list());
  return *members;
}

nb::object rule_member(NativeRule rule) { return rule_members()[static_cast<std::size_t>(rule)]; }

NativeRule extract_rule(nb::handle rule) {
  if (rule.is_none()) return NativeRule::Previous;
  if (nb::isinstance<SnapshotSelectionRule>(rule))
    return nb::cast<const SnapshotSelectionRule&>(rule).value;
  if (!PyUnicode_Check(rule.ptr())) binding::wrong_class(rule, "rule", "PyString");
  const std::string text = utils::ascii_lowered(common::utf8_view(rule));
  for (std::size_t i = 0; i < kRuleNames.size(); ++i) {
    if (text == utils::ascii_lowered(kRuleNames[i])) return static_cast<NativeRule>(i);
  }
  errors::raise(errors::invalid_value("Expected Exact, Closest, or Previous"));
}

[[noreturn]] void raise_io(int code) {
  errors::raise(
      errors::native(utils::KXError::io(std::error_code(code, std::generic_category()))));
}

// The file a path names, its symbolic links followed to the end: the new text goes to that file
// and the links keep pointing at it.
std::filesystem::path final_target(std::filesystem::path path) {
  namespace fs = std::filesystem;
  for (int links = 0;; ++links) {
    std::error_code code;
    const fs::file_status status = fs::symlink_status(path, code);
    // A missing file (or a dangling link's end) is made by the write.
    if (status.type() == fs::file_type::not_found) return path;
    if (code) raise_io(code.value());
    if (!fs::is_symlink(status)) return path;
    if (links == 40) raise_io(ELOOP);
    const fs::path next = fs::read_symlink(path, code);
    if (code) raise_io(code.value());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
}

// Whether the whole text was written (errno says why not); a stop heard when a signal
// interrupted the writing is the interruption.
utils::Result<bool> write_all(int file, std::string_view text) {
  while (!text.empty()) {
    KX_TRY(written,
           utils::retry_interrupted([&] { return ::write(file, text.data(), text.size()); }));
    if (written < 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes the text, given as consecutive pieces, to a new file beside the target and renames it
// over the target, so a failed or stopped write never destroys the previous file. An existing
// target must be a regular file, and keeps its permissions.
void replace_file(const std::string& path, const std::vector<std::string_view>& text) {
  errors::unwrap(utils::check_path(path));
  if (path.empty()) raise_io(ENOENT);
  const std::filesystem::path target = final_target(path);
  struct ::stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) raise_io(errno);
  if (exists && !S_ISREG(existing.st_mode)) {
    errors::raise(
        errors::native(utils::KXError::io(fmt::format("{} is not a regular file", path))));
  }
  static std::atomic<unsigned> serial{0};
  std::string temporary;
  int file = -1;
  // Made exclusively, so that nothing already at the temporary name is followed or overwritten.
  for (int attempt = 0; attempt < 100 && file < 0; ++attempt) {
    temporary = fmt::format("{}.{}.{}.tmp", target.string(), static_cast<long>(::getpid()),
                            serial.fetch_add(1));
    const auto opened = utils::retry_interrupted([&] {
      return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    exists ? S_IRUSR | S_IWUSR : 0666);
    });
    if (!opened) errors::raise(interrupt::pending());  // stopped before any file was made
    file = *opened;
    if (file < 0 && errno != EEXIST) break;
  }
  if (file < 0) raise_io(errno);
  bool done = !exists || ::fchmod(file, existing.st_mode & 07777) == 0;
  bool stopped = false;
  for (std::size_t i = 0; done && i < text.size(); ++i) {
    // A piece is at most one snapshot's text.
    if ((stopped = interrupt::stopped_now())) break;
    const utils::Result<bool> written = write_all(file, text[i]);
    if ((stopped = !written)) break;
    done = *written;
  }
  int failure = done ? 0 : errno;
  if (::close(file) != 0 && done) {
    done = false;
    failure = errno;
  }
  if (done && !stopped && ::rename(temporary.c_str(), target.c_str()) != 0) {
    done = false;
    failure = errno;
  }
  if (!done || stopped) {
    ::unlink(temporary.c_str());
    if (stopped) errors::raise(interrupt::pending());
    raise_io(failure);
  }
}

constexpr std::string_view kArchiveLabel = "market snapshot archive";

// The store read from an archive; a failure to read it is raised as an invalid archive (with
// `cause`, what the caller's hook of the value refused raised, at the end of its chain), except
// a file that cannot be read, which keeps its io error, and a stopped reading. A store read whole
// by a call stopped after its last question is dropped apart: freeing it would be the longest
// wait for the interruption.
MarketSnapshotStore archive_store(utils::Result<::kestrix::core::MarketSnapshotStore> store,
                                  nb::handle cause = {}) {
  if (store && interrupt::stopped_now()) {
    utils::release_apart(std::move(*store));
    errors::raise(interrupt::pending());
  }
  if (!store && store.error().variant() != utils::ErrorKind::IoErr &&
      !utils::is_interrupted(store.error())) {
    errors::raise(errors::caused_by(
        errors::native(utils::KXError::deserialization(
            fmt::format("invalid {}: {}", kArchiveLabel, store.error().text()))),
        cause));
  }
  return MarketSnapshotStore{errors::unwrap(std::move(store))};
}

nb::object snapshot_to_dict(const ::kestrix::core::MarketSnapshot& s) {
  return conversion::to_python(s.to_record());
}

}  // namespace

nb::object define_snapshot_selection_rule(nb::module_& scope) {
  nb::class_<SnapshotSelectionRule> c(scope, "SnapshotSelectionRule", "Timestamp matching policy.");
  c.def("__int__", [](const SnapshotSelectionRule& self) { return static_cast<int>(self.value); });
  c.def("__repr__", [](const SnapshotSelectionRule& self) {
    return fmt::format("SnapshotSelectionRule.{}",
                       kRuleNames[static_cast<std::size_t>(self.value)]);
  });
  c.def(
      "__eq__",
      [](const SnapshotSelectionRule& self, nb::handle other) -> nb::object {
        if (nb::isinstance<SnapshotSelectionRule>(other)) {
          return nb::bool_(nb::cast<const SnapshotSelectionRule&>(other).value == self.value);
        }
        if (PyLong_Check(other.ptr()))
          return nb::bool_(nb::int_(static_cast<int>(self.value)).equal(other));
        return nb::borrow(Py_NotImplemented);
      },
      nb::arg("other").none());
  c.def(
      "__ne__",
      [](nb::handle self, nb::handle other) -> nb::object {
        nb::object equal = errors::required_attribute(self, "__eq__")(other);
        if (equal.is(Py_NotImplemented)) return equal;
        return nb::bool_(!nb::cast<bool>(equal));
      },
      nb::arg("other").none());
  c.attr("__hash__") = nb::none();
  nb::list members = common::memory::new_list();
  for (std::size_t i = 0; i < kRuleNames.size(); ++i) {
    nb::object member = nb::cast(SnapshotSelectionRule{static_cast<NativeRule>(i)});
    members.append(member);
    c.attr(kRuleNames[i]) = member;
  }
  rule_members() = members;
  return c;
}

nb::object define_snapshot_selector(nb::module_& scope) {
  nb::class_<SnapshotSelector> c(scope, "SnapshotSelector",
                                 "Select a market instant and quote level.");
  c.def(
      "__init__",
      [](SnapshotSelector* self, nb::handle timestamp, nb::handle rule, nb::handle level) {
        ::kestrix::core::SnapshotSelector s;
        s.timestamp = time::datetime::extract_datetime(timestamp);
        s.rule = extract_rule(rule);
        if (!level.is_none()) s.level = conversion::extract_level(level);
        new (self) SnapshotSelector{s};
      },
      nb::arg("timestamp").none(), nb::arg("rule").none() = nb::none(),
      nb::arg("level").none() = nb::none());
  c.def_prop_ro("timestamp",
                [](const SnapshotSelector& self) { return time::to_python(self.value.timestamp); });
  c.def_prop_ro("rule", [](const SnapshotSelector& self) { return rule_member(self.value.rule); });
  c.def_prop_ro("level", [](const SnapshotSelector& self) {
    return common::enums::to_python<common::enums::Level>(self.value.level);
  });
  c.def("to_dict",
        [](const SnapshotSelector& self) { return representation::to_dict(self.value); });
  c.def("__repr__", [](nb::handle self) { return representation::class_repr(self); });
  return c;
}

nb::object define_market_snapshot(nb::module_& scope) {
  nb::class_<MarketSnapshot> c(
      scope, "MarketSnapshot",
      "Serializable base market observations and construction inputs at one instant.");
  c.def_static(
      "from_context",
      [](nb::handle timestamp, nb::handle context) {
        const auto& ctx =
            binding::expect<pricing::context::PricingContext>(context, "context", "PricingContext");
        const ::kestrix::time::DateTime instant = time::datetime::extract_datetime(timestamp);
        binding::check_thread(ctx.binding, pricing::context::kFullName);
        binding::Read borrow(ctx.binding);
        return MarketSnapshot{
            errors::unwrap(::kestrix::core::MarketSnapshot::from_context(instant, ctx.native))};
      },
      nb::arg("timestamp").none(), nb::arg("context").none());
  c.def_static(
      "from_dict",
      [](nb::handle value) {
        return MarketSnapshot{
            conversion::from_py<::kestrix::core::MarketSnapshot>(value, "market snapshot")};
      },
      nb::arg("value").none());
  c.def("to_dict", [](const MarketSnapshot& self) { return snapshot_to_dict(self.value); });
  c.def_prop_ro("timestamp",
                [](const MarketSnapshot& self) { return time::to_python(self.value.timestamp); });
  c.def_prop_ro("reference_date", [](const MarketSnapshot& self) {
    return time::to_python(self.value.quotes.reference_date());
  });
  c.def_prop_ro("quotes", [](const MarketSnapshot& self) {
    return market::stores::QuoteStore{self.value.quotes};
  });
  c.def("__repr__", [](nb::handle self) { return representation::class_repr(self); });
  return c;
}

nb::object define_market_snapshot_store(nb::module_& scope) {
  nb::class_<MarketSnapshotStore> c(
      scope, "MarketSnapshotStore",
      "Archive coherent markets by observation instant, with JSON persistence.");
  c.def(nb::init<>());
  c.def(
      "insert",
      [](MarketSnapshotStore& self, nb::handle snapshot) {
        const auto& s = binding::expect<MarketSnapshot>(snapshot, "snapshot", "MarketSnapshot");
        errors::unwrap(self.value.insert(s.value));
      },
      nb::arg("snapshot").none());
  c.def(
      "select",
      [](const MarketSnapshotStore& self, nb::handle selector) {
        const auto& s = binding::expect<SnapshotSelector>(selector, "selector", "SnapshotSelector");
        return MarketSnapshot{*errors::unwrap(self.value.select(s.value))};
      },
      nb::arg("selector").none());
  c.def_prop_ro("timestamps", [](const MarketSnapshotStore& self) {
    return common::memory::object_list(self.value.timestamps(),
                                       [](const auto& t) { return time::to_python(t); });
  });
  // Reading, writing and converting a large archive take seconds: Ctrl-C reaches all four.
  c.def("to_dict", [](const MarketSnapshotStore& self) {
    return interrupt::interruptible([&] {
      nb::dict out = common::memory::new_dict();
      out["snapshots"] = representation::json_to_dict(errors::unwrap(self.value.to_record()));
      return out;
    });
  });
  c.def(
      "to_json",
      [](const MarketSnapshotStore& self, nb::handle path) {
        if (!PyUnicode_Check(path.ptr())) binding::wrong_class(path, "path", "PyString");
        interrupt::interruptible([&] {
          replace_file(std::string(common::utf8_view(path)),
                       errors::unwrap(self.value.json_text_pieces()));
        });
      },
      nb::arg("path").none());
  c.def_static(
      "from_dict",
      [](nb::handle value) {
        nb::object chosen = nb::borrow(value);
        if (PyObject* item = PyObject_GetItem(value.ptr(), errors::py_text("snapshots").ptr())) {
          chosen = nb::steal(item);
        } else if (PyErr_ExceptionMatches(PyExc_LookupError) ||
                   PyErr_ExceptionMatches(PyExc_TypeError)) {
          // No such item, or no item lookup by name: the value itself is the list.
          PyErr_Clear();
        } else {
          // Anything else that the caller's code raised is the call's failure; Python's own
          // refusal (a weak proxy whose object is gone) says no more than a value without item
          // lookup.
          errors::clear_python_refusal();
        }
        return interrupt::interruptible([&] {
          conversion::HookFailures failures;
          utils::record::Value tree = conversion::items_tree(chosen, kArchiveLabel);
          utils::record::Error refusal;
          auto store = ::kestrix::core::MarketSnapshotStore::from_record(
              tree, utils::record::Origin::Python, &refusal);
          // Read or refused, the records are done with the tree, the last long thing to free.
          utils::record::release_polled(std::move(tree));
          return archive_store(std::move(store),
                               conversion::HookFailures::cause_of(chosen, refusal));
        });
      },
      nb::arg("value").none());
  c.def_static(
      "from_json",
      [](nb::handle path) {
        if (!PyUnicode_Check(path.ptr())) binding::wrong_class(path, "path", "PyString");
        return interrupt::interruptible([&] {
          return archive_store(::kestrix::core::MarketSnapshotStore::from_json_file(
              std::string(common::utf8_view(path))));
        });
      },
      nb::arg("path").none());
  c.def(
      "pricing_context",
      [](const MarketSnapshotStore& self, nb::handle selector, nb::handle fixings,
         nb::handle fixed_income_policy, nb::handle anchor_fixings) {
        const auto& s = binding::expect<SnapshotSelector>(selector, "selector", "SnapshotSelector");
        ::kestrix::quotes::FixingStore fixing_store;
        if (!fixings.is_none()) fixing_store = market::stores::FixingStore::extract(fixings);
        std::optional<pricing::collateral::FixedIncomeDiscountPolicy> policy;
        if (!fixed_income_policy.is_none()) {
          policy = binding::expect<pricing::collateral::FixedIncomeDiscountPolicy>(
              fixed_income_policy, "fixed_income_policy", "FixedIncomeDiscountPolicy");
        }
        const bool anchor = binding::extract_bool(anchor_fixings, "anchor_fixings");
        ::kestrix::core::PricingContext native;
        {
          // The FX inputs become constants: inside `with` they would be nodes that the next
          // pricer's rewind drops.
          ad::PausedRecording pause;
          native = errors::unwrap(self.value.pricing_context(s.value, std::move(fixing_store)));
        }
        native.anchor_fixings = anchor;
        nb::handle type = nb::type<pricing::context::PricingContext>();
        nb::object out = nb::inst_alloc(type);
        auto* ctx = nb::inst_ptr<pricing::context::PricingContext>(out);
        new (ctx) pricing::context::PricingContext();
        ctx->native = std::move(native);
        ctx->fixed_income_policy = std::move(policy);
        nb::inst_mark_ready(out);
        return out;
      },
      nb::arg("selector").none(), nb::arg("fixings").none() = nb::none(),
      nb::arg("fixed_income_policy").none() = nb::none(),
      nb::arg("anchor_fixings").none() = nb::bool_(true));
  c.def("__repr__", [](nb::handle self) { return representation::class_repr(self); });
  return c;
}

}  // namespace kestrix::bindings
