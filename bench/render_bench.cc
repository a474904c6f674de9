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

#include "render/json_text.h"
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

// The number and GUID writers alone, on values at the long end of their
// range (what real exports often hold). A fixed number of passes of 4096
// values each, so that under callgrind --toggle-collect on the writer gives
// its instructions per value (bench/README.md).
constexpr size_t kWriterValues = 4096;
constexpr int kWriterPasses = 200;

std::vector<double> longDoubles() {
  std::vector<double> values;
  for (size_t i = 0; i < kWriterValues; ++i) {
    const double shapes[] = {(static_cast<double>(i) - 512) / 7, 1e300 / static_cast<double>(i + 1),
                             -1.5e-7 * static_cast<double>(i), 0.1 * static_cast<double>(i)};
    values.push_back(shapes[i % 4]);
  }
  return values;
}

void BM_WriteFloat(benchmark::State& state) {
  const std::vector<double> values = longDoubles();
  char out[render::kMaxScalarText];
  for (auto _ : state) {
    for (const double value : values) benchmark::DoNotOptimize(render::writeJsonFloat(out, value));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_WriteFloat)->Iterations(kWriterPasses);

void BM_WriteSingle(benchmark::State& state) {
  std::vector<float> values;
  for (const double value : longDoubles()) values.push_back(static_cast<float>(value));
  char out[render::kMaxScalarText];
  for (auto _ : state) {
    for (const float value : values) benchmark::DoNotOptimize(render::writeJsonSingle(out, value));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_WriteSingle)->Iterations(kWriterPasses);

// bigints of 17 to 19 digits, both signs, the limits among them.
void BM_WriteInteger(benchmark::State& state) {
  std::vector<int64_t> values;
  uint64_t x = 88172645463325252u;
  for (size_t i = 0; i < kWriterValues; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const auto magnitude = static_cast<int64_t>(x % 9'200'000'000'000'000'000u + 10'000'000'000'000'000u);
    values.push_back(i % 2 == 0 ? magnitude : -magnitude);
  }
  values[0] = INT64_MAX;
  values[1] = INT64_MIN;
  char out[render::kMaxScalarText];
  for (auto _ : state) {
    for (const int64_t value : values) benchmark::DoNotOptimize(render::writeJsonInteger(out, value));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_WriteInteger)->Iterations(kWriterPasses);

// decimal(18,2) values of up to 18 digits, both signs, as their magnitude and
// scale come from the wire.
void BM_WriteScaled(benchmark::State& state) {
  std::vector<uint64_t> values;
  for (size_t i = 0; i < kWriterValues; ++i) {
    values.push_back((100'000'000'000'000'000u + i * 98765432123u) % 1'000'000'000'000'000'000u);
  }
  char out[render::kMaxScalarText];
  for (auto _ : state) {
    for (size_t i = 0; i < values.size(); ++i) {
      benchmark::DoNotOptimize(render::writeScaledJson(out, i % 3 == 0, values[i], 2));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_WriteScaled)->Iterations(kWriterPasses);

// datetime2(7) values over the writable years, with fractions of every length.
void BM_WriteDateClock(benchmark::State& state) {
  std::vector<sqlserver::DateClock> values;
  for (uint32_t i = 0; i < kWriterValues; ++i) {
    values.push_back({static_cast<int64_t>(i) * 3'652'058 / static_cast<int64_t>(kWriterValues), i * 7919 % 86400,
                      (i * 7919 % 10'000'000 + 1) * 100, 0});
  }
  char out[render::kMaxScalarText];
  for (auto _ : state) {
    for (const auto& value : values) benchmark::DoNotOptimize(render::writeJsonDateClock(out, value));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_WriteDateClock)->Iterations(kWriterPasses);

// A GUID's 16 bytes as a short text (random bytes, as NEWID() gives).
void BM_WriteGuidBytes(benchmark::State& state) {
  std::vector<std::array<char, 16>> values(kWriterValues);
  uint64_t x = 2463534242u;
  for (auto& value : values) {
    for (char& byte : value) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      byte = static_cast<char>(x >> 24);
    }
  }
  char out[render::kMaxEscapedBytesPerByte * (16 + 3)];
  for (auto _ : state) {
    for (const auto& value : values) benchmark::DoNotOptimize(render::escapeShortJsonText(out, value.data(), 16));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_WriteGuidBytes)->Iterations(kWriterPasses);

}  // namespace

BENCHMARK_MAIN();
