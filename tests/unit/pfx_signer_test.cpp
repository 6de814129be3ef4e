/*
 * The PFX signer on the files tests/sign/make_pfx_files.sh makes with
 * openssl: each kind opens with its password and signs what its
 * certificate verifies; a wrong password, a file without a key, one not
 * for code signing, an expired one, an EC key, no PFX and no file are each
 * refused in words that never hold the password; the password is wiped;
 * no key container stays behind. The same signatures are verified by
 * openssl in tests/sign/signer_openssl_test.sh.
 */
#include "package/sign/pfx_signer.h"
#include "package/sign/signer_choice.h"

#include "base/owned_handles.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <string>

using namespace tavrin;

namespace {

const char* const PASSWORD = "s3cret pfx words";

std::wstring files_dir()
{
    wchar_t exe[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, exe, MAX_PATH);
    std::wstring dir(exe, n);
    return dir.substr(0, dir.find_last_of(L'\\') + 1) + L"..\\sign-files\\";
}

std::string read_file(const std::wstring& path)
{
    unique_file file(_wfopen(path.c_str(), L"rb"));
    std::string bytes;
    if (!file.valid())
        return bytes;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file.get())) > 0)
        bytes.append(buffer, n);
    return bytes;
}

std::string digest_of(hash_algorithm algorithm, const std::string& text)
{
    digest d = hash_bytes(algorithm, (const uint8_t*)text.data(), text.size());
    return std::string(d.begin(), d.end());
}

bool verifies(const std::string& certificate, hash_algorithm algorithm, const std::string& digest,
              const std::string& signature)
{
    unique_cert_context cert(CertCreateCertificateContext(X509_ASN_ENCODING, (const BYTE*)certificate.data(),
                                                          (DWORD)certificate.size()));
    unique_bcrypt_key key;
    if (!cert.valid() || !CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &cert.get()->pCertInfo->SubjectPublicKeyInfo,
                                                      0, NULL, key.put()))
        return false;
    static const wchar_t* const ids[] = {BCRYPT_SHA1_ALGORITHM, BCRYPT_SHA256_ALGORITHM, BCRYPT_SHA384_ALGORITHM,
                                         BCRYPT_SHA512_ALGORITHM};
    BCRYPT_PKCS1_PADDING_INFO padding = {ids[(size_t)algorithm]};
    return BCryptVerifySignature(key.get(), &padding, (PUCHAR)digest.data(), (ULONG)digest.size(),
                                 (PUCHAR)signature.data(), (ULONG)signature.size(), BCRYPT_PAD_PKCS1) == 0;
}

/* Whether CryptoAPI's default key container of this user exists. */
bool default_container_exists()
{
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, NULL, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_SILENT))
        return false;
    CryptReleaseContext(provider, 0);
    return true;
}

TEST(PfxSigner, EachKindOpensslWritesSignsWhatItsCertificateVerifies)
{
    struct kind {
        const wchar_t* file;
        const char* password;
    };
    const kind kinds[] = {{L"modern.pfx", PASSWORD}, {L"legacy.pfx", PASSWORD}, {L"no-password.pfx", ""}};
    const std::string expected_certificate = read_file(files_dir() + L"signer.cer");
    ASSERT_FALSE(expected_certificate.empty()) << "no signer.cer: the pfx_files fixture has not run";
    for (const kind& k : kinds) {
        SCOPED_TRACE(utf8(k.file));
        std::string password = k.password, error;
        signer s;
        ASSERT_TRUE(make_pfx_signer(files_dir() + k.file, &password, &s, &error)) << error;
        EXPECT_EQ("", password) << "the password is not wiped";
        EXPECT_EQ(expected_certificate, s.certificate);
        const hash_algorithm algorithms[] = {hash_algorithm::sha1, hash_algorithm::sha256, hash_algorithm::sha512};
        for (hash_algorithm algorithm : algorithms) {
            SCOPED_TRACE(hash_name(algorithm));
            std::string digest = digest_of(algorithm, "signed attributes");
            std::string signature = s.sign(algorithm, digest, &error);
            ASSERT_EQ(256u, signature.size()) << error;
            EXPECT_TRUE(verifies(s.certificate, algorithm, digest, signature));
            EXPECT_FALSE(verifies(s.certificate, algorithm, digest_of(algorithm, "other"), signature));
        }
        EXPECT_EQ("", s.sign(hash_algorithm::sha256, std::string(20, 'x'), &error));
        EXPECT_EQ("the digest to sign is not of its algorithm's size", error);
    }
}

TEST(PfxSigner, RefusalsAreInWordsAndNeverHoldThePassword)
{
    struct refusal {
        const wchar_t* file;
        const char* password;
        std::string says; /* after the file's path, or with "FILE" for it */
    };
    const refusal cases[] = {
        {L"modern.pfx", "wrong words", "the password does not open FILE"},
        {L"legacy.pfx", "wrong words", "the password does not open FILE"},
        {L"no-password.pfx", "wrong words", "the password does not open FILE"},
        {L"modern.pfx", "", "the password does not open FILE"},
        {L"server-only.pfx", PASSWORD,
         "the certificate \"Tavrin TLS server\" in FILE cannot sign code: its extended key usage leaves out code "
         "signing"},
        {L"expired.pfx", PASSWORD, "the certificate \"Tavrin expired signer\" in FILE expired on 2021-01-01"},
        {L"not-pfx.pfx", PASSWORD, "FILE is not a PFX (PKCS #12) file"},
        {L"no such file.pfx", PASSWORD, "cannot read FILE: "},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(utf8(c.file) + " with \"" + c.password + "\"");
        const std::wstring path = files_dir() + c.file;
        std::string password = c.password, error;
        signer s;
        EXPECT_FALSE(make_pfx_signer(path, &password, &s, &error));
        EXPECT_EQ("", password);
        std::string says = c.says;
        says.replace(says.find("FILE"), 4, utf8(path));
        EXPECT_EQ(0u, error.find(says)) << error;
        EXPECT_EQ(std::string::npos, error.find(PASSWORD)) << error;
        EXPECT_TRUE(s.certificate.empty());
        EXPECT_FALSE(s.sign);
    }
}

TEST(PfxSigner, FileWithoutItsKeyOrWithAnotherKindOfKeyIsRefused)
{
    /* Windows opens a PFX without a key and finds no key in it, and reads
     * an EC key; Wine opens neither, and says no more than it would for a
     * wrong password. */
    struct refusal {
        const wchar_t* file;
        const char* either;
        const char* or_;
    };
    const refusal cases[] = {
        {L"no-key.pfx", " holds no certificate with its private key", ", or it holds no private key"},
        {L"ec.pfx", " cannot sign code: its key is not an RSA key", ", or its key is of a kind the system cannot read"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(utf8(c.file));
        std::string password = PASSWORD, error;
        signer s;
        EXPECT_FALSE(make_pfx_signer(files_dir() + c.file, &password, &s, &error));
        EXPECT_TRUE(error.find(c.either) != std::string::npos || error.find(c.or_) != std::string::npos) << error;
    }
}

TEST(PfxSigner, NoKeyContainerStaysBehind)
{
    ASSERT_FALSE(default_container_exists()) << "a key container was there before";
    /* Those taken and those refused once opened alike. */
    const wchar_t* const files[] = {L"modern.pfx", L"legacy.pfx", L"no-password.pfx", L"server-only.pfx",
                                    L"expired.pfx"};
    for (const wchar_t* file : files) {
        SCOPED_TRACE(utf8(file));
        std::string password = file == std::wstring(L"no-password.pfx") ? "" : PASSWORD, error;
        {
            signer s;
            bool made = make_pfx_signer(files_dir() + file, &password, &s, &error);
            EXPECT_FALSE(default_container_exists()) << "the imported key is still stored";
            if (made) {
                std::string digest = digest_of(hash_algorithm::sha256, "x");
                EXPECT_TRUE(verifies(s.certificate, hash_algorithm::sha256, digest,
                                     s.sign(hash_algorithm::sha256, digest, &error)));
            }
        }
        EXPECT_FALSE(default_container_exists());
    }
}

TEST(SignerText, SelfOrAPfxFileAndNothingElse)
{
    struct text_case {
        const char* text;
        bool ok;
        bool own;
        const wchar_t* path;
        const char* error;
    };
    const text_case cases[] = {
        {"", true, true, L"", ""},
        {"self", true, true, L"", ""},
        {"Self", true, true, L"", ""},
        {"pfx:signer.pfx", true, false, L"signer.pfx", ""},
        {"PFX:C:\\keys\\my signer.pfx", true, false, L"C:\\keys\\my signer.pfx", ""},
        {"pfx:Z\xC3\xBCrich.pfx", true, false, L"Z\u00fcrich.pfx", ""},
        {"pfx:", false, false, L"", "the signer \"pfx:\" names no file: give pfx:PATH"},
        {"signer.pfx", false, false, L"", "the signer must be \"self\" or \"pfx:PATH\", not \"signer.pfx\""},
        {"selfish", false, false, L"", "the signer must be \"self\" or \"pfx:PATH\", not \"selfish\""},
        {"pfx", false, false, L"", "the signer must be \"self\" or \"pfx:PATH\", not \"pfx\""},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.text);
        signer_choice choice;
        std::string error;
        EXPECT_EQ(c.ok, parse_signer_text(c.text, &choice, &error));
        EXPECT_EQ(c.error, error);
        if (c.ok) {
            EXPECT_EQ(c.own, choice.own);
            EXPECT_EQ(std::wstring(c.path), choice.pfx_path);
        }
    }
}

TEST(PfxSigner, ChosenByItsTextTheFileIsOpenedAndThePasswordWiped)
{
    struct chosen_case {
        std::string text;
        std::string password;
        bool ok;
        bool made; /* a signer was made here (not "self") */
    };
    const chosen_case cases[] = {
        {"self", "unused", true, false},
        {"pfx:" + utf8(files_dir()) + "modern.pfx", PASSWORD, true, true},
        {"pfx:" + utf8(files_dir()) + "modern.pfx", "wrong words", false, false},
    };
    for (const chosen_case& c : cases) {
        SCOPED_TRACE(c.text);
        signer_choice choice;
        std::string password = c.password, error;
        ASSERT_TRUE(parse_signer_text(c.text, &choice, &error));
        signer s;
        EXPECT_EQ(c.ok, open_chosen_signer(choice, &password, &s, &error)) << error;
        EXPECT_EQ("", password);
        EXPECT_EQ(c.made, !s.certificate.empty());
        EXPECT_EQ(c.made, (bool)s.sign);
    }
}

} // namespace
