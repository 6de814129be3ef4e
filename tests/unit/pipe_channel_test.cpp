/* Framing of the installer's messages, read back from a real pipe. */
#include "frame_decoder.h"
#include "handle_count.h"
#include "test_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string.h>
#include <vector>

namespace {

class PipeChannel : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(open_test_pipe(&pipe_)); }
    void TearDown() override { close_test_pipe(&pipe_); }
    test_pipe pipe_;
};

std::string log_frame(const std::string& text)
{
    return std::string(1, '\0') + text + std::string(1, '\0');
}

TEST_F(PipeChannel, LogFramesKeepAtMost254TextBytes)
{
    struct Case {
        size_t length;
        size_t sent;
    } cases[] = {{0, 0}, {1, 1}, {253, 253}, {254, 254}, {255, 254}, {600, 254}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text of " << c.length << " bytes");
        std::string text(c.length, 'x');
        for (size_t i = 0; i < c.length; i++)
            text[i] = (char)('a' + i % 26);
        send_log("%s", text.c_str());
        std::string got = read_waiting(pipe_);
        EXPECT_EQ(log_frame(text.substr(0, c.sent)), got);
        EXPECT_LE(got.size(), 256u);
    }
}

/* A cut never leaves part of a character: the parent would show U+FFFD. */
TEST_F(PipeChannel, LogCutEndsAtTheLastWholeUtf8CharacterThatFits)
{
    const std::string characters[] = {"a", "\xD0\x96", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}; /* a, Zhe, euro, U+1F600 */
    for (const std::string& ch : characters) {
        /* the character at each place where it ends just before, across
         * or just after the 254-byte limit */
        for (size_t start = LOG_TEXT_MAX - ch.size() - 1; start <= (size_t)LOG_TEXT_MAX; start++) {
            SCOPED_TRACE(testing::Message() << ch.size() << "-byte character at byte " << start);
            const std::string text = std::string(start, 'x') + ch + std::string(8, 'y');
            const size_t end = start + ch.size();
            const std::string kept =
                end <= (size_t)LOG_TEXT_MAX ? text.substr(0, LOG_TEXT_MAX) : text.substr(0, std::min(start, (size_t)LOG_TEXT_MAX));
            send_log("%s", text.c_str());
            EXPECT_EQ(hex_bytes(log_frame(kept)), hex_bytes(read_waiting(pipe_)));
        }
    }
}

TEST(Utf8WholeLength, DropsOnlyAnIncompleteLastSequence)
{
    struct Case {
        const char* bytes;
        int whole;
    } cases[] = {
        {"ab", 2},
        {"a\xD0", 1},            /* lead byte alone */
        {"a\xD0\x96", 3},
        {"a\xE2\x82", 1},
        {"a\xE2\x82\xAC", 4},
        {"a\xF0\x9F\x98", 1},
        {"a\xF0\x9F\x98\x80", 5},
        {"\x80\x80\x80\x80", 4}, /* not UTF-8 at all: left as it is */
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex_bytes(c.bytes));
        EXPECT_EQ(c.whole, utf8_whole_length(c.bytes, (int)strlen(c.bytes)));
    }
}

TEST_F(PipeChannel, LogFormatsLikePrintf)
{
    send_log("got %s: '%s'", "hardware_id", "USB\\VID_1209&PID_0001");
    send_log("Unable to locate %s() in %s\n", "CM_Reenumerate_DevNode", "Cfgmgr32");
    EXPECT_EQ(log_frame("got hardware_id: 'USB\\VID_1209&PID_0001'") +
                  log_frame("Unable to locate CM_Reenumerate_DevNode() in Cfgmgr32\n"),
              read_waiting(pipe_));
}

TEST_F(PipeChannel, CodesAndResultsAreSingleFrames)
{
    send_code(MSG_BUSY_BEGIN);
    send_code(MSG_BUSY_END);
    send_code(MSG_WORK_DONE);
    send_result(RC_SUCCESS);
    send_result(RC_UNHANDLED);
    send_result(RC_INIT_FAILED);
    send_result(RC_NO_WORKDIR);
    EXPECT_EQ(hex_bytes(std::string("\x05\x06\x08\x07\x00\x07\x9D\x07\xF5\x07\xFD", 11)),
              hex_bytes(read_waiting(pipe_)));
}

TEST(PipeChannelClosed, SendLogWithoutPipeIsSilent)
{
    ASSERT_EQ(INVALID_HANDLE_VALUE, g_pipe);
    send_log("nobody hears this %d", 1);
    EXPECT_FALSE(send_code(MSG_WORK_DONE));
}

} // namespace

/* Request exchange: the test plays the parent on the server end. */
namespace {

/* A parent that waits for one request byte and answers it with one write. */
struct answering_parent {
    HANDLE server;
    std::string answer;
    std::string request; /* the byte it read */
    HANDLE thread;
};

DWORD WINAPI answer_one_request(void* param)
{
    answering_parent* parent = (answering_parent*)param;
    char byte;
    DWORD got = 0, written;
    if (ReadFile(parent->server, &byte, 1, &got, NULL) && got == 1)
        parent->request.assign(1, byte);
    WriteFile(parent->server, parent->answer.data(), (DWORD)parent->answer.size(), &written, NULL);
    return 0;
}

void start_answering(answering_parent* parent, const test_pipe& pipe, const std::string& answer)
{
    parent->server = pipe.server;
    parent->answer = answer;
    parent->thread = CreateThread(NULL, 0, answer_one_request, parent, 0, NULL);
}

void finish_answering(answering_parent* parent)
{
    EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(parent->thread, 10000)) << "no request arrived";
    CloseHandle(parent->thread);
}

struct identifier_case {
    uint8_t id;
    const char* name;
};
const identifier_case k_identifiers[] = {
    {REQ_DEVICE_ID, "device_id"},
    {REQ_HARDWARE_ID, "hardware_id"},
    {REQ_USER_SID, "user_sid"},
};

TEST_F(PipeChannel, AnswerBecomesTheIdentifierByteForByte)
{
    const std::string text = "USB\\VID_1209&PID_0001\\\xCE\xB4\xCE\xB5 'quoted' 100%";
    for (const identifier_case& c : k_identifiers) {
        SCOPED_TRACE(c.name);
        answering_parent parent;
        start_answering(&parent, pipe_, text + std::string(1, '\0'));
        const char* got = req_id(c.id);
        finish_answering(&parent);
        EXPECT_EQ(std::string(1, (char)c.id), parent.request);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(text, got);
        EXPECT_EQ(log_frame(std::string("got ") + c.name + ": '" + text + "'"), read_waiting(pipe_));
    }
}

TEST_F(PipeChannel, ExchangeReturnsEveryByteOfTheOneWrite)
{
    const std::string answer("abc\0def\0", 8);
    char reply[REPLY_SIZE];
    memset(reply, 'x', sizeof reply);
    answering_parent parent;
    start_answering(&parent, pipe_, answer);
    EXPECT_EQ(8, exchange_request(REQ_HARDWARE_ID, reply));
    finish_answering(&parent);
    EXPECT_EQ(hex_bytes(answer), hex_bytes(std::string(reply, 8)));
    EXPECT_EQ('x', reply[8]) << "nothing beyond the answer is touched";
    EXPECT_EQ("", read_waiting(pipe_));
}

TEST_F(PipeChannel, EmptyAnswerIsLoggedAndGivesNoIdentifier)
{
    answering_parent parent;
    start_answering(&parent, pipe_, std::string(1, '\0'));
    EXPECT_EQ(nullptr, req_id(REQ_DEVICE_ID));
    finish_answering(&parent);
    EXPECT_EQ(log_frame("got device_id: ''"), read_waiting(pipe_));
}

TEST_F(PipeChannel, FullAnswerWithoutNulIsCutAt511Bytes)
{
    std::string answer(REPLY_SIZE, 'h');
    for (size_t i = 0; i < answer.size(); i++)
        answer[i] = (char)('A' + i % 26);
    answering_parent parent;
    start_answering(&parent, pipe_, answer);
    const char* got = req_id(REQ_HARDWARE_ID);
    finish_answering(&parent);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(answer.substr(0, REPLY_SIZE - 1), std::string(got));
    EXPECT_EQ(log_frame(("got hardware_id: '" + answer).substr(0, LOG_TEXT_MAX)), read_waiting(pipe_));
}

/* Answers carry no tag: once one may be out of step, no request follows,
 * each skipped one with its line. */
std::string not_requesting(const char* name, const char* after, bool timed_out)
{
    return log_frame(std::string("not requesting ") + name + ": the " + after +
                     (timed_out ? " request timed out, and a late answer could be taken for this one"
                                : " answer was refused, and what is left of it could be taken for this one"));
}

TEST_F(PipeChannel, DataWaitingBeforeTheRequestFailsItAndEveryLaterOne)
{
    write_from_parent(pipe_, std::string("stale\0", 6));
    EXPECT_EQ(nullptr, req_id(REQ_DEVICE_ID));
    EXPECT_EQ(log_frame("received unexpected data") + log_frame("failed to read device_id"), read_waiting(pipe_));

    for (const identifier_case& c : {k_identifiers[1], k_identifiers[2]}) {
        SCOPED_TRACE(c.name);
        write_from_parent(pipe_, std::string("S-1-5-18\0", 9)); /* even an answer in time is not taken */
        EXPECT_EQ(nullptr, req_id(c.id));
        EXPECT_EQ(not_requesting(c.name, "device_id", false), read_waiting(pipe_)) << "no request byte";
    }
}

TEST_F(PipeChannel, SilentParentTimesOutAndNoFurtherRequestIsSent)
{
    EXPECT_EQ(nullptr, req_id(REQ_HARDWARE_ID));
    EXPECT_EQ(std::string(1, (char)REQ_HARDWARE_ID) + log_frame("message request: timed out") +
                  log_frame("failed to read hardware_id"),
              read_waiting(pipe_));

    /* The cancelled read took nothing: the late answer is still waiting,
     * and nothing reads it as the answer to another question. */
    write_from_parent(pipe_, std::string("late\0", 5));
    EXPECT_EQ(nullptr, req_id(REQ_USER_SID));
    EXPECT_EQ(not_requesting("user_sid", "hardware_id", true), read_waiting(pipe_));
    DWORD waiting = 0;
    EXPECT_TRUE(PeekNamedPipe(g_pipe, NULL, 0, NULL, &waiting, NULL));
    EXPECT_EQ(5u, waiting);
}

TEST_F(PipeChannel, AnswerLongerThan512BytesIsRefusedWithTheRequestsAfterIt)
{
    answering_parent parent;
    start_answering(&parent, pipe_, std::string(700, 'h') + std::string(1, '\0'));
    EXPECT_EQ(nullptr, req_id(REQ_HARDWARE_ID));
    finish_answering(&parent);
    EXPECT_EQ(log_frame("answer longer than 512 bytes refused") + log_frame("failed to read hardware_id"),
              read_waiting(pipe_));
    EXPECT_EQ(nullptr, req_id(REQ_USER_SID));
    EXPECT_EQ(not_requesting("user_sid", "hardware_id", false), read_waiting(pipe_));
}

TEST_F(PipeChannel, ANewConnectionIsInStepAgain)
{
    EXPECT_EQ(nullptr, req_id(REQ_DEVICE_ID)); /* times out */
    read_waiting(pipe_);
    close_test_pipe(&pipe_);
    ASSERT_TRUE(open_test_pipe(&pipe_));
    answering_parent parent;
    start_answering(&parent, pipe_, std::string("S-1-5-18\0", 9));
    EXPECT_STREQ("S-1-5-18", req_id(REQ_USER_SID));
    finish_answering(&parent);
    EXPECT_EQ(std::string(1, (char)REQ_USER_SID), parent.request);
}

TEST_F(PipeChannel, UnknownIdIsRefusedWithoutWriting)
{
    for (int id : {-1, 0, 1, 5, 8, 0x102, 0x203}) {
        SCOPED_TRACE(testing::Message() << "id " << id);
        EXPECT_EQ(nullptr, req_id(id));
        EXPECT_EQ(log_frame("req_id: unknown ID requested"), read_waiting(pipe_));
    }
}

TEST_F(PipeChannel, NullReplyBufferFailsSilently)
{
    EXPECT_EQ(-1, exchange_request(REQ_DEVICE_ID, NULL));
    EXPECT_EQ("", read_waiting(pipe_));
}

/* A pipe whose server end is set up differently for each test. */
class PipeChannelOptions : public testing::Test {
protected:
    void TearDown() override { close_test_pipe(&pipe_); }
    test_pipe pipe_;
};

TEST_F(PipeChannelOptions, ZeroByteAnswerIsAFailedRead)
{
    pipe_.message_mode = true; /* only there does a 0-byte write complete a read */
    ASSERT_TRUE(open_test_pipe(&pipe_));
    char reply[REPLY_SIZE];
    answering_parent parent;
    start_answering(&parent, pipe_, std::string());
    EXPECT_EQ(0, exchange_request(REQ_DEVICE_ID, reply));
    finish_answering(&parent);

    start_answering(&parent, pipe_, std::string());
    EXPECT_EQ(nullptr, req_id(REQ_DEVICE_ID));
    finish_answering(&parent);
    EXPECT_EQ(log_frame("failed to read device_id"), read_waiting(pipe_));
}

TEST_F(PipeChannelOptions, ReadThatCannotStartIsReportedWithItsError)
{
    pipe_.client_access = GENERIC_WRITE; /* reads fail at once, logs still arrive */
    ASSERT_TRUE(open_test_pipe(&pipe_));
    EXPECT_EQ(nullptr, req_id(REQ_HARDWARE_ID));
    EXPECT_EQ(log_frame("failure to initiate read (5)") + log_frame("failed to read hardware_id"),
              read_waiting(pipe_))
        << "no request byte before the lines";
}

TEST_F(PipeChannelOptions, ClosedParentFailsEveryRequestAtOnce)
{
    ASSERT_TRUE(open_test_pipe(&pipe_));
    CloseHandle(pipe_.server);
    pipe_.server = INVALID_HANDLE_VALUE;
    char reply[REPLY_SIZE];
    EXPECT_EQ(-1, exchange_request(REQ_DEVICE_ID, reply));
    for (const identifier_case& c : k_identifiers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nullptr, req_id(c.id));
    }
    EXPECT_FALSE(send_code(MSG_WORK_DONE));
    send_log("goes nowhere");
}

/* A parent that does not read a full pipe: the write waits its bound,
 * is given up, and nothing more is sent; what is in the pipe stays whole. */
TEST_F(PipeChannelOptions, WriteLeftWaitingOnAFullPipeIsGivenUpWithAllAfterIt)
{
    pipe_.buffer_size = 64;
    ASSERT_TRUE(open_test_pipe(&pipe_));
    const std::string line(28, 'w'); /* 30-byte frames: two fit */
    DWORD start = GetTickCount();
    for (int i = 0; i < 3; i++)
        send_log("%s", line.c_str());
    DWORD waited = GetTickCount() - start;
    EXPECT_GE(waited + 50, WRITE_TIMEOUT_MS) << "the third write waited its bound"; /* tick granularity */
    EXPECT_FALSE(send_code(MSG_WORK_DONE)) << "nothing after a write given up";
    EXPECT_EQ(log_frame(line) + log_frame(line), read_waiting(pipe_)) << "the one given up left nothing";
    EXPECT_FALSE(send_code(MSG_WORK_DONE)) << "not even once the pipe has room again";

    close_test_pipe(&pipe_);
    pipe_ = test_pipe();
    ASSERT_TRUE(open_test_pipe(&pipe_));
    EXPECT_TRUE(send_code(MSG_WORK_DONE)) << "a new connection sends again";
}

/* What one thread sends, on a thread of its own: its frames in turn, each
 * after the first once go is set (if there is a go). */
struct sending_thread {
    std::vector<std::string> frames;
    HANDLE go = NULL;
    BOOL sent = TRUE; /* the last frame's outcome */
    HANDLE thread = NULL;
};

DWORD WINAPI send_on_own_thread(void* param)
{
    sending_thread* sender = (sending_thread*)param;
    for (size_t i = 0; i < sender->frames.size(); i++) {
        if (i > 0 && sender->go != NULL)
            WaitForSingleObject(sender->go, INFINITE);
        sender->sent = send_frame(sender->frames[i].data(), (DWORD)sender->frames[i].size());
    }
    return 0;
}

void start_sending(sending_thread* sender, const std::string& frame)
{
    sender->frames.push_back(frame);
    sender->thread = CreateThread(NULL, 0, send_on_own_thread, sender, 0, NULL);
}

bool joined(sending_thread* sender)
{
    bool ended = WaitForSingleObject(sender->thread, 3 * WRITE_TIMEOUT_MS) == WAIT_OBJECT_0;
    CloseHandle(sender->thread);
    return ended;
}

/* Waits until the bytes of the pipe's writes, pending ones included, reach
 * count: a pending write's bytes show there before they can be read. */
bool wait_for_waiting_bytes(const test_pipe& pipe, DWORD count)
{
    for (int i = 0; i < 2000; i++) {
        DWORD waiting = 0;
        if (PeekNamedPipe(pipe.server, NULL, 0, NULL, &waiting, NULL) && waiting >= count)
            return waiting == count;
        Sleep(5);
    }
    return false;
}

/* One thread's frame waits on a full pipe after the parent has taken its
 * front; the other thread's frame is queued behind it. When the first is
 * given up, the second must go with it: it would reach the parent right
 * after the cut front and merge with it. */
TEST_F(PipeChannelOptions, WriteGivenUpTakesTheOtherThreadsQueuedWriteWithIt)
{
    pipe_.buffer_size = 64;
    ASSERT_TRUE(open_test_pipe(&pipe_));
    const std::string long_line = std::string(1, (char)MSG_SYSLOG) + std::string(600, 's') + std::string(1, '\0');
    const std::string main_line = log_frame("main goes on");
    sending_thread reader, main_thread;
    start_sending(&reader, long_line);
    EXPECT_TRUE(wait_for_waiting_bytes(pipe_, (DWORD)long_line.size()));
    char front[16];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(pipe_.server, front, sizeof front, &got, NULL));
    EXPECT_EQ(sizeof front, got);
    start_sending(&main_thread, main_line);
    EXPECT_TRUE(wait_for_waiting_bytes(pipe_, (DWORD)(long_line.size() - got + main_line.size())))
        << "the second write is queued behind the first";

    for (sending_thread* sender : {&reader, &main_thread}) {
        ASSERT_TRUE(joined(sender));
        EXPECT_FALSE(sender->sent);
    }
    EXPECT_EQ("", hex_bytes(read_waiting(pipe_))) << "nothing after the cut frame";
    EXPECT_FALSE(send_code(MSG_WORK_DONE)) << "nor later";
    EXPECT_EQ("", hex_bytes(read_waiting(pipe_)));
}

std::string syslog_frame(size_t length, char fill)
{
    return std::string(1, (char)MSG_SYSLOG) + std::string(length - 2, fill) + std::string(1, '\0');
}

/* Each thread waits for its writes on an event it keeps for the pipe's
 * life: once it has written, a write that waits holds no handle more. */
TEST_F(PipeChannelOptions, WriteThatWaitsTakesNoEventOfItsOwn)
{
    pipe_.buffer_size = 64;
    ASSERT_TRUE(open_test_pipe(&pipe_));
    const std::string first = log_frame("first"), waiting = syslog_frame(200, 'w');
    sending_thread sender;
    sender.frames.push_back(first);
    sender.go = CreateEventW(NULL, TRUE, FALSE, NULL);
    start_sending(&sender, waiting);
    EXPECT_TRUE(wait_for_waiting_bytes(pipe_, (DWORD)first.size()));
    const long before = process_handle_count();
    SetEvent(sender.go);
    EXPECT_TRUE(wait_for_waiting_bytes(pipe_, (DWORD)(first.size() + waiting.size()))) << "the write waits";
    const long during = process_handle_count();
    std::string got;
    while (got.size() < first.size() + waiting.size()) {
        got += read_waiting(pipe_);
        Sleep(1);
    }
    ASSERT_TRUE(joined(&sender));
    CloseHandle(sender.go);
    EXPECT_GT(before, 0);
    EXPECT_EQ(before, during) << "handles while the second write waits, against after the first";
    EXPECT_TRUE(sender.sent);
    EXPECT_EQ(first + waiting, got);
}

/* Two threads' writes wait one behind the other; the first completing must
 * not let the second one's sender return while its bytes are still
 * unread. */
TEST_F(PipeChannelOptions, WritesOfTwoThreadsCompleteEachOnItsOwnSignal)
{
    pipe_.buffer_size = 64;
    ASSERT_TRUE(open_test_pipe(&pipe_));
    const std::string ahead = syslog_frame(100, 'a'), behind = syslog_frame(100, 'b');
    sending_thread first, second;
    start_sending(&first, ahead);
    EXPECT_TRUE(wait_for_waiting_bytes(pipe_, (DWORD)ahead.size()));
    start_sending(&second, behind);
    EXPECT_TRUE(wait_for_waiting_bytes(pipe_, (DWORD)(ahead.size() + behind.size())));

    std::string got(ahead.size() + 10, '\0');
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(pipe_.server, &got[0], (DWORD)got.size(), &n, NULL));
    EXPECT_EQ(got.size(), n);
    EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(first.thread, 3 * WRITE_TIMEOUT_MS)) << "the first is done";
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(second.thread, 300))
        << "the second returned with 90 of its bytes unread";
    while (got.size() < ahead.size() + behind.size()) {
        got += read_waiting(pipe_);
        Sleep(1);
    }
    for (sending_thread* sender : {&first, &second}) {
        ASSERT_TRUE(joined(sender));
        EXPECT_TRUE(sender->sent);
    }
    EXPECT_EQ(ahead + behind, got);
}

struct late_reader {
    HANDLE server;
    DWORD delay_ms;
    size_t want;
    std::string bytes;
};

DWORD WINAPI read_late(void* param)
{
    late_reader* reader = (late_reader*)param;
    Sleep(reader->delay_ms);
    while (reader->bytes.size() < reader->want) {
        char buffer[256];
        DWORD got = 0;
        if (!ReadFile(reader->server, buffer, sizeof buffer, &got, NULL))
            break;
        reader->bytes.append(buffer, got);
    }
    return 0;
}

TEST_F(PipeChannelOptions, ParentThatReadsWithinTheBoundLosesNothing)
{
    pipe_.buffer_size = 64;
    ASSERT_TRUE(open_test_pipe(&pipe_));
    std::string expected;
    for (int i = 0; i < 10; i++)
        expected += log_frame("frame " + std::to_string(i) + std::string(20, '.'));
    expected += std::string(1, (char)MSG_WORK_DONE);
    late_reader reader = {pipe_.server, WRITE_TIMEOUT_MS / 5, expected.size(), std::string()};
    HANDLE thread = CreateThread(NULL, 0, read_late, &reader, 0, NULL);
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        send_log("frame %d%s", i, std::string(20, '.').c_str());
    }
    EXPECT_TRUE(send_code(MSG_WORK_DONE));
    ASSERT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(thread, 20000));
    CloseHandle(thread);
    EXPECT_EQ(expected, reader.bytes);
}

/* ---- Frames gathered into batches ---- */

std::unique_ptr<frame_batch> empty_batch()
{
    std::unique_ptr<frame_batch> batch(new frame_batch);
    batch->length = 0;
    return batch;
}

void add(frame_batch* batch, const std::string& frame)
{
    batch_frame(batch, frame.data(), (DWORD)frame.size());
}

/* On a byte pipe nothing of a batch goes out before send_batch, and then
 * all of it with one write; a frame that does not fit sends the batch
 * before it, and one longer than a batch goes out alone. */
TEST_F(PipeChannelOptions, ByteFramesGoOutTogetherInWritesWithinTheBound)
{
    ASSERT_TRUE(open_test_pipe(&pipe_));
    EXPECT_EQ(1, pipe_joins_frames());
    std::unique_ptr<frame_batch> batch = empty_batch();

    const std::string few = log_frame("one") + syslog_frame(40, 't') + std::string(1, (char)MSG_BUSY_END);
    add(batch.get(), log_frame("one"));
    add(batch.get(), syslog_frame(40, 't'));
    add(batch.get(), std::string(1, (char)MSG_BUSY_END));
    EXPECT_EQ("", hex_bytes(read_waiting(pipe_))) << "sent before send_batch";
    send_batch(batch.get());
    EXPECT_EQ(hex_bytes(few), hex_bytes(read_waiting(pipe_)));
    send_batch(batch.get());
    EXPECT_EQ("", read_waiting(pipe_)) << "an empty batch writes nothing";

    std::string filled;
    for (DWORD i = 0; i < FRAME_BATCH_MAX / 1000; i++) {
        filled += syslog_frame(1000, (char)('a' + i % 26));
        add(batch.get(), syslog_frame(1000, (char)('a' + i % 26)));
    }
    EXPECT_EQ(0u, read_waiting(pipe_).size()) << filled.size() << " bytes fit in one batch";
    add(batch.get(), syslog_frame(1000, 'z'));
    std::string got = read_waiting(pipe_);
    EXPECT_TRUE(filled == got) << "the frame that does not fit sends those before it; sent " << got.size() << " bytes";
    const std::string longest = syslog_frame(FRAME_BATCH_MAX + 1, 'L');
    add(batch.get(), longest);
    got = read_waiting(pipe_);
    EXPECT_TRUE(syslog_frame(1000, 'z') + longest == got)
        << "a frame longer than a batch goes alone, after the batch; sent " << got.size() << " bytes";
    EXPECT_EQ(0u, batch->length);
}

/* A message pipe's parent may count on one frame per message: each frame
 * is written at once, as its own message, however long. */
TEST_F(PipeChannelOptions, OnAMessagePipeEveryFrameIsAMessageOfItsOwn)
{
    pipe_.message_mode = true;
    ASSERT_TRUE(open_test_pipe(&pipe_));
    EXPECT_EQ(0, pipe_joins_frames());
    std::unique_ptr<frame_batch> batch = empty_batch();
    const std::string frames[] = {log_frame("one"), syslog_frame(40, 't'), std::string(1, (char)MSG_BUSY_END),
                                  syslog_frame(FRAME_BATCH_MAX + 100, 'L'), log_frame("last")};
    for (const std::string& frame : frames)
        add(batch.get(), frame);
    send_batch(batch.get());
    std::vector<char> message(2 * FRAME_BATCH_MAX);
    for (const std::string& frame : frames) {
        SCOPED_TRACE(testing::Message() << "frame of " << frame.size() << " bytes, type " << (int)frame[0]);
        DWORD waiting = 0, got = 0;
        ASSERT_TRUE(PeekNamedPipe(pipe_.server, NULL, 0, NULL, &waiting, NULL) && waiting > 0) << "no message";
        ASSERT_TRUE(ReadFile(pipe_.server, message.data(), (DWORD)message.size(), &got, NULL));
        EXPECT_EQ(hex_bytes(frame), hex_bytes(std::string(message.data(), got)));
    }
    EXPECT_EQ("", read_waiting(pipe_)) << "more than one message per frame";
}

struct batch_sender {
    std::vector<std::string> frames;
    std::string after; /* sent with send_frame once the batch is out */
    BOOL after_sent = TRUE;
};

DWORD WINAPI send_batch_on_own_thread(void* param)
{
    batch_sender* sender = (batch_sender*)param;
    std::unique_ptr<frame_batch> batch = empty_batch();
    for (const std::string& frame : sender->frames)
        add(batch.get(), frame);
    send_batch(batch.get());
    sender->after_sent = send_frame(sender->after.data(), (DWORD)sender->after.size());
    return 0;
}

/* The parent takes the front of a batch and then stops reading: the
 * batch's write is given up after its bound, and the parent holds whole
 * frames and the front of one, with nothing after it. */
TEST_F(PipeChannelOptions, BatchGivenUpMidwayLeavesOnlyWholeFramesBeforeTheCut)
{
    pipe_.buffer_size = 4096;
    ASSERT_TRUE(open_test_pipe(&pipe_));
    batch_sender sender;
    std::string batch_bytes;
    for (DWORD i = 0; i < FRAME_BATCH_MAX / 1000; i++) {
        sender.frames.push_back(syslog_frame(1000, (char)('a' + i % 26)));
        batch_bytes += sender.frames.back();
    }
    sender.after = log_frame("after the batch");
    HANDLE thread = CreateThread(NULL, 0, send_batch_on_own_thread, &sender, 0, NULL);
    EXPECT_TRUE(wait_for_waiting_bytes(pipe_, (DWORD)batch_bytes.size())) << "the batch is one write";
    std::string front(2500, '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(pipe_.server, &front[0], (DWORD)front.size(), &got, NULL));
    front.resize(got);
    ASSERT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(thread, 3 * WRITE_TIMEOUT_MS));
    CloseHandle(thread);
    EXPECT_FALSE(sender.after_sent) << "a frame after the batch given up";
    const std::string rest = read_waiting(pipe_);

    tavrin::frame_decoder decoder;
    std::vector<tavrin::frame> frames;
    const std::string all = front + rest;
    tavrin::decode_frames(&decoder, (const uint8_t*)all.data(), all.size(), &frames);
    EXPECT_EQ(tavrin::DECODE_OK, decoder.status);
    ASSERT_EQ(2u, frames.size()) << "whole frames before the cut";
    for (size_t i = 0; i < frames.size(); i++)
        EXPECT_EQ(sender.frames[i].substr(1, 998), frames[i].text) << "frame " << i;
    EXPECT_TRUE(tavrin::decoder_mid_frame(&decoder)) << "the cut frame's front is all that follows them";
    EXPECT_EQ(batch_bytes.substr(0, all.size()), all) << "nothing but the batch's front";
}

} // namespace
