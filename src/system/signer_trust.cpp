/*
 * Taking a signer's certificate out of the machine's stores. The stores
 * are opened through the system registry provider: deleting through the
 * plain system store provider reports success under Wine and deletes
 * nothing, while the registry provider deletes on both, so adding goes
 * through it too (without CERT_STORE_OPEN_EXISTING_FLAG, which a fresh
 * Wine prefix's TrustedPublisher lacks). Crypt32 is bound at run time
 * from System32 (only removals and trusted installations need it).
 */
#include "system/signer_trust.h"

#include "core/pipe_channel.h"
#include "core/startup.h"

#include <windows.h>
#include <wincrypt.h>

typedef HCERTSTORE(WINAPI* open_store_fn)(LPCSTR provider, DWORD encoding, HCRYPTPROV_LEGACY provider_handle,
                                          DWORD flags, const void* parameter);
typedef PCCERT_CONTEXT(WINAPI* find_certificate_fn)(HCERTSTORE store, DWORD encoding, DWORD find_flags,
                                                    DWORD find_type, const void* find_parameter,
                                                    PCCERT_CONTEXT previous);
typedef BOOL(WINAPI* delete_certificate_fn)(PCCERT_CONTEXT certificate);
typedef BOOL(WINAPI* close_store_fn)(HCERTSTORE store, DWORD flags);
typedef PCCERT_CONTEXT(WINAPI* create_certificate_fn)(DWORD encoding, const BYTE* encoded, DWORD size);
typedef BOOL(WINAPI* set_property_fn)(PCCERT_CONTEXT certificate, DWORD id, DWORD flags, const void* data);
typedef BOOL(WINAPI* add_certificate_fn)(HCERTSTORE store, PCCERT_CONTEXT certificate, DWORD disposition,
                                         PCCERT_CONTEXT* added);
typedef BOOL(WINAPI* free_certificate_fn)(PCCERT_CONTEXT certificate);
typedef BOOL(WINAPI* encode_object_fn)(DWORD encoding, LPCSTR type, const void* info, BYTE* encoded, DWORD* size);

/* Crypt32's functions for the stores; a removal needs only the first four. */
static struct {
    open_store_fn open_store;
    find_certificate_fn find;
    delete_certificate_fn remove;
    close_store_fn close_store;
    create_certificate_fn create;
    set_property_fn set_property;
    add_certificate_fn add;
    free_certificate_fn free_certificate;
    encode_object_fn encode;
} calls;

static const function_slot k_functions[] = {
    {(FARPROC*)&calls.open_store, "CertOpenStore"},
    {(FARPROC*)&calls.find, "CertFindCertificateInStore"},
    {(FARPROC*)&calls.remove, "CertDeleteCertificateFromStore"},
    {(FARPROC*)&calls.close_store, "CertCloseStore"},
    {(FARPROC*)&calls.create, "CertCreateCertificateContext"},
    {(FARPROC*)&calls.set_property, "CertSetCertificateContextProperty"},
    {(FARPROC*)&calls.add, "CertAddCertificateContextToStore"},
    {(FARPROC*)&calls.free_certificate, "CertFreeCertificateContext"},
    {(FARPROC*)&calls.encode, "CryptEncodeObject"},
};
const size_t REMOVAL_FUNCTIONS = 4;

const size_t THUMBPRINT_BYTES = 20;

static const struct {
    const wchar_t* name;
    const char* shown;
} k_stores[] = {{L"Root", "Root"}, {L"TrustedPublisher", "TrustedPublisher"}};

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* 1 when text is exactly 40 hex digits, their bytes in out. */
static int parse_thumbprint(const char* text, BYTE* out)
{
    for (size_t i = 0; i < THUMBPRINT_BYTES; i++) {
        int high = hex_digit(text[2 * i]);
        int low = high < 0 ? -1 : hex_digit(text[2 * i + 1]);
        if (low < 0)
            return 0;
        out[i] = (BYTE)(high * 16 + low);
    }
    return text[2 * THUMBPRINT_BYTES] == '\0';
}

int untrust_signer(const char* thumbprint)
{
    BYTE hash[THUMBPRINT_BYTES];
    CRYPT_HASH_BLOB blob = {(DWORD)THUMBPRINT_BYTES, hash};
    HMODULE crypt32 = NULL;
    int gone = 0;

    if (!parse_thumbprint(thumbprint, hash)) {
        send_log("the recorded signer's thumbprint '%s' is not 40 hex digits: no certificate was taken out", thumbprint);
        return 0;
    }
    crypt32 = load_system32_functions(L"crypt32.dll", k_functions, REMOVAL_FUNCTIONS);
    if (crypt32 == NULL) {
        send_log("could not load the certificate functions: the signer %s stays trusted", thumbprint);
        goto done;
    }
    gone = 1;
    for (const auto& s : k_stores) {
        HCERTSTORE store = calls.open_store(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                      CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_OPEN_EXISTING_FLAG, s.name);
        PCCERT_CONTEXT certificate;

        if (store == NULL)
            continue; /* a store that is not there holds nothing */
        certificate = calls.find(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, NULL);
        if (certificate != NULL) {
            /* Deleting frees the context, on failure too. */
            if (calls.remove(certificate)) {
                send_log("the signer %s is no longer trusted in the machine's %s store", thumbprint, s.shown);
            } else {
                send_log("could not take the signer %s out of the machine's %s store - error %lu", thumbprint, s.shown,
                         GetLastError());
                gone = 0;
            }
        }
        calls.close_store(store, 0);
    }

done:
    if (crypt32 != NULL)
        FreeLibrary(crypt32);
    return gone;
}

/* The Root entry's extended-key-usage property: code signing alone, so
 * that the certificate cannot vouch for a web site or anything else. */
static int code_signing_only(encode_object_fn encode, BYTE* out, DWORD* size)
{
    static char code_signing[] = szOID_PKIX_KP_CODE_SIGNING;
    LPSTR identifiers[] = {code_signing};
    CERT_ENHKEY_USAGE usage = {1, identifiers};
    return encode(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &usage, out, size);
}

int trust_signer(const unsigned char* encoded, unsigned long size, const char* thumbprint, const char* name,
                 int* ours)
{
    BYTE hash[THUMBPRINT_BYTES];
    CRYPT_HASH_BLOB blob = {(DWORD)THUMBPRINT_BYTES, hash};
    BYTE usage[64];
    DWORD usage_size = sizeof usage;
    CRYPT_DATA_BLOB usage_blob = {0, usage};
    HCERTSTORE stores[2] = {NULL, NULL};
    int held[2] = {0, 0};
    int added[2] = {0, 0};
    PCCERT_CONTEXT certificate = NULL;
    int result = RC_TRUST_FAILED;
    HMODULE crypt32 = load_system32_functions(L"crypt32.dll", k_functions, sizeof k_functions / sizeof k_functions[0]);

    *ours = 0;
    if (crypt32 == NULL) {
        send_log("could not load the certificate functions: the signer %s (%s) was not trusted", name, thumbprint);
        goto done;
    }
    if (!parse_thumbprint(thumbprint, hash) || !code_signing_only(calls.encode, usage, &usage_size)) {
        send_log("could not take the signer %s (%s) to trust it - error %lu", name, thumbprint, GetLastError());
        goto done;
    }
    usage_blob.cbData = usage_size;
    for (size_t i = 0; i < 2; i++) {
        stores[i] = calls.open_store(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, k_stores[i].name);
        if (stores[i] == NULL) {
            send_log("could not open the machine's %s store to trust the signer %s - error %lu", k_stores[i].shown,
                     name, GetLastError());
            goto done;
        }
        PCCERT_CONTEXT present = calls.find(stores[i], X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, NULL);
        held[i] = present != NULL;
        if (present != NULL)
            calls.free_certificate(present);
    }
    if (held[0] && held[1]) {
        send_log("the signer %s (%s) is already trusted on this machine: it stays so when the package is removed",
                 name, thumbprint);
        result = RC_SUCCESS;
        goto done;
    }
    /* A context of its own for each store: Wine's stores may keep the
     * added context's properties linked to the one given. Root's carries
     * the limit to code signing; TrustedPublisher's has no property, as a
     * publisher is only ever trusted for code. */
    for (size_t i = 0; i < 2; i++) {
        if (held[i])
            continue;
        if (certificate != NULL)
            calls.free_certificate(certificate);
        certificate = calls.create(X509_ASN_ENCODING, encoded, size);
        if (certificate == NULL ||
            (i == 0 && !calls.set_property(certificate, CERT_ENHKEY_USAGE_PROP_ID, 0, &usage_blob))) {
            send_log("could not limit the signer %s to code signing - error %lu", name, GetLastError());
            goto done;
        }
        if (!calls.add(stores[i], certificate, CERT_STORE_ADD_NEW, NULL)) {
            send_log("could not add the signer %s to the machine's %s store - error %lu", name, k_stores[i].shown,
                     GetLastError());
            goto done;
        }
        added[i] = 1;
        send_log("the signer %s (%s) is now trusted in the machine's %s store%s", name, thumbprint,
                 k_stores[i].shown, i == 0 ? " (for code signing only)" : "");
    }
    if (held[0] || held[1])
        send_log("the signer %s (%s) was trusted before in one store: it stays so when the package is removed",
                 name, thumbprint);
    *ours = !held[0] && !held[1];
    result = RC_SUCCESS;

done:
    for (size_t i = 0; i < 2; i++) {
        if (result != RC_SUCCESS && added[i]) {
            PCCERT_CONTEXT mine = calls.find(stores[i], X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, NULL);
            if (mine != NULL && calls.remove(mine))
                send_log("the signer %s is no longer trusted in the machine's %s store", thumbprint, k_stores[i].shown);
        }
        if (stores[i] != NULL)
            calls.close_store(stores[i], 0);
    }
    if (certificate != NULL)
        calls.free_certificate(certificate);
    if (crypt32 != NULL)
        FreeLibrary(crypt32);
    return result;
}
