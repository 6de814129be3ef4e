/*
 * The catalog reader and the PE hash's layout against any bytes: a
 * catalog file and a package's PE file are the package author's, not ours.
 * Oracles: every span the reader hands out lies within the input, the
 * signed content among them; a member's hash is a copy of input bytes; the
 * PE ranges lie within the file, in order, without overlap, and leave out
 * at least the CheckSum and the certificate entry, wherever the headers lie.
 */
#include "package/catalog/catalog_reader.h"
#include "package/catalog/pe_hash.h"

#include <stdio.h>
#include <stdlib.h>

using namespace tavrin;

namespace {

void fail(const char* what)
{
    fprintf(stderr, "oracle: %s\n", what);
    abort();
}

bool within(der_span span, const uint8_t* data, size_t size)
{
    return span.size == 0 || (span.data >= data && span.size <= size && span.data - data <= (ptrdiff_t)(size - span.size));
}

const uint64_t FAR_HEADERS = 0x10010;

void check_layout(const pe_hash_layout& layout, uint64_t file_size)
{
    uint64_t end = 0, covered = 0;
    for (const byte_range& r : layout.ranges) {
        if (r.offset < end || r.offset > file_size || r.size > file_size - r.offset)
            fail("a PE range overlaps, goes back or runs past the file");
        end = r.offset + r.size;
        covered += r.size;
    }
    if (!layout.ranges.empty() && covered + 12 > file_size)
        fail("the PE ranges do not leave out the CheckSum and the certificate entry");
    if (layout.zero_padding >= 8)
        fail("more padding than up to a multiple of 8");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    catalog_content content;
    std::string wrong = read_catalog({data, size}, &content);
    if (wrong.empty()) {
        if (!within(content.signed_content, data, size))
            fail("the signed content lies outside the input");
        if (content.has_message_digest && !within(content.message_digest, data, size))
            fail("the message digest lies outside the input");
        for (const catalog_member& m : content.members)
            if (m.hash.size() > size)
                fail("a member's hash is longer than the input");
    }

    /* The same bytes as a file's start, of its size and of a larger one,
     * and as PE headers that lie past the file's first 64 KiB. */
    for (uint64_t file_size : {(uint64_t)size, (uint64_t)size + 4096}) {
        check_layout(pe_hash_ranges(data, size, file_size), file_size);
        check_layout(pe_hash_ranges_at(data, size, FAR_HEADERS, FAR_HEADERS + file_size), FAR_HEADERS + file_size);
    }
    return 0;
}
