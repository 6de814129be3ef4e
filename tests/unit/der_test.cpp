/*
 * The DER reader on hand-made encodings: short and long lengths, the
 * element spans, and every malformed length or tag refused without a read
 * past the bytes given.
 */
#include "package/catalog/der.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tavrin;

namespace {

// One encoding and what the reader should make of it. When ok is false, the fields after it are
// not looked at.
struct der_case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    uint8_t tag;
    size_t header; /* bytes before the content */
    size_t content;
};

TEST(Der, ReadsOneElementOrRefusesIt)
{
    // 0x81 announces one length byte, and 0x80 is then a length of 128, so the vector needs 3 +
    // 128 bytes.
    std::vector<uint8_t> long_form = {0x04, 0x81, 0x80};
    long_form.resize(3 + 0x80, 0xAB);
    // 0x82 announces two length bytes, high byte first: 0x01 0x00 is 256, after a header of 4.
    std::vector<uint8_t> two_bytes = {0x30, 0x82, 0x01, 0x00};
    two_bytes.resize(4 + 0x100, 0x00);
    const der_case cases[] = {
        {"short length", {0x02, 0x01, 0x05}, true, 0x02, 2, 1},
        {"empty content", {0x05, 0x00}, true, 0x05, 2, 0},
        {"one length byte", long_form, true, 0x04, 3, 0x80},
        {"two length bytes", two_bytes, true, 0x30, 4, 0x100},
        {"content past the end", {0x04, 0x05, 0x01, 0x02}, false, 0, 0, 0},
        {"long length past the end", {0x04, 0x82, 0xFF, 0xFF, 0x00}, false, 0, 0, 0},
        {"length bytes missing", {0x04, 0x82, 0x01}, false, 0, 0, 0},
        {"indefinite length", {0x30, 0x80, 0x00, 0x00}, false, 0, 0, 0},
        {"five length bytes", {0x04, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0xAA}, false, 0, 0, 0},
        {"high tag number", {0x1F, 0x81, 0x01, 0x00}, false, 0, 0, 0},
        {"a tag alone", {0x04}, false, 0, 0, 0},
    };
    for (const der_case& c : cases) {
        SCOPED_TRACE(c.what);
        der_reader reader({c.bytes.data(), c.bytes.size()});
        der_element e;
        // Fatal, because the checks below read the element, which a wrong result would leave
        // without meaning.
        ASSERT_EQ(c.ok, reader.next(&e));
        EXPECT_EQ(!c.ok, reader.malformed());
        if (!c.ok)
            continue;
        EXPECT_EQ(c.tag, e.tag);
        // Addresses are compared, not bytes: the spans must point into the input itself, so the
        // input has to outlive them.
        EXPECT_EQ(c.bytes.data() + c.header, e.content.data);
        EXPECT_EQ(c.content, e.content.size);
        EXPECT_EQ(c.bytes.data(), e.encoding.data);
        // The encoding includes the header: 02 01 05 has 2 + 1 = 3 bytes.
        EXPECT_EQ(c.header + c.content, e.encoding.size);
        EXPECT_TRUE(reader.at_end());
    }
}

TEST(Der, WalksASequenceAndTakesOnlyTheTagAsked)
{
    // A sequence with 8 bytes of content: the integer 7 in three bytes, then an object identifier
    // in five.
    const uint8_t bytes[] = {0x30, 0x08, 0x02, 0x01, 0x07, 0x06, 0x03, 0x2B, 0x0E, 0x03};
    der_element sequence;
    ASSERT_TRUE(der_whole({bytes, sizeof bytes}, &sequence));
    der_reader fields(sequence.content);
    der_element e;
    // A tag that does not match is neither consumed nor an error, so the integer can still be
    // taken next. Optional fields can be tried this way.
    EXPECT_FALSE(fields.next_if(DER_OID, &e)) << "an INTEGER comes first";
    EXPECT_FALSE(fields.malformed());
    ASSERT_TRUE(fields.next_if(DER_INTEGER, &e));
    EXPECT_EQ(7, e.content.data[0]);
    ASSERT_TRUE(fields.next_if(DER_OID, &e));
    static const uint8_t oid[] = {0x2B, 0x0E, 0x03};
    EXPECT_TRUE(der_is_oid(e, oid));
    // Begins with the same three bytes, so a comparison that ignored the length would accept it.
    static const uint8_t longer[] = {0x2B, 0x0E, 0x03, 0x02};
    EXPECT_FALSE(der_is_oid(e, longer));
    EXPECT_TRUE(fields.at_end());
    EXPECT_FALSE(fields.next(&e));
    EXPECT_FALSE(fields.malformed()) << "the end is no fault";

    // Each half is a valid empty element. der_whole also wants nothing left over after the first.
    const uint8_t trailing[] = {0x05, 0x00, 0x05, 0x00};
    EXPECT_FALSE(der_whole({trailing, sizeof trailing}, &e)) << "two elements are not one";
}

} // namespace
