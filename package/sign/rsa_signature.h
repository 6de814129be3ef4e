/*
 * RSA PKCS #1 v1.5 signatures of a digest with a CNG key, shared by the
 * signers that hold one (the self-signed key, the copy of a PFX's key).
 */
#ifndef TAVRIN_PACKAGE_RSA_SIGNATURE_H
#define TAVRIN_PACKAGE_RSA_SIGNATURE_H

#include "package/catalog/file_hash.h"

#include <windows.h>
#include <bcrypt.h>

#include <string>

namespace tavrin {

/* CNG's name of the algorithm (BCRYPT_SHA256_ALGORITHM...). */
const wchar_t* cng_hash_id(hash_algorithm algorithm);

/* True when digest has the size of algorithm's hashes; false with *error
 * ("the digest to sign is not of its algorithm's size") otherwise. */
bool digest_fits(hash_algorithm algorithm, const std::string& digest, std::string* error);

/* The signature of digest by key, big-endian; "" with *error (naming
 * whose key it is: "the package's key") when the system cannot make it. */
std::string bcrypt_sign(BCRYPT_KEY_HANDLE key, hash_algorithm algorithm, const std::string& digest,
                        const std::string& whose, std::string* error);

} // namespace tavrin

#endif
