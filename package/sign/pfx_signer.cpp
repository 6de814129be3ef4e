/*
 * The PFX signer. PFXImportCertStore opens the file; the key is then taken
 * one of two ways, the first where the system has it:
 *
 * 1. Imported with PKCS12_NO_PERSIST_KEY, Windows keeps the key in memory
 *    as a CNG key, and CryptAcquireCertificatePrivateKey (CNG only) gives
 *    it for NCryptSignHash. Nothing is written anywhere.
 * 2. Wine imports the certificate without its key under that flag, and
 *    otherwise gives back a CryptoAPI key in the Enhanced provider, which
 *    cannot make SHA-256 signatures. So the file is imported again with
 *    CRYPT_EXPORTABLE, the key exported (PRIVATEKEYBLOB) and imported as a
 *    CNG key in memory, which signs SHA-256 under Wine as on Windows. Not
 *    into a PROV_RSA_AES context: Wine's rsaenh stores a private key
 *    imported even into a CRYPT_VERIFYCONTEXT context in the registry
 *    (HKCU\Software\Wine\Crypto\RSA).
 *
 * Either import may store the key: Windows in a key container of its own
 * (named in the certificate's CERT_KEY_PROV_INFO_PROP_ID), Wine in the
 * user's default container, even with PKCS12_NO_PERSIST_KEY. Both are
 * deleted before the signer is made: the key is then only in this
 * process's memory.
 *
 * Which certificate: the one with its private key that may sign code. A
 * wrong password is told from a file without a key where the system says
 * which it is (Windows: ERROR_INVALID_PASSWORD, or a store without a key).
 * Wine fails both, and a key it cannot read (EC), without a code: the
 * message then says what else it may be, from whether the file's
 * unencrypted parts hold a key bag.
 */
#include "pfx_signer.h"

#include "rsa_signature.h"

#include "base/owned_handles.h"
#include "base/text.h"
#include "package/catalog/der.h"

#include <windows.h>
#include <bcrypt.h>
#include <ncrypt.h>
#include <wincrypt.h>

#include <memory>
#include <stdio.h>
#include <vector>

#ifndef PKCS12_NO_PERSIST_KEY
#define PKCS12_NO_PERSIST_KEY 0x00008000
#endif

namespace tavrin {

void wipe(std::string* text)
{
    if (!text->empty())
        SecureZeroMemory(text->data(), text->size());
    text->clear();
}

namespace {

const size_t PFX_SIZE_MAX = (size_t)16 << 20;

/* A secret as UTF-16 for the system, wiped when it goes. */
class wide_secret {
public:
    explicit wide_secret(const std::string& text)
    {
        int n = text.empty() ? 0 : MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0);
        units_.assign((size_t)n + 1, L'\0');
        if (n > 0)
            MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), units_.data(), n);
    }
    wide_secret(const wide_secret&) = delete;
    wide_secret& operator=(const wide_secret&) = delete;
    ~wide_secret() { SecureZeroMemory(units_.data(), units_.size() * sizeof(wchar_t)); }
    const wchar_t* get() const { return units_.data(); }
    bool empty() const { return units_[0] == L'\0'; }

private:
    std::vector<wchar_t> units_;
};

/* A byte buffer holding key material, wiped when it goes. */
class wiped_bytes {
public:
    wiped_bytes() = default;
    wiped_bytes(const wiped_bytes&) = delete;
    wiped_bytes& operator=(const wiped_bytes&) = delete;
    ~wiped_bytes()
    {
        if (!bytes_.empty())
            SecureZeroMemory(bytes_.data(), bytes_.size());
    }
    std::vector<BYTE>& bytes() { return bytes_; }

private:
    std::vector<BYTE> bytes_;
};

unsigned long read_whole_file(const std::wstring& path, std::string* bytes)
{
    unique_handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL));
    if (!file.valid())
        return GetLastError();
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size))
        return GetLastError();
    if (size.QuadPart > (LONGLONG)PFX_SIZE_MAX)
        return ERROR_FILE_TOO_LARGE;
    bytes->assign((size_t)size.QuadPart, '\0');
    DWORD got = 0;
    if (!bytes->empty() && !ReadFile(file.get(), bytes->data(), (DWORD)bytes->size(), &got, NULL))
        return GetLastError();
    bytes->resize(got);
    return 0;
}

/* --- whether the file shows a private key without its password --- */

enum class key_bag { seen, not_seen, unknown };

const uint8_t OID_DATA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const uint8_t OID_KEY_BAG[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x01};
const uint8_t OID_SHROUDED_KEY_BAG[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x02};

/* The octets of a ContentInfo of type data (PKCS #7): false for any other. */
bool data_content(const der_element& content_info, der_span* out)
{
    der_reader fields(content_info.content);
    der_element type, explicit_content, octets;
    if (content_info.tag != DER_SEQUENCE || !fields.next_if(DER_OID, &type) || !der_is_oid(type, OID_DATA) ||
        !fields.next_if(DER_CONTEXT_0, &explicit_content) || !der_whole(explicit_content.content, &octets) ||
        octets.tag != DER_OCTET_STRING)
        return false;
    *out = octets.content;
    return true;
}

/* PFX { version, authSafe ContentInfo (data: AuthenticatedSafe), macData }
 * (RFC 7292); AuthenticatedSafe is a SEQUENCE of ContentInfo, of which
 * those of type data hold SafeContents, a SEQUENCE of SafeBag { bagId,
 * ... } in the clear. Those of type encryptedData are opaque here. */
key_bag find_key_bag(const std::string& bytes)
{
    der_element pfx, version, auth_safe, safes;
    der_span auth_octets;
    if (!der_whole({(const uint8_t*)bytes.data(), bytes.size()}, &pfx) || pfx.tag != DER_SEQUENCE)
        return key_bag::unknown;
    der_reader top(pfx.content);
    if (!top.next_if(DER_INTEGER, &version) || !top.next(&auth_safe) || !data_content(auth_safe, &auth_octets) ||
        !der_whole(auth_octets, &safes) || safes.tag != DER_SEQUENCE)
        return key_bag::unknown;
    der_reader infos(safes.content);
    der_element info;
    while (infos.next(&info)) {
        der_span contents_octets;
        der_element contents, bag, bag_id;
        if (!data_content(info, &contents_octets))
            continue;
        if (!der_whole(contents_octets, &contents) || contents.tag != DER_SEQUENCE)
            return key_bag::unknown;
        der_reader bags(contents.content);
        while (bags.next(&bag)) {
            der_reader bag_fields(bag.content);
            if (bag_fields.next_if(DER_OID, &bag_id) &&
                (der_is_oid(bag_id, OID_KEY_BAG) || der_is_oid(bag_id, OID_SHROUDED_KEY_BAG)))
                return key_bag::seen;
        }
    }
    return infos.malformed() ? key_bag::unknown : key_bag::not_seen;
}

/* Whether this user's default CryptoAPI key container exists. */
bool default_container_exists()
{
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, NULL, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_SILENT))
        return false;
    CryptReleaseContext(provider, 0);
    return true;
}

/* Deletes, when it goes, the user's default key container if it was not
 * there when it was made: where Wine's PFXImportCertStore stores the key,
 * with or without PKCS12_NO_PERSIST_KEY. (Windows stores none there.) */
class default_container_guard {
public:
    default_container_guard() : existed_(default_container_exists()) {}
    default_container_guard(const default_container_guard&) = delete;
    default_container_guard& operator=(const default_container_guard&) = delete;
    ~default_container_guard()
    {
        HCRYPTPROV gone = 0;
        if (!existed_ && default_container_exists())
            CryptAcquireContextW(&gone, NULL, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    }

private:
    bool existed_;
};

/* --- the certificate --- */

/* The PFX's store, with every key container the import stored deleted
 * when it goes (a CNG key kept in memory has none). */
class imported_store {
public:
    explicit imported_store(HCERTSTORE store) : store_(store) {}
    imported_store(const imported_store&) = delete;
    imported_store& operator=(const imported_store&) = delete;
    ~imported_store()
    {
        PCCERT_CONTEXT cert = NULL;
        while (store_.valid() && (cert = CertEnumCertificatesInStore(store_.get(), cert)) != NULL) {
            DWORD size = 0;
            if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, NULL, &size))
                continue;
            /* 8-byte units: the struct's own alignment. */
            std::vector<ULONGLONG> buffer(size / sizeof(ULONGLONG) + 1);
            const CRYPT_KEY_PROV_INFO* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
            if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size) ||
                info->dwProvType == 0 || info->pwszContainerName == NULL)
                continue; /* a CNG key: see take_stored_key */
            HCRYPTPROV gone = 0;
            CryptAcquireContextW(&gone, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                                 CRYPT_DELETEKEYSET | (info->dwFlags & CRYPT_MACHINE_KEYSET));
        }
    }
    HCERTSTORE get() const { return store_.get(); }
    bool valid() const { return store_.valid(); }

private:
    unique_cert_store store_;
};

bool has_private_key(PCCERT_CONTEXT cert)
{
    static const DWORD properties[] = {CERT_KEY_PROV_INFO_PROP_ID, CERT_NCRYPT_KEY_HANDLE_PROP_ID,
                                       CERT_KEY_CONTEXT_PROP_ID};
    for (DWORD property : properties) {
        DWORD size = 0;
        if (CertGetCertificateContextProperty(cert, property, NULL, &size))
            return true;
    }
    return false;
}

std::string display_name(PCCERT_CONTEXT cert)
{
    wchar_t name[256] = L"";
    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, name, 256);
    return utf8(name);
}

/* "" when the certificate may sign code, else why not. */
std::string not_for_code_signing(PCCERT_CONTEXT cert)
{
    const CERT_INFO* info = cert->pCertInfo;
    if (strcmp(info->SubjectPublicKeyInfo.Algorithm.pszObjId, szOID_RSA_RSA) != 0)
        return "its key is not an RSA key";
    const CERT_EXTENSION* eku = CertFindExtension(szOID_ENHANCED_KEY_USAGE, info->cExtension, info->rgExtension);
    if (eku != NULL) {
        unique_local<CERT_ENHKEY_USAGE*> usage;
        DWORD size = 0;
        if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, eku->Value.pbData, eku->Value.cbData,
                                 CRYPT_DECODE_ALLOC_FLAG, NULL, usage.put(), &size))
            return "its extended key usage cannot be read";
        bool code_signing = false;
        for (DWORD i = 0; i < usage.get()->cUsageIdentifier; i++) {
            const char* oid = usage.get()->rgpszUsageIdentifier[i];
            code_signing = code_signing || strcmp(oid, szOID_PKIX_KP_CODE_SIGNING) == 0 || strcmp(oid, "2.5.29.37.0") == 0;
        }
        if (!code_signing)
            return "its extended key usage leaves out code signing";
    }
    BYTE key_usage = 0;
    if (CertGetIntendedKeyUsage(X509_ASN_ENCODING, const_cast<CERT_INFO*>(info), &key_usage, 1) &&
        !(key_usage & CERT_DIGITAL_SIGNATURE_KEY_USAGE))
        return "its key usage leaves out digital signatures";
    return "";
}

std::string date_of(const FILETIME& time)
{
    SYSTEMTIME t;
    FileTimeToSystemTime(&time, &t);
    char text[16];
    (void)snprintf(text, sizeof text, "%04u-%02u-%02u", (unsigned)t.wYear, (unsigned)t.wMonth, (unsigned)t.wDay);
    return text;
}

enum class chosen { one, none_with_key, refused };

/* The certificate of store that signs, into *out. */
chosen choose_certificate(HCERTSTORE store, const std::string& file, unique_cert_context* out, std::string* error)
{
    std::vector<PCCERT_CONTEXT> keyed, capable;
    std::string first_reason;
    PCCERT_CONTEXT cert = NULL;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != NULL) {
        if (!has_private_key(cert))
            continue;
        keyed.push_back(cert);
        std::string reason = not_for_code_signing(cert);
        if (reason.empty())
            capable.push_back(cert);
        else if (first_reason.empty()) {
            first_reason = "the certificate \"" + display_name(cert) + "\" in " + file;
            first_reason += " cannot sign code: " + reason;
        }
    }
    /* The contexts stay valid while the store is open; only the one taken
     * is duplicated. */
    if (keyed.empty())
        return chosen::none_with_key;
    if (capable.empty()) {
        *error = first_reason;
        return chosen::refused;
    }
    if (capable.size() > 1) {
        *error = file + " holds more than one certificate with its private key that can sign code (\"" +
                 display_name(capable[0]) + "\", \"" + display_name(capable[1]) + "\"): give a file with one";
        return chosen::refused;
    }
    const CERT_INFO* info = capable[0]->pCertInfo;
    LONG when = CertVerifyTimeValidity(NULL, const_cast<CERT_INFO*>(info));
    if (when != 0) {
        *error = "the certificate \"" + display_name(capable[0]) + "\" in " + file +
                 (when > 0 ? " expired on " + date_of(info->NotAfter)
                           : " is not valid before " + date_of(info->NotBefore));
        return chosen::refused;
    }
    out->reset(CertDuplicateCertificateContext(capable[0]));
    return chosen::one;
}

/* --- the key and its signatures --- */

const char* const PFX_KEY = "the key of the PFX file";

std::string hex(unsigned long code)
{
    char text[16];
    (void)snprintf(text, sizeof text, "0x%08lX", code);
    return text;
}

void delete_ncrypt_key(NCRYPT_KEY_HANDLE key) { NCryptDeleteKey(key, 0); }
/* A CNG key that an import stored: deleted (which frees the handle too). */
using unique_stored_ncrypt = unique_any<NCRYPT_KEY_HANDLE, delete_ncrypt_key>;

/* The key that signs, whichever way it was taken, with what it belongs
 * to; the members go in reverse order, the keys before the certificate
 * before the store, when the last copy of sign goes. */
struct pfx_key {
    std::shared_ptr<imported_store> store; /* what the certificate context and its key belong to */
    unique_cert_context cert;
    NCRYPT_KEY_HANDLE ncrypt = 0;     /* the CNG key that signs, or 0 for the copy */
    unique_ncrypt ncrypt_freed;       /* it, when the caller frees it */
    unique_stored_ncrypt ncrypt_stored; /* it, when the import stored it */
    unique_bcrypt_algorithm provider; /* the in-memory copy of a CryptoAPI key */
    unique_bcrypt_key copy;
};

std::string sign_with(const pfx_key& key, hash_algorithm algorithm, const std::string& digest, std::string* error)
{
    if (key.ncrypt == 0)
        return bcrypt_sign(key.copy.get(), algorithm, digest, PFX_KEY, error);
    if (!digest_fits(algorithm, digest, error))
        return "";
    BCRYPT_PKCS1_PADDING_INFO padding = {cng_hash_id(algorithm)};
    PBYTE hash = (PBYTE) const_cast<char*>(digest.data());
    DWORD size = 0;
    SECURITY_STATUS status =
        NCryptSignHash(key.ncrypt, &padding, hash, (DWORD)digest.size(), NULL, 0, &size, BCRYPT_PAD_PKCS1);
    std::string signature(size, '\0');
    if (status == 0)
        status = NCryptSignHash(key.ncrypt, &padding, hash, (DWORD)digest.size(), (PBYTE)signature.data(), size,
                                &size, BCRYPT_PAD_PKCS1);
    if (status != 0) {
        *error = std::string("the system cannot sign with ") + PFX_KEY + " (" + hex((unsigned long)status) + ")";
        return "";
    }
    signature.resize(size);
    return signature;
}

/* Holds handle as key's CNG key: freed with it when caller_frees, deleted
 * with it when stored. */
void hold_ncrypt(pfx_key* key, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle, BOOL caller_frees, bool stored)
{
    key->ncrypt = (NCRYPT_KEY_HANDLE)handle;
    if (stored)
        key->ncrypt_stored.reset(key->ncrypt);
    else if (caller_frees)
        key->ncrypt_freed.reset(key->ncrypt);
}

void let_go_ncrypt(pfx_key* key)
{
    key->ncrypt_stored.reset();
    key->ncrypt_freed.reset();
    key->ncrypt = 0;
}

bool signs_sha256(const pfx_key& key)
{
    std::string error;
    return !sign_with(key, hash_algorithm::sha256, std::string(32, '\x5A'), &error).empty();
}

/* Way 1: the certificate's key as CNG gives it, when it signs SHA-256. */
bool take_cng_key(PCCERT_CONTEXT cert, pfx_key* key)
{
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD key_spec = 0;
    BOOL caller_frees = FALSE;
    if (!CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_SILENT_FLAG, NULL,
                                           &handle, &key_spec, &caller_frees))
        return false;
    if (key_spec != CERT_NCRYPT_KEY_SPEC) {
        /* Wine gives a CryptoAPI provider even when asked for CNG only. */
        if (caller_frees)
            CryptReleaseContext((HCRYPTPROV)handle, 0);
        return false;
    }
    hold_ncrypt(key, handle, caller_frees, false);
    if (signs_sha256(*key))
        return true;
    let_go_ncrypt(key);
    return false;
}

/* The bytes of a little-endian number of size bytes at *at, big-endian. */
bool take_reversed(const std::vector<BYTE>& blob, size_t* at, size_t size, std::vector<BYTE>* out)
{
    if (*at + size > blob.size())
        return false;
    out->insert(out->end(), blob.rbegin() + (long)(blob.size() - *at - size), blob.rbegin() + (long)(blob.size() - *at));
    *at += size;
    return true;
}

/* A CryptoAPI PRIVATEKEYBLOB (BLOBHEADER, RSAPUBKEY, then modulus, the
 * two primes and the rest, little-endian) as a BCRYPT_RSAPRIVATE_BLOB
 * (BCRYPT_RSAKEY_BLOB, then exponent, modulus and the primes, big-endian). */
bool cng_private_blob(const std::vector<BYTE>& legacy, wiped_bytes* out)
{
    BLOBHEADER header;
    RSAPUBKEY rsa;
    if (legacy.size() < sizeof header + sizeof rsa)
        return false;
    memcpy(&header, legacy.data(), sizeof header);
    memcpy(&rsa, legacy.data() + sizeof header, sizeof rsa);
    if (header.bType != PRIVATEKEYBLOB || rsa.magic != 0x32415352 /* "RSA2" */ || rsa.bitlen % 16 != 0)
        return false;
    std::vector<BYTE> exponent;
    for (DWORD e = rsa.pubexp; e != 0; e >>= 8)
        exponent.insert(exponent.begin(), (BYTE)(e & 0xFF));
    BCRYPT_RSAKEY_BLOB cng = {BCRYPT_RSAPRIVATE_MAGIC, rsa.bitlen, (ULONG)exponent.size(), rsa.bitlen / 8,
                              rsa.bitlen / 16, rsa.bitlen / 16};
    out->bytes().assign((const BYTE*)&cng, (const BYTE*)&cng + sizeof cng);
    out->bytes().insert(out->bytes().end(), exponent.begin(), exponent.end());
    size_t at = sizeof header + sizeof rsa;
    return take_reversed(legacy, &at, cng.cbModulus, &out->bytes()) && take_reversed(legacy, &at, cng.cbPrime1, &out->bytes()) &&
           take_reversed(legacy, &at, cng.cbPrime2, &out->bytes());
}

/* Way 2: the stored key, copied into a CNG key in memory (a CNG key that
 * the import stored is used as it is, and deleted with the signer). */
bool take_stored_key(PCCERT_CONTEXT cert, pfx_key* key, const std::string& file, std::string* error)
{
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD key_spec = 0;
    BOOL caller_frees = FALSE;
    if (!CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_SILENT_FLAG,
                                           NULL, &handle, &key_spec, &caller_frees)) {
        DWORD err = GetLastError();
        *error = "cannot take the private key of " + file + ": " + system_error_text(err);
        return false;
    }
    if (key_spec == CERT_NCRYPT_KEY_SPEC) {
        hold_ncrypt(key, handle, caller_frees, true);
    } else {
        HCRYPTPROV stored = (HCRYPTPROV)handle;
        /* Wine names both specs at once; the key is where one of them is. */
        HCRYPTKEY stored_key = 0;
        if (!CryptGetUserKey(stored, AT_KEYEXCHANGE, &stored_key))
            CryptGetUserKey(stored, AT_SIGNATURE, &stored_key);
        wiped_bytes legacy, blob;
        DWORD size = 0;
        bool ok = stored_key != 0 && CryptExportKey(stored_key, 0, PRIVATEKEYBLOB, 0, NULL, &size);
        if (ok) {
            legacy.bytes().resize(size);
            ok = CryptExportKey(stored_key, 0, PRIVATEKEYBLOB, 0, legacy.bytes().data(), &size);
            legacy.bytes().resize(size);
        }
        DWORD err = ok ? 0 : GetLastError();
        if (stored_key != 0)
            CryptDestroyKey(stored_key);
        if (caller_frees)
            CryptReleaseContext(stored, 0);
        NTSTATUS status = 0;
        if (ok && !cng_private_blob(legacy.bytes(), &blob)) {
            *error = "cannot take the private key of " + file + ": the system exported it in a form not known here";
            return false;
        }
        if (ok) {
            status = BCryptOpenAlgorithmProvider(key->provider.put(), BCRYPT_RSA_ALGORITHM, NULL, 0);
            if (status != 0)
                (void)key->provider.release();
            else
                status = BCryptImportKeyPair(key->provider.get(), NULL, BCRYPT_RSAPRIVATE_BLOB, key->copy.put(),
                                             blob.bytes().data(), (ULONG)blob.bytes().size(), 0);
        }
        if (!ok || status != 0) {
            *error = "cannot take the private key of " + file + ": " +
                     (ok ? "the system cannot import it (" + hex((unsigned long)status) + ")" : system_error_text(err));
            return false;
        }
    }
    if (!signs_sha256(*key)) {
        *error = "the system cannot make a SHA-256 signature with the private key of " + file;
        return false;
    }
    return true;
}

/* Opens the PFX with password; an empty one is tried as "" and as none, as
 * files differ in which they were made with. */
HCERTSTORE import_pfx(CRYPT_DATA_BLOB* blob, const wide_secret& password, DWORD flags, DWORD* err)
{
    /* Wine fails without setting the last error: keep no earlier one. */
    SetLastError(0);
    HCERTSTORE store = PFXImportCertStore(blob, password.get(), flags);
    if (store == NULL && password.empty()) {
        SetLastError(0);
        store = PFXImportCertStore(blob, NULL, flags);
    }
    *err = store != NULL ? 0 : GetLastError();
    return store;
}

std::string refusal(DWORD err, const std::string& file, const std::string& bytes)
{
    if (err == ERROR_INVALID_PASSWORD)
        return "the password does not open " + file;
    if (err != 0)
        return "cannot open " + file + ": " + system_error_text(err);
    /* The system gave no reason (Wine): say what the file shows. */
    const std::string wrong = "the password does not open " + file;
    switch (find_key_bag(bytes)) {
    case key_bag::seen:
        return wrong + ", or its key is of a kind the system cannot read";
    case key_bag::not_seen:
        return wrong + ", or it holds no private key";
    case key_bag::unknown:
        break;
    }
    return wrong + ", or the file is damaged";
}

} // namespace

bool make_pfx_signer(const std::wstring& path, std::string* password, signer* out, std::string* error)
{
    const std::string file = utf8(path);
    const wide_secret secret(*password);
    wipe(password);

    std::string bytes;
    unsigned long err = read_whole_file(path, &bytes);
    if (err != 0) {
        *error = "cannot read " + file + ": " + system_error_text(err, file);
        return false;
    }
    CRYPT_DATA_BLOB blob = {(DWORD)bytes.size(), (BYTE*)bytes.data()};
    if (bytes.empty() || !PFXIsPFXBlob(&blob)) {
        *error = file + " is not a PFX (PKCS #12) file";
        return false;
    }

    const default_container_guard stored_by_wine;
    auto key = std::make_shared<pfx_key>();
    DWORD import_err = 0;
    key->store = std::make_shared<imported_store>(import_pfx(&blob, secret, PKCS12_NO_PERSIST_KEY, &import_err));
    if (!key->store->valid()) {
        *error = refusal(import_err, file, bytes);
        return false;
    }
    chosen choice = choose_certificate(key->store->get(), file, &key->cert, error);
    if (choice == chosen::refused)
        return false;
    if (choice != chosen::one || !take_cng_key(key->cert.get(), key.get())) {
        key->cert.reset();
        key->store =
            std::make_shared<imported_store>(import_pfx(&blob, secret, CRYPT_EXPORTABLE | CRYPT_USER_KEYSET, &import_err));
        if (!key->store->valid()) {
            *error = refusal(import_err, file, bytes);
            return false;
        }
        choice = choose_certificate(key->store->get(), file, &key->cert, error);
        if (choice == chosen::none_with_key)
            *error = file + " holds no certificate with its private key";
        if (choice != chosen::one || !take_stored_key(key->cert.get(), key.get(), file, error))
            return false;
    }

    out->certificate.assign((const char*)key->cert.get()->pbCertEncoded, key->cert.get()->cbCertEncoded);
    if (key->ncrypt == 0) {
        /* The copy is all that signs: the stored key goes now. */
        key->cert.reset();
        key->store.reset();
    }
    out->sign = [key](hash_algorithm algorithm, const std::string& digest, std::string* sign_error) {
        return sign_with(*key, algorithm, digest, sign_error);
    };
    return true;
}

} // namespace tavrin
