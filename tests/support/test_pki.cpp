#include "support/test_pki.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace zephra::testkit {

namespace {

struct KeyFree {
	void operator()(EVP_PKEY *k) const {
		EVP_PKEY_free(k);
	}
};
struct CertFree {
	void operator()(X509 *c) const {
		X509_free(c);
	}
};
struct FileClose {
	void operator()(FILE *f) const {
		std::fclose(f);
	}
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using File = std::unique_ptr<FILE, FileClose>;

void check(bool ok, const char *what) {
	if (!ok) {
		throw std::runtime_error(std::string("test PKI: ") + what);
	}
}

Key newKey() {
	Key key(EVP_EC_gen("P-256"));
	check(key != nullptr, "EC key generation failed");
	return key;
}

// The context carries the issuer and subject, which the "hash" subject key identifier needs to
// read the subject's public key, so the key must be set before this runs; X509_add_ext stores a
// copy, so the local extension is freed.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value) {
	X509V3_CTX ctx;
	X509V3_set_ctx_nodb(&ctx);
	X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
	X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
	check(ext != nullptr, "bad extension");
	X509_add_ext(cert, ext, -1);
	X509_EXTENSION_free(ext);
}

// A certificate for `subject_cn` signed by `issuer_key` (self-signed when issuer is null).
Cert makeCert(EVP_PKEY *key, const char *subject_cn, X509 *issuer, EVP_PKEY *issuer_key, long serial, bool ca,
              const char *usage, const char *san) {
	Cert cert(X509_new());
	check(cert != nullptr, "X509_new failed");
	// Version value 2 marks an X.509 v3 certificate, which the extensions below require.
	X509_set_version(cert.get(), 2);
	ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
	// Valid from one hour before now until two days after now.
	X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
	X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
	X509_set_pubkey(cert.get(), key);
	X509_NAME *name = X509_get_subject_name(cert.get());
	X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(subject_cn), -1, -1, 0);
	// With no issuer the certificate names itself as issuer and is signed with its own key below.
	X509 *signer = issuer ? issuer : cert.get();
	X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
	// Authorities get critical CA:TRUE with certificate and CRL signing; leaf certificates get
	// CA:FALSE with digital signature and key agreement.
	addExtension(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
	addExtension(cert.get(), signer, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyAgreement");
	addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
	if (usage) {
		addExtension(cert.get(), signer, NID_ext_key_usage, usage);
	}
	if (san) {
		addExtension(cert.get(), signer, NID_subject_alt_name, san);
	}
	// Signing comes last because the signature covers every field and extension set above.
	check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing failed");
	return cert;
}

File openForWrite(const std::string &path) {
	File f(std::fopen(path.c_str(), "wb"));
	check(f != nullptr, "cannot write a file");
	return f;
}

void writeCert(const std::string &path, X509 *cert) {
	File f = openForWrite(path);
	check(PEM_write_X509(f.get(), cert) == 1, "writing a certificate failed");
}

void writeKey(const std::string &path, EVP_PKEY *key, const std::string &passphrase = "") {
	File f = openForWrite(path);
	// An empty passphrase writes the key unencrypted; any other passphrase encrypts it with
	// AES-256-CBC.
	const EVP_CIPHER *cipher = passphrase.empty() ? nullptr : EVP_aes_256_cbc();
	auto *pass = passphrase.empty() ? nullptr : reinterpret_cast<const unsigned char *>(passphrase.data());
	check(PEM_write_PrivateKey(f.get(), key, cipher, pass, static_cast<int>(passphrase.size()), nullptr, nullptr) == 1,
	      "writing a key failed");
}

void writeP12(const std::string &path, EVP_PKEY *key, X509 *cert, const std::string &passphrase) {
	// The bundle holds the client key and certificate under the friendly name "client", with no
	// extra chain certificates and OpenSSL's default algorithms and iteration counts.
	PKCS12 *p12 = PKCS12_create(passphrase.c_str(), "client", key, cert, nullptr, 0, 0, 0, 0, 0);
	check(p12 != nullptr, "PKCS12_create failed");
	File f = openForWrite(path);
	bool ok = i2d_PKCS12_fp(f.get(), p12) == 1;
	// Freed before check so a failed write does not leak the bundle.
	PKCS12_free(p12);
	check(ok, "writing the PKCS#12 file failed");
}

} // namespace

TestPki makeTestPki(const std::filesystem::path &dir, const std::string &passphrase) {
	auto at = [&](const char *name) { return (dir / name).string(); };
	TestPki out {at("ca.pem"),         at("server.pem"),   at("server-key.pem"), at("client.pem"), at("client-key.pem"),
	             at("client-key-locked.pem"), at("client.p12"), at("stranger.pem"),   at("stranger-key.pem")};

	// Serial numbers 1 to 5 differ for every certificate made here.
	Key ca_key = newKey();
	Cert ca = makeCert(ca_key.get(), "Zephra Test Authority", nullptr, nullptr, 1, true, nullptr, nullptr);
	Key server_key = newKey();
	Cert server = makeCert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false, "serverAuth", "IP:127.0.0.1");
	Key client_key = newKey();
	Cert client = makeCert(client_key.get(), "test client", ca.get(), ca_key.get(), 3, false, "clientAuth", nullptr);
	Key other_ca_key = newKey();
	// The second authority is never written to a file; the stranger certificate it signs does not
	// chain to ca.pem.
	Cert other_ca = makeCert(other_ca_key.get(), "Another Authority", nullptr, nullptr, 4, true, nullptr, nullptr);
	Key stranger_key = newKey();
	Cert stranger = makeCert(stranger_key.get(), "stranger", other_ca.get(), other_ca_key.get(), 5, false, "clientAuth", nullptr);

	writeCert(out.caCert, ca.get());
	writeCert(out.serverCert, server.get());
	writeKey(out.serverKey, server_key.get());
	writeCert(out.clientCert, client.get());
	writeKey(out.clientKey, client_key.get());
	// The same client key is written three ways: plain PEM, passphrase-encrypted PEM, and inside
	// the PKCS#12 bundle.
	writeKey(out.clientKeyLocked, client_key.get(), passphrase);
	writeP12(out.clientP12, client_key.get(), client.get(), passphrase);
	writeCert(out.strangerCert, stranger.get());
	writeKey(out.strangerKey, stranger_key.get());
	return out;
}

} // namespace zephra::testkit
