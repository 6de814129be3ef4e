/*
 * Hashes as a catalog lists them, through the system's CNG (bcrypt): SHA-1
 * and SHA-256 for the member hashes, SHA-384 and SHA-512 as well for a
 * signature's message digest. A file is read once, whatever the number of
 * algorithms asked for.
 */
#ifndef TAVRIN_PACKAGE_FILE_HASH_H
#define TAVRIN_PACKAGE_FILE_HASH_H

#include "pe_hash.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace tavrin {

enum class hash_algorithm { sha1, sha256, sha384, sha512 };
const size_t HASH_ALGORITHMS = 4;

/* "SHA-1", "SHA-256" and so on. */
const char* hash_name(hash_algorithm algorithm);

using digest = std::vector<uint8_t>;

/* The hash of size bytes at data; empty when the system cannot make it. */
digest hash_bytes(hash_algorithm algorithm, const uint8_t* data, size_t size);

struct file_hashes {
    bool pe_image = false;           /* hashed as a PE image (its Authenticode hash) */
    digest by[HASH_ALGORITHMS];      /* by[(size_t)algorithm], for those asked for */
};

/* Hashes the file at path in each algorithm whose flag is set in wanted
 * (bit (size_t)algorithm), as a catalog member: its PE hash when it is a PE
 * image, the hash of all its bytes otherwise. Returns 0, or the Windows
 * error that kept the file from being read. */
unsigned long hash_file(const std::wstring& path, unsigned wanted, file_hashes* out);

struct file_hash_result {
    unsigned long error = 0; /* hash_file's */
    file_hashes hashes;
};

/* hash_file for each of paths, a few at a time on threads of their own;
 * the results in the order of paths. An exception in any (no memory) is
 * thrown here once every thread has ended. */
std::vector<file_hash_result> hash_files(const std::vector<std::wstring>& paths, unsigned wanted);

} // namespace tavrin

#endif
