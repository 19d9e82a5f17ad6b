/*
 * Builds a self-signed P-256 authority with OpenSSL and uses its key to sign server certificates
 * for tests. The constructor has to finish the CA first, since issue() takes the issuer name, the
 * key identifier and the signing key from it. Both paths set the fields and extensions before
 * signing, because the signature covers them. The CA's private key stays in memory; only issued
 * keys are written to files.
 */
#include "support/backend/test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace backend {

namespace {

// The caller owns the returned key and has to free it.
EVP_PKEY* newKey() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) throw std::runtime_error("key generation failed");
  return key;
}

// The issuer in the context is what an authority key identifier is read from, while the subject
// key identifier is hashed from cert's own public key, so that key has to be set before.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("certificate extension refused");
  // The certificate takes a copy of the extension, so the local one is freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* newCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
  X509* cert = X509_new();
  // Version numbers count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago, so a slightly slow clock still accepts it, until seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  return cert;
}

void writePem(const std::filesystem::path& path, X509* first, X509* second) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) throw std::runtime_error("cannot write certificate");
  PEM_write_X509(file, first);
  if (second) PEM_write_X509(file, second);
  std::fclose(file);
}

void writeKey(const std::filesystem::path& path, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) throw std::runtime_error("cannot write key");
  PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
}

}  // namespace

struct TestAuthority::Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestAuthority::TestAuthority(std::filesystem::path folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)), keys_(new Keys) {
  std::filesystem::create_directories(folder_);
  keys_->key = newKey();
  keys_->cert = newCertificate(keys_->key, name_ + " Test CA", 1);
  // Issuer and subject are the same name, which makes this the self-signed root.
  X509_set_issuer_name(keys_->cert, X509_get_subject_name(keys_->cert));
  addExtension(keys_->cert, keys_->cert, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(keys_->cert, keys_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(keys_->cert, keys_->cert, NID_subject_key_identifier, "hash");
  X509_sign(keys_->cert, keys_->key, EVP_sha256());
  caFile_ = folder_ / (name_ + "-ca.pem");
  writePem(caFile_, keys_->cert, nullptr);
}

TestAuthority::~TestAuthority() { delete keys_; }

ServerCertificate TestAuthority::issue(const std::string& label, const std::vector<std::string>& ipAddresses,
                                       const std::vector<std::string>& dnsNames) const {
  // Shared by all authorities in the process and raised before use, so the first issued
  // certificate has serial 101; the CA itself has 1.
  static long serial = 100;
  EVP_PKEY* key = newKey();
  X509* cert = newCertificate(key, label, ++serial);
  X509_set_issuer_name(cert, X509_get_subject_name(keys_->cert));
  std::string names;
  for (const auto& ip : ipAddresses) names += (names.empty() ? "" : ",") + std::string("IP:") + ip;
  for (const auto& dns : dnsNames) names += (names.empty() ? "" : ",") + std::string("DNS:") + dns;
  if (!names.empty()) addExtension(cert, keys_->cert, NID_subject_alt_name, names);
  addExtension(cert, keys_->cert, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert, keys_->cert, NID_ext_key_usage, "serverAuth");
  // Copies the CA's subject key identifier, which the constructor added for this link.
  addExtension(cert, keys_->cert, NID_authority_key_identifier, "keyid");
  X509_sign(cert, keys_->key, EVP_sha256());
  ServerCertificate out{folder_ / (name_ + "-" + label + ".pem"), folder_ / (name_ + "-" + label + ".key")};
  // The server's own certificate has to come first, as a TLS chain file is read in that order.
  writePem(out.certificate, cert, keys_->cert);
  writeKey(out.key, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace backend
