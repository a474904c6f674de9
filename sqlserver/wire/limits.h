// Every bound the wire layer puts on what a server sends, with its reason.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sqlserver {

// The size the client asks for in LOGIN7, and the size in force until the
// server's packet-size ENVCHANGE says otherwise.
inline constexpr uint32_t kDefaultPacketSize = 4096;
// Both packet buffers are this large; a server may not announce more.
inline constexpr uint32_t kMaxPacketSize = 65536;
// MS-TDS's lower bound for a negotiated packet size. Smaller sizes would leave
// outgoing packets with (almost) no room for data.
inline constexpr uint32_t kMinPacketSize = 512;
// The length field has 16 bits, so no packet on the wire is longer than this.
inline constexpr uint32_t kMaxWirePacketLength = 65535;

// ERROR entries kept per response; the failure text needs only the last, and
// a server may send any number.
inline constexpr size_t kMaxKeptErrors = 64;

// A server's certificate chain fits easily into a PRELOGIN message carrying
// TLS handshake records; a message this large is not one.
inline constexpr size_t kMaxHandshakeMessage = 1 << 20;

}  // namespace sqlserver
