/*
 * The PE image's layout as far as its hash needs it: the DOS header's
 * pointer to the PE signature (anywhere in the file: nothing keeps it
 * within the first 64 KiB), the COFF header, and the optional header's
 * CheckSum and data directory, whose fifth entry (the certificate table)
 * holds a file offset, not an address. Every offset is checked against the
 * file's size before it is read.
 */
#include "pe_hash.h"

namespace tavrin {

static uint32_t read16(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}

static uint32_t read32(const uint8_t* p)
{
    return read16(p) | (read16(p + 2) << 16);
}

enum : size_t {
    DOS_PE_OFFSET = 0x3C,
    COFF_HEADER_SIZE = 20,
    COFF_OPTIONAL_SIZE = 16, /* SizeOfOptionalHeader, within the COFF header */
    OPTIONAL_CHECKSUM = 64,
    PE32_DIRECTORY = 96,
    PE32_PLUS_DIRECTORY = 112,
    DIRECTORY_COUNT_BEFORE = 4, /* NumberOfRvaAndSizes: just before the directory */
    CERTIFICATE_ENTRY = 4,      /* IMAGE_DIRECTORY_ENTRY_SECURITY */
    DIRECTORY_ENTRY_SIZE = 8,
    PE32_MAGIC = 0x10B,
    PE32_PLUS_MAGIC = 0x20B,
};

bool pe_headers_offset(const uint8_t* head, size_t head_size, uint64_t file_size, uint64_t* offset)
{
    if (head_size < DOS_PE_OFFSET + 4 || head_size > file_size || head[0] != 'M' || head[1] != 'Z')
        return false;
    *offset = read32(head + DOS_PE_OFFSET);
    return *offset < file_size;
}

pe_hash_layout pe_hash_ranges_at(const uint8_t* headers, size_t headers_size, uint64_t offset,
                                 uint64_t file_size)
{
    pe_hash_layout layout;
    std::vector<byte_range>& ranges = layout.ranges;
    const uint8_t* data = headers;
    const size_t size = headers_size;
    /* Offsets within the headers first; those in the file add offset. */
    if (offset > file_size || size > file_size - offset || size < 4 + COFF_HEADER_SIZE + 2 ||
        read32(data) != 0x00004550)
        return layout;
    const size_t optional = 4 + COFF_HEADER_SIZE;
    const size_t optional_size = read16(data + 4 + COFF_OPTIONAL_SIZE);
    const uint32_t magic = read16(data + optional);
    if (magic != PE32_MAGIC && magic != PE32_PLUS_MAGIC)
        return layout;
    const size_t directory = optional + (magic == PE32_MAGIC ? PE32_DIRECTORY : PE32_PLUS_DIRECTORY);
    const size_t entry = directory + CERTIFICATE_ENTRY * DIRECTORY_ENTRY_SIZE;
    if (optional_size < entry + DIRECTORY_ENTRY_SIZE - optional || size < entry + DIRECTORY_ENTRY_SIZE ||
        read32(data + directory - DIRECTORY_COUNT_BEFORE) <= CERTIFICATE_ENTRY)
        return layout;

    const uint64_t checksum_at = offset + optional + OPTIONAL_CHECKSUM;
    const uint64_t entry_at = offset + entry;
    ranges.push_back({0, checksum_at});
    ranges.push_back({checksum_at + 4, entry_at - (checksum_at + 4)});
    uint64_t end = file_size;
    const uint64_t table = read32(data + entry);
    const uint64_t table_size = read32(data + entry + 4);
    /* A table that does not lie within the file is no signature: the
     * bytes are hashed as they are. */
    const bool signed_file = table != 0 && table_size != 0 && table >= entry_at + DIRECTORY_ENTRY_SIZE &&
                             table <= file_size && table_size <= file_size - table;
    if (signed_file)
        end = table;
    ranges.push_back({entry_at + DIRECTORY_ENTRY_SIZE, end - (entry_at + DIRECTORY_ENTRY_SIZE)});
    if (signed_file && table + table_size < file_size)
        ranges.push_back({table + table_size, file_size - (table + table_size)});
    if (!signed_file && file_size % 8 != 0)
        layout.zero_padding = (size_t)(8 - file_size % 8);
    return layout;
}

pe_hash_layout pe_hash_ranges(const uint8_t* head, size_t head_size, uint64_t file_size)
{
    uint64_t offset = 0;
    if (!pe_headers_offset(head, head_size, file_size, &offset) || offset > head_size)
        return pe_hash_layout();
    return pe_hash_ranges_at(head + offset, head_size - (size_t)offset, offset, file_size);
}

} // namespace tavrin
