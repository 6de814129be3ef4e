/*
 * A signed catalog read from its bytes: PKCS #7 signed data whose content
 * is a certificate trust list (CTL) of the catalog's members. Each member
 * that stands for a file holds the file's hash (SPC_INDIRECT_DATA: a PE
 * image hash or a flat one, in SHA-1 or SHA-256). The signature itself is
 * not judged here; what it needs is found: the signers, and the first
 * signer's message digest with the bytes it must match.
 */
#ifndef TAVRIN_PACKAGE_CATALOG_READER_H
#define TAVRIN_PACKAGE_CATALOG_READER_H

#include "der.h"
#include "file_hash.h"

#include <string>
#include <vector>

namespace tavrin {

struct catalog_member {
    hash_algorithm algorithm;
    digest hash;
    bool pe_image; /* the hash is of a PE image, not of the whole file */
};

struct catalog_content {
    std::vector<catalog_member> members;
    der_span signed_content; /* the CTL without its tag and length: what the message digest covers */
    size_t signers = 0;
    bool has_message_digest = false; /* in the first signer's signed attributes */
    bool known_digest_algorithm = false;
    hash_algorithm digest_algorithm = hash_algorithm::sha1;
    der_span message_digest;
};

/* Reads bytes as a signed catalog into *out. Returns "" when it is one,
 * otherwise what it is instead ("not DER", "signed data holding no
 * certificate trust list", ...). */
std::string read_catalog(der_span bytes, catalog_content* out);

} // namespace tavrin

#endif
