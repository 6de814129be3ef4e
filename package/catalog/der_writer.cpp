/*
 * DER writing: lengths in their shortest form, SET OF sorted, OIDs in
 * base-128 arcs, INTEGERs in their fewest octets, TRUE as all ones
 * (X.690, 8.1.3, 8.3, 8.19, 11.1, 11.6).
 */
#include "der_writer.h"

#include "der.h"

#include <stdio.h>

#include <algorithm>

namespace tavrin {

// Builds DER from the inside out: a caller encodes the inner elements first, then passes their
// bytes to a function that wraps them, since a length can be written only once its content is
// complete. The encoders prepare content octets and hand them to der_encode, which alone puts tag
// and length in front. Nothing is kept between calls, and a container's children are joined as
// given, without a check that they are well formed. der_content_of goes the other way, using the
// reader to strip a wrapper.
der_bytes der_encode(uint8_t tag, const der_bytes& content)
{
    der_bytes out(1, (char)tag);
    size_t n = content.size();
    if (n < 0x80) {
        out += (char)n;
    } else {
        // Long form: the octets are taken from the low end and each put in front, so they come out
        // big-endian without leading zeros. 300 (0x12C) gives 01 2C, and the length field 82 01
        // 2C.
        der_bytes length;
        for (; n > 0; n >>= 8)
            length.insert(length.begin(), (char)(n & 0xFF));
        out += (char)(0x80 | length.size());
        out += length;
    }
    return out + content;
}

der_bytes der_sequence(const std::vector<der_bytes>& elements)
{
    der_bytes all;
    for (const der_bytes& e : elements)
        all += e;
    return der_encode(DER_SEQUENCE, all);
}

// The elements are taken by value, so sorting leaves the caller's order alone. Duplicates are
// kept.
der_bytes der_set_of(std::vector<der_bytes> elements)
{
    /* Compared as unsigned octets, the shorter first where one is the
     * other's start: std::string compares char, which may be signed. */
    std::sort(elements.begin(), elements.end(), [](const der_bytes& a, const der_bytes& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return (uint8_t)x < (uint8_t)y; });
    });
    der_bytes all;
    for (const der_bytes& e : elements)
        all += e;
    return der_encode(DER_SET, all);
}

/* The arcs of dotted text; false when it is not one. */
static bool oid_arcs(const char* dotted, std::vector<uint64_t>* arcs)
{
    const char* p = dotted;
    for (;;) {
        if (*p < '0' || *p > '9')
            return false;
        uint64_t value = 0;
        for (; *p >= '0' && *p <= '9'; p++) {
            // Up to this bound, value * 10 + 9 still fits in 64 bits, so the next digit cannot
            // wrap.
            if (value > (UINT64_MAX - 9) / 10)
                return false;
            value = value * 10 + (uint64_t)(*p - '0');
        }
        arcs->push_back(value);
        if (*p == '\0')
            break;
        if (*p != '.')
            return false;
        p++;
    }
    // The last bound keeps arcs[0] * 40 + arcs[1] in der_oid from overflowing, as the first term
    // is at most 80.
    return arcs->size() >= 2 && (*arcs)[0] <= 2 && ((*arcs)[0] == 2 || (*arcs)[1] <= 39) &&
           (*arcs)[1] <= UINT64_MAX - 80;
}

der_bytes der_oid(const char* dotted)
{
    std::vector<uint64_t> arcs;
    if (dotted == nullptr || !oid_arcs(dotted, &arcs))
        return der_bytes();
    // The first two arcs share one number: 1.2 becomes 42.
    std::vector<uint64_t> values(1, arcs[0] * 40 + arcs[1]);
    values.insert(values.end(), arcs.begin() + 2, arcs.end());
    der_bytes content;
    for (uint64_t v : values) {
        // Seven bits an octet, built from the low end; all but the last carry the top bit. 113549
        // becomes 86 F7 0D.
        der_bytes chunk(1, (char)(v & 0x7F));
        for (v >>= 7; v > 0; v >>= 7)
            chunk.insert(chunk.begin(), (char)(0x80 | (v & 0x7F)));
        content += chunk;
    }
    return der_encode(DER_OID, content);
}

der_bytes der_integer(uint64_t value)
{
    der_bytes magnitude;
    // All eight octets, high one first; der_unsigned_integer trims them, so 128 ends as 00 80.
    for (int shift = 56; shift >= 0; shift -= 8)
        magnitude += (char)((value >> shift) & 0xFF);
    return der_unsigned_integer(magnitude);
}

der_bytes der_unsigned_integer(const der_bytes& magnitude)
{
    size_t zeros = 0;
    while (zeros < magnitude.size() && magnitude[zeros] == '\0')
        zeros++;
    der_bytes content = magnitude.substr(zeros);
    // Zero has lost all its octets by now and gets its single 00 here too.
    if (content.empty() || ((uint8_t)content[0] & 0x80))
        content.insert(content.begin(), '\0'); /* stays positive */
    return der_encode(DER_INTEGER, content);
}

der_bytes der_boolean(bool value)
{
    return der_encode(DER_BOOLEAN, der_bytes(1, value ? '\xFF' : '\0'));
}

der_bytes der_bit_string(const der_bytes& bytes, unsigned unused_bits)
{
    // The count of unused bits is the first content octet, present even when it is 0.
    return der_encode(DER_BIT_STRING, der_bytes(1, (char)unused_bits) + bytes);
}

der_bytes der_octet_string(const der_bytes& content)
{
    return der_encode(DER_OCTET_STRING, content);
}

der_bytes der_octet_string(const void* data, size_t size)
{
    return der_encode(DER_OCTET_STRING, der_bytes((const char*)data, size));
}

der_bytes der_null()
{
    return der_encode(DER_NULL, der_bytes());
}

der_bytes der_bmp_string(const std::wstring& text)
{
    der_bytes content;
    for (wchar_t c : text) {
        const uint16_t unit = (uint16_t)c;
        content += (char)(unit >> 8);
        content += (char)(unit & 0xFF);
    }
    return der_encode(DER_BMP_STRING, content);
}

der_bytes der_utf8_string(const std::string& text)
{
    return der_encode(DER_UTF8_STRING, text);
}

der_bytes der_time(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second)
{
    /* UTCTime (two-digit years) through 2049, as X.509 and PKCS #9 take it. */
    const bool utc_time = year >= 1950 && year <= 2049;
    char text[32];
    if (utc_time)
        (void)snprintf(text, sizeof text, "%02u%02u%02u%02u%02u%02uZ", year % 100, month, day, hour, minute, second);
    else
        (void)snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02uZ", year % 10000, month, day, hour, minute,
                       second);
    return der_encode(utc_time ? DER_UTC_TIME : DER_GENERALIZED_TIME, text);
}

// Returns a copy. Empty means either an element without content or bytes that are not exactly one
// element, trailing bytes included; the caller cannot tell which.
der_bytes der_content_of(const der_bytes& element)
{
    der_element e;
    if (!der_whole({(const uint8_t*)element.data(), element.size()}, &e))
        return der_bytes();
    return der_bytes((const char*)e.content.data, e.content.size);
}

} // namespace tavrin
