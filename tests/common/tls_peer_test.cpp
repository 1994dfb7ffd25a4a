/*
 * Checks which certificates an SSL object accepts once torvane::expect_peer has been given the
 * host, without making a connection. certificate() builds a self-signed certificate with chosen
 * alternative names, and verifies() runs a chain check under the parameters taken from the SSL
 * object. expect_peer must therefore come before verifies(), or there is no host to compare.
 */
#include "torvane/tls_peer.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Makes an OpenSSL free function part of the deleter's type, so each pointer alias below frees its
// object with the matching function and stores no function pointer.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Context = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using Session = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

// A self-signed server certificate with the given subjectAltName.
Cert certificate(const std::string& names) {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Cert cert(X509_new());
  // Versions count from zero: 2 means X.509 v3, the version that has extensions such as
  // subjectAltName.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from an hour ago to an hour ahead, so the dates never decide the verdict.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("space"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), subject);
  X509_set_pubkey(cert.get(), key.get());
  X509_EXTENSION* alt = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, names.c_str());
  X509_add_ext(cert.get(), alt, -1);
  // X509_add_ext stored a copy, so the extension made here is still ours to free.
  X509_EXTENSION_free(alt);
  // Signing comes last because the signature covers the fields set above; changing one afterwards
  // would invalidate it.
  X509_sign(cert.get(), key.get(), EVP_sha256());
  return cert;
}

// The verification a handshake of `tls` runs on the server's chain, with
// the certificate trusted so that only the name decides.
bool verifies(SSL* tls, X509* cert) {
  Store store(X509_STORE_new());
  // The store takes its own reference, so the caller's certificate stays valid and is still freed
  // by its owner.
  X509_STORE_add_cert(store.get(), cert);
  StoreContext check(X509_STORE_CTX_new());
  X509_STORE_CTX_init(check.get(), store.get(), cert, nullptr);
  // Without this copy the check would have no name to match and would accept the trusted
  // certificate for any host.
  X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(check.get()), SSL_get0_param(tls));
  return X509_verify_cert(check.get()) == 1;
}

TEST(TlsPeer, TheCertificateMustNameTheHostDialled) {
  Cert cert = certificate(
      "DNS:space.example.test,DNS:*.files.example.test,DNS:f*.example.test,"
      "IP:127.0.0.1,IP:::1");
  Context context(SSL_CTX_new(TLS_client_method()));
  // A wildcard stands for exactly one label: *.files.example.test covers a.files.example.test, but
  // neither files.example.test nor a.b.files.example.test. Addresses are compared by value, so the
  // long spelling of ::1 matches too.
  struct Case {
    std::string host;
    bool accepted;
    bool server_name;  // the name goes out in the handshake
  } cases[] = {
      {"space.example.test", true, true},
      {"SPACE.example.test", true, true},
      {"a.files.example.test", true, true},
      {"files.example.test", false, true},
      {"a.b.files.example.test", false, true},
      {"foo.example.test", false, true},  // partial wildcards are refused
      {"other.example.test", false, true},
      {"127.0.0.1", true, false},
      {"::1", true, false},
      {"0:0:0:0:0:0:0:1", true, false},
      {"127.0.0.2", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // A new SSL for each host, so that no name set for the previous case remains.
    Session tls(SSL_new(context.get()));
    ASSERT_TRUE(torvane::expect_peer(tls.get(), c.host));
    EXPECT_EQ(verifies(tls.get(), cert.get()), c.accepted);
    // No handshake has run, so this is the name waiting to be sent; for an address it must be
    // null, as the server name extension carries host names only.
    const char* sent = SSL_get_servername(tls.get(), TLSEXT_NAMETYPE_host_name);
    EXPECT_EQ(sent != nullptr, c.server_name);
  }
}

TEST(TlsPeer, AnAddressIsNeverCheckedAsAName) {
  // A certificate that carries an address only as a DNS name does not
  // stand for that address.
  Cert cert = certificate("DNS:127.0.0.1");
  Context context(SSL_CTX_new(TLS_client_method()));
  Session tls(SSL_new(context.get()));
  ASSERT_TRUE(torvane::expect_peer(tls.get(), "127.0.0.1"));
  EXPECT_FALSE(verifies(tls.get(), cert.get()));
  // Only a bare address counts: the IPv4-mapped form is one, but a name that merely begins like an
  // address, or the bracketed form used in URLs, is not.
  EXPECT_TRUE(torvane::is_ip("::ffff:10.0.0.1"));
  EXPECT_FALSE(torvane::is_ip("10.0.0.1.example.test"));
  EXPECT_FALSE(torvane::is_ip("[::1]"));
}

}  // namespace
