/*
 * Frames a query as a SQLBatch message: the header block and the UTF-16LE text are assembled in
 * the caller's scratch buffer, then passed to a PacketWriter. A failed append returns at once,
 * without finishing the message.
 */
#include "sqlserver/session/sql_batch.h"

#include "sqlserver/base/little_endian.h"
#include "sqlserver/wire/packet_writer.h"
#include "sqlserver/text/utf16.h"

namespace sqlserver {
namespace {

// Both lengths include their own four bytes: 18 = 4 + 2 for the type + 8 for the descriptor + 4
// for the request count, and 22 adds the total's own 4.
constexpr uint32_t kAllHeadersLength = 22;
constexpr uint32_t kTransactionHeaderLength = 18;
constexpr uint16_t kTransactionDescriptorHeader = 0x0002;
// This client never has a second request in flight on the connection.
constexpr uint32_t kOutstandingRequests = 1;

}  // namespace

Status sendSqlBatch(Connection& conn, std::string_view query, std::string& scratch) {
  scratch.clear();
  appendLittleEndian(scratch, kAllHeadersLength, 4);
  appendLittleEndian(scratch, kTransactionHeaderLength, 4);
  appendLittleEndian(scratch, kTransactionDescriptorHeader, 2);
  scratch.append(reinterpret_cast<const char*>(conn.transactionDescriptor.data()), conn.transactionDescriptor.size());
  appendLittleEndian(scratch, kOutstandingRequests, 4);
  encodeUtf16le(query, scratch);

  PacketWriter out(conn);
  out.begin(kPacketSqlBatch);
  if (Status s = out.append(scratch); !s) return s;
  return out.finish();
}

}  // namespace sqlserver
