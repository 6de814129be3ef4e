/*
 * DER writing with the reader (der.h) as its oracle: every element written
 * reads back whole with its tag and content, lengths at each boundary of
 * their forms, SET OF in DER's order, OIDs, INTEGERs (of a value or of a
 * magnitude), BOOLEANs, BIT STRINGs and strings against encodings X.690
 * gives, and the OID texts that are none refused.
 */
#include "package/catalog/der_writer.h"

#include "package/catalog/der.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

/* The element's tag and content as the reader sees them; the test fails
 * when the bytes are not exactly one element. */
der_element read_whole(const der_bytes& bytes)
{
    der_element e;
    EXPECT_TRUE(der_whole({(const uint8_t*)bytes.data(), bytes.size()}, &e)) << "not one whole element";
    return e;
}

std::string content(const der_element& e)
{
    return std::string((const char*)e.content.data, e.content.size);
}

std::string hex(const der_bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        out += digits[(uint8_t)c >> 4];
        out += digits[(uint8_t)c & 15];
    }
    return out;
}

TEST(DerWriter, LengthsOfEverySizeReadBack)
{
    const struct {
        size_t size;
        size_t header;
    } cases[] = {{0, 2}, {1, 2}, {0x7F, 2}, {0x80, 3}, {0xFF, 3}, {0x100, 4}, {0xFFFF, 4}, {0x10000, 5}, {0x123456, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const der_bytes payload(c.size, '\xA5');
        const der_bytes bytes = der_octet_string(payload);
        ASSERT_EQ(c.header + c.size, bytes.size()) << "the shortest length form";
        const der_element e = read_whole(bytes);
        EXPECT_EQ(DER_OCTET_STRING, e.tag);
        EXPECT_EQ(payload, content(e));
        EXPECT_EQ(payload, der_content_of(bytes));
    }
}

TEST(DerWriter, ElementsAgainstTheirKnownEncodings)
{
    const struct {
        const char* what;
        der_bytes bytes;
        const char* encoding;
    } cases[] = {
        {"signedData", der_oid("1.2.840.113549.1.7.2"), "06092A864886F70D010702"},
        {"SHA-256", der_oid("2.16.840.1.101.3.4.2.1"), "0609608648016503040201"},
        {"catalog list", der_oid("1.3.6.1.4.1.311.12.1.1"), "060A2B0601040182370C0101"},
        {"a first arc of 2 over 39", der_oid("2.999.3"), "0603883703"},
        {"an arc of 2^32", der_oid("1.2.4294967296"), "06062A9080808000"},
        {"zero", der_integer(0), "020100"},
        {"127", der_integer(127), "02017F"},
        {"128 stays positive", der_integer(128), "02020080"},
        {"256", der_integer(256), "02020100"},
        {"0x10010001", der_integer(0x10010001), "020410010001"},
        {"a 64-bit value", der_integer(UINT64_MAX), "020900FFFFFFFFFFFFFFFF"},
        {"a magnitude of nothing is zero", der_unsigned_integer(""), "020100"},
        {"a magnitude of zeros is zero", der_unsigned_integer(der_bytes(3, '\0')), "020100"},
        {"leading zeros dropped", der_unsigned_integer(der_bytes("\x00\x00\x01\x00\x01", 5)), "0203010001"},
        {"a top bit stays positive", der_unsigned_integer("\x80\x01"), "0203008001"},
        {"a zero before a top bit kept once", der_unsigned_integer(der_bytes("\x00\x00\xFF", 3)), "020200FF"},
        {"a 17-octet magnitude", der_unsigned_integer(der_bytes(17, '\x7F')),
         "0211" "7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F"},
        {"TRUE", der_boolean(true), "0101FF"},
        {"FALSE", der_boolean(false), "010100"},
        {"a BIT STRING of whole bytes", der_bit_string("\x01\xFE"), "03030001FE"},
        {"an empty BIT STRING", der_bit_string(""), "030100"},
        {"digitalSignature alone", der_bit_string("\x80", 7), "03020780"},
        {"UTF8String", der_utf8_string("O\xC3\xA9"), "0C034FC3A9"},
        {"NULL", der_null(), "0500"},
        {"BMPString", der_bmp_string(L"OS\u00e9"), "1E06004F005300E9"},
        {"UTCTime", der_time(2027, 1, 2, 3, 4, 5), "170D3237303130323033303430355A"},
        {"GeneralizedTime from 2050", der_time(2050, 12, 31, 23, 59, 58), "180F32303530313233313233353935385A"},
        {"UTCTime from 1950", der_time(1950, 1, 1, 0, 0, 0), "170D3530303130313030303030305A"},
        {"a sequence", der_sequence({der_integer(1), der_null()}), "3005020101" "0500"},
        {"an empty set", der_set_of({}), "3100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.encoding, hex(c.bytes));
        const der_element e = read_whole(c.bytes);
        EXPECT_EQ((uint8_t)c.bytes[0], e.tag);
    }
}

TEST(DerWriter, OidsReadByTheReaderMatchTheirContent)
{
    static const uint8_t indirect_data[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
    EXPECT_TRUE(der_is_oid(read_whole(der_oid("1.3.6.1.4.1.311.2.1.4")), indirect_data));
}

TEST(DerWriter, RefusesTextsThatAreNoOid)
{
    const char* const cases[] = {"", "1", "3.1", "1.40", "0.40.1", "1..2", "1.2.", ".1.2", "1.2a", "1.-2",
                                 "1.2.99999999999999999999999"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ("", der_oid(text));
    }
    EXPECT_EQ("", der_oid(nullptr));
}

TEST(DerWriter, SetOfIsInDerOrderWhateverTheOrderGiven)
{
    /* 0x80 and above sort after the lower octets (unsigned), and an
     * encoding that starts another sorts before it. */
    const der_bytes high = der_octet_string("\x90");
    const der_bytes low = der_octet_string("\x10");
    const der_bytes oid = der_oid("1.2.3");
    const der_bytes integer = der_integer(5);
    const der_bytes expected = der_encode(DER_SET, integer + low + high + oid);
    const std::vector<der_bytes> orders[] = {
        {high, low, oid, integer}, {oid, integer, high, low}, {integer, low, high, oid}};
    for (const std::vector<der_bytes>& order : orders) {
        SCOPED_TRACE(hex(order[0]));
        EXPECT_EQ(hex(expected), hex(der_set_of(order)));
    }
    const der_bytes shorter = der_encode(0x04, "\x01");
    const der_bytes longer = der_encode(0x04, der_bytes("\x01\x00", 2));
    EXPECT_EQ(hex(der_encode(DER_SET, shorter + longer)), hex(der_set_of({longer, shorter})));
}

TEST(DerWriter, NestedElementsReadBackFieldByField)
{
    const der_bytes bytes = der_sequence({der_oid("1.2.840.113549.1.7.2"), der_encode(DER_CONTEXT_0,
                                          der_sequence({der_integer(1), der_set_of({der_null()})}))});
    const der_element outer = read_whole(bytes);
    der_reader fields(outer.content);
    der_element oid, wrapped, inner, version, set;
    ASSERT_TRUE(fields.next_if(DER_OID, &oid));
    ASSERT_TRUE(fields.next_if(DER_CONTEXT_0, &wrapped));
    EXPECT_TRUE(fields.at_end());
    ASSERT_TRUE(der_whole(wrapped.content, &inner));
    der_reader inner_fields(inner.content);
    ASSERT_TRUE(inner_fields.next_if(DER_INTEGER, &version));
    EXPECT_EQ(1, version.content.data[0]);
    ASSERT_TRUE(inner_fields.next_if(DER_SET, &set));
    EXPECT_TRUE(inner_fields.at_end());
    EXPECT_EQ("", der_content_of("\x04\x05"));
}

} // namespace
