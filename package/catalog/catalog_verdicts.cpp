/*
 * The catalog check. Under Wine, crypt32's and wintrust's catalog calls
 * judge nothing (a changed member, a changed catalog body and a
 * self-signed catalog all pass WinVerifyTrust there), so the verdicts are
 * this file's own: the catalog is read here (catalog.cpp), its message
 * digest and the files' hashes made here (file_hash.cpp). crypt32 serves
 * for what it does for real: finding the signer's certificate in the
 * message, verifying the signature over the signed attributes, and the
 * signer's name.
 */
#include "catalog_verdicts.h"

#include "catalog_reader.h"
#include "file_hash.h"
#include "base/owned_handles.h"
#include "base/text.h"
#include "base/wine.h"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <set>
#include <utility>

namespace tavrin {

/* Catalogs of real packages are some MiB at most; a larger file is read
 * no further. */
static const DWORD MAX_CATALOG_SIZE = 64u << 20;

static const DWORD ENCODING = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

static std::string hex(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; i++) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

/* The whole file at path into *bytes; 0 or the Windows error. */
static unsigned long read_whole_file(const std::wstring& path, std::vector<uint8_t>* bytes)
{
    /* Closed on every path: the resize below may throw. */
    unique_handle owned(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL));
    if (!owned.valid())
        return GetLastError();
    HANDLE file = owned.get();
    unsigned long err = 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        err = GetLastError();
    } else if (size.QuadPart > MAX_CATALOG_SIZE) {
        err = ERROR_FILE_TOO_LARGE;
    } else {
        bytes->resize((size_t)size.QuadPart);
        DWORD got = 0;
        /* A read that succeeds short of the size sets no error of its own:
         * the file ended early. */
        if (!bytes->empty() && !ReadFile(file, bytes->data(), (DWORD)bytes->size(), &got, NULL))
            err = GetLastError();
        else if (got != bytes->size())
            err = ERROR_HANDLE_EOF;
    }
    return err;
}

/* A decoded message with its certificate store (declared after it, so
 * that it is closed first). */
struct decoded_message {
    unique_crypt_msg message;
    unique_cert_store store;
};

static void decode_message(const std::vector<uint8_t>& bytes, decoded_message* m)
{
    m->message.reset(CryptMsgOpenToDecode(ENCODING, 0, 0, 0, NULL, NULL));
    if (!m->message.valid() || !CryptMsgUpdate(m->message.get(), bytes.data(), (DWORD)bytes.size(), TRUE))
        return;
    m->store.reset(CertOpenStore(CERT_STORE_PROV_MSG, ENCODING, 0, 0, m->message.get()));
}

/* The first signer's certificate from the message's own store. */
static PCCERT_CONTEXT signer_certificate(const decoded_message& m)
{
    DWORD size = 0;
    if (!m.store.valid() || !CryptMsgGetParam(m.message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, NULL, &size))
        return NULL;
    std::vector<CERT_INFO> info(size / sizeof(CERT_INFO) + 1); /* CERT_INFO and the data it points to */
    size = (DWORD)(info.size() * sizeof(CERT_INFO));
    if (!CryptMsgGetParam(m.message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size))
        return NULL;
    return CertGetSubjectCertificateFromStore(m.store.get(), ENCODING, info.data());
}

static std::string subject_name(PCCERT_CONTEXT cert)
{
    DWORD n = CertNameToStrW(ENCODING, &cert->pCertInfo->Subject, CERT_X500_NAME_STR, NULL, 0);
    std::wstring name(n, L'\0');
    if (n <= 1 || CertNameToStrW(ENCODING, &cert->pCertInfo->Subject, CERT_X500_NAME_STR, name.data(), n) == 0)
        return "(a certificate without a subject name)";
    return utf8(name);
}

/* Windows' own verdict on the catalog's signature and its signer's trust,
 * from WinVerifyTrust (wintrust taken from System32 only). */
static std::string windows_trust(const std::wstring& catalog_path)
{
    typedef LONG(WINAPI * verify_trust)(HWND, GUID*, void*);
    unique_module wintrust(LoadLibraryExW(L"wintrust.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32));
    verify_trust verify =
        wintrust.valid() ? (verify_trust)(void*)GetProcAddress(wintrust.get(), "WinVerifyTrust") : NULL;
    if (verify == NULL)
        return "Windows' own verdict (WinVerifyTrust) is not at hand";
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = catalog_path.c_str();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL; /* a check goes to no server */
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG status = verify((HWND)INVALID_HANDLE_VALUE, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    verify((HWND)INVALID_HANDLE_VALUE, &action, &data);
    wintrust.reset();
    if (status == 0)
        return "Windows' own verdict (WinVerifyTrust): the signer is trusted on this machine";
    return "Windows' own verdict (WinVerifyTrust): not trusted on this machine: " +
           system_error_text((unsigned long)status);
}

/* The signature: message digest against the content, then the signature
 * over the signed attributes with the signer's certificate. */
static void check_signature(const std::vector<uint8_t>& bytes, const catalog_content& content, const std::string& name,
                            std::vector<catalog_finding>* findings)
{
    if (content.signers == 0) {
        findings->push_back({"catalog-unsigned", "", "the catalog " + name + " has no signer: it was never signed"});
        return;
    }
    decoded_message m;
    decode_message(bytes, &m);
    unique_cert_context cert(signer_certificate(m));
    if (!content.has_message_digest) {
        findings->push_back({"catalog-bad-signature", "", "the signature of the catalog " + name +
                                                               " has no message digest among its signed attributes"});
    } else if (!content.known_digest_algorithm) {
        findings->push_back({"catalog-bad-signature", "", "the signature of the catalog " + name +
                                                               " uses a digest algorithm this check does not know"});
    } else {
        const digest made =
            hash_bytes(content.digest_algorithm, content.signed_content.data, content.signed_content.size);
        const bool same = made.size() == content.message_digest.size &&
                          std::equal(made.begin(), made.end(), content.message_digest.data);
        if (!same) {
            findings->push_back({"catalog-body-changed", "",
                                 "the catalog " + name + " was changed after it was signed: its " +
                                     hash_name(content.digest_algorithm) + " digest is " +
                                     hex(made.data(), made.size()) + ", its signature's message digest " +
                                     hex(content.message_digest.data, content.message_digest.size)});
        } else if (cert.get() == NULL) {
            findings->push_back({"catalog-bad-signature", "", "the catalog " + name +
                                                                   " does not hold its signer's certificate"});
        } else {
            CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA verify = {};
            verify.cbSize = sizeof verify;
            verify.dwSignerIndex = 0;
            verify.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
            verify.pvSigner = (void*)cert.get();
            if (!CryptMsgControl(m.message.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &verify)) {
                DWORD err = GetLastError();
                findings->push_back({"catalog-bad-signature", "",
                                     "the signature of the catalog " + name +
                                         " does not verify with its signer's certificate: " + system_error_text(err)});
            }
        }
    }
    if (cert.get() != NULL)
        findings->push_back({"catalog-signer", "", "the catalog " + name + " is signed by " + subject_name(cert.get())});
}

/* Each file against the members, hashed once in every algorithm they use. */
static void check_files(const catalog_content& content, const std::string& name, const std::vector<catalog_file>& files,
                        std::vector<catalog_finding>* findings)
{
    std::set<std::pair<size_t, digest>> members;
    unsigned wanted = 0;
    for (const catalog_member& m : content.members) {
        members.insert({(size_t)m.algorithm, m.hash});
        wanted |= 1u << (size_t)m.algorithm;
    }
    if (wanted == 0)
        wanted = 1u << (size_t)hash_algorithm::sha256; /* a catalog without members: say what the files' hashes are */
    std::vector<const catalog_file*> present;
    std::vector<std::wstring> paths;
    for (const catalog_file& file : files) {
        DWORD attributes = GetFileAttributesW(file.path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        present.push_back(&file);
        paths.push_back(file.path);
    }
    const std::vector<file_hash_result> results = hash_files(paths, wanted);
    for (size_t i = 0; i < present.size(); i++) {
        const catalog_file& file = *present[i];
        const file_hashes& hashes = results[i].hashes;
        const unsigned long err = results[i].error;
        if (err != 0) {
            findings->push_back({"catalog-file-unreadable", file.name,
                                 "the file " + file.name + " cannot be read to compare it with the catalog " + name +
                                     ": " + system_error_text(err)});
            continue;
        }
        bool found = false;
        std::string made;
        for (size_t a = 0; a < HASH_ALGORITHMS; a++) {
            if (!(wanted & (1u << a)))
                continue;
            found = found || members.count({a, hashes.by[a]}) > 0;
            made += made.empty() ? "" : ", ";
            made += std::string(hash_name((hash_algorithm)a)) + " " + hex(hashes.by[a].data(), hashes.by[a].size());
        }
        if (!found) {
            std::string text = "the hash of " + file.name + " is not in the catalog " + name;
            text += ": the package was changed after it was signed, or " + file.name;
            text += " is not the file that was signed (its ";
            text += hashes.pe_image ? "PE image hash: " : "file hash: ";
            text += made + ")";
            findings->push_back({"catalog-hash-missing", file.name, text});
        }
    }
}

std::vector<catalog_finding> check_catalog(const std::wstring& catalog_path, const std::string& catalog_name,
                                           const std::vector<catalog_file>& files)
{
    std::vector<catalog_finding> findings;
    std::vector<uint8_t> bytes;
    unsigned long err = read_whole_file(catalog_path, &bytes);
    if (err != 0) {
        findings.push_back({"catalog-unreadable", "", "the catalog " + catalog_name + " cannot be read: " +
                                                          system_error_text(err)});
        return findings;
    }
    catalog_content content;
    std::string wrong = read_catalog({bytes.data(), bytes.size()}, &content);
    if (!wrong.empty()) {
        findings.push_back({"catalog-not-catalog", "", "the catalog " + catalog_name +
                                                           " is not a signed catalog (PKCS #7 signed data holding a "
                                                           "certificate trust list of file hashes): it is " + wrong});
        return findings;
    }
    check_signature(bytes, content, catalog_name, &findings);
    if (content.signers > 0 && !running_under_wine())
        findings.push_back({"catalog-windows-trust", "", windows_trust(catalog_path)});
    check_files(content, catalog_name, files, &findings);
    return findings;
}

} // namespace tavrin
