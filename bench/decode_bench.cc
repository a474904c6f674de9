// Decodes a million rows of a ten-column mixed shape from an in-memory TDS
// stream cut into 4096-byte packets, the way the response reader does: a row
// token, the NBCROW null bitmap, then one value decoder call per present column.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "sqlserver/values/column_decode.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// Every allocation is counted, so that a pass over the rows can show it made
// none. GCC cannot see that these replacements pair malloc with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace sqlserver;

constexpr int kRows = 1'000'000;
constexpr int kColumns = 10;
constexpr size_t kPacketPayload = 4096;

// int, bigint, nvarchar ASCII, nvarchar non-ASCII, varchar Latin1,
// decimal(18,2), float, bit, datetime2(7), uniqueidentifier.
const char* const kTypeInfos[kColumns] = {
    "\x26\x04",
    "\x26\x08",
    "\xe7\x64\x00\x09\x04\xd0\x00\x34",
    "\xe7\x64\x00\x09\x04\xd0\x00\x34",
    "\xa7\x32\x00\x09\x04\xd0\x00\x34",
    "\x6a\x09\x12\x02",
    "\x6d\x08",
    "\x68\x01",
    "\x2a\x07",
    "\x24\x10",
};
const size_t kTypeInfoSizes[kColumns] = {2, 2, 8, 8, 8, 4, 2, 2, 2, 2};

void put(std::string& s, const void* p, size_t n) { s.append(static_cast<const char*>(p), n); }
template <class T>
void putLe(std::string& s, T v) { put(s, &v, sizeof v); }

void putUtf16(std::string& s, std::u16string_view text) {
  putLe<uint16_t>(s, static_cast<uint16_t>(text.size() * 2));
  put(s, text.data(), text.size() * 2);
}

void putColumn(std::string& s, int column, int row) {
  switch (column) {
    case 0: s.push_back(4); putLe<int32_t>(s, row); break;
    case 1: s.push_back(8); putLe<int64_t>(s, int64_t{row} * 7919 - 3'000'000'000LL); break;
    case 2: putUtf16(s, row % 2 ? u"customer-0042@example.com" : u"order shipped"); break;
    case 3: putUtf16(s, row % 2 ? u"Grüße aus Köln №7" : u"Ελληνικά κείμενα"); break;
    case 4: {
      std::string_view latin1 = row % 2 ? "Caf\xe9 cr\xe8me br\xfbl\xe9" "e" : "na\xefve fa\xe7" "ade";
      putLe<uint16_t>(s, static_cast<uint16_t>(latin1.size()));
      s += latin1;
      break;
    }
    case 5: s.push_back(9); s.push_back(1); putLe<uint64_t>(s, uint64_t(row) * 12345 + 99); break;
    case 6: s.push_back(8); putLe<double>(s, row * 0.25 + 0.1); break;
    case 7: s.push_back(1); s.push_back(static_cast<char>(row & 1)); break;
    case 8: {
      s.push_back(8);
      uint64_t units = (uint64_t(row) * 10'000'019) % 864'000'000'000ULL;
      put(s, &units, 5);
      uint32_t day = 738'945 + row % 1000;
      put(s, &day, 3);
      break;
    }
    case 9: s.push_back(16); putLe<uint64_t>(s, 0x0123456789abcdefULL ^ row); putLe<uint64_t>(s, row); break;
  }
}

// Every eighth row comes as an NBCROW with the two text columns and the
// float column null, as SQL Server does when nulls make it shorter.
constexpr uint16_t kNullBits = (1u << 3) | (1u << 4) | (1u << 6);

std::string buildRows() {
  std::string s;
  s.reserve(size_t{kRows} * 140);
  for (int row = 0; row < kRows; ++row) {
    bool nbc = row % 8 == 7;
    s.push_back(nbc ? '\xd2' : '\xd1');
    if (nbc) putLe<uint16_t>(s, kNullBits);
    for (int c = 0; c < kColumns; ++c) {
      if (nbc && (kNullBits >> c & 1)) continue;
      putColumn(s, c, row);
    }
  }
  return s;
}

std::vector<ColumnTypeInfo> readTypes() {
  std::vector<ColumnTypeInfo> types;
  for (int c = 0; c < kColumns; ++c) {
    MemoryReader in(std::string_view(kTypeInfos[c], kTypeInfoSizes[c]));
    Result<ColumnTypeInfo> type = readTypeInfo(in);
    if (!type.ok()) {
      std::fprintf(stderr, "column %d: %s\n", c, type.error().c_str());
      std::abort();
    }
    types.push_back(type.value());
  }
  return types;
}

// Kept out of line so that profiles show the decoding apart from the set-up.
// Each column's decoder is chosen once, as the response reader does.
[[gnu::noinline]] bool decodeAllRows(const std::vector<ColumnTypeInfo>& types,
                                     const std::vector<ValueDecoder>& decoders, ByteReader& in,
                                     ColumnValue (&values)[kColumns]) {
  for (int row = 0; row < kRows; ++row) {
    uint8_t token = 0;
    uint16_t nullBits = 0;
    if (!in.u8(token)) return false;
    if (token == 0xD2 && !in.u16le(nullBits)) return false;
    for (int c = 0; c < kColumns; ++c) {
      if (nullBits >> c & 1) {
        values[c].setNull();
      } else if (!decoders[c](types[c], in, values[c])) {
        return false;
      }
    }
    benchmark::DoNotOptimize(values);
  }
  return true;
}

void BM_DecodeMixedRows(benchmark::State& state) {
  static const std::string stream = buildRows();
  std::vector<std::string_view> packets;
  for (size_t at = 0; at < stream.size(); at += kPacketPayload) {
    packets.push_back(std::string_view(stream).substr(at, kPacketPayload));
  }
  std::vector<ColumnTypeInfo> types = readTypes();
  std::vector<ValueDecoder> decoders;
  for (const ColumnTypeInfo& type : types) decoders.push_back(valueDecoderFor(type));
  ColumnValue values[kColumns];
  uint64_t steadyAllocations = 0;
  uint64_t steadyPasses = 0;
  bool warm = false;
  for (auto _ : state) {
    MemoryReader in(packets);
    uint64_t before = allocations.load(std::memory_order_relaxed);
    if (!decodeAllRows(types, decoders, in, values)) {
      state.SkipWithError("decoding failed");
      return;
    }
    // The first pass sizes the reused holders. Later passes allocate only
    // the new reader's scratch for values that cross a packet boundary: a
    // few per pass, none per value.
    if (warm) {
      steadyAllocations += allocations.load(std::memory_order_relaxed) - before;
      ++steadyPasses;
    }
    warm = true;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["rows/s"] =
      benchmark::Counter(double(state.iterations()) * kRows, benchmark::Counter::kIsRate);
  state.counters["wire_bytes_per_row"] = double(stream.size()) / kRows;
  state.counters["allocs_per_pass"] = steadyPasses ? double(steadyAllocations) / double(steadyPasses) : 0;
}
BENCHMARK(BM_DecodeMixedRows)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
