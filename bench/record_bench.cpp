// Cost of the record library on fixed inputs: reading and writing 1,000 small records as JSON
// text, and the shared number text forms. Median of several runs.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "utils/format.hpp"
#include "utils/record.hpp"

namespace bench {

enum class Units { Days, Weeks, Months, Years };

// One field each of string, double, optional, enum and vector type, so reading and writing
// exercise each kind.
struct Row {
  std::string id;
  double value = 0;
  std::optional<int> days;
  Units units = Units::Days;
  std::vector<double> weights;
};

}  // namespace bench

template <>
struct kestrix::utils::record::EnumTraits<bench::Units> {
  // Text name used for each enumerator when a Row's units are written and read.
  static constexpr std::array variants{std::pair{std::string_view("Days"), bench::Units::Days},
                                       std::pair{std::string_view("Weeks"), bench::Units::Weeks},
                                       std::pair{std::string_view("Months"), bench::Units::Months},
                                       std::pair{std::string_view("Years"), bench::Units::Years}};
};

template <>
struct kestrix::utils::record::RecordTraits<bench::Row> {
  static constexpr std::string_view name = "Row";
  // Reading a Row with a key not listed in `fields` is refused.
  static constexpr bool deny_unknown_fields = true;
  // Four members are declared with field and weights with defaulted.
  static constexpr auto fields =
      std::tuple{field("id", &bench::Row::id), field("value", &bench::Row::value),
                 field("days", &bench::Row::days), field("units", &bench::Row::units),
                 defaulted("weights", &bench::Row::weights)};
};

namespace {

namespace record = kestrix::utils::record;
constexpr int kRuns = 15;

template <class F>
double median_us(F&& f) {
  return kestrix::bench_util::median_time<std::micro>(kRuns, f);
}

}  // namespace

int main() {
  std::vector<bench::Row> rows;
  for (int i = 0; i < 1000; ++i) {
    std::string id = std::to_string(i);
    id.insert(id.begin(), 'Q');
    // Ids run Q0 to Q999; days is empty when i is a multiple of 3, and units cycle through all
    // four enumerators.
    rows.push_back({std::move(id),
                    0.01 * i,
                    i % 3 ? std::optional<int>(i) : std::nullopt,
                    static_cast<bench::Units>(i % 4),
                    {1.0, 0.5 * i}});
  }
  // Written once outside timing and then used as the input of every read run.
  const std::string text = record::write_json_text(rows);
  // Sizes of every result are added here, and main returns 1 only if the sum stays 0.
  std::size_t sink = 0;
  const double write_us = median_us([&] { sink += record::write_json_text(rows).size(); });
  const double read_us = median_us([&] {
    auto back = record::read_json_text<std::vector<bench::Row>>(text);
    sink += back ? back->size() : 0;
  });
  std::vector<double> numbers;
  // Values alternate between large and tiny magnitudes: i = 0 gives about 333333 and i = 1 gives
  // 2.5e-7.
  for (int i = 0; i < 1000; ++i) numbers.push_back(1.0 / (i + 3) * (i % 2 ? 1e-6 : 1e6));
  const double display_us = median_us([&] {
    for (double x : numbers) sink += kestrix::utils::display(x).size();
  });
  const double debug_us = median_us([&] {
    for (double x : numbers) sink += kestrix::utils::debug(x).size();
  });
  std::printf("utils.record.read_json_1k_records_us: %.1f\n", read_us);
  std::printf("utils.record.write_json_1k_records_us: %.1f\n", write_us);
  // The timed block formats 1,000 numbers, so its total microseconds equal nanoseconds per number.
  std::printf("utils.format.display_ns: %.1f\n", display_us);
  std::printf("utils.format.debug_ns: %.1f\n", debug_us);
  return sink == 0;
}
