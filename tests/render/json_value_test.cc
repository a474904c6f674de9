// The bytes writer (an integer when the bytes spell one, else a string)
// against the form it had before its first byte was tested in line: the
// former writer is kept here as the reference.
#include "render/json_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace render {
namespace {

char* referenceBytesValue(char* out, const uint8_t* p, size_t n) {
  const std::string_view bytes(reinterpret_cast<const char*>(p), n);
  if (const auto integer = parseIntegerText(bytes)) return writeJsonInteger(out, *integer);
  return writeQuoted(out, bytes.data(), n);
}

std::string written(char* (*writer)(char*, const uint8_t*, size_t), const std::string& bytes) {
  std::string out(kMaxEscapedBytesPerByte * (bytes.size() + 3) + 2 + kEscapeSlack, '\0');
  const char* end = writer(out.data(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

void expectSameAsReference(const std::string& bytes) {
  EXPECT_EQ(written(writeBytesValue, bytes), written(referenceBytesValue, bytes))
      << testing::PrintToString(bytes);
}

TEST(JsonBytesValue, KnownTexts) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", R"("")"},
      {"-42", "-42"},
      {"+7", "7"},
      {"-", R"("-")"},
      {"+", R"("+")"},
      {"4a", R"("4a")"},
      {"/9", R"("/9")"},  // the bytes just below '0' and above '9'
      {":9", R"(":9")"},
      {"9223372036854775808", R"("9223372036854775808")"},
      {std::string("\x00\x01", 2), R"("\u0000\u0001")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(writeBytesValue, c.bytes), c.text) << testing::PrintToString(c.bytes);
    expectSameAsReference(c.bytes);
  }
}

// Every first byte, followed by nothing, by digits and by other bytes; then
// random bytes of the lengths a GUID and a binary value have, drawn mostly
// from digits and signs so that both ways are taken often.
TEST(JsonBytesValue, MatchesTheFormerWriter) {
  for (int first = 0; first < 256; ++first) {
    const std::string head(1, static_cast<char>(first));
    for (const char* rest : {"", "1", "123", "x", "\xe9"}) expectSameAsReference(head + rest);
  }
  std::mt19937 random(25);
  const std::string often = "0123456789+-";
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 2 ? 16 : random() % 24, '\0');
    for (char& byte : bytes)
      byte = random() % 4 != 0 ? often[random() % often.size()] : static_cast<char>(random() % 256);
    expectSameAsReference(bytes);
  }
}

}  // namespace
}  // namespace render
