/*
 * Dispatches on a holder's kind to the matching JSON writer and passes back that writer's end
 * pointer.
 */
#include "render/json_value.h"

namespace render {

char* writeHolderValue(char* at, const sqlserver::ColumnValue& value) {
  using sqlserver::ValueKind;
  switch (value.kind) {
    case ValueKind::Null: return writeLiteral(at, "null");
    case ValueKind::Integer: return writeJsonInteger(at, value.integer);
    // Returns nullptr for a float that is not finite, hence the hasJsonForm precondition.
    case ValueKind::Single: return writeJsonSingle(at, value.single);
    case ValueKind::Float: return writeJsonFloat(at, value.floating);
    case ValueKind::Boolean: return writeBoolean(at, value.boolean);
    // Bytes spelling 42 become a bare number, while Text 42 stays quoted.
    case ValueKind::Bytes:
      return writeBytesValue(at, reinterpret_cast<const uint8_t*>(value.data.data()), value.data.size());
    case ValueKind::Text: return writeQuoted(at, value.data.data(), value.data.size());
    case ValueKind::Time: return writeJsonTime(at, value.time);
  }
  // Reached only by a kind not listed above; nothing is written.
  return at;
}

}  // namespace render
