// What the number writers give for a value, as a string; "<unwritable>" where
// a float has no JSON form.
#pragma once

#include <cstdint>
#include <string>

#include "render/json_text.h"

namespace render {

inline std::string integerText(int64_t value) {
  char out[kMaxScalarText];
  return std::string(out, writeJsonInteger(out, value));
}

template <class T>
std::string floatingText(T value) {
  char out[kMaxScalarText];
  char* end;
  if constexpr (sizeof(T) == 4) {
    end = writeJsonSingle(out, value);
  } else {
    end = writeJsonFloat(out, value);
  }
  return end == nullptr ? "<unwritable>" : std::string(out, end);
}

}  // namespace render
