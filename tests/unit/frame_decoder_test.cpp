/* The parent's frame decoder: one stream cut every way, and broken streams. */
#include "frame_decoder.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// Puts each frame on its own line in stream order, with the text of log frames in quotes and the
// number of result frames. One string comparison thus checks order, types and contents together,
// and an empty text still shows as ''.
std::string render(const std::vector<frame>& frames)
{
    std::string out;
    for (const frame& f : frames) {
        out += frame_type_name(f.type);
        if (f.type == FRAME_LOG || f.type == FRAME_SYSLOG)
            out += " '" + f.text + "'";
        if (f.type == FRAME_RESULT)
            out += " " + std::to_string(f.result);
        out += "\n";
    }
    return out;
}

// The size is passed because the streams hold NUL bytes, where a string built from the bare
// literal would end. It must be counted by hand and leaves out the literal's own terminator, as in
// bytes("\x09", 1).
std::string bytes(const char* text, size_t size)
{
    return std::string(text, size);
}

// 254 is the longest log text that still decodes; the 255-byte row in ReportsBrokenStreams fails.
const std::string k_longest_text(254, 'L');
/* Every message type, empty texts, the longest log line, three results. */
const std::string k_stream = bytes("\x00got parameter a.inf\x00\x02\x03\x04\x00\x00\x01\x00\x05", 29) +
                             bytes("\x00", 1) + k_longest_text + bytes("\x00", 1) +
                             bytes("\x01setup line\x00\x06\x08\x07\xF5\x07\x00\x07\x9D", 20);
// The result codes are single signed bytes: 0xF5 is 245 - 256 = -11, and 0x9D is 157 - 256 = -99.
const std::string k_rendered = "MSG_LOG 'got parameter a.inf'\nREQ_DEVICE_ID\nREQ_HARDWARE_ID\nREQ_USER_SID\n"
                               "MSG_LOG ''\nMSG_SYSLOG ''\nMSG_BUSY_BEGIN\nMSG_LOG '" +
                               k_longest_text +
                               "'\nMSG_SYSLOG 'setup line'\nMSG_BUSY_END\nMSG_WORK_DONE\n"
                               "MSG_RESULT -11\nMSG_RESULT 0\nMSG_RESULT -99\n";

/* Feeds the stream in the given pieces; every piece must decode cleanly. */
std::string decode_in_pieces(const std::vector<std::string>& pieces, bool* mid_frame)
{
    // One decoder and one frame list serve all pieces, so a frame cut by a read must be finished
    // from the state the decoder kept.
    frame_decoder decoder;
    std::vector<frame> frames;
    for (const std::string& piece : pieces)
        EXPECT_EQ(DECODE_OK, decode_frames(&decoder, (const uint8_t*)piece.data(), piece.size(), &frames));
    *mid_frame = decoder_mid_frame(&decoder);
    return render(frames);
}

TEST(FrameDecoder, SameFramesHoweverTheStreamIsCut)
{
    bool mid_frame;
    // Both ends are included, so an empty first read and an empty second read are tried too.
    for (size_t at = 0; at <= k_stream.size(); at++) {
        SCOPED_TRACE(testing::Message() << "two reads, split at byte " << at);
        EXPECT_EQ(k_rendered, decode_in_pieces({k_stream.substr(0, at), k_stream.substr(at)}, &mid_frame));
        EXPECT_FALSE(mid_frame);
    }
    for (size_t size = 1; size <= k_stream.size(); size++) {
        SCOPED_TRACE(testing::Message() << "reads of " << size << " bytes");
        std::vector<std::string> pieces;
        // The last piece may be shorter, since substr stops at the end: the 305 bytes in reads of
        // 100 give 100, 100, 100 and 5.
        for (size_t at = 0; at < k_stream.size(); at += size)
            pieces.push_back(k_stream.substr(at, size));
        EXPECT_EQ(k_rendered, decode_in_pieces(pieces, &mid_frame));
        EXPECT_FALSE(mid_frame);
    }
}

TEST(FrameDecoder, ReportsBrokenStreams)
{
    struct Case {
        const char* what;
        std::string bytes;
        decode_status status;
        // True when the input stopped inside a frame that had begun. A text that grew too long
        // leaves it true, while an unknown type byte never begins a frame.
        bool mid_frame;
        std::string frames; /* decoded before the stream broke or ended */
    } cases[] = {
        {"nothing at all", "", DECODE_OK, false, ""},
        {"unknown type", bytes("\x09", 1), DECODE_UNKNOWN_TYPE, false, ""},
        {"unknown type after whole frames, more after it", bytes("\x05\x00hi\x00\xFF\x06", 7), DECODE_UNKNOWN_TYPE,
         false, "MSG_BUSY_BEGIN\nMSG_LOG 'hi'\n"},
        {"log without its NUL", bytes("\x00" "abc", 4), DECODE_OK, true, ""},
        {"setup-log line without its NUL", bytes("\x08\x01" "abc", 5), DECODE_OK, true, "MSG_WORK_DONE\n"},
        {"result without its code", bytes("\x08\x07", 2), DECODE_OK, true, "MSG_WORK_DONE\n"},
        {"log of 255 bytes", bytes("\x00", 1) + std::string(255, 'x'), DECODE_LOG_TOO_LONG, true, ""},
        {"setup-log line of 5000 bytes", bytes("\x01", 1) + std::string(5000, 'y') + bytes("\x00", 1), DECODE_OK,
         false, "MSG_SYSLOG '" + std::string(5000, 'y') + "'\n"},
        {"setup-log line of the longest text an installer sends", bytes("\x01", 1) +
             std::string(SYSLOG_TEXT_MAX, 'z') + bytes("\x00", 1), DECODE_OK, false,
         "MSG_SYSLOG '" + std::string(SYSLOG_TEXT_MAX, 'z') + "'\n"},
        {"setup-log line one byte longer, after a whole frame", bytes("\x08\x01", 2) +
             std::string(SYSLOG_TEXT_MAX + 1, 'z') + bytes("\x00", 1), DECODE_SYSLOG_TOO_LONG, true,
         "MSG_WORK_DONE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame_decoder decoder;
        std::vector<frame> frames;
        EXPECT_EQ(c.status, decode_frames(&decoder, (const uint8_t*)c.bytes.data(), c.bytes.size(), &frames));
        EXPECT_EQ(c.mid_frame, decoder_mid_frame(&decoder));
        EXPECT_EQ(c.frames, render(frames));
        // A complete frame in one byte, so a failed decoder that wrongly took it would add
        // MSG_WORK_DONE to the list.
        const uint8_t more[] = {FRAME_WORK_DONE};
        EXPECT_EQ(c.status, decode_frames(&decoder, more, 1, &frames)) << "a failed decoder stays failed";
        // Working decoders are left out because the extra byte rightly changes them: after
        // "\x08\x07" it becomes the missing result code, 8.
        if (c.status != DECODE_OK) {
            EXPECT_EQ(c.frames, render(frames)) << "and takes no more bytes";
        }
    }
}

/* A setup-log frame that never ends holds no more than the longest text
 * an installer sends, however much of it is fed: 3 * 64 KiB of the log's
 * bytes, each up to three in UTF-8, and the cut mark. */
TEST(FrameDecoder, HoldsNoMoreOfASetupLogLineThanTheLongestAnInstallerSends)
{
    EXPECT_EQ(3u * 65536 + 6, SYSLOG_TEXT_MAX);
    frame_decoder decoder;
    std::vector<frame> frames;
    const uint8_t type = FRAME_SYSLOG;
    // The type byte goes in alone, so that every later piece is text only.
    ASSERT_EQ(DECODE_OK, decode_frames(&decoder, &type, 1, &frames));
    const std::string piece(65536, 'w');
    decode_status status = DECODE_OK;
    // Three pieces make 196608 bytes, 6 below the limit, so the fourth must fail. The bound of 64
    // pieces ends the loop even if no limit were applied.
    for (int i = 0; i < 64 && status == DECODE_OK; i++)
        status = decode_frames(&decoder, (const uint8_t*)piece.data(), piece.size(), &frames);
    EXPECT_EQ(DECODE_SYSLOG_TOO_LONG, status);
    // The text is filled exactly to the limit, with 6 bytes of the fourth piece, and grows no
    // further.
    EXPECT_EQ(SYSLOG_TEXT_MAX, decoder.current.text.size());
    EXPECT_TRUE(frames.empty());
}

} // namespace
