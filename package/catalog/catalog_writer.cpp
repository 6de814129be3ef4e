/*
 * The catalog written, element by element (the layout catalog_reader.cpp
 * reads; Microsoft's CTL, catalog and Authenticode structures in PKCS #7
 * signed data):
 *
 *   ContentInfo { signedData, [0] SignedData {
 *       1, { digest algorithm }, { szOID_CTL, [0] CTL },
 *       [0] { signer's certificate }, { SignerInfo } } }
 *   CTL { { catalog list }, list identifier, this update,
 *         { catalog member (version 1) or member2 (version 2), NULL },
 *         { member... }, [0] { catalog attribute... } }
 *   member { tag, { File, OSAttr, member info, SPC_INDIRECT_DATA } }
 *   catalog attribute, File, OSAttr { CAT_NAMEVALUE { name, 0x10010001,
 *       value (UTF-16LE with its NUL) } }
 *   SignerInfo { 1, { issuer, serial }, digest algorithm,
 *       [0] { content type, message digest, statement type, opus info },
 *       rsaEncryption, signature }
 */
#include "catalog_writer.h"

#include "der.h"
#include "der_writer.h"
#include "base/owned_handles.h"
#include "base/text.h"

#include <windows.h>
#include <bcrypt.h>

#include <map>
#include <stdio.h>

namespace tavrin {

static const char OID_SIGNED_DATA[] = "1.2.840.113549.1.7.2";
static const char OID_CTL[] = "1.3.6.1.4.1.311.10.1";
static const char OID_CATALOG_LIST[] = "1.3.6.1.4.1.311.12.1.1";
static const char OID_CATALOG_MEMBER[] = "1.3.6.1.4.1.311.12.1.2";  /* CatalogVersion 1 */
static const char OID_CATALOG_MEMBER2[] = "1.3.6.1.4.1.311.12.1.3"; /* CatalogVersion 2 */
static const char OID_NAME_VALUE[] = "1.3.6.1.4.1.311.12.2.1";
static const char OID_MEMBER_INFO[] = "1.3.6.1.4.1.311.12.2.2";
static const char OID_INDIRECT_DATA[] = "1.3.6.1.4.1.311.2.1.4";
static const char OID_PE_IMAGE_DATA[] = "1.3.6.1.4.1.311.2.1.15";
static const char OID_CAB_DATA[] = "1.3.6.1.4.1.311.2.1.25"; /* a flat file's indirect data */
static const char OID_STATEMENT_TYPE[] = "1.3.6.1.4.1.311.2.1.11";
static const char OID_OPUS_INFO[] = "1.3.6.1.4.1.311.2.1.12";
static const char OID_INDIVIDUAL_CODE_SIGNING[] = "1.3.6.1.4.1.311.2.1.21";
static const char OID_CONTENT_TYPE[] = "1.2.840.113549.1.9.3";
static const char OID_MESSAGE_DIGEST[] = "1.2.840.113549.1.9.4";
static const char OID_RSA_ENCRYPTION[] = "1.2.840.113549.1.1.1";
static const char OID_SHA1[] = "1.3.14.3.2.26";
static const char OID_SHA256[] = "2.16.840.1.101.3.4.2.1";

/* CAT_NAMEVALUE's flags: authenticated, plain text, a name-value pair. */
static const uint64_t NAME_VALUE_FLAGS = 0x10010001;
/* The SIPs a member's subject type names: Windows hashes the file through
 * it when it looks the member up. */
static const wchar_t PE_SIP[] = L"{C689AAB8-8E78-11D0-8C47-00C04FC295EE}";
static const wchar_t FLAT_SIP[] = L"{DE351A42-8E59-11D0-8C47-00C04FC295EE}";
/* CAT_MEMBERINFO's version, the same for both catalog versions. */
static const uint64_t MEMBER_INFO_VERSION = 0x200;

/* What each member algorithm makes: the catalog version's member OID and
 * the Windows versions it is for (catalog attribute OS, member OSAttr). */
struct catalog_kind {
    hash_algorithm algorithm;
    const char* digest_oid;
    const char* member_oid;
    const wchar_t* os;
    const wchar_t* os_attr;
};

static const catalog_kind KINDS[] = {
    {hash_algorithm::sha256, OID_SHA256, OID_CATALOG_MEMBER2, L"10X64", L"2:10.0"},
    {hash_algorithm::sha1, OID_SHA1, OID_CATALOG_MEMBER, L"7X64,8X64,_v63_X64,10X64", L"2:6.1,2:6.2,2:6.3,2:10.0"},
};

static der_bytes utf16z(const std::wstring& text)
{
    der_bytes out;
    for (wchar_t c : text) {
        out += (char)((uint16_t)c & 0xFF);
        out += (char)((uint16_t)c >> 8);
    }
    return out + der_bytes(2, '\0');
}

static der_bytes name_value(const wchar_t* name, const std::wstring& value)
{
    return der_sequence({der_bmp_string(name), der_integer(NAME_VALUE_FLAGS), der_octet_string(utf16z(value))});
}

static der_bytes attribute(const char* oid, const der_bytes& value)
{
    return der_sequence({der_oid(oid), der_set_of({value})});
}

static der_bytes algorithm_identifier(const char* oid)
{
    return der_sequence({der_oid(oid), der_null()});
}

static std::wstring lower_text(std::wstring text)
{
    for (wchar_t& c : text)
        c = (wchar_t)towlower(c);
    return text;
}

static std::wstring upper_hex(const digest& d)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring out;
    for (uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

/* One member: the file's tag, name, versions, subject type and hash. */
static der_bytes member(const catalog_kind& kind, const std::string& name, const file_hashes& hashes)
{
    const digest& d = hashes.by[(size_t)kind.algorithm];
    /* SpcPeImageData { flags (none), file: an empty SpcLink }, or a flat
     * file's SpcLink, as Authenticode leaves them for a catalog member. */
    const der_bytes empty_link = der_encode(0xA2, der_encode(0x80, ""));
    const der_bytes data =
        hashes.pe_image
            ? der_sequence({der_oid(OID_PE_IMAGE_DATA),
                            der_sequence({der_encode(DER_BIT_STRING, der_bytes(1, '\0')), der_encode(0xA0, empty_link)})})
            : der_sequence({der_oid(OID_CAB_DATA), empty_link});
    const der_bytes indirect = der_sequence(
        {data, der_sequence({algorithm_identifier(kind.digest_oid), der_octet_string(d.data(), d.size())})});
    const der_bytes info = der_sequence({der_bmp_string(hashes.pe_image ? PE_SIP : FLAT_SIP),
                                         der_integer(MEMBER_INFO_VERSION)});
    const std::wstring file_name = lower_text(wide(name.substr(name.find_last_of("\\/") + 1)));
    return der_sequence({der_octet_string(utf16z(upper_hex(d))),
                         der_set_of({attribute(OID_NAME_VALUE, name_value(L"File", file_name)),
                                     attribute(OID_NAME_VALUE, name_value(L"OSAttr", kind.os_attr)),
                                     attribute(OID_MEMBER_INFO, info), attribute(OID_INDIRECT_DATA, indirect)})});
}

/* A catalog attribute: an extension of the CTL whose value is the
 * name-value pair's encoding. */
static der_bytes catalog_attribute(const wchar_t* name, const std::wstring& value)
{
    return der_sequence({der_oid(OID_NAME_VALUE), der_octet_string(name_value(name, value))});
}

static der_bytes now_time()
{
    SYSTEMTIME t;
    GetSystemTime(&t);
    return der_time(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

/* The certificate's issuer (its whole Name element) and serial number
 * (its whole INTEGER), from its DER; false when it is no certificate. */
static bool issuer_and_serial(const std::string& certificate, der_bytes* out)
{
    der_element cert, tbs, version, serial, algorithm, issuer;
    if (!der_whole({(const uint8_t*)certificate.data(), certificate.size()}, &cert) || cert.tag != DER_SEQUENCE)
        return false;
    der_reader cert_fields(cert.content);
    if (!cert_fields.next_if(DER_SEQUENCE, &tbs))
        return false;
    der_reader fields(tbs.content);
    (void)fields.next_if(DER_CONTEXT_0, &version);
    if (!fields.next_if(DER_INTEGER, &serial) || !fields.next_if(DER_SEQUENCE, &algorithm) ||
        !fields.next_if(DER_SEQUENCE, &issuer))
        return false;
    *out = der_sequence({der_bytes((const char*)issuer.encoding.data, issuer.encoding.size),
                         der_bytes((const char*)serial.encoding.data, serial.encoding.size)});
    return true;
}

static std::string random_bytes(size_t size)
{
    std::string out(size, '\0');
    if (BCryptGenRandom(NULL, (PUCHAR)out.data(), (ULONG)size, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        return std::string();
    return out;
}

/* The CTL: the members, one per distinct hash in the order of the files
 * (hashed a few at a time, as the check hashes them), and the catalog
 * attributes. */
static std::string encode_ctl(const catalog_request& request, const catalog_kind& kind, der_bytes* ctl)
{
    std::vector<der_bytes> members;
    std::map<digest, std::string> listed; /* hash -> the file first listed with it */
    std::vector<std::wstring> paths;
    for (const catalog_file& file : request.files)
        paths.push_back(file.path);
    const std::vector<file_hash_result> results = hash_files(paths, 1u << (size_t)kind.algorithm);
    for (size_t i = 0; i < request.files.size(); i++) {
        const catalog_file& file = request.files[i];
        const file_hashes& hashes = results[i].hashes;
        if (results[i].error != 0)
            return "cannot read " + file.name + ": " + system_error_text(results[i].error);
        const digest& d = hashes.by[(size_t)kind.algorithm];
        if (d.empty())
            return "cannot hash " + file.name + ": the system's " + hash_name(kind.algorithm) + " is not at hand";
        if (listed.emplace(d, file.name).second)
            members.push_back(member(kind, file.name, hashes));
    }
    if (members.empty())
        return "no file to list";
    std::vector<der_bytes> attributes = {catalog_attribute(L"OS", kind.os)};
    std::vector<std::wstring> ids;
    for (const std::string& id : request.hardware_ids) {
        const std::wstring lowered = lower_text(wide(id));
        bool seen = lowered.empty();
        for (const std::wstring& known : ids)
            seen = seen || known == lowered;
        if (!seen)
            ids.push_back(lowered);
    }
    for (size_t i = 0; i < ids.size(); i++)
        attributes.push_back(catalog_attribute((L"HWID" + std::to_wstring(i + 1)).c_str(), ids[i]));
    const std::string list_identifier = random_bytes(16);
    if (list_identifier.empty())
        return "the system's random numbers are not at hand";
    *ctl = der_sequence({der_sequence({der_oid(OID_CATALOG_LIST)}), der_octet_string(list_identifier), now_time(),
                         algorithm_identifier(kind.member_oid), der_sequence(members),
                         der_encode(DER_CONTEXT_0, der_sequence(attributes))});
    return "";
}

std::string encode_catalog(const catalog_request& request, const signer& signer, std::string* bytes)
{
    const catalog_kind* kind = nullptr;
    for (const catalog_kind& k : KINDS)
        if (k.algorithm == request.algorithm)
            kind = &k;
    if (kind == nullptr)
        return std::string("a catalog's members are SHA-256 or SHA-1, not ") + hash_name(request.algorithm);
    der_bytes signer_id;
    if (!issuer_and_serial(signer.certificate, &signer_id))
        return "the signer's certificate is not an X.509 certificate";
    if (!signer.sign)
        return "there is no signer";
    der_bytes ctl;
    std::string wrong = encode_ctl(request, *kind, &ctl);
    if (!wrong.empty())
        return wrong;

    /* The message digest covers the CTL's content, without its tag and
     * length (PKCS #7's rule for content other than data). */
    const der_bytes body = der_content_of(ctl);
    const digest content_digest = hash_bytes(kind->algorithm, (const uint8_t*)body.data(), body.size());
    const der_bytes attributes = der_set_of({
        attribute(OID_CONTENT_TYPE, der_oid(OID_CTL)),
        attribute(OID_MESSAGE_DIGEST, der_octet_string(content_digest.data(), content_digest.size())),
        attribute(OID_STATEMENT_TYPE, der_sequence({der_oid(OID_INDIVIDUAL_CODE_SIGNING)})),
        attribute(OID_OPUS_INFO, der_sequence({})),
    });
    /* What is signed is the attributes' SET OF encoding; the SignerInfo
     * holds the same content under [0]. */
    const digest attributes_digest = hash_bytes(kind->algorithm, (const uint8_t*)attributes.data(), attributes.size());
    if (content_digest.empty() || attributes_digest.empty())
        return std::string("the system's ") + hash_name(kind->algorithm) + " is not at hand";
    std::string sign_error;
    const std::string signature = signer.sign(
        kind->algorithm, std::string(attributes_digest.begin(), attributes_digest.end()), &sign_error);
    if (signature.empty())
        return "the signer failed: " + (sign_error.empty() ? std::string("it gave no signature") : sign_error);

    const der_bytes digest_algorithm = algorithm_identifier(kind->digest_oid);
    const der_bytes signer_info =
        der_sequence({der_integer(1), signer_id, digest_algorithm, der_encode(DER_CONTEXT_0, der_content_of(attributes)),
                      algorithm_identifier(OID_RSA_ENCRYPTION), der_octet_string(signature)});
    const der_bytes signed_data =
        der_sequence({der_integer(1), der_set_of({digest_algorithm}),
                      der_sequence({der_oid(OID_CTL), der_encode(DER_CONTEXT_0, ctl)}),
                      der_encode(DER_CONTEXT_0, signer.certificate), der_set_of({signer_info})});
    *bytes = der_sequence({der_oid(OID_SIGNED_DATA), der_encode(DER_CONTEXT_0, signed_data)});
    return "";
}

/* bytes into path, all or nothing: a file beside it, renamed over it. */
static std::string write_replacing(const std::wstring& path, const std::string& bytes)
{
    const std::wstring temporary = path + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    unsigned long err = 0;
    {
        unique_handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
        if (!file.valid())
            return "cannot write " + utf8(temporary) + ": " + system_error_text(GetLastError());
        DWORD wrote = 0;
        if (!WriteFile(file.get(), bytes.data(), (DWORD)bytes.size(), &wrote, NULL) || wrote != bytes.size())
            err = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
        else if (!FlushFileBuffers(file.get()))
            err = GetLastError();
    }
    if (err == 0 && !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        err = GetLastError();
    if (err != 0) {
        (void)DeleteFileW(temporary.c_str());
        return "cannot write " + utf8(path) + ": " + system_error_text(err);
    }
    return "";
}

std::string write_catalog(const catalog_request& request, const signer& signer)
{
    if (request.catalog_path.empty())
        return "no path for the catalog";
    std::string bytes;
    std::string wrong = encode_catalog(request, signer, &bytes);
    if (!wrong.empty())
        return wrong;
    return write_replacing(request.catalog_path, bytes);
}

} // namespace tavrin
