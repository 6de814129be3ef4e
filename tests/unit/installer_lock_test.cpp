/*
 * The one-installer lock in-process, against a real mutex of the prefix
 * held, released or abandoned by another thread of the test: the lines
 * and busy markers on a real pipe, what the call returns, and that the
 * lock is really held until it is released. The bound is short here
 * where it must run out; the installer passes its own.
 */
#include "core/installer_lock.h"
#include "frame_decoder.h"
#include "test_pipe.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::vector<std::string> lines;

const wchar_t* const LOCK_NAME = L"Global\\tavrin-installer";
const DWORD LONG_WAIT_MS = 20000; /* never runs out here */
const DWORD SHORT_WAIT_MS = 1000; /* runs out: the row holds the lock throughout */

/* What another thread finds: "free", "held" or "abandoned". */
std::string seen_from_another_thread()
{
    std::string seen;
    std::thread([&seen] {
        HANDLE lock = CreateMutexW(NULL, FALSE, LOCK_NAME);
        DWORD waited = lock == NULL ? WAIT_FAILED : WaitForSingleObject(lock, 0);
        seen = waited == WAIT_OBJECT_0    ? "free"
               : waited == WAIT_TIMEOUT   ? "held"
               : waited == WAIT_ABANDONED ? "abandoned"
                                          : "error";
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
            ReleaseMutex(lock);
        if (lock != NULL)
            CloseHandle(lock);
    }).join();
    return seen;
}

/* What the other installer does with the lock while this one asks. */
enum holder_move {
    NOBODY,                 /* the lock is free */
    HOLDS_THROUGHOUT,       /* held until the call has returned */
    RELEASES_WHILE_WAITED,  /* released once the call waits (its busy marker is out) */
    ENDED_BEFORE,           /* taken by a thread that ended without releasing it */
    ENDS_WHILE_WAITED,      /* the same, once the call waits */
    NO_ACCESS,              /* a lock nobody may wait on (it was made with other rights) */
    OTHER_KIND,             /* the name is an event's */
};

struct holder {
    holder_move move;
    HANDLE server;   /* the test pipe's server end */
    HANDLE held;     /* set once the lock is held */
    HANDLE returned; /* set once the call under test has returned */
    HANDLE busy_seen; /* set once it has read the call's MSG_BUSY_BEGIN */
    std::string bytes; /* what it read of the pipe while it waited for the busy marker */
    HANDLE lock = NULL;  /* kept open after the thread, so that an abandoned lock lives on */
    std::thread thread;

    holder(holder_move m, HANDLE pipe_server)
        : move(m), server(pipe_server), held(CreateEventW(NULL, TRUE, FALSE, NULL)),
          returned(CreateEventW(NULL, TRUE, FALSE, NULL)), busy_seen(CreateEventW(NULL, TRUE, FALSE, NULL))
    {
    }
    ~holder()
    {
        SetEvent(returned);
        if (thread.joinable())
            thread.join();
        CloseHandle(held);
        CloseHandle(returned);
        CloseHandle(busy_seen);
        if (lock != NULL)
            CloseHandle(lock);
    }

    void start()
    {
        if (move == NOBODY || move == NO_ACCESS || move == OTHER_KIND)
            return;
        thread = std::thread([this] { run(); });
        WaitForSingleObject(held, 30000);
        if (move == ENDED_BEFORE)
            thread.join();
    }

    /* Reads the pipe until the call's MSG_BUSY_BEGIN has come. */
    void read_until_busy()
    {
        char byte;
        DWORD got;
        while (ReadFile(server, &byte, 1, &got, NULL) && got == 1) {
            bytes.push_back(byte);
            if ((uint8_t)byte == MSG_BUSY_BEGIN) {
                SetEvent(busy_seen);
                return;
            }
        }
    }

    void run()
    {
        lock = CreateMutexW(NULL, TRUE, LOCK_NAME);
        SetEvent(held);
        if (move == HOLDS_THROUGHOUT)
            WaitForSingleObject(returned, 30000);
        if (move == RELEASES_WHILE_WAITED || move == ENDS_WHILE_WAITED)
            read_until_busy();
        if (move == HOLDS_THROUGHOUT || move == RELEASES_WHILE_WAITED)
            ReleaseMutex(lock);
        /* The thread ends here: a lock it still owns is abandoned. */
    }
};

class InstallerLock : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(open_test_pipe(&pipe_)); }
    void TearDown() override { close_test_pipe(&pipe_); }

    lines frames_of(const std::string& bytes)
    {
        tavrin::frame_decoder decoder;
        std::vector<tavrin::frame> frames;
        EXPECT_EQ(tavrin::DECODE_OK, decode_frames(&decoder, (const uint8_t*)bytes.data(), bytes.size(), &frames));
        lines texts;
        for (const tavrin::frame& f : frames)
            texts.push_back(f.type == tavrin::FRAME_LOG ? f.text : tavrin::frame_type_name(f.type));
        return texts;
    }

    test_pipe pipe_;
};

TEST_F(InstallerLock, TakenAtOnceAfterAWaitOrNotAtAll)
{
    const std::string WAITING_LONG = "waiting for another tavrin-installer to finish (at most 20 s)";
    const std::string WAITING_SHORT = "waiting for another tavrin-installer to finish (at most 1 s)";
    const std::string TAKING_OVER = "taking over from a tavrin-installer that ended without finishing";
    struct Case {
        const char* name;
        holder_move move;
        DWORD wait_ms;
        lines logged;
        bool had;
    } cases[] = {
        {"free", NOBODY, LONG_WAIT_MS, {}, true},
        {"held until the bound has passed", HOLDS_THROUGHOUT, SHORT_WAIT_MS,
         {WAITING_SHORT, "MSG_BUSY_BEGIN", "MSG_BUSY_END"}, false},
        {"released while waited for", RELEASES_WHILE_WAITED, LONG_WAIT_MS,
         {WAITING_LONG, "MSG_BUSY_BEGIN", "MSG_BUSY_END"}, true},
        {"left by a holder that ended", ENDED_BEFORE, LONG_WAIT_MS, {TAKING_OVER}, true},
        {"holder ends while waited for", ENDS_WHILE_WAITED, LONG_WAIT_MS,
         {WAITING_LONG, "MSG_BUSY_BEGIN", "MSG_BUSY_END", TAKING_OVER}, true},
        {"made with rights that let nobody wait", NO_ACCESS, LONG_WAIT_MS,
         {"could not open the lock against a second tavrin-installer - error 5"}, false},
        {"the name is another kind of object's", OTHER_KIND, LONG_WAIT_MS,
         {"could not open the lock against a second tavrin-installer - error 6"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ("free", seen_from_another_thread());
        HANDLE squatter = NULL;
        if (c.move == NO_ACCESS) {
            SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, FALSE};
            ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1,
                                                                             &sa.lpSecurityDescriptor, NULL));
            squatter = CreateMutexW(&sa, FALSE, LOCK_NAME);
            LocalFree(sa.lpSecurityDescriptor);
        } else if (c.move == OTHER_KIND) {
            squatter = CreateEventW(NULL, TRUE, FALSE, LOCK_NAME);
        }
        holder other(c.move, pipe_.server);
        other.start();

        HANDLE lock = take_installer_lock(c.wait_ms);
        SetEvent(other.returned);
        /* A call that never sent its busy marker: send one, so that the
         * holder stops reading (the row fails on the extra byte). */
        if ((c.move == RELEASES_WHILE_WAITED || c.move == ENDS_WHILE_WAITED) &&
            WaitForSingleObject(other.busy_seen, 0) != WAIT_OBJECT_0)
            send_code(MSG_BUSY_BEGIN);
        if (other.thread.joinable())
            other.thread.join();
        EXPECT_EQ(c.logged, frames_of(other.bytes + read_waiting(pipe_)));
        EXPECT_EQ(c.had, lock != NULL);
        if (lock != NULL) {
            EXPECT_EQ("held", seen_from_another_thread()) << "held until released";
        }
        release_installer_lock(lock);
        if (squatter != NULL)
            CloseHandle(squatter);
        EXPECT_EQ("free", seen_from_another_thread()) << "nothing left held or abandoned";
    }
}

} // namespace
