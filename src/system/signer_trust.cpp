/*
 * Taking a signer's certificate out of the machine's stores. The stores
 * are opened through the system registry provider: deleting through the
 * plain system store provider reports success under Wine and deletes
 * nothing, while the registry provider deletes on both. Crypt32 is bound
 * at run time from System32 (only removals need it).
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
    crypt32 = load_system32_library(L"crypt32.dll");
    open_store_fn open_store = crypt32 ? (open_store_fn)(void*)GetProcAddress(crypt32, "CertOpenStore") : NULL;
    find_certificate_fn find = crypt32 ? (find_certificate_fn)(void*)GetProcAddress(crypt32, "CertFindCertificateInStore") : NULL;
    delete_certificate_fn remove = crypt32 ? (delete_certificate_fn)(void*)GetProcAddress(crypt32, "CertDeleteCertificateFromStore") : NULL;
    close_store_fn close_store = crypt32 ? (close_store_fn)(void*)GetProcAddress(crypt32, "CertCloseStore") : NULL;
    if (open_store == NULL || find == NULL || remove == NULL || close_store == NULL) {
        send_log("could not load the certificate functions: the signer %s stays trusted", thumbprint);
        goto done;
    }
    gone = 1;
    for (const auto& s : k_stores) {
        HCERTSTORE store = open_store(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                      CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_OPEN_EXISTING_FLAG, s.name);
        PCCERT_CONTEXT certificate;

        if (store == NULL)
            continue; /* a store that is not there holds nothing */
        certificate = find(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, NULL);
        if (certificate != NULL) {
            /* Deleting frees the context, on failure too. */
            if (remove(certificate)) {
                send_log("the signer %s is no longer trusted in the machine's %s store", thumbprint, s.shown);
            } else {
                send_log("could not take the signer %s out of the machine's %s store - error %lu", thumbprint, s.shown,
                         GetLastError());
                gone = 0;
            }
        }
        close_store(store, 0);
    }

done:
    if (crypt32 != NULL)
        FreeLibrary(crypt32);
    return gone;
}
