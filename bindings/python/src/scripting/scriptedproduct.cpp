// kestrix.ScriptedProduct: read from its record, with "identifier", "event_date" and "script" as
// other names of "name", "date" and "code".
#include "scripting/scriptedproduct.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "common/conversion.hpp"
#include "common/errors.hpp"
#include "common/interrupt.hpp"

// Describes one event for the strict reader: only "date" and "code" are fields, and accepted_keys
// lists the four keys an event record may carry, the two field names and the other names that
// normalise_names turns into them.
template <>
struct kestrix::utils::record::RecordTraits<
    kestrix::bindings::instruments::scripting::ScriptEvent> {
  using R = kestrix::bindings::instruments::scripting::ScriptEvent;
  static constexpr std::string_view name = "ScriptEvent";
  // Keys that are not fields make the read fail, so "event_date" and "script" must already be
  // renamed by the time the reader sees an event.
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{field("date", &R::date), field("code", &R::code)};
  static constexpr std::array<std::string_view, 4> accepted_keys{"date", "event_date", "code",
                                                                 "script"};
};

// "name" and "models" are defaulted, so a record may leave them out; the other four fields must be
// given.
template <>
struct kestrix::utils::record::RecordTraits<
    kestrix::bindings::instruments::scripting::ScriptedProductRecord> {
  using R = kestrix::bindings::instruments::scripting::ScriptedProductRecord;
  static constexpr std::string_view name = "ScriptedProduct";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{defaulted("name", &R::name),
                                            field("events", &R::events),
                                            field("currency", &R::currency),
                                            field("discount_index", &R::discount_index),
                                            field("result_variable", &R::result_variable),
                                            defaulted("models", &R::models)};
  // "identifier" is listed here but "event_date" and "script" are not, because those two belong
  // inside each event, not at the top level.
  static constexpr std::array<std::string_view, 7> accepted_keys{
      "identifier", "name", "events", "currency", "discount_index", "result_variable", "models"};
};

namespace kestrix::bindings {

namespace nb = nanobind;
namespace binding = common::binding;
namespace conversion = common::conversion;
namespace errors = common::errors;

namespace instruments::scripting {

namespace {

// kFullName names the type in thread-check failures; kLabel labels the input in the
// normalised-tree conversion and in read failures.
constexpr const char* kFullName = "kestrix::instruments::scripting::ScriptedProduct";
constexpr std::string_view kLabel = "scripted product";

// The other names become the field names before the strict read; a record giving both names of
// one field then holds that field twice, which the reader refuses.
void rename(utils::record::Value& object, std::string_view from, std::string_view to) {
  // A value that is not an object is left as it is, so the strict read reports its wrong kind
  // itself.
  if (object.kind != utils::record::Kind::Object) return;
  for (auto& member : object.members) {
    // Only text keys are compared, and every member with the old key is renamed, not just the
    // first.
    if (member.key_is_text && member.key == from) member.key = std::string(to);
  }
}

// Renames at two levels only: "identifier" at the top, and inside each element of every "events"
// member that is an array. An "events" value of another kind is left for the reader to refuse.
void normalise_names(utils::record::Value& tree) {
  rename(tree, "identifier", "name");
  if (tree.kind != utils::record::Kind::Object) return;
  for (auto& member : tree.members) {
    if (!member.key_is_text || member.key != "events" ||
        member.value.kind != utils::record::Kind::Array)
      continue;
    for (auto& event : member.value.items) {
      rename(event, "event_date", "date");
      rename(event, "script", "code");
    }
  }
}

}  // namespace

// The empty check comes first. Each event becomes a coded pair in record order, and try_from
// returns any failure in parsing that list.
utils::Result<::kestrix::scripting::EventStream> event_stream(const ScriptedProductRecord& record) {
  if (record.events.empty()) {
    return std::unexpected(
        utils::KXError::invalid_value("a script must contain at least one event"));
  }
  std::vector<::kestrix::scripting::CodedEvent> coded;
  coded.reserve(record.events.size());
  for (const ScriptEvent& e : record.events) coded.push_back({e.code, e.date});
  return ::kestrix::scripting::EventStream::try_from(coded);
}

// Order matters: the tree is normalised, the other names are renamed, and only then comes the
// strict read. A read failure is raised against the normalised input, and the value checks run
// only on a record that was read.
ScriptedProductRecord read_scripted_product(nb::handle obj) {
  conversion::HookFailures failures;
  auto [normalised, tree] = conversion::normalised_tree(obj, kLabel);
  normalise_names(tree);
  auto read = utils::record::read<ScriptedProductRecord>(tree, utils::record::Origin::Python);
  if (!read) conversion::raise_read_failure(normalised, read.error(), kLabel);
  ScriptedProductRecord record = std::move(*read);
  // Plain value errors: the method guard reports them as invalid values.
  if (record.events.empty()) binding::raise_value_error("a script must contain at least one event");
  (void)errors::unwrap(event_stream(record));
  // Pairwise check: each model is compared with every earlier one, and the first repeat is raised.
  // For models on indices A, B, A, the pair i=2, j=0 matches and the error names A.
  for (std::size_t i = 0; i < record.models.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (record.models[j].market_index == record.models[i].market_index) {
        const std::string text = fmt::format("duplicate script model for '{}'",
                                             record.models[i].market_index.to_string());
        binding::raise_value_error(text.c_str());
      }
    }
  }
  return record;
}

}  // namespace instruments::scripting

nb::object define_scripted_product(nb::module_& scope) {
  using instruments::scripting::ScriptedProduct;
  using instruments::scripting::ScriptedProductRecord;
  nb::class_<ScriptedProduct> c(
      scope, "ScriptedProduct", nb::is_final(),
      "Dated payoff code evaluated inside an initialized pricing context.");
  c.def_static(
      "from_dict",
      [](nb::handle obj) {
        // Reading the product parses its script, which takes as long as the script is.
        return common::interrupt::interruptible([&] {
          // The Binding member is value-initialised. The read, including the script parse, runs
          // inside interruptible.
          return ScriptedProduct{{}, instruments::scripting::read_scripted_product(obj)};
        });
      },
      nb::arg("obj").none(), nb::sig("def from_dict(obj)"));
  c.def_prop_ro("name", [](const ScriptedProduct& p) {
    // The binding's thread is checked before the record is touched; to_dict does the same.
    binding::check_thread(p.binding, instruments::scripting::kFullName);
    return p.record.name;
  });
  c.def("to_dict", [](const ScriptedProduct& p) {
    binding::check_thread(p.binding, instruments::scripting::kFullName);
    // The record is written back under its field names, so an input given as "identifier" comes
    // back as "name".
    return conversion::to_python(utils::record::write(p.record));
  });
  return c;
}

}  // namespace kestrix::bindings
