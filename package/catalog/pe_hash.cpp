/*
 * The PE image's layout as far as its hash needs it: the DOS header's
 * pointer to the PE signature, the COFF header, and the optional header's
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

pe_hash_layout pe_hash_ranges(const uint8_t* head, size_t head_size, uint64_t file_size)
{
    pe_hash_layout layout;
    std::vector<byte_range>& ranges = layout.ranges;
    const uint8_t* data = head;
    const size_t size = head_size;
    if (size < DOS_PE_OFFSET + 4 || data[0] != 'M' || data[1] != 'Z')
        return layout;
    const size_t pe = read32(data + DOS_PE_OFFSET);
    if (pe > size || size - pe < 4 + COFF_HEADER_SIZE + 2 || read32(data + pe) != 0x00004550)
        return layout;
    const size_t optional = pe + 4 + COFF_HEADER_SIZE;
    const size_t optional_size = read16(data + pe + 4 + COFF_OPTIONAL_SIZE);
    const uint32_t magic = read16(data + optional);
    if (magic != PE32_MAGIC && magic != PE32_PLUS_MAGIC)
        return layout;
    const size_t directory = optional + (magic == PE32_MAGIC ? PE32_DIRECTORY : PE32_PLUS_DIRECTORY);
    const size_t entry = directory + CERTIFICATE_ENTRY * DIRECTORY_ENTRY_SIZE;
    if (optional_size < entry + DIRECTORY_ENTRY_SIZE - optional || size < entry + DIRECTORY_ENTRY_SIZE ||
        read32(data + directory - DIRECTORY_COUNT_BEFORE) <= CERTIFICATE_ENTRY)
        return layout;

    const size_t checksum = optional + OPTIONAL_CHECKSUM;
    ranges.push_back({0, checksum});
    ranges.push_back({checksum + 4, entry - (checksum + 4)});
    uint64_t end = file_size;
    const uint64_t table = read32(data + entry);
    const uint64_t table_size = read32(data + entry + 4);
    /* A table that does not lie within the file is no signature: the
     * bytes are hashed as they are. */
    const bool signed_file = table != 0 && table_size != 0 && table >= entry + DIRECTORY_ENTRY_SIZE &&
                             table <= file_size && table_size <= file_size - table;
    if (signed_file)
        end = table;
    ranges.push_back({entry + DIRECTORY_ENTRY_SIZE, end - (entry + DIRECTORY_ENTRY_SIZE)});
    if (signed_file && table + table_size < file_size)
        ranges.push_back({table + table_size, file_size - (table + table_size)});
    if (!signed_file && file_size % 8 != 0)
        layout.zero_padding = (size_t)(8 - file_size % 8);
    return layout;
}

} // namespace tavrin
