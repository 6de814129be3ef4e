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

bytes der(unsigned char tag, const bytes& content)
{
    bytes out(1, (char)tag);
    size_t n = content.size();
    if (n < 0x80) {
        out += (char)n;
    } else {
        bytes length;
        for (; n > 0; n >>= 8)
            length.insert(length.begin(), (char)(n & 0xFF));
        out += (char)(0x80 | length.size());
        out += length;
    }
    return out + content;
}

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
    std::sort(items.begin(), items.end());
    bytes all;
    for (const bytes& b : items)
        all += b;
    return der(0x31, all);
}

bytes oid(const char* text)
{
    std::vector<unsigned long> parts;
    for (const char* p = text; *p;) {
        char* end;
        parts.push_back(strtoul(p, &end, 10));
        p = *end == '.' ? end + 1 : end;
    }
    bytes out(1, (char)(parts[0] * 40 + parts[1]));
    for (size_t i = 2; i < parts.size(); i++) {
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

bytes utf16z(const std::wstring& text)
{
    return raw(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

const bytes NULL_PARAMETERS = der(0x05, "");

bytes member(const std::wstring& path, std::string* error)
{
    file_hashes h;
    if (hash_file(path, 1u << (size_t)hash_algorithm::sha256, &h) != 0) {
        *error = "cannot hash a file of the catalog";
        return "";
    }
    const digest& d = h.by[(size_t)hash_algorithm::sha256];
    std::wstring tag;
    for (uint8_t b : d) {
        wchar_t two[3];
        (void)swprintf(two, 3, L"%02X", b);
        tag += two;
    }
    const bytes value = h.pe_image ? seq({oid("1.3.6.1.4.1.311.2.1.15"),
                                          seq({der(0x03, bytes(1, '\0')), der(0xA0, der(0xA2, der(0x80, "")))})})
                                   : seq({oid("1.3.6.1.4.1.311.2.1.25"), der(0xA2, der(0x80, ""))});
    const bytes indirect =
        seq({value, seq({seq({oid("2.16.840.1.101.3.4.2.1"), NULL_PARAMETERS}), der(0x04, raw(d.data(), d.size()))})});
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    const bytes file_name = seq({der(0x1E, bytes("\0F\0i\0l\0e", 8)), der(0x02, bytes("\x10\x01\x00\x01", 4)),
                                 der(0x04, utf16z(name))});
    return seq({der(0x04, utf16z(tag)), set_of({seq({oid("1.3.6.1.4.1.311.12.2.1"), set_of({file_name})}),
                                                 seq({oid("1.3.6.1.4.1.311.2.1.4"), set_of({indirect})})})});
}

/* The throwaway signer: a key container of this process's own, deleted
 * when it goes, and a self-signed certificate for its key. */
class throwaway_signer {
public:
    throwaway_signer()
    {
        wchar_t name[64];
        (void)swprintf(name, 64, L"tavrin-test-catalog-%lu", GetCurrentProcessId());
        container_ = name;
        HCRYPTPROV stale = 0;
        CryptAcquireContextW(&stale, container_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
        if (!CryptAcquireContextW(&provider_, container_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                  CRYPT_NEWKEYSET)) {
            provider_ = 0;
            return;
        }
        if (!CryptGenKey(provider_, AT_SIGNATURE, 2048u << 16, &key_))
            return;
        BYTE subject[128];
        DWORD size = sizeof subject;
        if (!CertStrToNameW(X509_ASN_ENCODING, L"CN=tavrin in-process test signer", CERT_X500_NAME_STR, NULL, subject,
                            &size, NULL))
            return;
        CERT_NAME_BLOB blob = {size, subject};
        CRYPT_KEY_PROV_INFO info = {};
        info.pwszContainerName = const_cast<wchar_t*>(container_.c_str());
        info.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
        info.dwProvType = PROV_RSA_AES;
        info.dwKeySpec = AT_SIGNATURE;
        CRYPT_ALGORITHM_IDENTIFIER algorithm = {const_cast<char*>(szOID_RSA_SHA256RSA), {0, NULL}};
        cert_ = CertCreateSelfSignCertificate(provider_, &blob, 0, &info, &algorithm, NULL, NULL, NULL);
    }
    ~throwaway_signer()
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
    throwaway_signer(const throwaway_signer&) = delete;
    throwaway_signer& operator=(const throwaway_signer&) = delete;

    PCCERT_CONTEXT cert() const { return cert_; }

    /* The PKCS #1 v1.5 SHA-256 signature of data, big-endian; "" on failure. */
    bytes sign(const bytes& data) const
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

private:
    std::wstring container_;
    HCRYPTPROV provider_ = 0;
    HCRYPTKEY key_ = 0;
    PCCERT_CONTEXT cert_ = NULL;
};

} // namespace

bool write_test_catalog(const std::wstring& path, const std::vector<std::wstring>& files, std::string* error)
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

    static const throwaway_signer signer; /* one key a process: making one takes a while */
    if (signer.cert() == NULL) {
        *error = "cannot make a throwaway signing certificate (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    const bytes signature = signer.sign(attributes);
    if (signature.empty()) {
        *error = "cannot sign (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    const CERT_INFO* info = signer.cert()->pCertInfo;
    bytes serial = raw(info->SerialNumber.pbData, info->SerialNumber.cbData);
    std::reverse(serial.begin(), serial.end());
    const bytes sha256 = seq({oid("2.16.840.1.101.3.4.2.1"), NULL_PARAMETERS});
    const bytes signer_info =
        seq({der(0x02, "\x01"), seq({raw(info->Issuer.pbData, info->Issuer.cbData), der(0x02, serial)}), sha256,
             der(0xA0, attributes.substr(attributes[1] & 0x80 ? 2 + (attributes[1] & 0x7F) : 2)),
             seq({oid("1.2.840.113549.1.1.1"), NULL_PARAMETERS}), der(0x04, signature)});
    const bytes signed_data =
        seq({der(0x02, "\x01"), set_of({sha256}), seq({oid("1.3.6.1.4.1.311.10.1"), der(0xA0, ctl)}),
             der(0xA0, raw(signer.cert()->pbCertEncoded, signer.cert()->cbCertEncoded)), set_of({signer_info})});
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
