/*
 * The DER reader: tag, length, content, with every length checked against
 * what is left of its container before anything is read through it.
 */
#include "der.h"

#include <string.h>

namespace tavrin {

bool der_reader::next(der_element* out)
{
    if (malformed_ || next_ == end_)
        return false;
    const uint8_t* p = next_;
    size_t left = (size_t)(end_ - p);
    malformed_ = true;
    if (left < 2 || (p[0] & 0x1F) == 0x1F) /* high tag numbers are not used here */
        return false;
    uint8_t tag = p[0];
    size_t length = p[1];
    size_t header = 2;
    if (length & 0x80) {
        size_t count = length & 0x7F;
        if (count == 0 || count > 4 || left < 2 + count) /* 0: BER's indefinite length */
            return false;
        length = 0;
        for (size_t i = 0; i < count; i++)
            length = (length << 8) | p[2 + i];
        header += count;
    }
    if (length > left - header)
        return false;
    malformed_ = false;
    out->tag = tag;
    out->content = {p + header, length};
    out->encoding = {p, header + length};
    next_ = p + header + length;
    return true;
}

bool der_reader::next_if(uint8_t tag, der_element* out)
{
    const uint8_t* at = next_;
    der_element element;
    if (!next(&element))
        return false;
    if (element.tag != tag) {
        next_ = at;
        return false;
    }
    *out = element;
    return true;
}

bool der_whole(der_span span, der_element* out)
{
    der_reader reader(span);
    return reader.next(out) && reader.at_end();
}

bool der_is_oid(const der_element& element, const uint8_t* oid, size_t oid_size)
{
    return element.tag == DER_OID && element.content.size == oid_size && memcmp(element.content.data, oid, oid_size) == 0;
}

} // namespace tavrin
