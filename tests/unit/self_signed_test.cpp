/*
 * The self-signed signer as the system reads it back: crypt32 takes the
 * certificate, finds it self-signed with its own key, a positive serial,
 * the names, the code-signing use and a validity of ten years from the day
 * before; what sign returns verifies with the certificate's public key;
 * every signer has a key and serial of its own. openssl reads the same
 * certificate in tests/sign/signer_openssl_test.sh.
 */
#include "package/sign/self_signed.h"

#include "base/owned_handles.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <string>
#include <vector>

using namespace tavrin;

namespace {

const package_identity WIDGET = {"Contoso", "Contoso Widget", "contoso_widget_1_0_0_0.cat"};

signer make(const package_identity& identity = WIDGET)
{
    signer s;
    std::string error;
    EXPECT_TRUE(make_self_signed_signer(identity, &s, &error)) << error;
    EXPECT_EQ("", error);
    return s;
}

unique_cert_context context_of(const std::string& der)
{
    return unique_cert_context(CertCreateCertificateContext(X509_ASN_ENCODING, (const BYTE*)der.data(), (DWORD)der.size()));
}

std::string name_of(PCCERT_CONTEXT cert, DWORD type, const char* oid = nullptr)
{
    wchar_t text[512] = L"";
    CertGetNameStringW(cert, type, 0, (void*)oid, text, 512);
    return utf8(text);
}

/* Whether signature verifies digest (made with algorithm) under the
 * certificate's public key, through CNG as Windows' own verifier does. */
bool verifies(PCCERT_CONTEXT cert, hash_algorithm algorithm, const std::string& digest, const std::string& signature)
{
    unique_bcrypt_key key;
    if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, 0, NULL, key.put()))
        return false;
    static const wchar_t* const ids[] = {BCRYPT_SHA1_ALGORITHM, BCRYPT_SHA256_ALGORITHM, BCRYPT_SHA384_ALGORITHM,
                                         BCRYPT_SHA512_ALGORITHM};
    BCRYPT_PKCS1_PADDING_INFO padding = {ids[(size_t)algorithm]};
    return BCryptVerifySignature(key.get(), &padding, (PUCHAR)digest.data(), (ULONG)digest.size(),
                                 (PUCHAR)signature.data(), (ULONG)signature.size(), BCRYPT_PAD_PKCS1) == 0;
}

std::string digest_of(hash_algorithm algorithm, const std::string& text)
{
    digest d = hash_bytes(algorithm, (const uint8_t*)text.data(), text.size());
    return std::string(d.begin(), d.end());
}

long long days_between(const FILETIME& a, const FILETIME& b)
{
    ULARGE_INTEGER x = {{a.dwLowDateTime, a.dwHighDateTime}}, y = {{b.dwLowDateTime, b.dwHighDateTime}};
    return (long long)((y.QuadPart - x.QuadPart) / (24ull * 3600 * 10000000ull));
}

TEST(SelfSigned, CertificateIsSelfSignedForCodeSigningWithAPositiveSerial)
{
    signer s = make();
    unique_cert_context cert = context_of(s.certificate);
    ASSERT_TRUE(cert.valid()) << "crypt32 does not take the certificate: " << GetLastError();
    CERT_INFO* info = cert.get()->pCertInfo;

    EXPECT_EQ((DWORD)CERT_V3, info->dwVersion);
    /* crypt32 keeps the serial little-endian: its last byte is the first. */
    ASSERT_EQ(16u, info->SerialNumber.cbData);
    EXPECT_EQ(0, info->SerialNumber.pbData[15] & 0x80) << "negative serial";
    EXPECT_NE(0, info->SerialNumber.pbData[15]);

    EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &info->Subject, &info->Issuer));
    EXPECT_TRUE(CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                                  (void*)cert.get(), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                                  (void*)cert.get(), 0, NULL))
        << "not signed by its own key: " << GetLastError();
    EXPECT_STREQ(szOID_RSA_SHA256RSA, info->SignatureAlgorithm.pszObjId);
    EXPECT_EQ((DWORD)SELF_SIGNED_KEY_BITS, CertGetPublicKeyLength(X509_ASN_ENCODING, &info->SubjectPublicKeyInfo));

    EXPECT_EQ("Contoso Contoso Widget driver package", name_of(cert.get(), CERT_NAME_ATTR_TYPE, szOID_COMMON_NAME));
    EXPECT_EQ("Contoso", name_of(cert.get(), CERT_NAME_ATTR_TYPE, szOID_ORGANIZATION_NAME));
    EXPECT_EQ("signs only the package contoso_widget_1_0_0_0.cat",
              name_of(cert.get(), CERT_NAME_ATTR_TYPE, szOID_ORGANIZATIONAL_UNIT_NAME));

    /* Code signing and nothing else. */
    BYTE usage_buffer[256];
    DWORD usage_size = sizeof usage_buffer;
    ASSERT_TRUE(CertGetEnhancedKeyUsage(cert.get(), CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG,
                                        (PCERT_ENHKEY_USAGE)usage_buffer, &usage_size));
    const CERT_ENHKEY_USAGE* usage = (const CERT_ENHKEY_USAGE*)usage_buffer;
    ASSERT_EQ(1u, usage->cUsageIdentifier);
    EXPECT_STREQ(szOID_PKIX_KP_CODE_SIGNING, usage->rgpszUsageIdentifier[0]);
    BYTE key_usage = 0;
    ASSERT_TRUE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, cert.get()->pCertInfo, &key_usage, 1));
    EXPECT_EQ(CERT_DIGITAL_SIGNATURE_KEY_USAGE, key_usage);

    const CERT_EXTENSION* constraints =
        CertFindExtension(szOID_BASIC_CONSTRAINTS2, info->cExtension, info->rgExtension);
    ASSERT_NE(nullptr, constraints);
    EXPECT_TRUE(constraints->fCritical);
    CERT_BASIC_CONSTRAINTS2_INFO basic = {};
    DWORD basic_size = sizeof basic;
    ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, szOID_BASIC_CONSTRAINTS2, constraints->Value.pbData,
                                  constraints->Value.cbData, 0, &basic, &basic_size));
    EXPECT_FALSE(basic.fCA);
    EXPECT_NE(nullptr, CertFindExtension(szOID_SUBJECT_KEY_IDENTIFIER, info->cExtension, info->rgExtension));

    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    EXPECT_EQ(0, CertVerifyTimeValidity(&now, cert.get()->pCertInfo));
    EXPECT_EQ(1, days_between(info->NotBefore, now));
    EXPECT_EQ((long long)SELF_SIGNED_VALID_DAYS, days_between(info->NotBefore, info->NotAfter));
}

TEST(SelfSigned, SignatureOfEachDigestVerifiesWithTheCertificate)
{
    signer s = make();
    unique_cert_context cert = context_of(s.certificate);
    ASSERT_TRUE(cert.valid());
    const hash_algorithm algorithms[] = {hash_algorithm::sha1, hash_algorithm::sha256, hash_algorithm::sha384,
                                         hash_algorithm::sha512};
    for (hash_algorithm algorithm : algorithms) {
        SCOPED_TRACE(hash_name(algorithm));
        std::string digest = digest_of(algorithm, "signed attributes");
        std::string error;
        std::string signature = s.sign(algorithm, digest, &error);
        EXPECT_EQ("", error);
        EXPECT_EQ(SELF_SIGNED_KEY_BITS / 8, signature.size());
        EXPECT_TRUE(verifies(cert.get(), algorithm, digest, signature));
        EXPECT_FALSE(verifies(cert.get(), algorithm, digest_of(algorithm, "other attributes"), signature));
    }
}

TEST(SelfSigned, DigestOfAnotherSizeIsRefusedInWords)
{
    signer s = make();
    std::string error;
    EXPECT_EQ("", s.sign(hash_algorithm::sha256, digest_of(hash_algorithm::sha1, "x"), &error));
    EXPECT_EQ("the digest to sign is not of its algorithm's size", error);
}

TEST(SelfSigned, EachSignerHasAKeyAndSerialOfItsOwn)
{
    signer a = make(), b = make();
    unique_cert_context ca = context_of(a.certificate), cb = context_of(b.certificate);
    ASSERT_TRUE(ca.valid() && cb.valid());
    EXPECT_FALSE(CertCompareIntegerBlob(&ca.get()->pCertInfo->SerialNumber, &cb.get()->pCertInfo->SerialNumber));
    EXPECT_FALSE(CertComparePublicKeyInfo(X509_ASN_ENCODING, &ca.get()->pCertInfo->SubjectPublicKeyInfo,
                                          &cb.get()->pCertInfo->SubjectPublicKeyInfo));
    std::string digest = digest_of(hash_algorithm::sha256, "x"), error;
    EXPECT_FALSE(verifies(ca.get(), hash_algorithm::sha256, digest, b.sign(hash_algorithm::sha256, digest, &error)));
}

TEST(SelfSigned, NamesAreCutToTheirLengthAndTakeAnyText)
{
    struct name_case {
        const char* what;
        package_identity identity;
        std::string common_name;
        std::string organization;
    };
    const std::string long_vendor(80, 'v');
    const name_case cases[] = {
        {"non-ASCII", {"Zürich Geräte", "Meßgerät \xE2\x84\xA2", "a.cat"}, "Zürich Geräte Meßgerät \xE2\x84\xA2 driver package",
         "Zürich Geräte"},
        {"quotes and commas", {"A, \"B\"; C=D", "+E", "a.cat"}, "A, \"B\"; C=D +E driver package", "A, \"B\"; C=D"},
        {"long vendor", {long_vendor, "W", "a.cat"}, std::string(64, 'v'), std::string(64, 'v')},
        {"no vendor", {"", "Widget", "a.cat"}, "Widget driver package", ""},
        /* 63 ASCII characters then a two-byte one: the cut keeps it whole. */
        {"cut at a character", {std::string(63, 'x') + "é", "W", "a.cat"}, std::string(63, 'x') + "é",
         std::string(63, 'x') + "é"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.what);
        signer s = make(c.identity);
        unique_cert_context cert = context_of(s.certificate);
        ASSERT_TRUE(cert.valid());
        EXPECT_EQ(c.common_name, name_of(cert.get(), CERT_NAME_ATTR_TYPE, szOID_COMMON_NAME));
        EXPECT_EQ(c.organization, name_of(cert.get(), CERT_NAME_ATTR_TYPE, szOID_ORGANIZATION_NAME));
    }
}

TEST(SelfSigned, CertificateFileHoldsTheDerAndAMissingFolderIsNamed)
{
    signer s = make();
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    std::wstring path = std::wstring(dir) + L"tavrin_self_signed_test.cer";
    std::string error;
    ASSERT_TRUE(write_certificate_file(path, s.certificate, &error)) << error;
    unique_file file(_wfopen(path.c_str(), L"rb"));
    ASSERT_TRUE(file.valid());
    std::string read(s.certificate.size() + 1, '\0');
    read.resize(fread(&read[0], 1, read.size(), file.get()));
    file.reset();
    EXPECT_EQ(s.certificate, read);
    DeleteFileW(path.c_str());

    std::wstring missing = std::wstring(dir) + L"tavrin no such folder\\x.cer";
    EXPECT_FALSE(write_certificate_file(missing, s.certificate, &error));
    EXPECT_EQ(0u, error.find("cannot write the certificate " + utf8(missing) + ": ")) << error;
}

} // namespace
