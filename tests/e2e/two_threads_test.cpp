/*
 * Main and the setup-log reader on one pipe, with the real exe: the
 * stand-in newdev floods the setup log while the driver installs, and the
 * parent holds off reading for a while so that the pipe fills and main's
 * next writes queue up among the reader's. Every frame must still decode
 * whole, main's frames must be its usual run, and every setup-log line
 * must arrive once, in order, on a byte pipe and on a message pipe, where
 * every message is one frame. And when the installer gives up a frame the
 * parent has begun to read, nothing may follow it.
 */
#include "../stand-ins/generated_lines.h"
#include "conversation.h"
#include "run_streams.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tavrin;

namespace {

const unsigned FLOOD = 30000;
/* The update returns once the parent has seen all but this many lines:
 * more than its pipe holds, so main's frames after the update come in the
 * middle of the flood, and few enough for the reader to send within its
 * time at main's stop however slow the machine. */
const unsigned TAIL = 5000;
/* Far longer than the reader needs to fill the pipe, far shorter than the
 * installer's patience with a full one. */
const DWORD HOLD_OFF_MS = 1500;
/* A small pipe: it fills at once, and what waits in it ahead of MSG_RESULT
 * is read in a moment, so the parent sees the closing pause whole. */
const DWORD PIPE_BUFFER = 4096;

/* On both pipe types: a byte pipe takes the reader's lines in batches, a
 * message pipe one frame per message; what the parent decodes is the same. */
TEST(TwoThreadsOnePipe, EveryFrameWholeEverySetupLogLineOnceInOrder)
{
    for (bool message_mode : {false, true}) {
        SCOPED_TRACE(message_mode ? "message pipe" : "byte pipe");
        e2e_case c = prepare_case({NEWDEV});
        session_options o = case_options(c, L"tavrin_sample.inf", "", SAMPLE_HWID, "S-1-5-18");
        o.message_mode = message_mode;
        o.installer_buffer_size = PIPE_BUFFER;
        event_for_standin tail_reached("tail-reached");
        o.env.push_back(L"TAVRIN_NEWDEV=record=" + c.record + L";generate=" + std::to_wstring(FLOOD) +
                        L";burst=500;sleep=300;wait_for=" + widen(tail_reached.name));
        /* The parent stops reading for a while twice: as the update begins
         * (main's frames queue behind the reader's), and as it lets the update
         * return (the pipe is full when main's next frames come). */
        unsigned lines_seen = 0;
        o.after_frame = [&](const frame& f, HANDLE) {
            if (f.type == FRAME_BUSY_BEGIN)
                Sleep(HOLD_OFF_MS);
            if (f.type == FRAME_SYSLOG && ++lines_seen == FLOOD - TAIL) {
                SetEvent(tail_reached.handle);
                Sleep(HOLD_OFF_MS);
            }
            return KEEP_READING;
        };
        session_result r;
        ASSERT_TRUE(run_installer_session(o, &r)) << r.error << " (a cut frame or a bad type byte)";

        lines others;
        std::vector<std::string> syslog;
        size_t syslog_before_busy_end = 0;
        for (const frame& f : r.frames) {
            if (f.type == FRAME_SYSLOG)
                syslog.push_back(f.text);
            else
                others.push_back(render_frames({f})[0]);
            if (f.type == FRAME_BUSY_END)
                syslog_before_busy_end = syslog.size();
        }
        EXPECT_EQ(join({{log_line("got parameter tavrin_sample.inf")}, answered_requests("", SAMPLE_HWID, "S-1-5-18"),
                        before_installing(), driver_update(SAMPLE_HWID), {log_line("driver update completed")},
                        after_installed(""), installed_run_end(0)}),
                  others);

        ASSERT_EQ((size_t)FLOOD, syslog.size());
        for (unsigned i = 0; i < FLOOD; i++) {
            char want[GENERATED_LINE_MAX * 2];
            generated_line_utf8(i + 1, FLOOD, want, sizeof want);
            ASSERT_EQ(want, syslog[i]) << "setup-log line " << i + 1;
        }
        /* The two threads really shared the pipe: main's first frame after the
         * update came in the middle of the flood. */
        EXPECT_GT(syslog_before_busy_end, 0u);
        EXPECT_LT(syslog_before_busy_end, (size_t)FLOOD);
        /* A message pipe is read a message at a time: MSG_RESULT reaches
         * the parent only after every message queued before it has been
         * read, which takes its share of the closing pause as seen here. */
        if (message_mode)
            EXPECT_EQ(0u, r.exit_code);
        else
            expect_run_end(r, 0);
    }
}

/* A parent of its own for the cut frame: it reads in small pieces and
 * stops reading in the middle of a frame. */
struct raw_parent {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION process = {};
    frame_decoder decoder;
    std::vector<frame> frames;
    bool closed = false;
};

/* One read of at most size bytes, fed to the decoder; false once the
 * installer has closed its end (or after a wait only a hang could make). */
bool read_piece(raw_parent* p, DWORD size)
{
    std::vector<uint8_t> buffer(size);
    OVERLAPPED ov = {};
    DWORD got = 0;
    ov.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    BOOL ok = ReadFile(p->pipe, buffer.data(), size, NULL, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(ov.hEvent, 30000) != WAIT_OBJECT_0)
            CancelIoEx(p->pipe, &ov);
        ok = GetOverlappedResult(p->pipe, &ov, &got, TRUE);
    } else if (ok) {
        GetOverlappedResult(p->pipe, &ov, &got, FALSE);
    }
    CloseHandle(ov.hEvent);
    if (!ok) {
        p->closed = true;
        return false;
    }
    decode_frames(&p->decoder, buffer.data(), got, &p->frames);
    return p->decoder.status == DECODE_OK;
}

bool started_frame_of_type(const raw_parent& p, uint8_t type)
{
    return decoder_mid_frame(&p.decoder) && p.decoder.current.type == type && !p.decoder.current.text.empty();
}

/* A parent on a message pipe may take each message for one frame: while
 * the setup log floods, every read of a message holds exactly one whole
 * frame, main's and the reader's alike. */
TEST(TwoThreadsOnePipe, OnAMessagePipeEveryMessageIsOneWholeFrame)
{
    const unsigned LINES = 5000;
    const DWORD LARGEST = 2 * 65536; /* beyond any frame of this run, and any batch */
    e2e_case c = prepare_case({NEWDEV});
    raw_parent p;
    DWORD err = 0;
    ASSERT_EQ(PIPE_CREATED, create_installer_pipe(true, &p.pipe, &err)) << err;
    std::wstring env;
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* e = own; *e; e += wcslen(e) + 1)
        if (_wcsnicmp(e, L"WINDIR=", 7) != 0 && _wcsnicmp(e, L"TAVRIN_", 7) != 0)
            env += std::wstring(e) + L'\0';
    FreeEnvironmentStringsW(own);
    env += L"WINDIR=" + c.windir + L'\0';
    env += L"TAVRIN_NEWDEV=record=" + c.record + L";generate=" + std::to_wstring(LINES) + L";burst=500" + L'\0';
    std::wstring command = L"\"" + c.exe + L"\" tavrin_sample.inf";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(c.exe.c_str(), &command[0], NULL, NULL, FALSE,
                               CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, &env[0], c.package.c_str(), &startup,
                               &p.process));
    ASSERT_EQ(CONNECT_OK, await_installer(p.pipe, p.process.hProcess, 30000, &err)) << err;

    const std::string answers[3] = {"", SAMPLE_HWID, "S-1-5-18"};
    size_t messages = 0, not_one_frame = 0, syslog_lines = 0;
    std::string first_bad;
    for (;;) {
        const size_t before = p.frames.size();
        if (!read_piece(&p, LARGEST))
            break;
        messages++;
        const size_t frames = p.frames.size() - before;
        if (frames != 1 || decoder_mid_frame(&p.decoder)) {
            if (not_one_frame++ == 0)
                first_bad = "message " + std::to_string(messages) + " held " + std::to_string(frames) +
                            " frames" + (decoder_mid_frame(&p.decoder) ? " and the front of another" : "");
            continue;
        }
        const frame& f = p.frames.back();
        if (f.type == FRAME_SYSLOG)
            syslog_lines++;
        if (f.type >= FRAME_REQ_DEVICE_ID && f.type <= FRAME_REQ_USER_SID)
            write_whole(p.pipe, answers[f.type - FRAME_REQ_DEVICE_ID] + '\0');
    }
    EXPECT_TRUE(p.closed);
    EXPECT_EQ(0u, not_one_frame) << first_bad;
    EXPECT_EQ(messages, p.frames.size());
    EXPECT_EQ((size_t)LINES, syslog_lines);
    EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(p.process.hProcess, 30000));
    CloseHandle(p.process.hThread);
    CloseHandle(p.process.hProcess);
    CloseHandle(p.pipe);
}

/* The reviewer's case: the installer's pipe holds 4096 bytes, a 30 KB
 * setup-log line comes while the driver installs, the parent reads 1 KiB
 * of it and then nothing for 6 s while main goes on logging, then reads to
 * the end. The line's write is given up after 5 s; main's writes queued
 * behind it must go with it, or they reach the parent right after the cut
 * front of the line. */
TEST(TwoThreadsOnePipe, NothingFollowsAFrameGivenUpHalfRead)
{
    const DWORD PIPE_HOLDS = 4096;
    const DWORD PIECE = 1024;
    const DWORD NOT_READING_MS = 6000; /* beyond the 5000 ms a write waits for us */
    const std::string long_line = "     dvi: long " + std::string(30000, 'L');
    e2e_case c = prepare_case({NEWDEV});
    raw_parent p;
    DWORD err = 0;
    ASSERT_EQ(PIPE_CREATED, create_installer_pipe(false, &p.pipe, &err, PIPE_HOLDS)) << err;

    /* The update takes long enough for the reader to be waiting on the
     * line's write before main logs again. */
    std::wstring env;
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* e = own; *e; e += wcslen(e) + 1)
        if (_wcsnicmp(e, L"WINDIR=", 7) != 0 && _wcsnicmp(e, L"TAVRIN_", 7) != 0)
            env += std::wstring(e) + L'\0';
    FreeEnvironmentStringsW(own);
    env += L"WINDIR=" + c.windir + L'\0';
    env += L"TAVRIN_NEWDEV=record=" + c.record + L";sleep=2500" + L'\0';
    std::wstring command = L"\"" + c.exe + L"\" tavrin_sample.inf";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(c.exe.c_str(), &command[0], NULL, NULL, FALSE,
                               CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, &env[0], c.package.c_str(), &startup,
                               &p.process));
    ASSERT_EQ(CONNECT_OK, await_installer(p.pipe, p.process.hProcess, 30000, &err)) << err;

    const std::string answers[3] = {"", SAMPLE_HWID, "S-1-5-18"};
    size_t handled = 0;
    bool appended = false;
    while (!started_frame_of_type(p, FRAME_SYSLOG) && read_piece(&p, PIECE)) {
        for (; handled < p.frames.size(); handled++) {
            const frame& f = p.frames[handled];
            if (f.type >= FRAME_REQ_DEVICE_ID && f.type <= FRAME_REQ_USER_SID)
                write_whole(p.pipe, answers[f.type - FRAME_REQ_DEVICE_ID] + '\0');
            if (f.type == FRAME_LOG && f.text.compare(0, 22, "Installing driver for ") == 0) {
                std::string bytes = long_line + "\r\n";
                HANDLE log = CreateFileW(c.setup_log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
                DWORD written = 0;
                EXPECT_TRUE(WriteFile(log, bytes.data(), (DWORD)bytes.size(), &written, NULL));
                CloseHandle(log);
                appended = true;
            }
        }
    }
    EXPECT_TRUE(appended);
    EXPECT_TRUE(started_frame_of_type(p, FRAME_SYSLOG)) << "the parent has the front of the long line";
    Sleep(NOT_READING_MS);
    while (read_piece(&p, PIECE)) {
    }

    EXPECT_TRUE(p.closed);
    EXPECT_EQ(DECODE_OK, p.decoder.status) << "a frame merged with the cut one";
    /* Main's frames up to where the writes were given up; on a machine slow
     * enough, some of main's may have gone ahead of the long line. */
    const lines whole_run = join({{log_line("got parameter tavrin_sample.inf")},
                                  answered_requests("", SAMPLE_HWID, "S-1-5-18"), before_installing(),
                                  driver_update(SAMPLE_HWID), {log_line("driver update completed")},
                                  after_installed(""), installed_run_end(0)});
    const lines got = render_frames(p.frames);
    EXPECT_TRUE(got.size() >= answered_requests("", "", "").size() && got.size() < whole_run.size() &&
                std::equal(got.begin(), got.end(), whole_run.begin()))
        << testing::PrintToString(got);
    if (decoder_mid_frame(&p.decoder)) {
        EXPECT_EQ(FRAME_SYSLOG, p.decoder.current.type);
        EXPECT_EQ(0u, long_line.find(p.decoder.current.text)) << "the stream ends in the cut line, nothing after its front";
    }

    EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(p.process.hProcess, 30000));
    DWORD exit_code = 99;
    GetExitCodeProcess(p.process.hProcess, &exit_code);
    EXPECT_EQ(0u, exit_code);
    CloseHandle(p.process.hThread);
    CloseHandle(p.process.hProcess);
    CloseHandle(p.pipe);
}

} // namespace
