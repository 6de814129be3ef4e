/*
 * BCryptSignHash with PKCS #1 v1.5 padding: the DigestInfo of the
 * algorithm named in the padding information, as a SignerInfo wants it.
 */
#include "rsa_signature.h"

#include <stdio.h>

namespace tavrin {

const wchar_t* cng_hash_id(hash_algorithm algorithm)
{
    static const wchar_t* const ids[HASH_ALGORITHMS] = {BCRYPT_SHA1_ALGORITHM, BCRYPT_SHA256_ALGORITHM,
                                                         BCRYPT_SHA384_ALGORITHM, BCRYPT_SHA512_ALGORITHM};
    return ids[(size_t)algorithm];
}

bool digest_fits(hash_algorithm algorithm, const std::string& digest, std::string* error)
{
    static const size_t sizes[HASH_ALGORITHMS] = {20, 32, 48, 64};
    if ((size_t)algorithm < HASH_ALGORITHMS && digest.size() == sizes[(size_t)algorithm])
        return true;
    *error = "the digest to sign is not of its algorithm's size";
    return false;
}

std::string bcrypt_sign(BCRYPT_KEY_HANDLE key, hash_algorithm algorithm, const std::string& digest,
                        const std::string& whose, std::string* error)
{
    if (!digest_fits(algorithm, digest, error))
        return "";
    BCRYPT_PKCS1_PADDING_INFO padding = {cng_hash_id(algorithm)};
    PUCHAR hash = (PUCHAR) const_cast<char*>(digest.data());
    ULONG size = 0;
    NTSTATUS status = BCryptSignHash(key, &padding, hash, (ULONG)digest.size(), NULL, 0, &size, BCRYPT_PAD_PKCS1);
    std::string signature(size, '\0');
    if (status == 0)
        status = BCryptSignHash(key, &padding, hash, (ULONG)digest.size(), (PUCHAR)signature.data(), size, &size,
                                BCRYPT_PAD_PKCS1);
    if (status != 0) {
        char code[16];
        (void)snprintf(code, sizeof code, "0x%08lX", (unsigned long)status);
        *error = "the system cannot sign with " + whose + " (" + code + ")";
        return "";
    }
    signature.resize(size);
    return signature;
}

} // namespace tavrin
