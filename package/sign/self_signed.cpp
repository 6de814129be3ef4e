/*
 * The self-signed signer. The key is a CNG (bcrypt) RSA key pair made in
 * memory and never exported but for its public half; the certificate is
 * an X.509 v3 certificate (RFC 5280) encoded here in DER (X.690) with the
 * catalog's DER writer, because the system's own calls cannot make it
 * everywhere we run: under Wine CertCreateSelfSignCertificate refuses a
 * CNG key, gives negative serial numbers with a CryptoAPI key, and
 * CertStrToName refuses quoted names.
 *
 * What the certificate holds, and why:
 * - a positive random serial of 16 bytes (its top bit cleared, its first
 *   byte non-zero, so that its DER is those 16 bytes as they are);
 * - subject and issuer alike: O=vendor, OU="signs only the package FILE",
 *   CN="vendor device driver package", each cut to the 64 characters
 *   RFC 5280 gives them;
 * - basicConstraints cA FALSE (critical): it is its own trust anchor in
 *   the Root store and a publisher in TrustedPublisher, and never the
 *   issuer of anything else;
 * - keyUsage digitalSignature (critical) and extKeyUsage code signing:
 *   Windows takes it for a catalog's signature and for nothing else;
 * - subjectKeyIdentifier, the SHA-1 of the public key (RFC 5280 4.2.1.2,
 *   method 1), by which Windows and other tools match it;
 * - sha256WithRSAEncryption for its own signature and a 3072-bit key: the
 *   size the code-signing baseline of the CA/Browser Forum asks of every
 *   code-signing key since 2021, and NIST's choice past 2030.
 *
 * Validity: there is no time-stamp authority offline, so the catalog's
 * signature verifies only while the certificate is valid; after that the
 * package no longer installs on a machine that has not got it yet. The
 * key cannot sign anything else, so a long life adds no risk of its own:
 * ten years is the life of the device's driver, and a trust left behind
 * on a machine lapses by itself after it.
 */
#include "self_signed.h"

#include "rsa_signature.h"

#include "package/catalog/der.h"
#include "package/catalog/der_writer.h"
#include "base/owned_handles.h"
#include "base/text.h"

#include <windows.h>
#include <bcrypt.h>

#include <memory>
#include <stdint.h>
#include <stdio.h>

namespace tavrin {

namespace {

const char* const OID_RSA_ENCRYPTION = "1.2.840.113549.1.1.1";
const char* const OID_SHA256_WITH_RSA = "1.2.840.113549.1.1.11";
const char* const OID_COMMON_NAME = "2.5.4.3";
const char* const OID_ORGANIZATION = "2.5.4.10";
const char* const OID_ORGANIZATIONAL_UNIT = "2.5.4.11";
const char* const OID_SUBJECT_KEY_IDENTIFIER = "2.5.29.14";
const char* const OID_KEY_USAGE = "2.5.29.15";
const char* const OID_BASIC_CONSTRAINTS = "2.5.29.19";
const char* const OID_EXTENDED_KEY_USAGE = "2.5.29.37";
const char* const OID_CODE_SIGNING = "1.3.6.1.5.5.7.3.3";

/* RFC 5280's upper bound of the three name attributes used here. */
const size_t NAME_CHARACTERS = 64;

/* text cut to at most NAME_CHARACTERS characters, never inside one. */
std::string name_text(const std::string& text)
{
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (((uint8_t)text[i] & 0xC0) != 0x80 && characters++ == NAME_CHARACTERS)
            return text.substr(0, i);
    }
    return text;
}

std::string name_attribute(const char* oid, const std::string& value)
{
    /* One attribute per RDN; UTF8String, as RFC 5280 has all new names. */
    return der_set_of({der_sequence({der_oid(oid), der_utf8_string(name_text(value))})});
}

std::string join_words(const std::string& a, const std::string& b)
{
    return a.empty() ? b : b.empty() ? a : a + " " + b;
}

std::string certificate_name(const package_identity& identity)
{
    std::string rdns;
    if (!identity.vendor.empty())
        rdns += name_attribute(OID_ORGANIZATION, identity.vendor);
    rdns += name_attribute(OID_ORGANIZATIONAL_UNIT, "signs only the package " + identity.package_file);
    rdns += name_attribute(OID_COMMON_NAME, join_words(join_words(identity.vendor, identity.device), "driver package"));
    return der_encode(DER_SEQUENCE, rdns);
}

std::string algorithm_identifier(const char* oid) { return der_sequence({der_oid(oid), der_null()}); }

std::string extension(const char* oid, bool critical, const std::string& value)
{
    return der_sequence({der_oid(oid), critical ? der_boolean(true) : "", der_octet_string(value)});
}

std::string der_time_of(const SYSTEMTIME& t)
{
    return der_time(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

SYSTEMTIME days_from(const FILETIME& start, long long days)
{
    ULARGE_INTEGER t;
    t.LowPart = start.dwLowDateTime;
    t.HighPart = start.dwHighDateTime;
    t.QuadPart += (unsigned long long)(days * 24 * 3600) * 10000000ull;
    FILETIME moved = {t.LowPart, t.HighPart};
    SYSTEMTIME out;
    FileTimeToSystemTime(&moved, &out);
    return out;
}

std::string hex_status(NTSTATUS status)
{
    char text[16];
    (void)snprintf(text, sizeof text, "0x%08lX", (unsigned long)status);
    return text;
}

/* The key pair with its provider (the key declared after it, so that it is
 * destroyed first). */
struct rsa_key {
    unique_bcrypt_algorithm provider;
    unique_bcrypt_key key;
};

} // namespace

/* Called by the package and catalog calls; until they land, by the tests only. */
bool make_self_signed_signer(const package_identity& identity, signer* out, std::string* error)
{
    auto pair = std::make_shared<rsa_key>();
    NTSTATUS status = BCryptOpenAlgorithmProvider(pair->provider.put(), BCRYPT_RSA_ALGORITHM, NULL, 0);
    if (status != 0) {
        (void)pair->provider.release(); /* a failed open leaves no provider */
        *error = "the system has no RSA (" + hex_status(status) + ")";
        return false;
    }
    status = BCryptGenerateKeyPair(pair->provider.get(), pair->key.put(), SELF_SIGNED_KEY_BITS, 0);
    if (status == 0)
        status = BCryptFinalizeKeyPair(pair->key.get(), 0);
    ULONG size = 0;
    if (status == 0)
        status = BCryptExportKey(pair->key.get(), NULL, BCRYPT_RSAPUBLIC_BLOB, NULL, 0, &size, 0);
    std::string blob(size, '\0');
    if (status == 0)
        status = BCryptExportKey(pair->key.get(), NULL, BCRYPT_RSAPUBLIC_BLOB, (PUCHAR)blob.data(), size, &size, 0);
    if (status != 0 || size < sizeof(BCRYPT_RSAKEY_BLOB)) {
        *error = "the system cannot make an RSA key (" + hex_status(status) + ")";
        return false;
    }
    BCRYPT_RSAKEY_BLOB header;
    memcpy(&header, blob.data(), sizeof header);
    if (size < sizeof header + (size_t)header.cbPublicExp + header.cbModulus) {
        *error = "the system gave a malformed RSA public key";
        return false;
    }
    /* The blob holds the exponent and then the modulus, both big-endian. */
    std::string exponent = blob.substr(sizeof header, header.cbPublicExp);
    std::string modulus = blob.substr(sizeof header + header.cbPublicExp, header.cbModulus);
    std::string public_key = der_sequence({der_unsigned_integer(modulus), der_unsigned_integer(exponent)});

    std::string serial(16, '\0');
    status = BCryptGenRandom(NULL, (PUCHAR)serial.data(), (ULONG)serial.size(), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) {
        *error = "the system gives no random numbers (" + hex_status(status) + ")";
        return false;
    }
    serial[0] = (char)((uint8_t)serial[0] & 0x7F);
    if (serial[0] == 0)
        serial[0] = 1;

    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SYSTEMTIME not_before = days_from(now, -1);
    SYSTEMTIME not_after = days_from(now, (long long)SELF_SIGNED_VALID_DAYS - 1);

    digest key_id = hash_bytes(hash_algorithm::sha1, (const uint8_t*)public_key.data(), public_key.size());
    if (key_id.empty()) {
        *error = "the system cannot hash the public key";
        return false;
    }
    /* keyUsage: the BIT STRING with digitalSignature (bit 0) alone, its
     * seven unused bits counted as DER wants. */
    const std::string digital_signature = der_bit_string("\x80", 7);
    std::string extensions = extension(OID_BASIC_CONSTRAINTS, true, der_sequence({})) +
                             extension(OID_KEY_USAGE, true, digital_signature) +
                             extension(OID_EXTENDED_KEY_USAGE, false, der_sequence({der_oid(OID_CODE_SIGNING)})) +
                             extension(OID_SUBJECT_KEY_IDENTIFIER, false,
                                       der_octet_string(key_id.data(), key_id.size()));
    std::string name = certificate_name(identity);
    std::string tbs = der_sequence({der_encode(DER_CONTEXT_0, der_integer(2)), /* v3 */
                                    der_unsigned_integer(serial), algorithm_identifier(OID_SHA256_WITH_RSA), name,
                                    der_sequence({der_time_of(not_before), der_time_of(not_after)}), name,
                                    der_sequence({algorithm_identifier(OID_RSA_ENCRYPTION), der_bit_string(public_key)}),
                                    der_encode(DER_CONTEXT_3, der_encode(DER_SEQUENCE, extensions))});

    digest tbs_hash = hash_bytes(hash_algorithm::sha256, (const uint8_t*)tbs.data(), tbs.size());
    std::string signature = bcrypt_sign(pair->key.get(), hash_algorithm::sha256,
                                        std::string(tbs_hash.begin(), tbs_hash.end()), "the package's key", error);
    if (signature.empty())
        return false;

    out->certificate = der_sequence({tbs, algorithm_identifier(OID_SHA256_WITH_RSA), der_bit_string(signature)});
    out->sign = [pair](hash_algorithm algorithm, const std::string& digest, std::string* sign_error) {
        return bcrypt_sign(pair->key.get(), algorithm, digest, "the package's key", sign_error);
    };
    return true;
}

/* Called by the package and catalog calls; until they land, by the tests only. */
bool write_certificate_file(const std::wstring& path, const std::string& der, std::string* error)
{
    unique_handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
    DWORD err = file.valid() ? 0 : GetLastError();
    DWORD written = 0;
    if (err == 0 && !WriteFile(file.get(), der.data(), (DWORD)der.size(), &written, NULL))
        err = GetLastError();
    else if (err == 0 && written != der.size())
        err = ERROR_WRITE_FAULT;
    if (err != 0) {
        /* No half certificate stays behind. */
        if (file.valid()) {
            file.reset();
            DeleteFileW(path.c_str());
        }
        *error = "cannot write the certificate " + utf8(path) + ": " + system_error_text(err);
        return false;
    }
    return true;
}

} // namespace tavrin
