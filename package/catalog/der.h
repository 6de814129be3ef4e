/*
 * A reader of DER (the distinguished encoding of ASN.1) over bytes held by
 * the caller: one element at a time, with its tag, its content and its
 * whole encoding. Only definite lengths and one-byte tags, as DER has for
 * everything a signed catalog holds; anything else, and any length that
 * runs past its container, reads as malformed. Nothing is copied: the
 * spans point into the caller's bytes.
 */
#ifndef TAVRIN_PACKAGE_DER_H
#define TAVRIN_PACKAGE_DER_H

#include <stddef.h>
#include <stdint.h>

namespace tavrin {

enum : uint8_t {
    DER_BOOLEAN = 0x01,
    DER_INTEGER = 0x02,
    DER_BIT_STRING = 0x03,
    DER_OCTET_STRING = 0x04,
    DER_NULL = 0x05,
    DER_OID = 0x06,
    DER_UTF8_STRING = 0x0C,
    DER_UTC_TIME = 0x17,
    DER_GENERALIZED_TIME = 0x18,
    DER_BMP_STRING = 0x1E,
    DER_SEQUENCE = 0x30,
    DER_SET = 0x31,
    DER_CONTEXT_0 = 0xA0, /* [0], constructed */
    DER_CONTEXT_1 = 0xA1, /* [1], constructed */
    DER_CONTEXT_3 = 0xA3, /* [3], constructed */
};

struct der_span {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

struct der_element {
    uint8_t tag = 0;
    der_span content;  /* the content octets, without tag and length */
    der_span encoding; /* tag, length and content */
};

/* The elements of a span, one after the other. */
class der_reader {
public:
    explicit der_reader(der_span span) : next_(span.data), end_(span.data + span.size) {}

    /* Reads the next element into *out. False at the end, or when the next
     * bytes are no well-formed element (then malformed() is true). */
    bool next(der_element* out);

    /* Reads the next element only when its tag is tag; false otherwise,
     * and the reader stays where it was. */
    bool next_if(uint8_t tag, der_element* out);

    bool at_end() const { return next_ == end_; }
    bool malformed() const { return malformed_; }

private:
    const uint8_t* next_;
    const uint8_t* end_;
    bool malformed_ = false;
};

/* The single element that fills span exactly; false when it does not. */
bool der_whole(der_span span, der_element* out);

/* Whether element is an object identifier whose content octets are oid. */
bool der_is_oid(const der_element& element, const uint8_t* oid, size_t oid_size);

template <size_t N> bool der_is_oid(const der_element& element, const uint8_t (&oid)[N])
{
    return der_is_oid(element, oid, N);
}

} // namespace tavrin

#endif
