/*
 * Makes P-256 keys and X.509 certificates with OpenSSL and writes them as PEM files into a new
 * temporary folder. The CA comes first because its key signs the server certificate; the untrusted
 * certificate is signed with its own key. SharedTestPki keeps one set for the process and removes
 * its folder at exit, while a direct caller of MakeTestPki has to remove the folder itself.
 */
#include "support/pki.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace varkel::testsupport {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr NewKey() { return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free); }

// The context gives OpenSSL the certificates that a value such as "hash" is computed from, so the
// public key must be set before this is called. X509_add_ext stores a copy, hence the free on
// success and failure alike.
bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Issues a certificate for `key`; self-signed when issuer is null.
CertPtr Issue(EVP_PKEY* key, const char* cn, bool is_ca, X509* issuer, EVP_PKEY* issuer_key) {
  CertPtr cert(X509_new(), X509_free);
  if (!cert) return cert;
  X509* c = cert.get();
  // The field counts from zero, so 2 means version 3, which extensions require.
  X509_set_version(c, 2);
  uint8_t serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the DER integer needs no leading zero byte and stays within 16 bytes;
  // 0xFF becomes 0x7F.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
  BN_free(bn);
  // Starting an hour back keeps a small clock difference from making the certificate not yet
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 3 * 24 * 3600);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // A self-signed certificate copies its own subject as issuer, so the subject has to be filled in
  // before this.
  X509* signer = issuer ? issuer : c;
  X509_set_issuer_name(c, X509_get_subject_name(signer));
  bool ok = true;
  if (is_ca) {
    ok = AddExt(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExt(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         AddExt(c, signer, NID_subject_key_identifier, "hash");
  } else {
    ok = AddExt(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExt(c, signer, NID_key_usage, "critical,digitalSignature") &&
         AddExt(c, signer, NID_ext_key_usage, "serverAuth") &&
         AddExt(c, signer, NID_subject_alt_name, "IP:127.0.0.1");
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (!ok || X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256()) == 0) {
    return CertPtr(nullptr, X509_free);
  }
  return cert;
}

bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  // The mode is narrowed before any key bytes are written.
  fchmod(fileno(f), 0600);
  bool ok = cert ? PEM_write_X509(f, cert) == 1
                 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose stands first so that the file is closed even after a failed write, and an error while
  // flushing counts too.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

Result<TestPki> MakeTestPki() {
  std::string templ = (std::filesystem::temp_directory_path() / "varkel-pki-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so from here on templ holds the real folder
  // name.
  if (!mkdtemp(templ.data())) return Error("cannot make a temporary folder");
  TestPki pki;
  pki.dir = templ;
  pki.ca_file = templ + "/ca.pem";
  pki.server_cert = templ + "/server.pem";
  pki.server_key = templ + "/server.key";
  pki.untrusted_cert = templ + "/untrusted.pem";
  pki.untrusted_key = templ + "/untrusted.key";

  KeyPtr ca_key = NewKey(), server_key = NewKey(), other_key = NewKey();
  if (!ca_key || !server_key || !other_key) return Error("cannot make keys");
  CertPtr ca = Issue(ca_key.get(), "Varkel Test CA", true, nullptr, nullptr);
  if (!ca) return Error("cannot make the CA certificate");
  CertPtr server = Issue(server_key.get(), "127.0.0.1", false, ca.get(), ca_key.get());
  CertPtr other = Issue(other_key.get(), "127.0.0.1", false, nullptr, nullptr);
  if (!server || !other) return Error("cannot make the server certificates");
  if (!WritePem(pki.ca_file, ca.get(), nullptr) ||
      !WritePem(pki.server_cert, server.get(), nullptr) ||
      !WritePem(pki.server_key, nullptr, server_key.get()) ||
      !WritePem(pki.untrusted_cert, other.get(), nullptr) ||
      !WritePem(pki.untrusted_key, nullptr, other_key.get())) {
    return Error("cannot write the certificates");
  }
  return pki;
}

const TestPki& SharedTestPki() {
  static TestPki* pki = [] {
    auto made = MakeTestPki();
    if (!made.Ok()) {
      std::fprintf(stderr, "test PKI: %s\n", made.Err().Text().c_str());
      std::abort();
    }
    // Never deleted, so the reference stays good for the exit handler, which calls SharedTestPki
    // again.
    auto* p = new TestPki(*made);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(SharedTestPki().dir, ec);
    });
    return p;
  }();
  return *pki;
}

}  // namespace varkel::testsupport
