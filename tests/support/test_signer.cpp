/*
 * The test signer: the PKCS #1 RSAPrivateKey's integers read with the
 * project's DER reader into a BCRYPT_RSAFULLPRIVATE_BLOB, and PKCS #1 v1.5
 * signatures made by BCryptSignHash (big-endian, as SignerInfo holds them).
 */
#include "test_signer.h"

#include "package/catalog/der.h"
#include "base/owned_handles.h"
#include "base/text.h"

#include <windows.h>
#include <bcrypt.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace tavrin {

namespace {

bool read_file(const std::wstring& path, std::string* out)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

/* An INTEGER's magnitude without its sign octet, left-padded to size. */
std::string unsigned_field(const der_element& e, size_t size)
{
    std::string v((const char*)e.content.data, e.content.size);
    while (v.size() > 1 && v[0] == '\0')
        v.erase(0, 1);
    return v.size() >= size ? v : std::string(size - v.size(), '\0') + v;
}

struct bcrypt_key {
    unique_bcrypt_algorithm algorithm; /* declared first: the key goes before its provider */
    unique_bcrypt_key key;
};

} // namespace

std::string load_test_signer(const std::wstring& key_path, const std::wstring& cert_path, signer* out)
{
    std::string key_der, cert;
    if (!read_file(key_path, &key_der) || !read_file(cert_path, &cert))
        return "cannot read the test key or certificate";
    der_element sequence;
    if (!der_whole({(const uint8_t*)key_der.data(), key_der.size()}, &sequence) || sequence.tag != DER_SEQUENCE)
        return "the test key is not DER";
    der_reader fields(sequence.content);
    der_element f[9]; /* version, n, e, d, p, q, dp, dq, qinv */
    for (der_element& e : f)
        if (!fields.next_if(DER_INTEGER, &e))
            return "the test key is not a PKCS #1 RSA private key";
    const size_t modulus = unsigned_field(f[1], 0).size();
    const size_t prime1 = unsigned_field(f[4], 0).size();
    const size_t prime2 = unsigned_field(f[5], 0).size();
    const std::string exponent = unsigned_field(f[2], 0);
    BCRYPT_RSAKEY_BLOB header = {};
    header.Magic = BCRYPT_RSAFULLPRIVATE_MAGIC;
    header.BitLength = (ULONG)(modulus * 8);
    header.cbPublicExp = (ULONG)exponent.size();
    header.cbModulus = (ULONG)modulus;
    header.cbPrime1 = (ULONG)prime1;
    header.cbPrime2 = (ULONG)prime2;
    std::string blob((const char*)&header, sizeof header);
    blob += exponent + unsigned_field(f[1], modulus) + unsigned_field(f[4], prime1) + unsigned_field(f[5], prime2) +
            unsigned_field(f[6], prime1) + unsigned_field(f[7], prime2) + unsigned_field(f[8], prime1) +
            unsigned_field(f[3], modulus);
    auto key = std::make_shared<bcrypt_key>();
    if (BCryptOpenAlgorithmProvider(key->algorithm.put(), BCRYPT_RSA_ALGORITHM, NULL, 0) != 0) {
        (void)key->algorithm.release();
        return "BCrypt's RSA is not at hand";
    }
    if (BCryptImportKeyPair(key->algorithm.get(), NULL, BCRYPT_RSAFULLPRIVATE_BLOB, key->key.put(), (PUCHAR)&blob[0],
                            (ULONG)blob.size(), 0) != 0) {
        (void)key->key.release();
        return "BCrypt does not take the test key";
    }
    out->certificate = cert;
    out->sign = [key](hash_algorithm algorithm, const std::string& digest, std::string* error) {
        BCRYPT_PKCS1_PADDING_INFO padding = {algorithm == hash_algorithm::sha1 ? BCRYPT_SHA1_ALGORITHM
                                                                               : BCRYPT_SHA256_ALGORITHM};
        ULONG size = 0;
        std::string signature;
        NTSTATUS status = BCryptSignHash(key->key.get(), &padding, (PUCHAR)digest.data(), (ULONG)digest.size(), NULL,
                                         0, &size, BCRYPT_PAD_PKCS1);
        if (status == 0) {
            signature.resize(size);
            status = BCryptSignHash(key->key.get(), &padding, (PUCHAR)digest.data(), (ULONG)digest.size(),
                                    (PUCHAR)&signature[0], size, &size, BCRYPT_PAD_PKCS1);
            signature.resize(size);
        }
        if (status != 0) {
            *error = "the test key cannot sign (status " + std::to_string((unsigned long)status) + ")";
            signature.clear();
        }
        return signature;
    };
    return "";
}

} // namespace tavrin
