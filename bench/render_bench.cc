// Rendering throughput: 100,000 rows of ten mixed columns through Rowcast
// into the result document. Reports document bytes per second, the document
// size and the process's peak resident memory.
#include <sys/resource.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "render/rowcast.h"

namespace {

using sqlserver::ColumnValue;

constexpr size_t kRows = 100000;

// Rows are made on the fly from small pools, as a streaming client would
// decode them into reused holders, so the benchmark holds no row data of its own.
class SyntheticResult : public sqlserver::QueryResult {
 public:
  sqlserver::Result<std::vector<std::string>> columnNames() override {
    return std::vector<std::string>{"id",     "amount_big", "name",    "city",      "price",
                                    "ratio",  "weight",     "active",  "updated_at", "note"};
  }
  bool nextRow() override { return row_++ < kRows; }
  sqlserver::Status rowValues(std::span<ColumnValue> holders) override {
    const size_t r = row_ - 1;
    holders[0].setInteger(static_cast<int64_t>(r));
    holders[1].setInteger(static_cast<int64_t>(r) * 7919 * 1000003 - 4'000'000'000'000);
    holders[2].setText(kAscii[r % kAscii.size()]);
    holders[3].setText(kNonAscii[r % kNonAscii.size()]);
    holders[4].setBytes(kDecimals[r % kDecimals.size()]);
    holders[5].setFloat(static_cast<double>(r) / 7.0 + 0.1);
    holders[6].setSingle(static_cast<float>(r % 1000) * 0.37f);
    holders[7].setBoolean(r % 3 == 0);
    holders[8].setTime({1594820730 + static_cast<int64_t>(r) * 61, static_cast<int32_t>(r * 1234567 % 1000000000),
                        r % 2 == 0 ? 0 : 19800});
    holders[9].setNull();
    return sqlserver::Status::success();
  }
  void closeResult() override {}
  std::optional<std::string> rowsError() const override { return std::nullopt; }

 private:
  static constexpr std::array<const char*, 4> kAscii = {
      "Alice Johnson (east)", "Bob O'Brien, billing", "Carol & Dave / sales", "Eve \"night\" shift"};
  static constexpr std::array<const char*, 4> kNonAscii = {
      "M\xc3\xbcnchen", "S\xc3\xa3o Paulo", "\xe6\x9d\xb1\xe4\xba\xac\xe9\x83\xbd", "Z\xc3\xbcrich \xe2\x80\x94 Altstadt"};
  static constexpr std::array<const char*, 4> kDecimals = {"1234567", "-42", "12.3400", "000987654321"};

  size_t row_ = 0;
};

long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The tool renders once per process, so the memory figure that matters is the
// peak after the first pass; later passes see the allocator's leftovers from
// the previous document (glibc keeps a freed block of that size on its heap).
void BM_RenderDocument(benchmark::State& state) {
  size_t documentBytes = 0;
  static long firstPassPeakKiB = 0;  // the benchmark library calls this more than once
  for (auto _ : state) {
    SyntheticResult result;
    output::DocumentSink sink([&](std::string_view line) {
      documentBytes = line.size();
      benchmark::DoNotOptimize(line.data());
      return sqlserver::Status::success();
    });
    auto rows = render::Rowcast(result, sink);
    if (!rows || !sink.finish()) {
      state.SkipWithError("rendering failed");
      return;
    }
    if (firstPassPeakKiB == 0) firstPassPeakKiB = peakResidentKiB();
  }
  state.SetBytesProcessed(static_cast<int64_t>(documentBytes * state.iterations()));
  state.counters["document_MiB"] = static_cast<double>(documentBytes) / (1024.0 * 1024.0);
  state.counters["first_pass_peak_rss_MiB"] = static_cast<double>(firstPassPeakKiB) / 1024.0;
  state.counters["peak_budget_MiB"] = 1.25 * state.counters["document_MiB"] + 16;
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_RenderDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
