/*
 * Computes the digests, the keyed digest and the DES blocks that NTLM responses are built from,
 * through OpenSSL. MD4 and DES come out of one shared holder, built on first use in its own
 * library context; a null algorithm pointer from it turns into the legacy-provider failure text.
 * MD5 and HMAC-MD5 don't go through that holder, so they work without the legacy provider. desl()
 * runs des() three times and joins the blocks, and temporary DES keys are wiped on success and
 * failure alike.
 */
#include "sqlserver/auth/ntlm_crypto.h"

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

namespace sqlserver::ntlm {
namespace {

constexpr const char* kLegacyMissing =
    "NTLM needs MD4 and DES from OpenSSL's legacy provider, which could not be loaded";

// MD4 and DES, fetched once from a private library context that has the
// legacy provider next to the default one.
class LegacyAlgorithms {
 public:
  // Each early return leaves the later pointers null, and digest() and des() read a null algorithm
  // as "provider not loaded". The default provider is loaded by name because a context with an
  // explicitly loaded provider no longer gets it automatically.
  LegacyAlgorithms() {
    ctx_ = OSSL_LIB_CTX_new();
    if (!ctx_) return;
    legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
    default_ = OSSL_PROVIDER_load(ctx_, "default");
    if (!legacy_ || !default_) return;
    md4_ = EVP_MD_fetch(ctx_, "MD4", nullptr);
    des_ = EVP_CIPHER_fetch(ctx_, "DES-ECB", nullptr);
  }
  // Released in reverse order of creation: algorithms before the providers that implement them,
  // providers before their context.
  ~LegacyAlgorithms() {
    EVP_MD_free(md4_);
    EVP_CIPHER_free(des_);
    if (legacy_) OSSL_PROVIDER_unload(legacy_);
    if (default_) OSSL_PROVIDER_unload(default_);
    OSSL_LIB_CTX_free(ctx_);
  }
  LegacyAlgorithms(const LegacyAlgorithms&) = delete;
  LegacyAlgorithms& operator=(const LegacyAlgorithms&) = delete;

  const EVP_MD* md4() const { return md4_; }
  const EVP_CIPHER* des() const { return des_; }

 private:
  OSSL_LIB_CTX* ctx_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
  OSSL_PROVIDER* default_ = nullptr;
  EVP_MD* md4_ = nullptr;
  EVP_CIPHER* des_ = nullptr;
};

// Initialised once, even with concurrent first callers. A failed load is kept too, so it is not
// retried later in the process.
const LegacyAlgorithms& legacy() {
  static const LegacyAlgorithms algorithms;
  return algorithms;
}

Result<Digest> digest(const EVP_MD* md, std::string_view data) {
  Digest out{};
  unsigned int length = 0;
  if (!md || EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1 || length != out.size())
    return fail(md ? "NTLM: digest failed" : kLegacyMissing);
  return out;
}

// Spreads 56 key bits over 8 bytes, the low bit of each left for parity.
std::array<uint8_t, 8> expandDesKey(const uint8_t k[7]) {
  // Each output byte takes the next seven key bits in its upper bits; the casts drop what was
  // shifted past bit 7. With k[0] = 0x01 and k[1] = 0x80, byte 0 becomes 0x00 and then 0x01 with
  // parity, while byte 1 is 0x80 | 0x40 = 0xC0 and then 0xC1.
  std::array<uint8_t, 8> key = {
      k[0],
      static_cast<uint8_t>((k[0] << 7) | (k[1] >> 1)),
      static_cast<uint8_t>((k[1] << 6) | (k[2] >> 2)),
      static_cast<uint8_t>((k[2] << 5) | (k[3] >> 3)),
      static_cast<uint8_t>((k[3] << 4) | (k[4] >> 4)),
      static_cast<uint8_t>((k[4] << 3) | (k[5] >> 5)),
      static_cast<uint8_t>((k[5] << 2) | (k[6] >> 6)),
      static_cast<uint8_t>(k[6] << 1),
  };
  for (uint8_t& b : key) {
    b &= 0xFE;
    if (__builtin_popcount(b) % 2 == 0) b |= 1;  // odd parity
  }
  return key;
}

}  // namespace

Result<Digest> md4(std::string_view data) { return digest(legacy().md4(), data); }

Result<Digest> md5(std::string_view data) { return digest(EVP_md5(), data); }

Result<Digest> hmacMd5(const Digest& key, std::string_view data) {
  Digest out{};
  unsigned int length = 0;
  if (!HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const uint8_t*>(data.data()),
            data.size(), out.data(), &length) ||
      length != out.size())
    return fail("NTLM: HMAC-MD5 failed");
  return out;
}

Result<Block> des(const uint8_t key7[7], const Block& data) {
  const EVP_CIPHER* cipher = legacy().des();
  if (!cipher) return fail(kLegacyMissing);
  std::array<uint8_t, 8> key = expandDesKey(key7);
  Block out{};
  int length = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // With padding off, the single 8-byte block comes out whole from the update, so no final call is
  // needed.
  const bool ok = ctx && EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_EncryptUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) == 1 &&
                  length == static_cast<int>(out.size());
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return fail("NTLM: DES failed");
  return out;
}

Result<std::array<uint8_t, 24>> desl(const Digest& key, const Block& challenge) {
  // The 16 key bytes are cut into 7 + 7 + 2, and the last piece is filled up with five zeros in
  // its own array, since reading seven bytes from key[14] would run past the end.
  uint8_t lastKey[7] = {key[14], key[15], 0, 0, 0, 0, 0};
  std::array<uint8_t, 24> out{};
  const uint8_t* keys[3] = {key.data(), key.data() + 7, lastKey};
  for (int i = 0; i < 3; ++i) {
    auto part = des(keys[i], challenge);
    if (!part) {
      OPENSSL_cleanse(lastKey, sizeof lastKey);
      return part.failure();
    }
    std::copy(part->begin(), part->end(), out.begin() + 8 * i);
  }
  OPENSSL_cleanse(lastKey, sizeof lastKey);
  return out;
}

Result<Block> randomBlock() {
  Block out{};
  // A failure is reported instead of returning the zero-filled block as if it were random.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return fail("NTLM: no random bytes for the client challenge");
  return out;
}

}  // namespace sqlserver::ntlm
