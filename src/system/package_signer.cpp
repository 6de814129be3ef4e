/*
 * The package signer's checks, through CryptoAPI: CryptQueryObject reads
 * the catalog (a PKCS #7 signed message) and the .cer (DER or Base64), the
 * message itself counts and verifies its signers. Crypt32 is bound at run
 * time from System32, as only runs that trust a signer need it.
 */
#include "system/package_signer.h"

#include "core/pipe_channel.h"
#include "core/startup.h"

#include <windows.h>
#include <wincrypt.h>
#include <setupapi.h>
#include <stdlib.h>
#include <string.h>

const DWORD CATALOG_NAME_SIZE = 260;
const DWORD FOLDER_PATH_SIZE = 1024;
const DWORD SIGNER_INFO_SIZE = 8192;
const DWORD ENCODING = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

typedef BOOL(WINAPI* query_object_fn)(DWORD, const void*, DWORD, DWORD, DWORD, DWORD*, DWORD*, DWORD*, HCERTSTORE*,
                                      HCRYPTMSG*, const void**);
typedef BOOL(WINAPI* msg_get_param_fn)(HCRYPTMSG, DWORD, DWORD, void*, DWORD*);
typedef BOOL(WINAPI* msg_control_fn)(HCRYPTMSG, DWORD, DWORD, const void*);
typedef BOOL(WINAPI* msg_close_fn)(HCRYPTMSG);
typedef PCCERT_CONTEXT(WINAPI* find_certificate_fn)(HCERTSTORE, DWORD, DWORD, DWORD, const void*, PCCERT_CONTEXT);
typedef BOOL(WINAPI* free_certificate_fn)(PCCERT_CONTEXT);
typedef BOOL(WINAPI* close_store_fn)(HCERTSTORE, DWORD);
typedef BOOL(WINAPI* compare_name_fn)(DWORD, PCERT_NAME_BLOB, PCERT_NAME_BLOB);
typedef BOOL(WINAPI* verify_signature_fn)(HCRYPTPROV_LEGACY, DWORD, DWORD, void*, DWORD, void*, DWORD, void*);
typedef BOOL(WINAPI* get_usage_fn)(PCCERT_CONTEXT, DWORD, PCERT_ENHKEY_USAGE, DWORD*);
typedef LONG(WINAPI* verify_time_fn)(LPFILETIME, PCERT_INFO);
typedef BOOL(WINAPI* get_property_fn)(PCCERT_CONTEXT, DWORD, void*, DWORD*);
typedef DWORD(WINAPI* get_name_fn)(PCCERT_CONTEXT, DWORD, DWORD, void*, LPWSTR, DWORD);

/* Crypt32's functions that the checks use, bound together. */
static struct {
    query_object_fn query_object;
    msg_get_param_fn msg_get_param;
    msg_control_fn msg_control;
    msg_close_fn msg_close;
    find_certificate_fn find_certificate;
    free_certificate_fn free_certificate;
    close_store_fn close_store;
    compare_name_fn compare_name;
    verify_signature_fn verify_signature;
    get_usage_fn get_usage;
    verify_time_fn verify_time;
    get_property_fn get_property;
    get_name_fn get_name;
} c;

static const function_slot k_functions[] = {
    {(FARPROC*)&c.query_object, "CryptQueryObject"},
    {(FARPROC*)&c.msg_get_param, "CryptMsgGetParam"},
    {(FARPROC*)&c.msg_control, "CryptMsgControl"},
    {(FARPROC*)&c.msg_close, "CryptMsgClose"},
    {(FARPROC*)&c.find_certificate, "CertFindCertificateInStore"},
    {(FARPROC*)&c.free_certificate, "CertFreeCertificateContext"},
    {(FARPROC*)&c.close_store, "CertCloseStore"},
    {(FARPROC*)&c.compare_name, "CertCompareCertificateName"},
    {(FARPROC*)&c.verify_signature, "CryptVerifyCertificateSignatureEx"},
    {(FARPROC*)&c.get_usage, "CertGetEnhancedKeyUsage"},
    {(FARPROC*)&c.verify_time, "CertVerifyTimeValidity"},
    {(FARPROC*)&c.get_property, "CertGetCertificateContextProperty"},
    {(FARPROC*)&c.get_name, "CertGetNameStringW"},
};

/* What one check run holds, released at its end. */
struct signer_check {
    wchar_t folder[FOLDER_PATH_SIZE];   /* the package folder, with its last backslash */
    wchar_t catalog[CATALOG_NAME_SIZE]; /* the INF's CatalogFile */
    char catalog_shown[CATALOG_NAME_SIZE * 3];
    HCERTSTORE catalog_store;
    HCRYPTMSG message;
    PCCERT_CONTEXT signer;     /* the catalog's, found in its own store */
    PCCERT_CONTEXT carried;    /* the package's .cer */
    char cer_shown[CATALOG_NAME_SIZE * 3];
};

static void to_utf8(const wchar_t* text, char* out, int size)
{
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, NULL, NULL) == 0)
        out[0] = '\0';
}

/* The catalog that the INF names, decorated for this architecture first
 * as Windows looks for it. 1 when found. */
static int catalog_of_inf(const wchar_t* inf, wchar_t* catalog)
{
    static const wchar_t* const keys[] = {L"CatalogFile.NTamd64", L"CatalogFile.NT", L"CatalogFile"};
    HINF handle = SetupOpenInfFileW(inf, NULL, INF_STYLE_WIN4, NULL);
    int found = 0;

    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    for (size_t i = 0; i < sizeof keys / sizeof keys[0] && !found; i++) {
        INFCONTEXT line;
        found = SetupFindFirstLineW(handle, L"Version", keys[i], &line) &&
                SetupGetStringFieldW(&line, 1, catalog, CATALOG_NAME_SIZE, NULL) && catalog[0] != L'\0';
    }
    SetupCloseInfFile(handle);
    return found;
}

/* The folder's .cer for the catalog: "x.cer" beside "x.cat", else the
 * only .cer there. 1 with its full path in path; 0 after the line. */
static int carried_cer(signer_check* k, wchar_t* path)
{
    wchar_t pattern[FOLDER_PATH_SIZE + 8];
    WIN32_FIND_DATAW found;
    wchar_t* dot;
    int count = 0;

    wcscpy(path, k->folder);
    wcsncat(path, k->catalog, FOLDER_PATH_SIZE - wcslen(path) - 5);
    dot = wcsrchr(path, L'.');
    if (dot != NULL && wcschr(dot, L'\\') == NULL)
        *dot = L'\0';
    wcscat(path, L".cer");
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
        return 1;

    wcscpy(pattern, k->folder);
    wcscat(pattern, L"*.cer");
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && count++ == 0) {
                wcscpy(path, k->folder);
                wcsncat(path, found.cFileName, FOLDER_PATH_SIZE - wcslen(path) - 1);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    if (count == 1)
        return 1;
    if (count == 0)
        send_log("cannot trust the package's signer: the package carries no certificate (.cer) beside %s", k->catalog_shown);
    else
        send_log("cannot trust the package's signer: the package carries %d certificates (.cer) and none is named as %s", count,
                 k->catalog_shown);
    return 0;
}

/* The catalog read, its one signer found and its signature verified. */
static int check_catalog(signer_check* k, int* result)
{
    wchar_t path[FOLDER_PATH_SIZE + CATALOG_NAME_SIZE];
    static BYTE info_bytes[SIGNER_INFO_SIZE];
    DWORD count = 0, size = sizeof count;
    DWORD encoding = 0, content = 0, format = 0;

    wcscpy(path, k->folder);
    wcscat(path, k->catalog);
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
        send_log("cannot trust the package's signer: the catalog %s is not in the package", k->catalog_shown);
        *result = RC_CATALOG_MISSING;
        return 0;
    }
    if (!c.query_object(CERT_QUERY_OBJECT_FILE, path, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &k->catalog_store,
                        &k->message, NULL)) {
        send_log("cannot trust the package's signer: the catalog %s is not a signed catalog - error %lu", k->catalog_shown, GetLastError());
        return 0;
    }
    if (!c.msg_get_param(k->message, CMSG_SIGNER_COUNT_PARAM, 0, &count, &size) || count != 1) {
        send_log("cannot trust the package's signer: the catalog %s is signed by %lu certificates, not by one", k->catalog_shown, count);
        return 0;
    }
    size = sizeof info_bytes;
    if (c.msg_get_param(k->message, CMSG_SIGNER_CERT_INFO_PARAM, 0, info_bytes, &size))
        k->signer = c.find_certificate(k->catalog_store, ENCODING, 0, CERT_FIND_SUBJECT_CERT, info_bytes, NULL);
    if (k->signer == NULL) {
        send_log("cannot trust the package's signer: the catalog %s does not hold its signer's certificate", k->catalog_shown);
        return 0;
    }
    if (!c.msg_control(k->message, 0, CMSG_CTRL_VERIFY_SIGNATURE, k->signer->pCertInfo)) {
        send_log("cannot trust the package's signer: the signature of the catalog %s does not verify - error %lu", k->catalog_shown,
                 GetLastError());
        return 0;
    }
    return 1;
}

/* 1 when the certificate's extended key usage names code signing. */
static int for_code_signing(PCCERT_CONTEXT certificate)
{
    static BYTE usage_bytes[SIGNER_INFO_SIZE];
    CERT_ENHKEY_USAGE* usage = (CERT_ENHKEY_USAGE*)usage_bytes;
    DWORD size = sizeof usage_bytes;

    /* The extension alone: properties are the store's, not the maker's. */
    if (!c.get_usage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size))
        return 0;
    for (DWORD i = 0; i < usage->cUsageIdentifier; i++)
        if (strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_CODE_SIGNING) == 0)
            return 1;
    return 0;
}

/* The .cer is the signer, and the signer is fit to be trusted. */
static int check_certificate(signer_check* k, package_signer* out)
{
    wchar_t path[FOLDER_PATH_SIZE];
    wchar_t name[SIGNER_NAME_SIZE];
    BYTE hash[20];
    DWORD size = sizeof hash;
    DWORD encoding = 0, content = 0, format = 0;
    PCCERT_CONTEXT s = k->signer;

    if (!carried_cer(k, path))
        return 0;
    to_utf8(path + wcslen(k->folder), k->cer_shown, (int)sizeof k->cer_shown);
    if (!c.query_object(CERT_QUERY_OBJECT_FILE, path, CERT_QUERY_CONTENT_FLAG_CERT, CERT_QUERY_FORMAT_FLAG_ALL, 0,
                        &encoding, &content, &format, NULL, NULL, (const void**)&k->carried)) {
        send_log("cannot trust the package's signer: %s is not a certificate - error %lu", k->cer_shown, GetLastError());
        return 0;
    }
    if (c.get_name(s, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, name, SIGNER_NAME_SIZE) <= 1)
        wcscpy(name, L"(no name)");
    to_utf8(name, out->name, (int)sizeof out->name);
    if (k->carried->cbCertEncoded != s->cbCertEncoded ||
        memcmp(k->carried->pbCertEncoded, s->pbCertEncoded, s->cbCertEncoded) != 0) {
        send_log("cannot trust the package's signer: %s is not the certificate that signed %s", k->cer_shown, k->catalog_shown);
        return 0;
    }
    if (!c.compare_name(X509_ASN_ENCODING, &s->pCertInfo->Subject, &s->pCertInfo->Issuer) ||
        !c.verify_signature(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT, (void*)s,
                            CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, (void*)s, 0, NULL)) {
        send_log("cannot trust the package's signer: its certificate %s is not self-signed", out->name);
        return 0;
    }
    if (!for_code_signing(s)) {
        send_log("cannot trust the package's signer: its certificate %s is not for code signing (extended key usage 1.3.6.1.5.5.7.3.3)", out->name);
        return 0;
    }
    if (c.verify_time(NULL, s->pCertInfo) != 0) {
        send_log("cannot trust the package's signer: its certificate %s is not valid now (expired, or not valid yet)", out->name);
        return 0;
    }
    if (s->cbCertEncoded > SIGNER_CERT_MAX || !c.get_property(s, CERT_SHA1_HASH_PROP_ID, hash, &size) ||
        size != sizeof hash) {
        send_log("cannot trust the package's signer: its certificate %s cannot be taken - error %lu", out->name, GetLastError());
        return 0;
    }
    memcpy(out->encoded, s->pbCertEncoded, s->cbCertEncoded);
    out->size = s->cbCertEncoded;
    for (size_t i = 0; i < sizeof hash; i++)
        wsprintfA(out->thumbprint + 2 * i, "%02X", hash[i]);
    return 1;
}

int check_package_signer(const char* inf_path, package_signer* signer)
{
    static signer_check k;
    wchar_t* inf = utf8_to_wide(inf_path);
    HMODULE crypt32 = load_system32_functions(L"crypt32.dll", k_functions, sizeof k_functions / sizeof k_functions[0]);
    int result = RC_SIGNER_REFUSED;
    wchar_t* last;

    memset(&k, 0, sizeof k);
    memset(signer, 0, sizeof *signer);
    if (crypt32 == NULL || inf == NULL) {
        send_log("could not load the certificate functions to check the package's signer");
        result = RC_INIT_FAILED;
        goto done;
    }
    /* Room left for the catalog's or a .cer's name after the folder. */
    if (wcslen(inf) >= FOLDER_PATH_SIZE - CATALOG_NAME_SIZE - 8) {
        send_log("cannot trust the package's signer: the package's path is too long");
        goto done;
    }
    wcsncpy(k.folder, inf, FOLDER_PATH_SIZE - 1);
    last = wcsrchr(k.folder, L'\\');
    if (last != NULL)
        last[1] = L'\0';
    if (!catalog_of_inf(inf, k.catalog)) {
        send_log("cannot trust the package's signer: the INF names no catalog (CatalogFile)");
        goto done;
    }
    to_utf8(k.catalog, k.catalog_shown, (int)sizeof k.catalog_shown);
    /* The catalog is the package's own: a name that leads elsewhere is
     * no package's signer. */
    if (wcspbrk(k.catalog, L"\\/:") != NULL) {
        send_log("cannot trust the package's signer: the INF's catalog %s is not a file name of the package folder",
                 k.catalog_shown);
        goto done;
    }
    if (check_catalog(&k, &result) && check_certificate(&k, signer))
        result = RC_SUCCESS;

done:
    if (k.carried != NULL)
        c.free_certificate(k.carried);
    if (k.signer != NULL)
        c.free_certificate(k.signer);
    if (k.message != NULL)
        c.msg_close(k.message);
    if (k.catalog_store != NULL)
        c.close_store(k.catalog_store, 0);
    if (crypt32 != NULL)
        FreeLibrary(crypt32);
    free(inf);
    return result;
}
