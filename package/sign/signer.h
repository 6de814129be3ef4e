/*
 * What signs a catalog: the certificate that verifies the signature and a
 * procedure that signs one digest. The catalog writer encodes everything
 * else itself; the signers (self_signed.h, pfx_signer.h) only make these.
 */
#ifndef TAVRIN_PACKAGE_SIGNER_H
#define TAVRIN_PACKAGE_SIGNER_H

#include "package/catalog/file_hash.h" // hash_algorithm
#include <functional>
#include <string>

namespace tavrin {

/* What signs a catalog: the signing certificate, and a procedure that signs
 * one digest. The catalog writer encodes the SignedData and its signed
 * attributes itself; only the digest of the signed attributes' DER goes to
 * sign. The key stays inside whatever sign captured and is destroyed with it. */
struct signer {
    std::string certificate; /* DER of the X.509 certificate that verifies the signature */
    /* Signs digest (the hash of the DER SET of signed attributes, made with
     * algorithm) with RSA PKCS #1 v1.5; returns the signature in big-endian
     * order (as in SignerInfo.signature), or "" with *error set to a
     * lower-case phrase. */
    std::function<std::string(hash_algorithm algorithm, const std::string& digest, std::string* error)> sign;
};

} // namespace tavrin

#endif
