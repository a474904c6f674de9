/*
 * Arms a TLS connection so that its handshake checks the server's chain and name, and turns a
 * failed check into one readable sentence. requireVerifiedCertificate loads the trusted
 * certificates into the context, puts the expected name into the connection's verify parameters
 * and attaches a CheckContext to the SSL object. During the handshake OpenSSL calls recordRefusal,
 * which finds that CheckContext through the shared ex-data index and stores describeRefusal's text
 * in the caller's CertificateRefusal. The setup therefore has to be complete before the handshake
 * starts.
 */
#include "sqlserver/net/certificate_check.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace sqlserver {
namespace {

// Holds copies of the strings, because the callback runs after requireVerifiedCertificate has
// returned.
struct CheckContext {
  std::string serverName;
  std::string trustedBy;  // "the system's trust store" or the file's name
  // Borrowed from the caller, so the reason stays readable after the SSL object has freed this
  // context.
  CertificateRefusal* refusal = nullptr;
};

// OpenSSL also calls this for SSL objects that never had a context attached; item is then null and
// delete does nothing.
void freeCheckContext(void*, void* item, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<CheckContext*>(item);
}

// The SSL object owns its CheckContext: freed with it.
int checkContextIndex() {
  // The static registers the index once per process, on first use. Storing and fetching must use
  // the same index, so both go through this function.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeCheckContext);
  return index;
}

std::string distinguishedName(const X509_NAME* name) {
  if (!name) return "?";
  BIO* out = BIO_new(BIO_s_mem());
  if (!out) return "?";
  // The RFC 2253 form puts the last component first: a subject encoded as O=Example, CN=db reads
  // CN=db,O=Example.
  X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253);
  char* text = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminator, so the text is copied by
  // length before BIO_free.
  const long length = BIO_get_mem_data(out, &text);
  std::string dn(text ? text : "", length > 0 ? static_cast<size_t>(length) : 0);
  BIO_free(out);
  return dn;
}

std::string addressText(const ASN1_OCTET_STRING* ip) {
  const int length = ASN1_STRING_length(ip);
  const unsigned char* bytes = ASN1_STRING_get0_data(ip);
  char text[INET6_ADDRSTRLEN] = {};
  if (length == 4) inet_ntop(AF_INET, bytes, text, sizeof text);
  if (length == 16) inet_ntop(AF_INET6, bytes, text, sizeof text);
  return text[0] ? text : "?";
}

// The names the certificate is for: its DNS names and IP addresses, or its
// common name when it has neither.
std::string certificateNames(X509* cert) {
  std::string names;
  auto add = [&names](const std::string& name) { names += (names.empty() ? "" : ", ") + name; };
  // Null when the certificate has no such extension; the loop condition and GENERAL_NAMES_free
  // both accept that. Otherwise the decoded list belongs to this function.
  auto* alt = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; alt && i < sk_GENERAL_NAME_num(alt); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(alt, i);
    if (name->type == GEN_DNS) {
      add(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                      static_cast<size_t>(ASN1_STRING_length(name->d.dNSName))));
    } else if (name->type == GEN_IPADD) {
      add(addressText(name->d.iPAddress));
    }
  }
  GENERAL_NAMES_free(alt);
  // Entries of other kinds, such as mail addresses, add nothing above, so a certificate with only
  // those also falls back to its common name.
  if (names.empty()) {
    char common[256] = {};
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, common, sizeof common) > 0)
      add(common);
  }
  return names.empty() ? "no name" : names;
}

std::string timeText(const ASN1_TIME* when) {
  std::tm tm{};
  // ASN1_TIME_to_tm reads a null time as the current time, so null is turned away first. Its
  // result is in UTC, which the fixed suffix relies on.
  if (!when || ASN1_TIME_to_tm(when, &tm) != 1) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

std::string describeRefusal(int error, X509* cert, const CheckContext& check) {
  // Completes two of the sentences below; with a trust file ca.pem it ends in "(those in ca.pem)".
  const std::string notTrusted = " is not among the trusted certificates (" + check.trustedBy + ")";
  switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return "the server's certificate is self-signed (" + distinguishedName(X509_get_subject_name(cert)) +
             ") and" + notTrusted;
    // These codes share one cause for the user: the chain does not end in a trusted certificate.
    // The issuer is named because that is the certificate to add.
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "the server's certificate is not trusted: its issuer (" +
             distinguishedName(X509_get_issuer_name(cert)) + ")" + notTrusted;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "the server's certificate is for " + certificateNames(cert) + ", not for " + check.serverName;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "the server's certificate (" + distinguishedName(X509_get_subject_name(cert)) + ") expired on " +
             timeText(X509_get0_notAfter(cert));
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "the server's certificate (" + distinguishedName(X509_get_subject_name(cert)) +
             ") is not valid before " + timeText(X509_get0_notBefore(cert));
    default:
      return std::string("the server's certificate was refused: ") + X509_verify_cert_error_string(error);
  }
}

// Keeps OpenSSL's verdict and records the first refusal's reason; the
// handshake then ends with it.
int recordRefusal(int preverified, X509_STORE_CTX* store) {
  if (preverified == 1) return 1;
  // OpenSSL hands the callback only the store context; the SSL object hangs off it, and the
  // CheckContext off the SSL object.
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* check = ssl ? static_cast<CheckContext*>(SSL_get_ex_data(ssl, checkContextIndex())) : nullptr;
  if (check && check->refusal->reason.empty()) {
    // Null when the error is not tied to a particular certificate; the general text is used then.
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    const int error = X509_STORE_CTX_get_error(store);
    check->refusal->reason = cert ? describeRefusal(error, cert, *check)
                                  : std::string("the server's certificate was refused: ") +
                                        X509_verify_cert_error_string(error);
  }
  return 0;
}

std::string openSslReason() {
  const unsigned long code = ERR_get_error();
  // Only the oldest queued error is reported. The rest are dropped so that a later failure does
  // not pick up a stale reason.
  ERR_clear_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  return reason ? reason : "unknown error";
}

// The system's trusted certificates by their hashed names, so that only the
// few a chain needs are read: loading the whole bundle file costs more than
// the rest of the run together. Where no such directory exists, or
// SSL_CERT_FILE names a bundle, the bundle too.
int useSystemTrustStore(SSL_CTX* ctx) {
  if (getenv(X509_get_default_cert_file_env()) != nullptr) return SSL_CTX_set_default_verify_paths(ctx);
  const char* variable = getenv(X509_get_default_cert_dir_env());
  const char* directory = variable != nullptr ? variable : X509_get_default_cert_dir();
  struct stat info {};
  // Setting the default directory succeeds even if it does not exist, so its presence is tested
  // here; otherwise no certificate would be found later, during the handshake.
  if (stat(directory, &info) == 0 && S_ISDIR(info.st_mode)) return SSL_CTX_set_default_verify_dir(ctx);
  return SSL_CTX_set_default_verify_paths(ctx);
}

}  // namespace

bool isIpLiteral(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

Status requireVerifiedCertificate(SSL_CTX* ctx, SSL* ssl, const std::string& serverName,
                                  const std::string& trustFile, CertificateRefusal& refusal) {
  const int loaded = trustFile.empty() ? useSystemTrustStore(ctx)
                                       : SSL_CTX_load_verify_locations(ctx, trustFile.c_str(), nullptr);
  if (loaded != 1) {
    return fail("cannot load the trusted certificates from " +
                (trustFile.empty() ? std::string("the system's trust store") : "'" + trustFile + "'") + ": " +
                openSslReason());
  }
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // A certificate for *.example.com still matches db1.example.com, but one for db*.example.com
  // does not.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An IP literal is compared with the certificate's IP entries, a name with its DNS names. Length
  // 0 tells OpenSSL to measure the string itself.
  const int named = isIpLiteral(serverName) ? X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str())
                                            : X509_VERIFY_PARAM_set1_host(param, serverName.c_str(), 0);
  // OpenSSL accepts an empty host name and then skips the name check, so an empty name has to be
  // refused here explicitly.
  if (serverName.empty() || named != 1) return fail("cannot check the certificate against the name '" + serverName + "'");

  auto check = std::make_unique<CheckContext>(
      CheckContext{serverName, trustFile.empty() ? "the system's trust store" : "those in " + trustFile, &refusal});
  // Until this succeeds the unique_ptr owns the context and frees it on failure; afterwards the
  // SSL object does, hence the release below.
  if (SSL_set_ex_data(ssl, checkContextIndex(), check.get()) != 1)
    return fail("cannot check the certificate: " + openSslReason());
  check.release();
  SSL_set_verify(ssl, SSL_VERIFY_PEER, recordRefusal);
  return Status::success();
}

}  // namespace sqlserver
