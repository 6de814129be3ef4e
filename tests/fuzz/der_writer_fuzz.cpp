/*
 * DER writing against the reader, on trees the input describes: leaves of
 * any tag and content, BIT STRINGs, INTEGERs of a value or of a magnitude,
 * OIDs from any text, SEQUENCEs and SET OFs of them, nested. Oracles: each
 * encoding reads back whole with its tag; a leaf's content, a BIT
 * STRING's bytes and unused bits, and an INTEGER's value come back as
 * given; a
 * SEQUENCE's elements in their order, a SET OF's as a permutation of its
 * elements sorted as DER orders them; an OID from text is either refused
 * or read back as well-formed base-128 arcs.
 */
#include "package/catalog/der.h"
#include "package/catalog/der_writer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tavrin;

namespace {

void fail(const char* what)
{
    fprintf(stderr, "oracle: %s\n", what);
    abort();
}

struct input {
    const uint8_t* p;
    size_t left;
    uint8_t byte()
    {
        if (left == 0)
            return 0;
        left--;
        return *p++;
    }
    std::string bytes(size_t n)
    {
        n = n < left ? n : left;
        std::string out((const char*)p, n);
        p += n;
        left -= n;
        return out;
    }
};

bool less_octets(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return (uint8_t)x < (uint8_t)y; });
}

der_element whole(const der_bytes& bytes)
{
    der_element e;
    if (!der_whole({(const uint8_t*)bytes.data(), bytes.size()}, &e))
        fail("an encoding does not read back as one whole element");
    return e;
}

std::string text(der_span s)
{
    return std::string((const char*)s.data, s.size);
}

/* A big-endian magnitude without its leading zero octets. */
std::string significant(const std::string& magnitude)
{
    const size_t first = magnitude.find_first_not_of('\0');
    return first == std::string::npos ? std::string() : magnitude.substr(first);
}

/* One element built from the input and checked; its encoding. */
der_bytes build(input* in, int depth)
{
    const uint8_t op = in->byte();
    switch (depth < 6 ? op % 6 : op % 3) {
    case 0: { /* a leaf of a primitive tag (one-byte tags only), or a BIT STRING */
        uint8_t tag = (uint8_t)(in->byte() & 0xDF);
        if ((tag & 0x1F) == 0x1F)
            tag = 0x04;
        const std::string content = in->bytes(in->byte() * (size_t)(in->byte() % 4 + 1));
        if (tag == DER_BIT_STRING) {
            const unsigned unused = in->byte() % 8;
            const der_bytes e = der_bit_string(content, unused);
            const der_element r = whole(e);
            if (r.tag != DER_BIT_STRING || r.content.size != content.size() + 1 || r.content.data[0] != unused ||
                text(r.content).substr(1) != content)
                fail("a BIT STRING does not read back as its bytes and unused bits");
            return e;
        }
        const der_bytes e = der_encode(tag, content);
        const der_element r = whole(e);
        if (r.tag != tag || text(r.content) != content)
            fail("a leaf does not read back as written");
        return e;
    }
    case 1: { /* an INTEGER of a value, or of a magnitude of any size */
        const uint8_t size = in->byte();
        if (size >= 0x80) {
            const std::string magnitude = in->bytes(size - 0x80u);
            const der_bytes e = der_unsigned_integer(magnitude);
            const der_element r = whole(e);
            if (r.tag != DER_INTEGER || r.content.size == 0 || (r.content.data[0] & 0x80))
                fail("an INTEGER of a magnitude is not a positive one");
            if (r.content.size > 1 && r.content.data[0] == 0 && !(r.content.data[1] & 0x80))
                fail("an INTEGER of a magnitude is not in its fewest octets");
            if (significant(text(r.content)) != significant(magnitude))
                fail("an INTEGER does not read back as its magnitude");
            return e;
        }
        uint64_t value = 0;
        for (int i = 0; i < 8; i++)
            value = (value << 8) | in->byte();
        const der_bytes e = der_integer(value);
        const der_element r = whole(e);
        if (r.tag != DER_INTEGER || r.content.size == 0 || r.content.size > 9 || (r.content.data[0] & 0x80))
            fail("an INTEGER is not a positive one of at most 9 octets");
        if (r.content.size > 1 && r.content.data[0] == 0 && !(r.content.data[1] & 0x80))
            fail("an INTEGER is not in its fewest octets");
        uint64_t back = 0;
        for (size_t i = 0; i < r.content.size; i++)
            back = (back << 8) | r.content.data[i];
        if (back != value)
            fail("an INTEGER does not read back as its value");
        return e;
    }
    case 2: { /* an OID from text */
        const std::string dotted = in->bytes(in->byte() % 48);
        const der_bytes e = der_oid(dotted.c_str());
        if (e.empty())
            return der_null();
        const der_element r = whole(e);
        if (r.tag != DER_OID || r.content.size == 0 || (r.content.data[r.content.size - 1] & 0x80))
            fail("an OID does not end its last arc");
        bool start = true;
        for (size_t i = 0; i < r.content.size; i++) {
            if (start && r.content.data[i] == 0x80)
                fail("an OID arc has a leading zero group");
            start = !(r.content.data[i] & 0x80);
        }
        return e;
    }
    default: { /* a SEQUENCE or a SET OF */
        const bool set = op % 6 == 4;
        std::vector<der_bytes> elements;
        const int count = in->byte() % 5;
        for (int i = 0; i < count; i++)
            elements.push_back(build(in, depth + 1));
        const der_bytes e = set ? der_set_of(elements) : der_sequence(elements);
        const der_element r = whole(e);
        if (r.tag != (set ? DER_SET : DER_SEQUENCE))
            fail("a constructed element has the wrong tag");
        der_reader reader(r.content);
        der_element item;
        std::vector<der_bytes> read;
        while (reader.next(&item))
            read.push_back(text(item.encoding));
        if (reader.malformed())
            fail("a constructed element's content does not read");
        if (set) {
            if (!std::is_sorted(read.begin(), read.end(), less_octets))
                fail("a SET OF is not in DER order");
            std::sort(elements.begin(), elements.end(), less_octets);
        }
        if (read != elements)
            fail("a constructed element does not hold its elements");
        return e;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input in{data, size};
    while (in.left > 0)
        (void)build(&in, 0);
    return 0;
}
