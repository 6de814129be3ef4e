/*
 * DER writing (der_writer.cpp), beside the reader in der.h: each call
 * returns one whole element (tag, length, content) as bytes in a string,
 * and elements are put together by concatenation. Only one-byte tags and
 * definite lengths, as der.h reads them.
 */
#ifndef TAVRIN_PACKAGE_DER_WRITER_H
#define TAVRIN_PACKAGE_DER_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace tavrin {

using der_bytes = std::string;

/* tag, the length of content in DER's shortest form, content. */
der_bytes der_encode(uint8_t tag, const der_bytes& content);

/* A SEQUENCE of the elements in the order given. */
der_bytes der_sequence(const std::vector<der_bytes>& elements);

/* A SET OF the elements, in DER's order (their encodings sorted as
 * octet strings), each once as given. */
der_bytes der_set_of(std::vector<der_bytes> elements);

/* An OBJECT IDENTIFIER from its dotted text ("1.2.840.113549.1.7.2");
 * "" when the text is not one (fewer than two arcs, a first arc over 2,
 * a second over 39 under 0 or 1, anything but digits and single dots). */
der_bytes der_oid(const char* dotted);

/* A non-negative INTEGER of value. */
der_bytes der_integer(uint64_t value);

/* A non-negative INTEGER of any size from its big-endian magnitude (an RSA
 * modulus, a serial number): leading zero octets dropped, one put back
 * where the top bit would read as a sign; "" is zero. */
der_bytes der_unsigned_integer(const der_bytes& magnitude);

der_bytes der_boolean(bool value);

/* A BIT STRING of bytes whose last unused_bits (0-7, left zero by the
 * caller) are not part of it; whole bytes by default. */
der_bytes der_bit_string(const der_bytes& bytes, unsigned unused_bits = 0);

der_bytes der_octet_string(const der_bytes& content);
der_bytes der_octet_string(const void* data, size_t size);
der_bytes der_null();

/* A BMPString (UTF-16 big-endian) of text. */
der_bytes der_bmp_string(const std::wstring& text);

/* A UTF8String of text, which is UTF-8 already. */
der_bytes der_utf8_string(const std::string& text);

/* A UTCTime for the years 1950-2049, a GeneralizedTime otherwise, of the
 * UTC time given, to the second. */
der_bytes der_time(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second);

/* The content of an element written here (or read by der.h): what follows
 * its tag and length. */
der_bytes der_content_of(const der_bytes& element);

} // namespace tavrin

#endif
