/*
 * Which bytes of a file its Authenticode PE hash covers: the whole file but
 * the optional header's CheckSum, the certificate table's entry in the data
 * directory, and the certificate table itself (the file's own signature,
 * which lies at its end, 8-byte aligned); an unsigned image whose size is
 * not a multiple of 8 is hashed with zeros up to the next one, as it will
 * be once signed (osslsigncode's catalog verification hashes it so, and
 * agrees with this only so). A catalog lists a PE file (driver, DLL, program)
 * by that hash, so that signing the file later does not change it; any
 * other file by the hash of all its bytes.
 */
#ifndef TAVRIN_PACKAGE_PE_HASH_H
#define TAVRIN_PACKAGE_PE_HASH_H

#include <stddef.h>
#include <stdint.h>
#include <vector>

namespace tavrin {

struct byte_range {
    uint64_t offset;
    uint64_t size;
};

/* How many bytes are read first from a file's start, and as many again
 * from where its PE headers start when they lie beyond those: more than
 * the headers the hash needs. */
const size_t PE_HEADERS_READ = (size_t)64 * 1024;

struct pe_hash_layout {
    std::vector<byte_range> ranges; /* in file order */
    size_t zero_padding = 0;        /* zero bytes hashed after them */
};

/* Where the PE headers of a file of file_size bytes start (the DOS
 * header's e_lfanew), when head, its first head_size bytes, begins with an
 * MZ header whose pointer lies within the file; false when it does not. */
bool pe_headers_offset(const uint8_t* head, size_t head_size, uint64_t file_size, uint64_t* offset);

/* What the PE hash of a file of file_size bytes covers, when its PE
 * headers start at offset ("PE\0\0", a PE32 or PE32+ optional header with
 * a certificate table entry, all within headers, the headers_size bytes of
 * the file from offset on); no ranges when they are not whole, and the
 * file is hashed whole. */
pe_hash_layout pe_hash_ranges_at(const uint8_t* headers, size_t headers_size, uint64_t offset,
                                 uint64_t file_size);

/* Both for a file whose first head_size bytes are in head: the layout when
 * its PE headers lie within them, no ranges otherwise. */
pe_hash_layout pe_hash_ranges(const uint8_t* head, size_t head_size, uint64_t file_size);

} // namespace tavrin

#endif
