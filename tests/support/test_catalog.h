/*
 * Signed catalogs made in the test's own process, for tests whose packages
 * change from row to row (the INF rules' rows): a catalog of the files'
 * SHA-256 member hashes, signed with a throwaway self-signed certificate
 * whose key lives in a key container of the process's own while it runs.
 * The catalog tests proper sign with osslsigncode instead
 * (tests/catalog/make_rows.sh), so that the check is not proven only with
 * catalogs of this making.
 */
#ifndef TAVRIN_TEST_CATALOG_H
#define TAVRIN_TEST_CATALOG_H

#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <string>
#include <vector>

namespace tavrin {

/* What a test signer's certificate is. */
struct test_certificate_spec {
    std::wstring subject = L"CN=tavrin in-process test signer";
    bool code_signing = true; /* its extended key usage: code signing, else server authentication alone */
    bool expired = false;     /* valid until a year ago, else from a day ago for a year */
    const class test_signer* issuer = nullptr; /* nullptr: self-signed */
};

/* A key in a key container of the process's own (deleted when the signer
 * goes) and a certificate for it as the request says. */
class test_signer {
public:
    explicit test_signer(const test_certificate_spec& wanted = test_certificate_spec());
    ~test_signer();
    test_signer(const test_signer&) = delete;
    test_signer& operator=(const test_signer&) = delete;

    /* NULL when it could not be made. */
    PCCERT_CONTEXT cert() const { return cert_; }
    std::string der() const;
    /* The SHA-1 thumbprint, upper-case hex. */
    std::string thumbprint() const;
    /* The PKCS #1 v1.5 SHA-256 signature of data, big-endian; "" on failure. */
    std::string sign(const std::string& data) const;

private:
    std::wstring container_;
    HCRYPTPROV provider_ = 0;
    HCRYPTKEY key_ = 0;
    PCCERT_CONTEXT cert_ = NULL;
};

/* Writes a signed catalog to path listing files (full paths; their member
 * hashes as the package check makes them). False, with *error saying why,
 * when it cannot. */
bool write_test_catalog(const std::wstring& path, const std::vector<std::wstring>& files, std::string* error);

/* As write_test_catalog, signed by each of signers (one signer info each,
 * their certificates in the catalog). */
bool write_test_catalog(const std::wstring& path, const std::vector<std::wstring>& files,
                        const std::vector<const test_signer*>& signers, std::string* error);

} // namespace tavrin

#endif
