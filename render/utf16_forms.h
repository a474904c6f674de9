// Every form of escapeUtf16Json that this CPU runs, so that each can be held
// to the same bytes (escapeUtf16Json itself runs the widest).
#pragma once

#include <cstddef>
#include <vector>

namespace render {

struct Utf16JsonForm {
  const char* name;
  char* (*write)(char* out, const unsigned char* in, size_t units);
};

std::vector<Utf16JsonForm> utf16JsonFormsOnThisCpu();

}  // namespace render
