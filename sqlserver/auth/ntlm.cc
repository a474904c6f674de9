/*
 * Builds the client's side of an NTLM exchange: a NEGOTIATE message first, then an AUTHENTICATE
 * message for the server's CHALLENGE. The challenge's flags choose one of three response
 * computations, and the same choice decides whether target info is parsed and which flag goes
 * back. Both messages are a fixed header whose fields point by offset into a payload behind it, so
 * header sizes, offsets and append order must change together. Password and derived keys sit in
 * holders that overwrite them on every return path.
 */
#include "sqlserver/auth/ntlm.h"

#include <locale.h>
#include <openssl/crypto.h>
#include <wctype.h>

#include <chrono>

#include "sqlserver/base/little_endian.h"
#include "sqlserver/text/utf16.h"
#include "sqlserver/text/utf8.h"

namespace sqlserver {
namespace ntlm {
namespace {

// The explicit length keeps the trailing NUL, which is part of the 8-byte signature; built from
// the bare literal, the view would stop at 7.
constexpr std::string_view kSignature("NTLMSSP\0", 8);
constexpr uint32_t kTypeNegotiate = 1;
constexpr uint32_t kTypeChallenge = 2;
constexpr uint32_t kTypeAuthenticate = 3;
constexpr uint32_t kFlagUnicode = 0x00000001;
constexpr uint32_t kFlagNtlm = 0x00000200;
constexpr uint32_t kFlagAlwaysSign = 0x00008000;

// CHALLENGE layout: signature, type, TargetNameFields, NegotiateFlags,
// ServerChallenge (ending at 32), Reserved, TargetInfoFields (ending at 48).
constexpr size_t kChallengeFlagsAt = 20;
constexpr size_t kServerChallengeAt = 24;
// 24 + 8: a token this long holds the flags and the whole server challenge. The target info fields
// lie behind it and get a length check of their own.
constexpr size_t kChallengeMinimum = 32;
constexpr size_t kTargetInfoLengthAt = 40;
constexpr size_t kTargetInfoOffsetAt = 44;
constexpr size_t kTargetInfoFieldsEnd = 48;

// 8 signature + 4 type + 4 flags + two 8-byte fields + 8 Version = 40, the offset of the first
// payload byte.
constexpr size_t kNegotiateHeader = 40;     // through the Version field
// 8 signature + 4 type + six 8-byte fields + 4 flags = 64.
constexpr size_t kAuthenticateHeader = 64;  // without Version and MIC
// The 100-nanosecond ticks from 1601-01-01, where FILETIME starts, to 1970-01-01.
constexpr uint64_t kFiletimeAtUnixEpoch = 116444736000000000ULL;

// Clears what it holds when it goes out of scope.
struct WipedText {
  std::string bytes;
  // A plain memset of memory about to be freed may be optimized away; OPENSSL_cleanse is not. It
  // reaches only the current buffer, so the string must not reallocate while it is filled.
  ~WipedText() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};
struct WipedDigest {
  Digest bytes{};
  ~WipedDigest() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Does not check bounds: the caller makes sure that at + 2 bytes are there. The casts to uint8_t
// keep bytes from 0x80 up from being sign-extended into the upper bits. Bytes 34 12 give 0x1234.
uint16_t u16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
uint32_t u32(std::string_view s, size_t at) { return u16(s, at) | static_cast<uint32_t>(u16(s, at + 2)) << 16; }

// Length, maximum length and offset of one payload field.
void putField(std::string& out, size_t length, size_t offset) {
  // The length is cut to 16 bits here, so both message builders refuse anything above 0xFFFF
  // before they call this.
  appendLittleEndian(out, static_cast<uint32_t>(length), 2);
  appendLittleEndian(out, static_cast<uint32_t>(length), 2);
  appendLittleEndian(out, static_cast<uint32_t>(offset), 4);
}

void utf16(std::string_view utf8, std::string& out) { encodeUtf16le(utf8, out); }

void appendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Windows upper-cases names character by character, beyond ASCII too.
void upperCase(std::string_view utf8, std::string& out) {
  // Made once, at the first call, and kept for the life of the process, so the result does not
  // depend on the process's own locale. Where the system lacks this locale the handle is null, and
  // only ASCII letters are upper-cased.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    const size_t n = decodeUtf8(in + i, utf8.size() - i, c);
    if (n == 0) {  // left for the UTF-16 encoder to replace
      out += utf8[i++];
      continue;
    }
    if (c < 0x80) c = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    else if (unicode) c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicode));
    // Encoded anew because the upper-case form may differ in length from the n bytes read: é (C3
    // A9) becomes É (C3 89), but ÿ (C3 BF) becomes Ÿ (C5 B8), and other letters change their byte
    // count.
    appendUtf8(c, out);
    i += n;
  }
}

std::string_view blockText(const Block& b) { return bytesOf(b); }

struct Responses {
  std::string lm;
  std::string nt;
};

Result<Digest> ntHash(const Credentials& c) {
  WipedText password;
  // Two bytes per input byte are enough for valid UTF-8: sequences of one to three bytes become
  // one 2-byte unit, and four bytes become two units.
  password.bytes.reserve(2 * c.password.size());  // no reallocation leaves copies behind
  utf16(c.password, password.bytes);
  return md4(password.bytes);
}

// MS-NLMP 3.3.2: NTOWFv2 keys HMAC-MD5 over the server challenge and a blob
// of time stamp, client challenge and the server's target info.
Result<Responses> ntlmV2(const Challenge& ch, const Credentials& c, const Entropy& e) {
  auto hash = ntHash(c);
  if (!hash) return hash.failure();
  // The holder clears its copy on the failure returns below as well; the copy inside the result is
  // overwritten at once.
  WipedDigest nt{*hash};
  OPENSSL_cleanse(hash->data(), hash->size());
  std::string upperUser;
  upperCase(c.user, upperUser);
  std::string identity;
  // Only the user name is upper-cased, the domain keeps its spelling: user bob in domain Corp is
  // keyed as BOBCorp. The server derives the same key, so any other spelling fails the login.
  utf16(upperUser + c.domain, identity);
  auto key = hmacMd5(nt.bytes, identity);
  if (!key) return key.failure();
  WipedDigest v2{*key};
  OPENSSL_cleanse(key->data(), key->size());

  // 2 version bytes, 6 zeros, 8 time stamp, 8 client challenge, 4 zeros, the target info and 4
  // zeros: 32 bytes plus the target info. The server recomputes the proof from the blob it
  // receives, so the bytes hashed and the bytes sent must be the same.
  std::string blob("\x01\x01", 2);
  blob.append(6, '\0');
  appendLittleEndian(blob, e.timestamp, 8);
  blob += blockText(e.clientChallenge);
  blob.append(4, '\0');
  blob += ch.targetInfo;
  blob.append(4, '\0');
  auto proof = hmacMd5(v2.bytes, std::string(blockText(ch.serverChallenge)) + blob);
  auto lm = hmacMd5(v2.bytes, std::string(blockText(ch.serverChallenge)) + std::string(blockText(e.clientChallenge)));
  if (!proof) return proof.failure();
  if (!lm) return lm.failure();
  // Each field is a 16-byte HMAC followed by what the server needs to repeat it: 16 + 8 = 24 bytes
  // for LM, 16 plus the blob for NT.
  return Responses{std::string(bytesOf(*lm)) + std::string(blockText(e.clientChallenge)),
                   std::string(bytesOf(*proof)) + blob};
}

// MS-NLMP 3.3.1 with extended session security: the NT hash answers an MD5
// of both challenges; the LM field carries the client challenge.
Result<Responses> ntlm2Session(const Challenge& ch, const Credentials& c, const Entropy& e) {
  auto hash = ntHash(c);
  if (!hash) return hash.failure();
  WipedDigest nt{*hash};
  OPENSSL_cleanse(hash->data(), hash->size());
  auto mixed = md5(std::string(blockText(ch.serverChallenge)) + std::string(blockText(e.clientChallenge)));
  if (!mixed) return mixed.failure();
  Block session{};
  // Only the first 8 of the MD5's 16 bytes serve as the challenge to answer.
  std::copy(mixed->begin(), mixed->begin() + 8, session.begin());
  auto response = desl(nt.bytes, session);
  if (!response) return response.failure();
  // 8 bytes of client challenge and 16 zeros fill the 24-byte field; without the challenge the
  // server could not form the same MD5.
  std::string lm(blockText(e.clientChallenge));
  lm.append(16, '\0');
  return Responses{lm, std::string(bytesOf(*response))};
}

// MS-NLMP 3.3.1 without extended session security. The LM field repeats the
// NT response (NoLMResponseNTLMv1): an LM response would come from the LM
// hash, which an eavesdropper turns back into the password in minutes, and
// servers accept the NT response in its place.
Result<Responses> ntlmV1(const Challenge& ch, const Credentials& c) {
  auto hash = ntHash(c);
  if (!hash) return hash.failure();
  WipedDigest nt{*hash};
  OPENSSL_cleanse(hash->data(), hash->size());
  auto response = desl(nt.bytes, ch.serverChallenge);
  if (!response) return response.failure();
  return Responses{std::string(bytesOf(*response)), std::string(bytesOf(*response))};
}

Result<Responses> responsesFor(const Challenge& ch, const Credentials& c, const Entropy& e) {
  switch (responseKindFor(ch.flags)) {
    case ResponseKind::NtlmV2: return ntlmV2(ch, c, e);
    case ResponseKind::Ntlm2Session: return ntlm2Session(ch, c, e);
    // Leaves the switch for the return below, so every path returns a value while the switch needs
    // no default.
    case ResponseKind::NtlmV1: break;
  }
  return ntlmV1(ch, c);
}

}  // namespace

ResponseKind responseKindFor(uint32_t flags) {
  // Tested first: target info without extended session security still means NtlmV1.
  if (!(flags & kFlagExtendedSessionSecurity)) return ResponseKind::NtlmV1;
  return (flags & kFlagTargetInfo) ? ResponseKind::NtlmV2 : ResponseKind::Ntlm2Session;
}

Result<Entropy> freshEntropy() {
  auto random = randomBlock();
  if (!random) return random.failure();
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  // Nanoseconds since 1970 divided by 100 are FILETIME ticks; one second after the epoch adds
  // 10,000,000 to the offset.
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100;
  return Entropy{*random, kFiletimeAtUnixEpoch + static_cast<uint64_t>(ticks)};
}

Result<std::string> negotiateMessage(std::string_view domain, std::string_view workstation) {
  if (domain.size() > 0xFFFF || workstation.size() > 0xFFFF) return fail("NTLM: domain or workstation name too long");
  std::string out(kSignature);
  appendLittleEndian(out, kTypeNegotiate, 4);
  appendLittleEndian(out, kNegotiateFlags, 4);
  putField(out, domain.size(), kNegotiateHeader);
  // The workstation follows the domain directly: for CORP and PC1 the offsets are 40 and 44, and
  // the message is 47 bytes long. Both names go out as the bytes given, not as UTF-16.
  putField(out, workstation.size(), kNegotiateHeader + domain.size());
  out.append(8, '\0');  // Version
  out += domain;
  out += workstation;
  return out;
}

Result<Challenge> parseChallenge(std::string_view token) {
  // The size comes first, since u32 reads without a check.
  if (token.size() < kChallengeMinimum || token.substr(0, kSignature.size()) != kSignature ||
      u32(token, kSignature.size()) != kTypeChallenge)
    return fail("NTLM protocol error");
  Challenge ch;
  ch.flags = u32(token, kChallengeFlagsAt);
  std::copy_n(token.begin() + kServerChallengeAt, ch.serverChallenge.size(), ch.serverChallenge.begin());
  // The other two kinds never use target info, so it stays empty and its fields are not looked at.
  if (responseKindFor(ch.flags) != ResponseKind::NtlmV2) return ch;

  auto tooShort = [&](uint64_t needed) {
    return fail("mssql: while parsing NTLMv2 type 2 message, length " + std::to_string(token.size()) +
                " too small for offset " + std::to_string(needed));
  };
  if (token.size() < kTargetInfoFieldsEnd) return tooShort(kTargetInfoFieldsEnd);
  const uint64_t length = u16(token, kTargetInfoLengthAt);
  const uint64_t offset = u32(token, kTargetInfoOffsetAt);
  // 64-bit sum of a 16- and a 32-bit value: cannot wrap.
  if (offset + length > token.size()) return tooShort(offset + length);
  // An own copy, so the challenge does not depend on the token's buffer.
  ch.targetInfo = std::string(token.substr(offset, length));
  return ch;
}

Result<std::string> authenticateMessage(const Challenge& ch, const Credentials& c, const Entropy& e) {
  auto responses = responsesFor(ch, c, e);
  if (!responses) return responses.failure();
  std::string domain, user, workstation;
  utf16(c.domain, domain);
  utf16(c.user, user);
  utf16(c.workstation, workstation);
  // The payload order. The offsets below are summed in this same order and must follow any change
  // to it.
  const std::string_view parts[] = {domain, user, workstation, responses->lm, responses->nt};
  size_t total = kAuthenticateHeader;
  for (std::string_view p : parts) {
    // Counts encoded bytes, so a name may have at most 32767 UTF-16 units.
    if (p.size() > 0xFFFF) return fail("NTLM: AUTHENTICATE field too long");
    total += p.size();
  }

  uint32_t flags = kFlagUnicode | kFlagNtlm | kFlagAlwaysSign;
  // Tells the server which computation was used, by the same test that chose it.
  if (responseKindFor(ch.flags) != ResponseKind::NtlmV1) flags |= kFlagExtendedSessionSecurity;
  std::string out(kSignature);
  appendLittleEndian(out, kTypeAuthenticate, 4);
  const size_t domainAt = kAuthenticateHeader;
  // With CORP, bob and PC1 the user starts at 64 + 8 = 72, the workstation at 78 and the LM
  // response at 84.
  const size_t userAt = domainAt + domain.size();
  const size_t workstationAt = userAt + user.size();
  const size_t lmAt = workstationAt + workstation.size();
  const size_t ntAt = lmAt + responses->lm.size();
  // The header lists the responses before the names, unlike the payload; the offsets connect the
  // two orders.
  putField(out, responses->lm.size(), lmAt);
  putField(out, responses->nt.size(), ntAt);
  putField(out, domain.size(), domainAt);
  putField(out, user.size(), userAt);
  putField(out, workstation.size(), workstationAt);
  putField(out, 0, total);  // no session key: the login signs and seals nothing
  appendLittleEndian(out, flags, 4);
  out.reserve(total);
  for (std::string_view p : parts) out += p;
  return out;
}

}  // namespace ntlm

NtlmAuthenticator::NtlmAuthenticator(ntlm::Credentials credentials, EntropySource entropy)
    : credentials_(std::move(credentials)), entropy_(std::move(entropy)) {}

NtlmAuthenticator::~NtlmAuthenticator() {
  OPENSSL_cleanse(credentials_.password.data(), credentials_.password.size());
}

Result<std::string> NtlmAuthenticator::initialMessage() {
  return ntlm::negotiateMessage(credentials_.domain, credentials_.workstation);
}

Result<std::string> NtlmAuthenticator::answer(std::string_view serverToken) {
  auto challenge = ntlm::parseChallenge(serverToken);
  if (!challenge) return challenge.failure();
  // Drawn anew for each token, and only once the token has parsed as a challenge.
  auto entropy = entropy_();
  if (!entropy) return entropy.failure();
  return ntlm::authenticateMessage(*challenge, credentials_, *entropy);
}

}  // namespace sqlserver
