// fuzz_json_writer with long texts: a value past the writer's slice size
// (asked for by a length byte of 0xFE or 0xFF) tests the joins between the
// slices. Each such input costs hundreds of short ones, so this target runs
// apart from the short values' one.
#define FUZZ_LONG_TEXTS 1
#include "tests/fuzz/fuzz_json_writer.cc"
