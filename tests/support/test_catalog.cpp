/*
 * The catalog written as the PKCS #7 and CTL formats give it (the same
 * layout as tests/catalog/make_catalog.py), with the signature made
 * through CryptoAPI: the signed attributes (content type CTL, message
 * digest of the CTL without its tag and length) hashed and signed by the
 * RSA key, whose little-endian signature is turned to PKCS #1 order.
 * crypt32's own signing is not used: under Wine it digests the content
 * with its tag and length and calls it data.
 */
#include "test_catalog.h"

#include "package/catalog/file_hash.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <stdio.h>

namespace tavrin {

namespace {

using bytes = std::string;

// Wraps content in a DER tag and length. Below 128 the length is one byte; above, a byte with the
// high bit set tells how many length bytes follow. 300 bytes (0x12C) give 82 01 2C.
bytes der(unsigned char tag, const bytes& content)
{
    bytes out(1, (char)tag);
    size_t n = content.size();
    if (n < 0x80) {
        out += (char)n;
    } else {
        bytes length;
        // Takes the lowest byte first and inserts at the front, so the length comes out big-endian
        // with no leading zero byte.
        for (; n > 0; n >>= 8)
            length.insert(length.begin(), (char)(n & 0xFF));
        out += (char)(0x80 | length.size());
        out += length;
    }
    return out + content;
}

// Items must be encoded already; they are joined in the order given.
bytes seq(const std::vector<bytes>& items)
{
    bytes all;
    for (const bytes& b : items)
        all += b;
    return der(0x30, all);
}

/* A SET OF in DER order. */
bytes set_of(std::vector<bytes> items)
{
    // DER wants set members ordered by their encoded bytes. std::string compares chars as
    // unsigned, so bytes of 0x80 and above sort last as required; the list is taken by value
    // because it is reordered.
    std::sort(items.begin(), items.end());
    bytes all;
    for (const bytes& b : items)
        all += b;
    return der(0x31, all);
}

// Turns dotted text of at least two numbers into an encoded object identifier.
bytes oid(const char* text)
{
    std::vector<unsigned long> parts;
    for (const char* p = text; *p;) {
        char* end;
        parts.push_back(strtoul(p, &end, 10));
        p = *end == '.' ? end + 1 : end;
    }
    // The first two numbers share one byte: 1.3 gives 43 (0x2B), 2.16 gives 96 (0x60).
    bytes out(1, (char)(parts[0] * 40 + parts[1]));
    for (size_t i = 2; i < parts.size(); i++) {
        // Every further number is written in base 128, the high bit marking all bytes but the
        // last: 311 is 2 * 128 + 55 and becomes 82 37.
        bytes chunk(1, (char)(parts[i] & 0x7F));
        for (unsigned long v = parts[i] >> 7; v > 0; v >>= 7)
            chunk.insert(chunk.begin(), (char)(0x80 | (v & 0x7F)));
        out += chunk;
    }
    return der(0x06, out);
}

bytes raw(const void* data, size_t size)
{
    return bytes((const char*)data, size);
}

// Includes the terminating NUL and keeps the little-endian order wchar_t has in memory: "AB" gives
// six bytes.
bytes utf16z(const std::wstring& text)
{
    return raw(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

// The bytes 05 00, the explicit empty parameters of an algorithm identifier.
const bytes NULL_PARAMETERS = der(0x05, "");

// Encodes one file's entry: its hash as the tag, then the attributes with the file name and the
// hash itself. Returns "" with *error set when hashing fails, which no encoded entry can equal.
bytes member(const std::wstring& path, std::string* error)
{
    file_hashes h;
    // The mask has one bit for each algorithm, so SHA-256 alone is asked for and only that slot is
    // read below.
    if (hash_file(path, 1u << (size_t)hash_algorithm::sha256, &h) != 0) {
        *error = "cannot hash a file of the catalog";
        return "";
    }
    const digest& d = h.by[(size_t)hash_algorithm::sha256];
    std::wstring tag;
    // Two uppercase digits a byte, zero padded, so the 32 bytes of the hash always give 64
    // characters.
    for (uint8_t b : d) {
        wchar_t two[3];
        (void)swprintf(two, 3, L"%02X", b);
        tag += two;
    }
    // The kind of file decides the identifier and the wrapping around the same empty link A2 02 80
    // 00; for a PE image it sits one level deeper, as A0 04 A2 02 80 00.
    const bytes value = h.pe_image ? seq({oid("1.3.6.1.4.1.311.2.1.15"),
                                          seq({der(0x03, bytes(1, '\0')), der(0xA0, der(0xA2, der(0x80, "")))})})
                                   : seq({oid("1.3.6.1.4.1.311.2.1.25"), der(0xA2, der(0x80, ""))});
    const bytes indirect =
        seq({value, seq({seq({oid("2.16.840.1.101.3.4.2.1"), NULL_PARAMETERS}), der(0x04, raw(d.data(), d.size()))})});
    // Without a backslash find_last_of gives npos, and npos + 1 is 0, so the whole path is the
    // name.
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    // The lengths are passed explicitly because both literals contain zero bytes. The label is
    // big-endian UTF-16, as its string type demands, unlike the little-endian name after it.
    const bytes file_name = seq({der(0x1E, bytes("\0F\0i\0l\0e", 8)), der(0x02, bytes("\x10\x01\x00\x01", 4)),
                                 der(0x04, utf16z(name))});
    return seq({der(0x04, utf16z(tag)), set_of({seq({oid("1.3.6.1.4.1.311.12.2.1"), set_of({file_name})}),
                                                 seq({oid("1.3.6.1.4.1.311.2.1.4"), set_of({indirect})})})});
}

} // namespace

test_signer::test_signer(const test_certificate_spec& wanted)
{
    static LONG made = 0;
    wchar_t name[80];
    (void)swprintf(name, 80, L"tavrin-test-catalog-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&made));
    container_ = name;
    HCRYPTPROV stale = 0;
    CryptAcquireContextW(&stale, container_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
    if (!CryptAcquireContextW(&provider_, container_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET)) {
        provider_ = 0;
        return;
    }
    if (!CryptGenKey(provider_, AT_SIGNATURE, 2048u << 16, &key_))
        return;
    BYTE subject[256];
    DWORD subject_size = sizeof subject;
    if (!CertStrToNameW(X509_ASN_ENCODING, wanted.subject.c_str(), CERT_X500_NAME_STR, NULL, subject, &subject_size, NULL))
        return;
    BYTE public_key[1024];
    DWORD public_key_size = sizeof public_key;
    if (!CryptExportPublicKeyInfo(provider_, AT_SIGNATURE, X509_ASN_ENCODING, (CERT_PUBLIC_KEY_INFO*)public_key,
                                  &public_key_size))
        return;
    char usage_oid[32];
    strcpy(usage_oid, wanted.code_signing ? szOID_PKIX_KP_CODE_SIGNING : szOID_PKIX_KP_SERVER_AUTH);
    LPSTR usages[] = {usage_oid};
    CERT_ENHKEY_USAGE usage = {1, usages};
    BYTE usage_der[64];
    DWORD usage_size = sizeof usage_der;
    if (!CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &usage, usage_der, &usage_size))
        return;
    char eku_oid[] = szOID_ENHANCED_KEY_USAGE;
    CERT_EXTENSION extension = {eku_oid, FALSE, {usage_size, usage_der}};

    BYTE serial[8];
    if (!CryptGenRandom(provider_, sizeof serial, serial))
        return;
    serial[7] = 0x11; /* the last byte is the first of the DER integer: positive, and as long as it is */
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME start, end;
    SystemTimeToFileTime(&now, &start);
    ULARGE_INTEGER t = {{start.dwLowDateTime, start.dwHighDateTime}};
    const ULONGLONG day = 24ULL * 3600 * 10000000;
    ULARGE_INTEGER from = t, to = t;
    from.QuadPart -= wanted.expired ? 730 * day : day;
    if (wanted.expired)
        to.QuadPart -= 365 * day;
    else
        to.QuadPart += 365 * day;
    start = {from.LowPart, from.HighPart};
    end = {to.LowPart, to.HighPart};

    CERT_INFO info = {};
    info.dwVersion = CERT_V3;
    info.SerialNumber = {sizeof serial, serial};
    info.SignatureAlgorithm.pszObjId = const_cast<char*>(szOID_RSA_SHA256RSA);
    info.Subject = {subject_size, subject};
    info.Issuer = wanted.issuer != nullptr && wanted.issuer->cert() != NULL ? wanted.issuer->cert()->pCertInfo->Subject
                                                                        : info.Subject;
    info.NotBefore = start;
    info.NotAfter = end;
    info.SubjectPublicKeyInfo = *(CERT_PUBLIC_KEY_INFO*)public_key;
    info.cExtension = 1;
    info.rgExtension = &extension;
    const HCRYPTPROV by = wanted.issuer != nullptr ? wanted.issuer->provider_ : provider_;
    BYTE encoded[4096];
    DWORD encoded_size = sizeof encoded;
    if (!CryptSignAndEncodeCertificate(by, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info,
                                       &info.SignatureAlgorithm, NULL, encoded, &encoded_size))
        return;
    cert_ = CertCreateCertificateContext(X509_ASN_ENCODING, encoded, encoded_size);
}

test_signer::~test_signer()
{
    if (cert_ != NULL)
        CertFreeCertificateContext(cert_);
    if (key_ != 0)
        CryptDestroyKey(key_);
    if (provider_ != 0) {
        CryptReleaseContext(provider_, 0);
        HCRYPTPROV gone = 0;
        CryptAcquireContextW(&gone, container_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
    }
}

std::string test_signer::der() const
{
    return cert_ == NULL ? "" : bytes((const char*)cert_->pbCertEncoded, cert_->cbCertEncoded);
}

std::string test_signer::thumbprint() const
{
    BYTE hash[20];
    DWORD size = sizeof hash;
    std::string hex;
    if (cert_ != NULL && CertGetCertificateContextProperty(cert_, CERT_SHA1_HASH_PROP_ID, hash, &size))
        for (BYTE b : hash) {
            char two[3];
            (void)snprintf(two, sizeof two, "%02X", b);
            hex += two;
        }
    return hex;
}

bytes test_signer::sign(const bytes& data) const
{
    HCRYPTHASH hash = 0;
    bytes signature;
    if (CryptCreateHash(provider_, CALG_SHA_256, 0, 0, &hash)) {
        DWORD size = 0;
        if (CryptHashData(hash, (const BYTE*)data.data(), (DWORD)data.size(), 0) &&
            CryptSignHashW(hash, AT_SIGNATURE, NULL, 0, NULL, &size)) {
            signature.resize(size);
            if (!CryptSignHashW(hash, AT_SIGNATURE, NULL, 0, (BYTE*)&signature[0], &size))
                signature.clear();
        }
        CryptDestroyHash(hash);
    }
    std::reverse(signature.begin(), signature.end());
    return signature;
}

bool write_test_catalog(const std::wstring& path, const std::vector<std::wstring>& files, std::string* error)
{
    static const test_signer signer; /* one key a process: making one takes a while */
    return write_test_catalog(path, files, {&signer}, error);
}

bool write_test_catalog(const std::wstring& path, const std::vector<std::wstring>& files,
                        const std::vector<const test_signer*>& signers, std::string* error)
{
    std::vector<bytes> members;
    for (const std::wstring& file : files) {
        members.push_back(member(file, error));
        if (members.back().empty())
            return false;
    }
    const bytes ctl = seq({seq({oid("1.3.6.1.4.1.311.12.1.1")}), der(0x04, "tavrin-test-cat!"), der(0x17, "261221000000Z"),
                           seq({oid("1.3.6.1.4.1.311.12.1.2"), NULL_PARAMETERS}), seq(members)});
    /* The message digest covers the CTL's content, without its tag and length. */
    const bytes body = ctl.substr(ctl[1] & 0x80 ? 2 + (ctl[1] & 0x7F) : 2);
    const digest d = hash_bytes(hash_algorithm::sha256, (const uint8_t*)body.data(), body.size());
    const bytes attributes =
        set_of({seq({oid("1.2.840.113549.1.9.3"), set_of({oid("1.3.6.1.4.1.311.10.1")})}),
                seq({oid("1.2.840.113549.1.9.4"), set_of({der(0x04, raw(d.data(), d.size()))})})});

    const bytes sha256 = seq({oid("2.16.840.1.101.3.4.2.1"), NULL_PARAMETERS});
    bytes certificates;
    std::vector<bytes> signer_infos;
    for (const test_signer* signer : signers) {
        if (signer->cert() == NULL) {
            *error = "cannot make a throwaway signing certificate (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
        const bytes signature = signer->sign(attributes);
        if (signature.empty()) {
            *error = "cannot sign (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
        const CERT_INFO* info = signer->cert()->pCertInfo;
        bytes serial = raw(info->SerialNumber.pbData, info->SerialNumber.cbData);
        std::reverse(serial.begin(), serial.end());
        signer_infos.push_back(
            seq({der(0x02, "\x01"), seq({raw(info->Issuer.pbData, info->Issuer.cbData), der(0x02, serial)}), sha256,
                 der(0xA0, attributes.substr(attributes[1] & 0x80 ? 2 + (attributes[1] & 0x7F) : 2)),
                 seq({oid("1.2.840.113549.1.1.1"), NULL_PARAMETERS}), der(0x04, signature)}));
        certificates += signer->der();
    }
    const bytes signed_data = seq({der(0x02, "\x01"), set_of({sha256}), seq({oid("1.3.6.1.4.1.311.10.1"), der(0xA0, ctl)}),
                                   der(0xA0, certificates), set_of(signer_infos)});
    const bytes file = seq({oid("1.2.840.113549.1.7.2"), der(0xA0, signed_data)});
    HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD wrote = 0;
    const bool ok = out != INVALID_HANDLE_VALUE && WriteFile(out, file.data(), (DWORD)file.size(), &wrote, NULL) &&
                    wrote == file.size();
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    if (!ok)
        *error = "cannot write the catalog";
    return ok;
}

} // namespace tavrin
