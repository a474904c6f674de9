// Loads the byte captures under tests/fixtures: '#' lines are comments, the
// rest is hex pairs separated by white space.
#pragma once

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace sqlserver::testing {

// Holds the first digit of a pair in `high`, with -1 meaning none is pending. White space is
// skipped even inside a pair, so "4 1" gives the single byte 0x41.
inline std::string hexBytes(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    // Other characters fall outside 0 to 15 and throw below: g gives 16.
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (v < 0 || v > 15) throw std::runtime_error(std::string("not a hex digit: ") + c);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  // A digit left without its partner is an error, not a dropped half byte.
  if (high >= 0) throw std::runtime_error("odd number of hex digits");
  return out;
}

inline std::string loadHexFixture(const std::string& name) {
  std::ifstream file(std::string(TEST_FIXTURES_DIR) + "/" + name);
  if (!file) throw std::runtime_error("cannot open fixture " + name);
  std::string line, hex;
  while (std::getline(file, line)) {
    size_t first = line.find_first_not_of(" \t");
    // A # counts only as the line's first visible character; after hex digits it makes hexBytes
    // throw.
    if (first == std::string::npos || line[first] == '#') continue;
    hex += line + "\n";
  }
  return hexBytes(hex);
}

}  // namespace sqlserver::testing
