/* Setup-log blocks cut into MSG_SYSLOG messages, read back from a real pipe. */
#include "syslog/chunk_forwarder.h"
#include "alloc_counter.h"
#include "test_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const std::string CRLF = "\r\n";
// Built by count, because a plain "\0" literal would be taken as an empty C string and add no
// byte.
const std::string NUL(1, '\0');
// Expected for a line that has no text of its own: the type byte, a placeholder in place of the
// text, and the closing NUL.
const std::string GARBLED = "\x01<Garbled data>" + NUL;

std::string repeated(const std::string& piece, size_t times)
{
    std::string all;
    for (size_t i = 0; i < times; i++)
        all += piece;
    return all;
}

// The bytes one log line should become on the pipe: type byte 1, the text, a closing NUL. "abc"
// makes five bytes. The text must be given in UTF-8 already, since nothing is converted here.
std::string syslog_frame(const std::string& text)
{
    return "\x01" + text + NUL;
}

// Gives each test a fresh pipe. The forwarder is handed no pipe handle, so a test calls it and
// then reads pipe_ to see what it wrote. A failed open in SetUp skips the test body, but TearDown
// still runs.
class ChunkForwarder : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(open_test_pipe(&pipe_)); }
    void TearDown() override { close_test_pipe(&pipe_); }
    test_pipe pipe_;
};

// Pins two results for each block: the frames sent and the number of log bytes dealt with. Line
// ends that follow a line are swallowed as one run, so "a\r\n\r\n\r\nb\n" gives two frames and 9
// bytes, while a line end at the very start of a block gives a garbled frame. A zero byte cuts the
// text but not the count: "ab", NUL, "c", CRLF sends "ab" and counts 6.
TEST_F(ChunkForwarder, SendsEachCompleteLineOnceAndCountsWhatItDealtWith)
{
    struct Case {
        const char* what;
        std::string block;
        std::string sent;
        // Bytes of the block consumed, line ends included. "abc\r\ndef" gives 5, which leaves
        // "def" for a later call.
        uint32_t result;
    } cases[] = {
        {"empty block", "", "", 0},
        {"one line", "abc" + CRLF, syslog_frame("abc"), 5},
        {"a line still being written", "abc" + CRLF + "def", syslog_frame("abc"), 5},
        {"no line end yet", "abc", "", 0},
        {"empty first line", CRLF + "abc" + CRLF, GARBLED + syslog_frame("abc"), 7},
        {"lone LF", "\nabc\n", GARBLED + syslog_frame("abc"), 5},
        {"CR alone", "\r", GARBLED, 1},
        {"empty lines vanish in the run", "a\r\n\r\n\r\nb\n", syslog_frame("a") + syslog_frame("b"), 9},
        {"lone CR", "a\rb\r", syslog_frame("a") + syslog_frame("b"), 4},
        {"LF CR ends one line", "a\n\rb\n", syslog_frame("a") + syslog_frame("b"), 5},
        {"stop line after a line", "x" + CRLF + "<ins>" + CRLF + "y" + CRLF, syslog_frame("x"), 3},
        {"stop line first", "<ins>" + CRLF + "z" + CRLF, "", 0},
        {"stop line without its end", "x" + CRLF + "<ins>", syslog_frame("x"), 3},
        {"not the stop line: space before", " <ins>" + CRLF, syslog_frame(" <ins>"), 8},
        {"not the stop line: space after", "<ins> " + CRLF, syslog_frame("<ins> "), 8},
        {"not the stop line: other case", "<INS>" + CRLF, syslog_frame("<INS>"), 7},
        {"zero byte inside a line", "ab" + NUL + "c" + CRLF, syslog_frame("ab"), 6},
        {"zero byte first", NUL + "c" + CRLF, GARBLED, 4},
        {"tab kept", "\tsig: ok" + CRLF, syslog_frame("\tsig: ok"), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ": " << hex_bytes(c.block));
        // The forwarder takes a writable buffer, so it gets a copy of the case. The added NUL lies
        // outside the length passed, which is that of c.block.
        std::string block = c.block + NUL;
        EXPECT_EQ(c.result, forward_syslog_chunk(&block[0], (uint32_t)c.block.size(), NULL));
        // Reading all that waits also empties the pipe for the next case. The hex form keeps
        // control bytes visible when a comparison fails.
        EXPECT_EQ(hex_bytes(c.sent), hex_bytes(read_waiting(pipe_)));
    }
}

/* What is left unconsumed is either a line still without its end, read
 * again later, or a stop line, after which nothing is ever read. */
TEST_F(ChunkForwarder, TellsAStopLineFromALineStillWithoutItsEnd)
{
    // The byte count alone cannot tell the two situations apart: "x\r\n<ins>\r\ny\r\n" and
    // "x\r\n<ins>" both give 3. Only the stop flag differs, 1 for the first and 0 for the second.
    struct Case {
        const char* what;
        std::string block;
        uint32_t result;
        int stops;
    } cases[] = {
        {"stop line after a line", "x" + CRLF + "<ins>" + CRLF + "y" + CRLF, 3, 1},
        {"stop line first", "<ins>" + CRLF, 0, 1},
        {"a zero byte makes a stop line of the text before it", "<ins>" + NUL + "x" + CRLF, 0, 1},
        {"stop line without its end yet", "x" + CRLF + "<ins>", 3, 0},
        {"no line end yet", "abc", 0, 0},
        {"all lines sent", "abc" + CRLF, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string block = c.block + NUL;
        // Neither expected value, so a call that leaves the flag unwritten fails the check.
        int stops = -1;
        EXPECT_EQ(c.result, forward_syslog_chunk(&block[0], (uint32_t)c.block.size(), &stops));
        EXPECT_EQ(c.stops, stops);
        // Drained but not compared: the frames themselves are checked in the test above.
        read_waiting(pipe_);
    }
    // A null block must still write the flag, as 0.
    int stops = -1;
    EXPECT_EQ(0u, forward_syslog_chunk(NULL, 5, &stops));
    EXPECT_EQ(0, stops);
}

TEST_F(ChunkForwarder, NullBlockSendsNothing)
{
    // The length is nonzero here, so the null pointer itself has to be noticed. The second call is
    // the reverse, a real block of length 0.
    EXPECT_EQ(0u, forward_syslog_chunk(NULL, 5, NULL));
    char block[] = "abc\r\n";
    EXPECT_EQ(0u, forward_syslog_chunk(block, 0, NULL));
    // One read covers both calls.
    EXPECT_EQ("", hex_bytes(read_waiting(pipe_)));
}

TEST_F(ChunkForwarder, ConvertsFromTheAnsiCodePageToUtf8)
{
    // The bytes below stand for these characters in code page 1252 only, so under another one the
    // expected texts would be wrong.
    ASSERT_EQ(1252u, GetACP()) << "scripts/wine-run pins a locale with the ANSI code page 1252";
    struct Case {
        std::string block;
        std::string sent;
        // Counts log bytes, not the UTF-8 bytes sent. "\x80 5\r\n" is 5 bytes of log, though its
        // euro sign alone takes three bytes on the pipe.
        uint32_t result;
    } cases[] = {
        {"\xE9" + CRLF, "\x01\xC3\xA9" + NUL, 3},
        {"\x80 5" + CRLF, "\x01\xE2\x82\xAC 5" + NUL, 5},
        {"Datei 'C:\\\xE4\xF6\xFC.inf'" + CRLF, syslog_frame("Datei 'C:\\\xC3\xA4\xC3\xB6\xC3\xBC.inf'"), 20},
        /* each line is looked at on its own: ASCII ones go out as they are */
        {"a" + CRLF + "\xE9" + CRLF + "b" + CRLF, syslog_frame("a") + syslog_frame("\xC3\xA9") + syslog_frame("b"), 9},
        {"ab" + NUL + "\xE9" + CRLF + "c" + CRLF, syslog_frame("ab") + syslog_frame("c"), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex_bytes(c.block));
        std::string block = c.block + NUL;
        EXPECT_EQ(c.result, forward_syslog_chunk(&block[0], (uint32_t)c.block.size(), NULL));
        EXPECT_EQ(hex_bytes(c.sent), hex_bytes(read_waiting(pipe_)));
    }
}

/* A busy log is forwarded while the installation may have used up the
 * heap: no line may be lost to it. */
TEST_F(ChunkForwarder, TakesNothingFromTheHeapSoNoLineIsLostToIt)
{
    // Past the bound by ten bytes, and made of a character that grows to three bytes, so cutting
    // and the largest conversion meet in one line.
    const std::string cut_line(SYSLOG_LINE_MAX + 10, '\x80');
    // One line for each path: no text, plain ASCII, converted, converted and cut, then ASCII again
    // to show that the cut line did not disturb its successor.
    const std::string text = CRLF + "abc" + CRLF + "\xE9t\xE9" + CRLF + cut_line + CRLF + "def" + CRLF;
    const std::string expected = GARBLED + syslog_frame("abc") + syslog_frame("\xC3\xA9t\xC3\xA9") +
                                 syslog_frame(repeated("\xE2\x82\xAC", SYSLOG_LINE_MAX) + SYSLOG_CUT_MARK) +
                                 syslog_frame("def");
    // All strings are built before counting starts, because building them takes heap blocks too.
    std::string block = text + NUL;

    alloc_count_start(1); /* the first block anyone asks for is refused */
    // Kept in a variable so that the checks run after counting has stopped.
    const uint32_t consumed = forward_syslog_chunk(&block[0], (uint32_t)text.size(), NULL);
    alloc_count_stop();

    EXPECT_EQ(text.size(), consumed);
    // Refused allocations count as taken, so zero means that none was even tried.
    EXPECT_EQ(0, alloc_count_taken());
    const std::string sent = read_waiting(pipe_);
    EXPECT_EQ(expected.size(), sent.size());
    // Compared as a plain truth value, so a failure does not print the very long frames.
    EXPECT_TRUE(expected == sent) << "the frames differ";
}

/* A parent on a message pipe may take each message for one frame. */
TEST_F(ChunkForwarder, OnAMessagePipeEachLineIsAMessageOfItsOwn)
{
    // The fixture has opened its default pipe already. It is closed and the struct reset before
    // message mode is set, since the mode has to be known when the pipe is opened. TearDown then
    // closes this second pipe.
    close_test_pipe(&pipe_);
    pipe_ = test_pipe();
    pipe_.message_mode = true;
    ASSERT_TRUE(open_test_pipe(&pipe_));
    // Expected uncut, so FRAME_BATCH_MAX + 1000 must stay within SYSLOG_LINE_MAX.
    const std::string long_text(FRAME_BATCH_MAX + 1000, 'q'); /* alone, and whole */
    const std::string text = CRLF + "abc" + CRLF + "\xE9t\xE9" + CRLF + long_text + CRLF + "def" + CRLF + "half";
    const std::string sent[] = {GARBLED, syslog_frame("abc"), syslog_frame("\xC3\xA9t\xC3\xA9"), syslog_frame(long_text),
                                syslog_frame("def")};
    std::string block = text + NUL;
    // The four bytes of "half" have no line end yet and stay unconsumed.
    EXPECT_EQ(text.size() - 4, forward_syslog_chunk(&block[0], (uint32_t)text.size(), NULL));
    // Larger than the longest frame expected, so one read can take a whole message.
    std::string message(2 * long_text.size(), '\0');
    for (const std::string& frame : sent) {
        SCOPED_TRACE(testing::Message() << "frame of " << frame.size() << " bytes");
        DWORD waiting = 0, got = 0;
        // Peeking first turns a missing message into a failure. ReadFile alone would wait for it.
        ASSERT_TRUE(PeekNamedPipe(pipe_.server, NULL, 0, NULL, &waiting, NULL) && waiting > 0) << "no message";
        ASSERT_TRUE(ReadFile(pipe_.server, &message[0], (DWORD)message.size(), &got, NULL));
        EXPECT_TRUE(frame == message.substr(0, got)) << "a message of " << got << " bytes: "
                                                     << hex_bytes(message.substr(0, std::min<DWORD>(got, 24)));
    }
    EXPECT_EQ("", read_waiting(pipe_)) << "more messages than lines";
}

/* A long line is one message, whole up to the bound; past it, its first
 * SYSLOG_LINE_MAX bytes and the cut mark, and the line after it whole. */
TEST_F(ChunkForwarder, LongLineIsOneMessageCutPastTheBound)
{
    const std::string MARK = SYSLOG_CUT_MARK;
    /* ASCII goes out byte for byte; the euro sign of code page 1252 is three
     * bytes of UTF-8, the most a log byte can become. */
    const struct {
        char fill;
        std::string fill_utf8;
    } fills[] = {{'q', "q"}, {'\x80', "\xE2\x82\xAC"}};
    // Each fill is tried one byte below the bound, on it, one byte past it, and far past it.
    for (const auto& fill : fills)
        for (uint32_t size : {SYSLOG_LINE_MAX - 1, SYSLOG_LINE_MAX, SYSLOG_LINE_MAX + 1, 100000u}) {
            SCOPED_TRACE(testing::Message() << "a line of " << size << " bytes of " << hex_bytes(fill.fill_utf8));
            std::string text(size, fill.fill);
            // A different letter every 1000 bytes, "a" at 0, "b" at 1000 and so on, starting over
            // after "z". In a line of one repeated byte, pieces sent in the wrong order would go
            // unnoticed.
            for (uint32_t k = 0; k < size; k += 1000)
                text[k] = (char)('a' + k / 1000 % 26);
            std::string kept_utf8;
            // The bound counts log bytes before conversion, so a line kept whole in euro signs can
            // take nearly three times SYSLOG_LINE_MAX on the pipe.
            for (uint32_t k = 0; k < std::min(size, SYSLOG_LINE_MAX); k++)
                kept_utf8 += text[k] == fill.fill ? fill.fill_utf8 : text.substr(k, 1);
            const std::string block_text = text + CRLF + "next" + CRLF;
            std::string block = block_text + NUL;
            const bool cut = size > SYSLOG_LINE_MAX;
            alloc_count_start();
            EXPECT_EQ(block_text.size(), forward_syslog_chunk(&block[0], (uint32_t)block_text.size(), NULL));
            alloc_count_stop();
            EXPECT_EQ(0, alloc_count_taken());
            std::string sent = read_waiting(pipe_);
            // The mark comes on top of the kept bytes and does not replace the last of them.
            std::string want = syslog_frame(cut ? kept_utf8 + MARK : kept_utf8) + syslog_frame("next");
            EXPECT_EQ(want.size(), sent.size());
            EXPECT_TRUE(want == sent) << "the frames differ";
        }
}

} // namespace
