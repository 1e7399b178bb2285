/*
 * Builds a throwaway certificate authority and one server certificate signed by it, then writes
 * both certificates and the server's key as PEM files. MakeCertificates drives the rest:
 * NewCertificate fills the fields both certificates share, AddExtension adds what sets them apart,
 * and signing comes last because the signature covers everything before it. The CA must be
 * complete before the server certificate is made, since the latter takes its issuer name and key
 * identifier from it. OpenSSL objects are held in unique_ptr aliases, so the early returns release
 * them.
 */
#include "certificates.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace standin {
namespace {

// The free function is part of the type, so these pointers need no deleter object passed to them.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;

// Takes the earliest error from OpenSSL's queue for this thread, which is usually the root cause.
std::string OpenSslError(const char* what) {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof(text));
  return std::string(what) + ": " + text;
}

Key NewKey() { return Key(EVP_EC_gen("P-256")); }

// The issuer matters for extensions derived from its certificate, such as the authority key
// identifier; for the self-signed CA it is the certificate itself. X509_add_ext stores a copy, so
// the extension is freed here either way.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) return false;
  const bool ok = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

// A certificate valid from an hour ago for ten years, with a random serial number.
Cert NewCertificate(EVP_PKEY* key, const char* commonName) {
  Cert cert(X509_new());
  // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
  if (!cert || X509_set_version(cert.get(), 2) != 1) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof(serial)) != 1) return nullptr;
  // Clearing the top bit keeps the DER integer within 16 bytes; a first byte of 0xFF becomes 0x7F,
  // where otherwise a zero byte would be put in front to keep the number positive.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
  const bool serialSet = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(number);
  if (!serialSet) return nullptr;
  // Both offsets are seconds from now. Starting an hour back tolerates a client whose clock runs
  // slightly behind.
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600) == nullptr)
    return nullptr;
  Name name(X509_NAME_new());
  if (!name ||
      X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName),
                                 -1, -1, 0) != 1 ||
      X509_set_subject_name(cert.get(), name.get()) != 1 || X509_set_pubkey(cert.get(), key) != 1)
    return nullptr;
  return cert;
}

// The mode given to open applies only to a new file and is reduced by the umask, so fchmod sets it
// exactly, also on a file left from an earlier run.
bool WritePem(const std::string& path, mode_t mode, bool (*write)(FILE*, void*), void* object) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  ::fchmod(fd, mode);
  FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    ::close(fd);
    return false;
  }
  const bool ok = write(file, object);
  // Buffered data may reach the disk only in fclose, so a full disk can show up here. fclose runs
  // first in the expression so that the file is closed even when writing failed.
  return std::fclose(file) == 0 && ok;
}

bool WriteCert(FILE* file, void* cert) { return PEM_write_X509(file, static_cast<X509*>(cert)) == 1; }
bool WriteKey(FILE* file, void* key) {
  // No cipher is passed, so the key is stored unencrypted and the file mode is what protects it.
  return PEM_write_PrivateKey(file, static_cast<EVP_PKEY*>(key), nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

}  // namespace

bool MakeCertificates(const std::string& dir, const std::vector<std::string>& hostNames, std::string& error) {
  ::mkdir(dir.c_str(), 0700);

  Key caKey = NewKey();
  if (!caKey) return error = OpenSslError("CA key"), false;
  Cert ca = NewCertificate(caKey.get(), "storage stand-in private CA");
  // Using its own subject as issuer makes the CA self-signed. pathlen:0 allows it to sign server
  // certificates but no further CAs.
  if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
      !AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
      !AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0)
    return error = OpenSslError("CA certificate"), false;

  Key serverKey = NewKey();
  if (!serverKey) return error = OpenSslError("server key"), false;
  std::string altNames = "DNS:localhost,IP:127.0.0.1";
  for (const std::string& host : hostNames) altNames += ",DNS:" + host;
  Cert server = NewCertificate(serverKey.get(), hostNames.empty() ? "localhost" : hostNames.front().c_str());
  // "keyid:always" copies the CA's subject key identifier and fails if there is none, so the CA
  // needs that extension first.
  if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) != 1 ||
      !AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
      !AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(server.get(), ca.get(), NID_subject_alt_name, altNames) ||
      !AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0)
    return error = OpenSslError("server certificate"), false;

  if (!WritePem(dir + "/ca.pem", 0644, &WriteCert, ca.get()) ||
      !WritePem(dir + "/server.pem", 0644, &WriteCert, server.get()) ||
      !WritePem(dir + "/server.key", 0600, &WriteKey, serverKey.get())) {
    error = "cannot write the certificates into " + dir;
    return false;
  }
  return true;
}

}  // namespace standin
