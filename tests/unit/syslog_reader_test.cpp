/* The setup-log reader thread, run in this process over a real pipe on a
 * real log file that the test (or another process) appends to. */
#include "../stand-ins/generated_lines.h"
#include "alloc_counter.h"
#include "frame_decoder.h"
#include "handle_count.h"
#include "syslog/chunk_forwarder.h"
#include "syslog/reader_control.h"
#include "syslog/syslog_reader.h"
#include "test_pipe.h"

#include <gtest/gtest.h>

#include <winioctl.h>
#include <process.h>
#include <functional>
#include <random>
#include <stdlib.h>
#include <string>
#include <vector>

using namespace tavrin;
typedef std::vector<std::string> lines;

namespace {

// A std::string and not a literal, so that "text" + CRLF compiles: two literals can't be added.
const std::string CRLF = "\r\n";
const DWORD HANG_GUARD_MS = 20000; /* only against a hang, never a speed check */
// Waited out in full where a test shows that nothing more arrives, or where the reader must get a
// pass in between two writes. If it were shorter than the reader's pause, such checks could
// succeed with no pass having run.
const DWORD LONGER_THAN_A_PAUSE_MS = 800;

// Keeps the trailing backslash, so callers append a name directly.
std::string bin_dir()
{
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    std::string dir = self;
    return dir.substr(0, dir.find_last_of('\\') + 1);
}

// Works from the inside out, because RemoveDirectoryA takes only empty folders. The entries "."
// and ".." must be skipped, or the recursion would go round in the same folder and climb into its
// parent. For a folder that doesn't exist the search fails and the last call has no effect.
void remove_tree(const std::string& dir)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(dir + "\\" + name);
            else
                DeleteFileA((dir + "\\" + name).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(dir.c_str());
}

// The disposition also picks the access: OPEN_EXISTING opens for appending, so the bytes go behind
// what is there, while the default CREATE_ALWAYS first cuts an existing file to nothing, even when
// bytes is empty. Sharing read and write lets this work while the reader holds the log open. A
// failed ASSERT leaves this helper only, not the calling test.
void write_file(const std::string& path, const std::string& bytes, DWORD disposition = CREATE_ALWAYS)
{
    HANDLE file = CreateFileA(path.c_str(), disposition == OPEN_EXISTING ? FILE_APPEND_DATA : GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << path;
    DWORD written = 0;
    if (!bytes.empty())
        WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, NULL);
    CloseHandle(file);
}

void append_file(const std::string& path, const std::string& bytes)
{
    write_file(path, bytes, OPEN_EXISTING);
}

// Declared ahead because a test further up uses it, while its body stands near the end with the
// generated logs.
std::string first_difference(const std::vector<std::string>& want, const std::vector<std::string>& got);

/* A WINDIR of the test's own, with inf\ in it; the old value comes back
 * afterwards. Also the pipe that g_pipe is connected to. */
class SyslogReader : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        // A slash can occur in the names of parameterised tests and would split the folder name in
        // the path.
        for (char& ch : name)
            if (ch == '/')
                ch = '_';
        CreateDirectoryA((bin_dir() + "..\\unit-work").c_str(), NULL);
        char full[MAX_PATH];
        // Resolves the ".." so that WINDIR, and with it the log path the reader reports, is a
        // plain absolute path that tests can compare as text.
        GetFullPathNameA((bin_dir() + "..\\unit-work\\" + name).c_str(), MAX_PATH, full, NULL);
        dir_ = full;
        // Clears what an earlier run left. TearDown doesn't delete the folder, so the files of the
        // last run stay there to look at.
        remove_tree(dir_);
        CreateDirectoryA(dir_.c_str(), NULL);
        windir_ = dir_ + "\\windir";
        CreateDirectoryA(windir_.c_str(), NULL);
        CreateDirectoryA((windir_ + "\\inf").c_str(), NULL);
        dev_log_ = windir_ + "\\inf\\setupapi.dev.log";

        const char* old = getenv("WINDIR");
        had_windir_ = old != NULL;
        // Copied right away, because the pointer from getenv may stop being valid once _putenv_s
        // changes the variable.
        old_windir_ = old != NULL ? old : "";
        _putenv_s("WINDIR", windir_.c_str());
        ASSERT_TRUE(open_test_pipe(&pipe_));
    }

    void TearDown() override
    {
        // Reached with a thread when a test returned early from a failed ASSERT or ended without
        // stop_reader. The reader is stopped before the pipe is closed, since it still sends its
        // closing message there.
        if (thread_ != NULL) {
            stop_syslog_reader(thread_, HANG_GUARD_MS);
            close_syslog_reader(thread_);
        }
        close_test_pipe(&pipe_);
        // An empty value removes the variable in the C runtime, which brings back the state of a
        // WINDIR that wasn't set.
        _putenv_s("WINDIR", had_windir_ ? old_windir_.c_str() : "");
    }

    /* Starts the reader as main does; the run goes on once it follows the log. */
    void start_reader()
    {
        thread_ = start_syslog_reader(READER_READY_WAIT_MS);
        ASSERT_NE((HANDLE)NULL, thread_);
    }

    /* Stops the reader as main does and collects its last messages. */
    void stop_reader()
    {
        // Order matters: the reader has ended before the last drain, so its closing message is in
        // frames_. Setting thread_ to NULL keeps TearDown from stopping and closing the same
        // handle again.
        ASSERT_EQ(1, stop_syslog_reader(thread_, HANG_GUARD_MS));
        close_syslog_reader(thread_);
        thread_ = NULL;
        drain();
    }

    void drain()
    {
        std::string bytes = read_waiting(pipe_);
        // decoder_ lives as long as the fixture and frames_ only grows, so one call goes on where
        // the last one stopped. Tests that start a second reader reset both first.
        decode_frames(&decoder_, (const uint8_t*)bytes.data(), bytes.size(), &frames_);
    }

    /* Collects messages until done says so; false if that takes all of limit_ms. */
    bool collect_until(const std::function<bool()>& done, DWORD limit_ms = HANG_GUARD_MS)
    {
        // The difference of two unsigned tick counts stays right when the counter wraps: from
        // 0xFFFFFFF0 to 0x10 it is 32 ms.
        DWORD start = GetTickCount();
        for (;;) {
            // Drains before it asks, so done judges what has arrived by now and messages that came
            // during the last sleep still count at the limit.
            drain();
            if (done())
                return true;
            if (GetTickCount() - start > limit_ms)
                return false;
            Sleep(5);
        }
    }

    void collect_for(DWORD ms)
    {
        // The condition never holds, so this collects for the whole time; the false it returns is
        // expected and dropped.
        collect_until([] { return false; }, ms);
    }

    bool collect_until_line(const std::string& rendered)
    {
        // Looks through everything collected so far, including messages from before the call. A
        // line used to wait for a step must therefore not have arrived earlier in the same test,
        // or the wait ends at once.
        return collect_until([&] {
            for (const std::string& line : rendered_frames())
                if (line == rendered)
                    return true;
            return false;
        });
    }

    lines rendered_frames() const
    {
        lines out;
        // Type name, one space, text: a text that starts with a space shows two, as in "MSG_SYSLOG
        // end".
        for (const frame& f : frames_)
            out.push_back(std::string(frame_type_name(f.type)) + " " + f.text);
        return out;
    }

    std::vector<std::string> syslog_texts() const
    {
        std::vector<std::string> out;
        for (const frame& f : frames_)
            if (f.type == FRAME_SYSLOG)
                out.push_back(f.text);
        return out;
    }

    std::string dir_, windir_, dev_log_;
    bool had_windir_ = false;
    std::string old_windir_;
    test_pipe pipe_;
    frame_decoder decoder_;
    std::vector<frame> frames_;
    HANDLE thread_ = NULL;
};

TEST_F(SyslogReader, FirstCandidateThatOpensIsTheLog)
{
    const std::string candidates[3] = {windir_ + "\\inf\\setupapi.dev.log", windir_ + "\\setupapi.log",
                                       windir_ + "\\setupact.log"};
    enum { ABSENT, A_FILE, A_FOLDER };
    struct Case {
        const char* what;
        int kind[3];
        int chosen; /* index into candidates, -1 for none */
    } cases[] = {
        {"all three exist", {A_FILE, A_FILE, A_FILE}, 0},
        {"only the second and third", {ABSENT, A_FILE, A_FILE}, 1},
        {"only the third", {ABSENT, ABSENT, A_FILE}, 2},
        {"first two are folders, which do not open", {A_FOLDER, A_FOLDER, A_FILE}, 2},
        {"first and third", {A_FILE, ABSENT, A_FILE}, 0},
        {"none", {ABSENT, ABSENT, ABSENT}, -1},
        {"only folders", {A_FOLDER, A_FOLDER, A_FOLDER}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both removals are tried because the last row may have left a file or a folder under this
        // name; the one that doesn't apply fails without effect. That way each row starts with
        // none of the candidates present.
        for (int i = 0; i < 3; i++) {
            DeleteFileA(candidates[i].c_str());
            RemoveDirectoryA(candidates[i].c_str());
            if (c.kind[i] == A_FILE)
                write_file(candidates[i], "x\r\n");
            if (c.kind[i] == A_FOLDER)
                CreateDirectoryA(candidates[i].c_str(), NULL);
        }
        char path[SYSLOG_PATH_SIZE];
        HANDLE log = open_syslog(path);
        if (c.chosen < 0) {
            EXPECT_EQ(INVALID_HANDLE_VALUE, log);
        } else {
            EXPECT_NE(INVALID_HANDLE_VALUE, log);
            EXPECT_EQ(candidates[c.chosen], path);
        }
        if (log != INVALID_HANDLE_VALUE)
            CloseHandle(log);
    }
}

TEST(SyslogPath, WindirThenSuffixWithin511Bytes)
{
    // The suffix has 21 bytes. After a WINDIR of 500 bytes there is room for 11 of them, 511 in
    // all, and the terminator takes the byte after that.
    const std::string suffix = "\\inf\\setupapi.dev.log";
    struct Case {
        const char* what;
        bool unset;
        std::string windir;
        std::string path;
    } cases[] = {
        {"unset", true, "", suffix},
        {"empty", false, "", suffix},
        {"usual", false, "C:\\windows", "C:\\windows" + suffix},
        {"suffix cut", false, std::string(500, 'w'), std::string(500, 'w') + suffix.substr(0, 11)},
        {"room for one byte of suffix", false, std::string(510, 'w'), std::string(510, 'w') + "\\"},
        {"511 bytes: no suffix", false, std::string(511, 'w'), std::string(511, 'w')},
        {"512 bytes: value cut", false, std::string(512, 'w'), std::string(511, 'w')},
        {"900 bytes: value cut", false, std::string(900, 'w'), std::string(511, 'w')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sixteen bytes longer than the function may use and filled with 'Z', so that a terminator
        // written one place too far shows at path[SYSLOG_PATH_SIZE].
        char path[SYSLOG_PATH_SIZE + 16];
        memset(path, 'Z', sizeof path);
        build_syslog_path(c.unset ? NULL : c.windir.c_str(), suffix.c_str(), path);
        EXPECT_EQ(c.path, path);
        EXPECT_EQ('Z', path[SYSLOG_PATH_SIZE]) << "wrote past the path buffer";
    }
}

TEST_F(SyslogReader, WithoutWindirTheBareSuffixesNameFilesAtTheDriveRoot)
{
    char old_dir[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, old_dir);
    // A path such as "\setupact.log" names no drive and is resolved against the current one, so
    // the current folder has to be on C: for the file written below to be found.
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
    write_file("C:\\setupact.log", "x\r\n");
    _putenv_s("WINDIR", "");
    ASSERT_EQ(NULL, getenv("WINDIR"));

    char path[SYSLOG_PATH_SIZE];
    HANDLE log = open_syslog(path);
    EXPECT_NE(INVALID_HANDLE_VALUE, log);
    EXPECT_STREQ("\\setupact.log", path);
    if (log != INVALID_HANDLE_VALUE)
        CloseHandle(log);
    DeleteFileA("C:\\setupact.log");
    SetCurrentDirectoryA(old_dir);
}

TEST_F(SyslogReader, ForwardsOnlyWhatIsWrittenAfterItsStart)
{
    // The file ends in the middle of a line. What stood there at the start is not sent, so of "old
    // partial end" only " end" arrives.
    write_file(dev_log_, "old line" + CRLF + "old partial");
    start_reader();
    append_file(dev_log_, " end" + CRLF);
    ASSERT_TRUE(collect_until_line("MSG_SYSLOG  end"));

    /* Nothing goes out before its line end, then the line goes out whole. */
    append_file(dev_log_, "half");
    // Gives the reader time for a pass over the unfinished line. If it sent "half" too early, that
    // would stand as a line of its own in the list compared at the end.
    collect_for(LONGER_THAN_A_PAUSE_MS);
    append_file(dev_log_, " line" + CRLF);
    ASSERT_TRUE(collect_until_line("MSG_SYSLOG half line"));

    /* A CR LF cut between two writes ends one line. */
    append_file(dev_log_, "cut\r");
    // The CR alone completes the line, so the text goes out before the LF exists. The LF that
    // follows must not count as the end of another, empty line.
    ASSERT_TRUE(collect_until_line("MSG_SYSLOG cut"));
    collect_for(LONGER_THAN_A_PAUSE_MS);
    append_file(dev_log_, "\nnext" + CRLF);
    ASSERT_TRUE(collect_until_line("MSG_SYSLOG next"));
    stop_reader();

    // The extra parentheses keep the macro from taking the commas inside the braces as separators
    // of its own arguments.
    EXPECT_EQ((lines{
                  "MSG_LOG using syslog '" + dev_log_ + "'",
                  "MSG_LOG syslog reader thread started",
                  "MSG_SYSLOG  end",
                  "MSG_SYSLOG half line",
                  "MSG_SYSLOG cut",
                  "MSG_SYSLOG next",
                  "MSG_LOG syslog reader thread terminating",
              }),
              rendered_frames());
}

TEST_F(SyslogReader, StopLineEndsTheForwardingForGood)
{
    write_file(dev_log_, "");
    start_reader();
    append_file(dev_log_, "before" + CRLF + "<ins>" + CRLF + "after" + CRLF);
    ASSERT_TRUE(collect_until_line("MSG_SYSLOG before"));
    /* The pass that sent "before" saw the stop line: from then on the
     * reader reads nothing, so it takes no block to read into. */
    alloc_count_start(0, ALLOC_OTHER_THREADS);
    collect_for(LONGER_THAN_A_PAUSE_MS);
    append_file(dev_log_, "later" + CRLF);
    collect_for(2 * LONGER_THAN_A_PAUSE_MS);
    alloc_count_stop();
    EXPECT_EQ(0, alloc_count_taken()) << "passes after the stop line read the log again";
    stop_reader();
    EXPECT_EQ((lines{
                  "MSG_LOG using syslog '" + dev_log_ + "'",
                  "MSG_LOG syslog reader thread started",
                  "MSG_SYSLOG before",
                  "MSG_LOG syslog reader thread terminating",
              }),
              rendered_frames());
}

/* The stop comes while the reader is more than a pass behind: everything
 * the log held at the stop still goes out, every line once and in order,
 * before the reader ends; beyond the drain's bound of bytes, one line says
 * how much was left. The reader is held in the pass that reads the first
 * line (at its pass buffer) while the rest is written and the stop is set,
 * so it is behind by all of it. */
TEST_F(SyslogReader, StopWhileBehindForwardsWhatTheLogHeld)
{
    // For the long lines each takes 50000 + 2 bytes. With the 8 MiB the message names, 8388608 /
    // 50002 gives 167 whole lines, so 33 of the 200 stay behind and 33 * 50002 = 1650066 bytes are
    // reported.
    struct Case {
        const char* what;
        unsigned count;      /* lines written behind the first */
        size_t long_line;    /* 0: generated lines; else lines of this many bytes */
        unsigned forwarded;  /* how many of them arrive */
    } cases[] = {
        {"over a pass of lines", 20000, 0, 20000},
        {"more than the drain reads", 200, 50000, (unsigned)(DRAIN_READ_MAX / 50002)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> expected{"first"};
        std::string rest;
        size_t forwarded_bytes = 0;
        for (unsigned i = 1; i <= c.count; i++) {
            char line[GENERATED_LINE_MAX * 2];
            // The log gets the line as generated_line writes it, while the expectation takes the
            // text of generated_line_utf8, as the reader converts what it forwards.
            generated_line(i, c.count, line, sizeof line);
            // The letter changes from line to line, so a line sent twice, lost or out of order
            // shows in the comparison.
            std::string text = c.long_line == 0 ? std::string(line) : std::string(c.long_line, (char)('a' + i % 26));
            rest += text + CRLF;
            generated_line_utf8(i, c.count, line, sizeof line);
            if (i <= c.forwarded) {
                expected.push_back(c.long_line == 0 ? std::string(line) : text);
                // Ends as the size of rest up to the last line that is expected to arrive; what
                // lies behind it is the remainder the message must state.
                forwarded_bytes = rest.size();
            }
        }
        // Guards the set-up itself: with less than one pass of bytes the reader would not be
        // behind, and the row would show nothing.
        ASSERT_GT(rest.size(), (size_t)PASS_READ_MAX);
        lines logged_expected{"MSG_LOG using syslog '" + dev_log_ + "'", "MSG_LOG syslog reader thread started"};
        if (c.forwarded < c.count)
            logged_expected.push_back("MSG_LOG syslog drain stopped at its bound (5000 ms, 8 MiB): " +
                                      std::to_string(rest.size() - forwarded_bytes) + " bytes of the log not forwarded");
        logged_expected.push_back("MSG_LOG syslog reader thread terminating");

        HANDLE reached = CreateEventW(NULL, TRUE, FALSE, NULL);
        HANDLE release = CreateEventW(NULL, TRUE, FALSE, NULL);
        write_file(dev_log_, "");
        frames_.clear();
        decoder_ = frame_decoder();
        start_reader();
        alloc_count_start(0, ALLOC_OTHER_THREADS);
        // Makes the reader's next allocation signal reached and then wait for release. It has to
        // be set before the first line is appended, because that line is what makes the reader
        // take its buffer.
        alloc_count_hold(1, reached, release);
        append_file(dev_log_, "first" + CRLF);
        DWORD held = WaitForSingleObject(reached, HANG_GUARD_MS);
        alloc_count_stop();
        append_file(dev_log_, rest);
        // Set while the reader is still held, so that when it goes on the stop is already there
        // and the whole rest is unread.
        SetEvent(g_stop_event);
        SetEvent(release);
        // Judged only now, after release is set: returning earlier would leave the reader held,
        // and TearDown would wait for it until its limit.
        ASSERT_EQ(WAIT_OBJECT_0, held) << "the reader never took its pass buffer";
        // Goes on collecting until the reader has ended by itself, so stop_reader finds a finished
        // thread and its limit plays no part in the result.
        EXPECT_TRUE(collect_until([&] { return WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }));
        stop_reader();
        CloseHandle(reached);
        CloseHandle(release);

        std::vector<std::string> got = syslog_texts();
        EXPECT_TRUE(got == expected) << first_difference(expected, got);
        lines logged;
        for (const std::string& line : rendered_frames())
            if (line.compare(0, 8, "MSG_LOG ") == 0)
                logged.push_back(line);
        EXPECT_EQ(logged_expected, logged);
    }
}

TEST_F(SyslogReader, CutLogIsFollowedAgainFromItsNewStart)
{
    write_file(dev_log_, "old line" + CRLF);
    start_reader();
    append_file(dev_log_, "a" + CRLF);
    ASSERT_TRUE(collect_until_line("MSG_SYSLOG a"));
    write_file(dev_log_, ""); /* cut to nothing while the reader holds it open */
    // "old line" and "a" with their line ends make 10 + 3 = 13 bytes. The wait comes before the
    // next append because a reader that first looked after it would see 6 bytes and not 0, and its
    // message would differ.
    ASSERT_TRUE(collect_until_line("MSG_LOG syslog shrank from 13 to 0 bytes, following it again from its start"));
    append_file(dev_log_, "b" + CRLF + "c" + CRLF);
    ASSERT_TRUE(collect_until_line("MSG_SYSLOG c"));
    stop_reader();
    EXPECT_EQ((lines{
                  "MSG_LOG using syslog '" + dev_log_ + "'",
                  "MSG_LOG syslog reader thread started",
                  "MSG_SYSLOG a",
                  "MSG_LOG syslog shrank from 13 to 0 bytes, following it again from its start",
                  "MSG_SYSLOG b",
                  "MSG_SYSLOG c",
                  "MSG_LOG syslog reader thread terminating",
              }),
              rendered_frames());
}

/* A long line that keeps growing without its end: each pass reads only
 * what was added, never the front again, until the end comes; then the
 * line goes out once. */
TEST_F(SyslogReader, LineStillBeingWrittenIsNotReadAgainUntilItsEnd)
{
    const size_t FRONT = 200000;
    write_file(dev_log_, "");
    start_reader();
    /* The pass that sends the first line has read the front too. */
    std::string line(FRONT, 'f');
    append_file(dev_log_, "first" + CRLF + line);
    ASSERT_TRUE(collect_until_line("MSG_SYSLOG first"));

    // Starts after "first" has come, so the pass that read most of the front lies outside the
    // count. Passes that took the front again would add about 200000 bytes each, and two of them
    // already exceed the limit checked below.
    alloc_count_start(0, ALLOC_OTHER_THREADS);
    for (int i = 0; i < 8; i++) {
        std::string more(100, (char)('a' + i));
        append_file(dev_log_, more);
        line += more;
        collect_for(250);
    }
    alloc_count_stop();
    /* Each of the window's passes (four at the least) would take the front
     * again; the pass that sent "first" may have seen only part of it, so
     * the rest of it can still come in the window, once. */
    EXPECT_LT(alloc_count_bytes(), 2 * FRONT) << "a pass read the front of the line again";
    // Just "first" so far: 200800 bytes without an end send nothing, however long the line already
    // is.
    EXPECT_EQ(1u, syslog_texts().size());

    append_file(dev_log_, CRLF);
    EXPECT_TRUE(collect_until([&] { return syslog_texts().size() > 1; }));
    // Leaves time for a second copy of the line to turn up before the exact list is checked.
    collect_for(LONGER_THAN_A_PAUSE_MS);
    stop_reader();
    /* Longer than a line may be: it goes out cut. */
    ASSERT_GT(line.size(), (size_t)SYSLOG_LINE_MAX);
    EXPECT_TRUE(syslog_texts() == (std::vector<std::string>{"first", line.substr(0, SYSLOG_LINE_MAX) + SYSLOG_CUT_MARK}))
        << syslog_texts().size() << " lines";
}

/* A log's size as a sparse file: its bytes are zeros that take no room. */
void make_sparse_log(const std::string& path, unsigned long long size)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << path;
    DWORD returned = 0;
    // The result is not checked: where the file system can't do it, the file has the same size and
    // content and merely takes up the room.
    DeviceIoControl(file, FSCTL_SET_SPARSE, NULL, 0, NULL, 0, &returned, NULL); /* where the system has it */
    LARGE_INTEGER end;
    end.QuadPart = (LONGLONG)size;
    // Moving past the end and setting the end there gives the file its size without writing a
    // byte.
    EXPECT_TRUE(SetFilePointerEx(file, end, NULL, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
}

/* Logs of any size are followed from their end: past 2 GiB, crossing
 * 4 GiB while the reader follows, and beyond 4 GiB when it starts. */
TEST_F(SyslogReader, LogsPast4GiBAreFollowedFromTheirEnd)
{
    const unsigned long long GIB = 1ull << 30;
    // 2.5 GiB no longer fits a signed 32-bit offset. From 4 GiB - 3 the first append of 6 bytes
    // ends at 4 GiB + 3, across the 32-bit limit. An offset of 5 GiB + 7 cut to 32 bits would
    // point to 1 GiB + 7, into the zeros.
    for (unsigned long long size : {2 * GIB + GIB / 2, 4 * GIB - 3, 5 * GIB + 7}) {
        SCOPED_TRACE(testing::Message() << "a log of " << size << " bytes");
        make_sparse_log(dev_log_, size);
        frames_.clear();
        decoder_ = frame_decoder();
        start_reader();
        // The "d" is left without its end, so the next append also shows that a line spanning two
        // passes is joined to "def" at these offsets.
        append_file(dev_log_, "abc" + CRLF + "d");
        EXPECT_TRUE(collect_until_line("MSG_SYSLOG abc"));
        append_file(dev_log_, "ef" + CRLF);
        EXPECT_TRUE(collect_until_line("MSG_SYSLOG def"));
        stop_reader();
        EXPECT_EQ((lines{
                      "MSG_LOG using syslog '" + dev_log_ + "'",
                      "MSG_LOG syslog reader thread started",
                      "MSG_SYSLOG abc",
                      "MSG_SYSLOG def",
                      "MSG_LOG syslog reader thread terminating",
                  }),
                  rendered_frames());
        DeleteFileA(dev_log_.c_str());
    }
}

TEST_F(SyslogReader, PassBuffersAreAllReleased)
{
    write_file(dev_log_, "old" + CRLF);
    // Counting begins before the thread exists, so its first block is included, and ends after it
    // has finished, so whatever is still live then was left behind.
    alloc_count_start(0, ALLOC_OTHER_THREADS); /* the reader's blocks only */
    start_reader();
    append_file(dev_log_, "one" + CRLF + "two" + CRLF);
    EXPECT_TRUE(collect_until_line("MSG_SYSLOG two"));
    append_file(dev_log_, "three" + CRLF);
    EXPECT_TRUE(collect_until_line("MSG_SYSLOG three"));
    stop_reader();
    alloc_count_stop();
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), syslog_texts());
    // "three" is appended only after "two" has arrived, so it needs a pass of its own. "one" and
    // "two" may share one, which is why this is a lower bound.
    EXPECT_GE(alloc_count_taken(), 2) << "a pass buffer per pass";
    EXPECT_EQ(0, alloc_count_live()) << "the reader left heap blocks behind";
}

TEST_F(SyslogReader, WithoutAPassBufferItEndsAndHoldsNothing)
{
    write_file(dev_log_, "");
    alloc_count_start(1, ALLOC_OTHER_THREADS); /* the first pass buffer */
    start_reader();
    append_file(dev_log_, "one" + CRLF);
    EXPECT_TRUE(collect_until_line("MSG_LOG syslog reader thread terminating"));
    stop_reader();
    alloc_count_stop();
    EXPECT_EQ((lines{"MSG_LOG using syslog '" + dev_log_ + "'", "MSG_LOG syslog reader thread started",
                     "MSG_LOG could not allocate buffer to read syslog", "MSG_LOG syslog reader thread terminating"}),
              rendered_frames());
    // The failed attempt is the only one: the reader doesn't try again, and it ends without anyone
    // setting the stop.
    EXPECT_EQ(1, alloc_count_taken());
    EXPECT_EQ(0, alloc_count_live());
}

TEST_F(SyslogReader, StopAlreadySetEndsItRightAfterItStarted)
{
    write_file(dev_log_, "");
    g_ready_event = CreateEventW(NULL, TRUE, FALSE, NULL);
    // Made here in place of start_syslog_reader, with the third argument TRUE, so the stop is set
    // before the thread runs its first line. Both events are manual-reset: a wait that sees one
    // leaves it set for the next.
    g_stop_event = CreateEventW(NULL, TRUE, TRUE, NULL);
    thread_ = (HANDLE)_beginthreadex(NULL, 0, syslog_reader, NULL, 0, NULL);
    ASSERT_NE((HANDLE)NULL, thread_);
    // The thread has to end on its own. TearDown still closes it, as thread_ is not reset here.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread_, HANG_GUARD_MS));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_ready_event, 0));
    drain();
    EXPECT_EQ((lines{
                  "MSG_LOG using syslog '" + dev_log_ + "'",
                  "MSG_LOG syslog reader thread started",
                  "MSG_LOG syslog reader thread terminating",
              }),
              rendered_frames());
}

TEST_F(SyslogReader, WithoutAnyLogItEndsAtOnceAndIsNeverReady)
{
    g_ready_event = CreateEventW(NULL, TRUE, FALSE, NULL);
    g_stop_event = CreateEventW(NULL, TRUE, FALSE, NULL);
    thread_ = (HANDLE)_beginthreadex(NULL, 0, syslog_reader, NULL, 0, NULL);
    ASSERT_NE((HANDLE)NULL, thread_);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread_, HANG_GUARD_MS));
    // A wait of 0 ms only looks at the state. A reader with no log must not report that it follows
    // one.
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(g_ready_event, 0));
    drain();
    EXPECT_EQ((lines{
                  "MSG_LOG Could not open any syslog",
                  "MSG_LOG syslog reader thread terminating",
              }),
              rendered_frames());
}

// Runs the start on a thread of its own, so that a start that hangs blocks this thread and the
// test can give up after its limit. The handle goes out through the pointer, which the test reads
// only after this thread has ended.
unsigned __stdcall start_reader_waiting_without_limit(void* thread)
{
    *(HANDLE*)thread = start_syslog_reader(INFINITE);
    return 0;
}

/* A reader that cannot open any log ends at once and never gets ready: the
 * start must not wait for it, whatever the limit. Without a limit here,
 * a start that waited only for the ready event would never return. */
TEST_F(SyslogReader, StartDoesNotWaitForAReaderThatHasEnded)
{
    HANDLE starter = (HANDLE)_beginthreadex(NULL, 0, start_reader_waiting_without_limit, &thread_, 0, NULL);
    ASSERT_NE((HANDLE)NULL, starter);
    DWORD waited = WaitForSingleObject(starter, HANG_GUARD_MS);
    if (waited != WAIT_OBJECT_0)
        SetEvent(g_ready_event); /* let it return before the test ends */
    // Checked after the event was set above, so that even in the failing case the starter isn't
    // left waiting for a fixture that is going away.
    ASSERT_EQ(WAIT_OBJECT_0, waited) << "the start waits for a reader that has ended";
    CloseHandle(starter);
    ASSERT_NE((HANDLE)NULL, thread_);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread_, 0));
    // The handle is returned although no log was found, and the stop event is already set, so a
    // later stop finds nothing to wait for.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_stop_event, 0)) << "the run goes on without forwarding";
    drain();
    EXPECT_EQ((lines{
                  "MSG_LOG Could not open any syslog",
                  "MSG_LOG syslog reader thread terminating",
                  "MSG_LOG Unable to create syslog reader thread",
              }),
              rendered_frames());
}

unsigned __stdcall wait_for_release(void* release)
{
    WaitForSingleObject((HANDLE)release, INFINITE);
    return 0;
}

// The thread here ignores the stop event and ends only on release, which stands for a reader that
// hangs. It is kept in a local, so thread_ stays NULL and TearDown leaves it alone.
TEST_F(SyslogReader, StopWaitsOnlySoLongForAReaderThatDoesNotEnd)
{
    g_stop_event = CreateEventW(NULL, TRUE, FALSE, NULL);
    HANDLE release = CreateEventW(NULL, TRUE, FALSE, NULL);
    HANDLE stuck = (HANDLE)_beginthreadex(NULL, 0, wait_for_release, release, 0, NULL);
    ASSERT_NE((HANDLE)NULL, stuck);

    // 0 says that the thread is still running after the 100 ms. The stop is set all the same, and
    // the handle stays usable for the second try below, which returns 1.
    EXPECT_EQ(0, stop_syslog_reader(stuck, 100));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_stop_event, 0));
    drain();
    EXPECT_EQ((lines{"MSG_LOG syslog reader thread did not end within 100 ms"}), rendered_frames());

    SetEvent(release);
    EXPECT_EQ(1, stop_syslog_reader(stuck, HANG_GUARD_MS));
    EXPECT_EQ(1, stop_syslog_reader(NULL, HANG_GUARD_MS)) << "no reader started";
    close_syslog_reader(stuck);
    CloseHandle(release);
    EXPECT_EQ((HANDLE)NULL, g_stop_event);
}

TEST_F(SyslogReader, PassesKeepNoHandle)
{
    write_file(dev_log_, "");
    start_reader();
    append_file(dev_log_, "first" + CRLF);
    ASSERT_TRUE(collect_until_line("MSG_SYSLOG first"));
    // Taken after a first line went through, when the thread, the log and the events are all open.
    // From here the number must stay exactly the same; one handle kept per pass would add 30 or
    // more.
    const long before = process_handle_count();
    ASSERT_GT(before, 0);
    /* Each line is a pass of its own, then idle passes while it waits. */
    for (int i = 0; i < 30; i++) {
        append_file(dev_log_, "line " + std::to_string(i) + CRLF);
        ASSERT_TRUE(collect_until_line("MSG_SYSLOG line " + std::to_string(i)));
        // True for i = 0 and i = 15, so two stretches of idle passes fall among the passes that
        // forward a line.
        if (i % 15 == 0)
            collect_for(LONGER_THAN_A_PAUSE_MS);
    }
    EXPECT_EQ(before, process_handle_count()) << "handles after 30 passes that forwarded a line, and idle ones";
    stop_reader();
}

/* ---- One pass alone, on this thread, step by step. ---- */

/* How a pause between passes ends: at a change of the log's folder (the
 * writer keeping its handle open, as Windows' setup components do), once
 * per change; at its time when nothing changes; at the stop before all.
 * Without a watch it waits as polling does, and the failed set-up says so
 * once. */
TEST_F(SyslogReader, PauseEndsAtAChangeOfTheLogsFolderAtTheStopOrAtItsTime)
{
    const DWORD SHORT_PAUSE_MS = 50;
    write_file(dev_log_, "");
    g_stop_event = CreateEventW(NULL, TRUE, FALSE, NULL);
    ASSERT_NE((HANDLE)NULL, g_stop_event);
    HANDLE writer = CreateFileA(dev_log_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    auto append = [&](const std::string& bytes) {
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(writer, bytes.data(), (DWORD)bytes.size(), &written, NULL));
    };

    HANDLE watch = watch_syslog_folder(dev_log_.c_str());
    ASSERT_NE(INVALID_HANDLE_VALUE, watch);
    EXPECT_EQ("", read_waiting(pipe_)) << "a watch set up says nothing";
    // The folder doesn't exist, so setting up the watch fails with 3, the Windows code for a path
    // not found, and the message carries that number.
    HANDLE missing = watch_syslog_folder((dir_ + "\\missing\\inf\\setupapi.dev.log").c_str());
    EXPECT_EQ(INVALID_HANDLE_VALUE, missing);
    drain();
    EXPECT_EQ((lines{"MSG_LOG could not watch the syslog's folder (3), polling it"}), rendered_frames());

    // The rows depend on their order: they share one watch, so a row with no change also shows
    // that the change before it was used up. The stop event is manual-reset and stays set, so the
    // rows that expect the stop come last.
    struct Case {
        const char* what;
        std::function<void()> before;
        HANDLE watch;
        DWORD pause_ms;
        pause_end ends;
    } cases[] = {
        {"nothing changed", [] {}, watch, SHORT_PAUSE_MS, PAUSE_OVER},
        {"a line appended", [&] { append("line one\r\n"); }, watch, HANG_GUARD_MS, PAUSE_LOG_CHANGED},
        {"nothing since: the watch is armed again", [] {}, watch, SHORT_PAUSE_MS, PAUSE_OVER},
        {"half a line appended", [&] { append("half"); }, watch, HANG_GUARD_MS, PAUSE_LOG_CHANGED},
        {"its end appended", [&] { append(" line\r\n"); }, watch, HANG_GUARD_MS, PAUSE_LOG_CHANGED},
        {"no watch: a change does not end the pause", [&] { append("unseen\r\n"); }, INVALID_HANDLE_VALUE,
         SHORT_PAUSE_MS, PAUSE_OVER},
        {"stop and a change: the stop first", [&] { append("late\r\n"); SetEvent(g_stop_event); }, watch,
         HANG_GUARD_MS, PAUSE_STOPPED},
        {"stop without a watch", [] {}, INVALID_HANDLE_VALUE, HANG_GUARD_MS, PAUSE_STOPPED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        // Rows that must end early get the long pause: if the change or the stop went unnoticed,
        // the wait would run its 20 seconds and come back as PAUSE_OVER, not hang.
        EXPECT_EQ(c.ends, wait_out_pause(c.watch, c.pause_ms));
    }

    FindCloseChangeNotification(watch);
    CloseHandle(writer);
    CloseHandle(g_stop_event);
    // Closed and cleared here because thread_ is NULL in this test, so TearDown won't do it, and a
    // later test must not find a closed handle in the global.
    g_stop_event = NULL;
}

// Calls one_pass directly, with no reader thread, so the state in follow_ can be checked after
// every step. follow must come first: it opens the log and sets follow_ to the log's end.
class OnePass : public SyslogReader {
protected:
    void follow(const std::string& before)
    {
        write_file(dev_log_, before);
        log_ = CreateFileA(dev_log_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, log_);
        ASSERT_EQ(1, follow_syslog_from_end(&follow_, log_));
    }
    void TearDown() override
    {
        // The log is closed before the base class takes down the rest; the base knows nothing of
        // log_.
        if (log_ != INVALID_HANDLE_VALUE)
            CloseHandle(log_);
        SyslogReader::TearDown();
    }
    HANDLE log_ = INVALID_HANDLE_VALUE;
    syslog_follow follow_;
};

TEST_F(OnePass, EachStepReadsOnlyNewBytesAndSendsCompleteLines)
{
    const long long ANY = -1; /* heap bytes not looked at: the lines' own blocks */
    struct Step {
        const char* what;
        std::string appended;
        int result;
        std::vector<std::string> sent;
        unsigned long long position, scanned;
        // position is the start of what has not been sent yet, and scanned is how far the log has
        // been searched for a line end. "old", CRLF and "half" make 9 bytes, where both begin.
        // After " a" scanned is 11 and position still 9; " b", CRLF and "next" move scanned to 19
        // and position to 15, behind the completed line.
        long long heap_bytes;
    } steps[] = {
        {"nothing new", "", 0, {}, 9, 9, 0},
        {"the rest of the old line, still without its end", " a", 0, {}, 9, 11, 3},
        {"its end and the front of the next", " b" + CRLF + "next", 1, {" a b"}, 15, 19, ANY},
        {"the next one's end, cut after its CR", "\r", 1, {"next"}, 20, 20, ANY},
        {"the LF of that CR ends no line of its own", "\n", 1, {}, 21, 21, 2},
        {"the stop line first: nothing sent, nothing consumed", "<ins>" + CRLF + "after" + CRLF, 0, {}, 21, 35, ANY},
        {"after the stop line nothing is read", "later" + CRLF, 0, {}, 21, 35, 0},
    };
    follow("old" + CRLF + "half");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        append_file(dev_log_, step.appended);
        frames_.clear();
        alloc_count_start();
        int result = one_pass(&follow_);
        alloc_count_stop();
        drain();
        EXPECT_EQ(step.result, result);
        EXPECT_EQ(step.sent, syslog_texts());
        EXPECT_EQ(step.position, follow_.position);
        EXPECT_EQ(step.scanned, follow_.scanned);
        // Where it is checked, the figure is the new bytes plus one: 2 + 1 for " a" and 1 + 1 for
        // the single LF. It is 0 where nothing may be read. Steps with complete lines are left
        // out, as their size depends on blocks taken for the lines.
        if (step.heap_bytes != ANY) {
            EXPECT_EQ((size_t)step.heap_bytes, alloc_count_bytes());
        }
        EXPECT_EQ(0, alloc_count_live());
    }
    // Explains the last step: once this is set, a pass takes no buffer and moves neither number,
    // whatever is appended.
    EXPECT_EQ(1, follow_.at_stop_line);
}

TEST_F(OnePass, ReadsAtMostItsLimitAndGoesOnAtOnce)
{
    follow("");
    append_file(dev_log_, std::string(PASS_READ_MAX + 100, 'x'));
    alloc_count_start();
    // A result of 1 without any complete line: the pass stopped at its limit, not at the end of
    // the log, so the caller should not pause before the next one.
    EXPECT_EQ(1, one_pass(&follow_)) << "more is waiting";
    EXPECT_EQ((size_t)PASS_READ_MAX + 1, alloc_count_bytes());
    EXPECT_EQ((unsigned long long)PASS_READ_MAX, follow_.scanned);
    // Starts the figures again from zero, so the 101 below is the second pass alone: the 100 bytes
    // left and one more.
    alloc_count_start();
    EXPECT_EQ(0, one_pass(&follow_));
    EXPECT_EQ(101u, alloc_count_bytes());
    alloc_count_stop();
    EXPECT_EQ((unsigned long long)PASS_READ_MAX + 100, follow_.scanned);
    // Still at the start, because no line end has been seen; the next pass goes on from scanned
    // and not from here.
    EXPECT_EQ(0u, follow_.position);
    drain();
    EXPECT_TRUE(frames_.empty());
}

/* A line far longer than the bound, read over two passes: the pass that
 * finds its end reads only enough of its front to cut it, leaves the rest
 * out, keeps its place for the next line, and holds about the bound's
 * worth of heap instead of the whole line's. */
TEST_F(OnePass, ALineLongerThanTheBoundIsCutAndItsPlaceKept)
{
    const std::string front(5 * SYSLOG_LINE_MAX, 'x');
    const std::string rest = std::string(50, 'y') + CRLF + "after" + CRLF;
    follow("old" + CRLF);
    append_file(dev_log_, front);
    // Reads the whole front and finds no end, so nothing is sent and position stays at 5, behind
    // "old" and its CRLF.
    EXPECT_EQ(0, one_pass(&follow_));
    EXPECT_EQ(5u, follow_.position);
    append_file(dev_log_, rest);
    alloc_count_start();
    EXPECT_EQ(1, one_pass(&follow_));
    alloc_count_stop();
    drain();
    EXPECT_TRUE(syslog_texts() == (std::vector<std::string>{front.substr(0, SYSLOG_LINE_MAX) + SYSLOG_CUT_MARK, "after"}))
        << syslog_texts().size() << " lines";
    // 5 bytes of old line, five times the bound, and 59 for rest. The place counts the bytes in
    // the log and not those sent, so the part left out by the cut is passed over and "after" is
    // found right behind it.
    const unsigned long long end = 5 + front.size() + rest.size();
    EXPECT_EQ(end, follow_.position);
    EXPECT_EQ(end, follow_.scanned);
    EXPECT_LT(alloc_count_bytes(), 6u * SYSLOG_LINE_MAX) << "the pass took the whole line's size again";
    EXPECT_EQ(0, alloc_count_live());
}

TEST_F(OnePass, ALogCutShorterIsFollowedFromItsStart)
{
    follow("old" + CRLF);
    append_file(dev_log_, "a" + CRLF);
    EXPECT_EQ(1, one_pass(&follow_));
    // Replaces the 8 bytes by 5. A log is recognised as cut by being shorter than what was already
    // read, so the new content has to be smaller for this test to work.
    write_file(dev_log_, "new" + CRLF);
    EXPECT_EQ(1, one_pass(&follow_));
    drain();
    EXPECT_EQ((lines{"MSG_SYSLOG a", "MSG_LOG syslog shrank from 8 to 5 bytes, following it again from its start",
                     "MSG_SYSLOG new"}),
              rendered_frames());
    // "new" and its CRLF, counted from the new start, with nothing carried over from the old
    // place.
    EXPECT_EQ(5u, follow_.position);
}

/* ---- Another process appends a realistic log in random pieces. ---- */

std::string ansi_to_utf8(const std::string& ansi)
{
    int units = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, NULL, 0);
    std::wstring wide(units, L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, &wide[0], units);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, NULL, 0, NULL, NULL);
    std::string utf8(bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], bytes, NULL, NULL);
    utf8.resize(bytes - 1);
    return utf8;
}

struct generated_log {
    std::string before;   /* in the log when the reader starts */
    std::string appended; /* written by the other process */
    std::vector<std::string> expected;
};

/* What the parent must see for one line's text: up to a zero byte, in
 * UTF-8; an empty text goes out as the fallback message. */
std::string expected_message(const std::string& text)
{
    // Without a zero byte find gives npos, and substr then returns the whole text. With one in
    // front the result is empty, which leads to the fallback.
    std::string shown = text.substr(0, text.find('\0'));
    return shown.empty() ? "<Garbled data>" : ansi_to_utf8(shown);
}

generated_log generate_setup_log(unsigned seed)
{
    // The seed is fixed, so a failing log can be made again with the same build. Other standard
    // libraries may draw other numbers, which does no harm: the log and the expected lines come
    // from the same draws.
    std::mt19937 random(seed * 7919u + 17u);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    auto stamp = [&] {
        char text[64];
        snprintf(text, sizeof text, "2024/05/%02d %02d:%02d:%02d.%03d", pick(1, 28), pick(0, 23), pick(0, 59),
                 pick(0, 59), pick(0, 999));
        return std::string(text);
    };
    auto ascii = [&](int length) {
        std::string s;
        for (int i = 0; i < length; i++)
            s += (char)pick(0x20, 0x7E);
        return s;
    };
    auto high = [&](int length) {
        static const char upper[] = "\x80\xA3\xC4\xD6\xDC\xDF\xE4\xE9\xE8\xF6\xFC\xE7\xF1";
        std::string s;
        for (int i = 0; i < length; i++)
            s += upper[pick(0, (int)sizeof upper - 2)];
        return s;
    };
    // Repeated entries serve as weights: 14 of the 20 are a plain CR LF. The others include
    // doubled and tripled ends, and since just one message per text is expected, a run of CR and
    // LF characters has to count as a single line end.
    const char* const line_ends[] = {"\r\n", "\r\n", "\r\n", "\r\n", "\r\n", "\r\n", "\r\n", "\r\n",
                                     "\r\n", "\r\n", "\r\n", "\r\n", "\r\n", "\r\n", "\n",   "\n",
                                     "\r",   "\n\r", "\r\n\r\n", "\r\n\r\n\r\n"};

    generated_log log;
    for (int i = 0; i < 4; i++)
        log.before += "     pre: written before the reader started " + std::to_string(i) + CRLF;
    // Chooses how the log stands when the reader starts. Seed 3 takes case 0, seeds 1 and 4 take
    // case 1, and seed 2 takes neither, so its old part ends with a complete line.
    switch (seed % 3) {
    case 0: /* the line end of the last old line is cut after its CR */
        // The LF that comes after the start belongs to a line already over, so nothing is added to
        // the expected list for it.
        log.before += "     pre: last old line\r";
        log.appended += "\n";
        break;
    case 1: /* the last old line is still being written */
        log.before += "     pre: half of a line";
        log.appended += " whose end comes after the start" + CRLF;
        log.expected.push_back(" whose end comes after the start");
        break;
    }

    std::vector<std::string> texts;
    const int count = 320;
    for (int i = 0; i < count; i++) {
        std::string text;
        switch (pick(0, 9)) {
        case 0:
            text = ">>>  [Device Install (UpdateDriverForPlugAndPlayDevices) - USB\\VID_1209&PID_" +
                   std::to_string(pick(1000, 9999)) + "\\SN" + std::to_string(i) + "]";
            break;
        case 1:
            text = ">>>  Section start " + stamp();
            break;
        case 2:
            text = "<<<  Section end " + stamp();
            break;
        case 3:
            text = "<<<  [Exit status: SUCCESS]";
            break;
        case 4:
            text = "\tsig: {_VERIFY_FILE_SIGNATURE} " + stamp() + "\tKey = tavrin_sample.inf";
            break;
        case 5:
            text = "     inf: Datei 'C:\\Treiber\\" + high(pick(1, 12)) + ".inf' ge\xF6" "ffnet";
            break;
        default:
            text = "     dvi: " + ascii(pick(0, 160));
            break;
        }
        texts.push_back(text);
    }
    // These fixed places are overwritten after the random texts are drawn, so each seed contains
    // them. Text 40 is expected up to its zero byte, and 41 becomes the fallback message.
    texts[40] = "     cpy: cut at a zero byte" + std::string(1, '\0') + " never shown";
    texts[41] = std::string(1, '\0') + " hidden after a leading zero byte";
    // Expected uncut, so its length of about 30000 must stay below SYSLOG_LINE_MAX; the cutting of
    // longer lines is tested elsewhere.
    texts[90] = "     dvi: long " + ascii(30000);
    // Two near misses of the stop line, one with a leading space and one in capitals. Both must be
    // forwarded like other lines and must not end the forwarding.
    texts[120] = " <ins>";
    texts[121] = "<INS>";
    // Seeds 1 and 3 get a real stop line at text 250, so texts 0 to 249 are expected. Seeds 2 and
    // 4 run through all 320.
    const bool stops = seed % 2 == 1;
    if (stops)
        texts[250] = "<ins>";

    bool stopped = false;
    for (const std::string& text : texts) {
        // Everything is written to the log, also what follows the stop line. Only the expected
        // list ends there, and it leaves out the stop line itself.
        log.appended += text + line_ends[pick(0, (int)(sizeof line_ends / sizeof line_ends[0]) - 1)];
        if (text == "<ins>")
            stopped = true;
        if (!stopped)
            log.expected.push_back(expected_message(text));
    }
    return log;
}

/* The first place where the two lists differ, for the failure message. */
std::string first_difference(const std::vector<std::string>& want, const std::vector<std::string>& got)
{
    size_t i = 0;
    // Ends at the first unequal pair or at the end of the shorter list. If one list is just the
    // beginning of the other, only the longer one has an entry at i to show.
    while (i < want.size() && i < got.size() && want[i] == got[i])
        i++;
    std::string out = "line " + std::to_string(i) + " of " + std::to_string(want.size()) + " expected, " +
                      std::to_string(got.size()) + " forwarded";
    if (i < want.size())
        out += "; expected '" + want[i].substr(0, 80) + "'";
    if (i < got.size())
        out += "; forwarded '" + got[i].substr(0, 80) + "'";
    return out;
}

TEST_F(SyslogReader, EveryLineAppendedByAnotherProcessArrivesExactlyOnce)
{
    ASSERT_EQ(1252u, GetACP()) << "scripts/wine-run pins a locale with the ANSI code page 1252";
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        generated_log log = generate_setup_log(seed);
        const std::string source = dir_ + "\\appended-" + std::to_string(seed) + ".bin";
        write_file(source, log.appended);
        write_file(dev_log_, log.before);
        // The seeds share one fixture, so the messages and decoder state of the previous reader
        // are dropped before a new one starts.
        frames_.clear();
        decoder_ = frame_decoder();
        start_reader();

        // Kept in a std::wstring and passed as &command[0], because CreateProcessW may write into
        // its command line and so can't be given a literal.
        std::wstring command = L"log_appender.exe \"" + std::wstring(source.begin(), source.end()) + L"\" \"" +
                               std::wstring(dev_log_.begin(), dev_log_.end()) + L"\" " + std::to_wstring(seed);
        std::string exe = bin_dir() + "log_appender.exe";
        STARTUPINFOW startup;
        PROCESS_INFORMATION process;
        memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        ASSERT_TRUE(CreateProcessW(std::wstring(exe.begin(), exe.end()).c_str(), &command[0], NULL, NULL, FALSE, 0,
                                   NULL, NULL, &startup, &process));
        collect_until([&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; });
        // Neither 0 nor a value the appender is known to give: if the exit code can't be read, the
        // check below fails instead of taking it for success.
        DWORD appender_exit = 99;
        GetExitCodeProcess(process.hProcess, &appender_exit);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        ASSERT_EQ(0u, appender_exit) << "the appender failed";

        // The result is not checked, as a shortfall shows in the comparison below, which also
        // names the first line that differs.
        collect_until([&] { return syslog_texts().size() >= log.expected.size(); });
        collect_for(LONGER_THAN_A_PAUSE_MS); /* anything sent twice or after "<ins>" shows up now */
        stop_reader();

        std::vector<std::string> got = syslog_texts();
        EXPECT_TRUE(got == log.expected) << first_difference(log.expected, got);
        lines logged;
        for (const std::string& line : rendered_frames())
            if (line.compare(0, 8, "MSG_LOG ") == 0)
                logged.push_back(line);
        // The complete list of log messages, so a false report of a log that shrank or of bytes
        // left behind would fail here even if each line had arrived.
        EXPECT_EQ((lines{
                      "MSG_LOG using syslog '" + dev_log_ + "'",
                      "MSG_LOG syslog reader thread started",
                      "MSG_LOG syslog reader thread terminating",
                  }),
                  logged);
    }
}

} // namespace
