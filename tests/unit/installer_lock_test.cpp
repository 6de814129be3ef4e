/*
 * The one-installer lock in-process, against a real mutex of the prefix
 * held, released or abandoned by another thread of the test: the lines
 * and busy markers on a real pipe, what the call returns, and that the
 * lock is really held until it is released. The bound is short here
 * where it must run out; the installer passes its own. Wine's kernel32
 * gives no private namespace, so the lock falls back to the global name;
 * the namespace's calls are replaced by a stand-in whose namespace is a
 * real object directory of the prefix, so that the lock made in it is a
 * real mutex too.
 */
#include "core/installer_lock.h"
#include "frame_decoder.h"
#include "test_pipe.h"

#include <gtest/gtest.h>
#include <sddl.h>
#include <winternl.h>

#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::vector<std::string> lines;

const wchar_t* const GLOBAL_NAME = L"Global\\tavrin-installer";
const wchar_t* const NAMESPACE_NAME = L"tavrin-installer\\lock"; /* within the namespace's directory */
const DWORD LONG_WAIT_MS = 20000; /* never runs out here */
const DWORD SHORT_WAIT_MS = 1000; /* runs out: the row holds the lock throughout */

/* Wine 8's kernel32 has only CreateBoundaryDescriptorW of the namespace
 * calls; the first missing one is named. */
const std::string WINE_FALLBACK = "using the one-installer lock Global\\tavrin-installer: no private namespace for "
                                  "it (AddSIDToBoundaryDescriptor, error 127)";
const std::string IN_NAMESPACE = "using the one-installer lock in the Administrators' private namespace";
const std::string NOT_AN_INSTALLER = "the lock's name is held by a process that is not a tavrin-installer";
const std::string BUSY = "Another system installer is running. Please wait for that installer to complete.";

/* What another thread finds at name: "free", "held" or "abandoned". */
std::string seen_from_another_thread(const wchar_t* name = GLOBAL_NAME)
{
    std::string seen;
    std::thread([&seen, name] {
        HANDLE lock = CreateMutexW(NULL, FALSE, name);
        DWORD waited = lock == NULL ? WAIT_FAILED : WaitForSingleObject(lock, 0);
        seen = waited == WAIT_OBJECT_0    ? "free"
               : waited == WAIT_TIMEOUT   ? "held"
               : waited == WAIT_ABANDONED ? "abandoned"
                                          : "error " + std::to_string(GetLastError());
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
    NO_ACCESS,              /* a mutex nobody may wait on, made by a process that is not an installer */
    OTHER_KIND,             /* the name is an event's */
};

/* The stand-in's namespace: a real object directory named after the alias
 * in the session's named objects, where Wine's kernel32 looks up
 * "tavrin-installer\lock". NULL with the status's error set. */
typedef NTSTATUS(NTAPI* directory_fn)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
HANDLE namespace_directory(bool create)
{
    static directory_fn create_directory =
        (directory_fn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtCreateDirectoryObject");
    static directory_fn open_directory =
        (directory_fn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtOpenDirectoryObject");
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    std::wstring path = L"\\Sessions\\" + std::to_wstring(session) + L"\\BaseNamedObjects\\tavrin-installer";
    UNICODE_STRING name = {(USHORT)(path.size() * 2), (USHORT)(path.size() * 2), &path[0]};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, 0, NULL, NULL);
    HANDLE directory = NULL;
    NTSTATUS status = (create ? create_directory : open_directory)(&directory, 0xF000F /* all access */, &attributes);
    if (status != 0) {
        SetLastError(status == (NTSTATUS)0xC0000035 ? ERROR_ALREADY_EXISTS : ERROR_FILE_NOT_FOUND);
        return NULL;
    }
    return directory;
}

struct holder {
    holder_move move;
    const wchar_t* name; /* the lock's, as the installer under test names it */
    HANDLE server;   /* the test pipe's server end */
    HANDLE held;     /* set once the lock is held */
    HANDLE returned; /* set once the call under test has returned */
    HANDLE busy_seen; /* set once it has read the call's MSG_BUSY_BEGIN */
    std::string bytes; /* what it read of the pipe while it waited for the busy marker */
    HANDLE lock = NULL;  /* kept open after the thread, so that an abandoned lock lives on */
    HANDLE directory = NULL; /* the namespace it made for a lock in one */
    std::thread thread;

    holder(holder_move m, const wchar_t* lock_name, HANDLE pipe_server)
        : move(m), name(lock_name), server(pipe_server), held(CreateEventW(NULL, TRUE, FALSE, NULL)),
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
        if (directory != NULL)
            CloseHandle(directory);
    }

    void start()
    {
        if (move == NOBODY || move == NO_ACCESS || move == OTHER_KIND)
            return;
        if (name == NAMESPACE_NAME)
            directory = namespace_directory(true);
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
        lock = CreateMutexW(NULL, TRUE, name);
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

/* A process that is not an installer holding the global name first:
 * a mutex with an empty DACL, or an event. */
HANDLE squat_global_name(holder_move move)
{
    if (move == OTHER_KIND)
        return CreateEventW(NULL, TRUE, FALSE, GLOBAL_NAME);
    if (move != NO_ACCESS)
        return NULL;
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1, &sa.lpSecurityDescriptor,
                                                              NULL))
        return NULL;
    HANDLE squatter = CreateMutexW(&sa, FALSE, GLOBAL_NAME);
    LocalFree(sa.lpSecurityDescriptor);
    return squatter;
}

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

    /* One call of take_installer_lock_with (kernel32's calls when calls is
     * NULL) against the other installer's move on its name; the lines it
     * sent, and the lock it gave, still held. */
    HANDLE take_against(holder_move move, const wchar_t* holder_name, const namespace_calls* calls, DWORD wait_ms,
                        lines* logged, int* result)
    {
        holder other(move, holder_name, pipe_.server);
        other.start();

        namespace_calls kernel32;
        bind_namespace_calls(&kernel32);
        HANDLE lock = take_installer_lock_with(calls != NULL ? calls : &kernel32, wait_ms, result);
        SetEvent(other.returned);
        /* A call that never sent its busy marker: send one, so that the
         * holder stops reading (the row fails on the extra byte). */
        if ((move == RELEASES_WHILE_WAITED || move == ENDS_WHILE_WAITED) &&
            WaitForSingleObject(other.busy_seen, 0) != WAIT_OBJECT_0)
            send_code(MSG_BUSY_BEGIN);
        if (other.thread.joinable())
            other.thread.join();
        *logged = frames_of(other.bytes + read_waiting(pipe_));
        return lock;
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
        {"free", NOBODY, LONG_WAIT_MS, {WINE_FALLBACK}, true},
        {"held until the bound has passed", HOLDS_THROUGHOUT, SHORT_WAIT_MS,
         {WINE_FALLBACK, WAITING_SHORT, "MSG_BUSY_BEGIN", "MSG_BUSY_END", BUSY}, false},
        {"released while waited for", RELEASES_WHILE_WAITED, LONG_WAIT_MS,
         {WINE_FALLBACK, WAITING_LONG, "MSG_BUSY_BEGIN", "MSG_BUSY_END"}, true},
        {"left by a holder that ended", ENDED_BEFORE, LONG_WAIT_MS, {WINE_FALLBACK, TAKING_OVER}, true},
        {"holder ends while waited for", ENDS_WHILE_WAITED, LONG_WAIT_MS,
         {WINE_FALLBACK, WAITING_LONG, "MSG_BUSY_BEGIN", "MSG_BUSY_END", TAKING_OVER}, true},
        /* Nothing an installer made: told as such, not as a busy machine. */
        {"a mutex of the name that lets nobody wait", NO_ACCESS, LONG_WAIT_MS,
         {WINE_FALLBACK, "could not open the lock against a second tavrin-installer - error 5", NOT_AN_INSTALLER},
         false},
        {"the name is an event's", OTHER_KIND, LONG_WAIT_MS,
         {WINE_FALLBACK, "could not open the lock against a second tavrin-installer - error 6", NOT_AN_INSTALLER},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ("free", seen_from_another_thread());
        HANDLE squatter = squat_global_name(c.move);
        lines logged;
        int result = 12345;
        HANDLE lock = take_against(c.move, GLOBAL_NAME, NULL, c.wait_ms, &logged, &result);
        EXPECT_EQ(c.logged, logged);
        EXPECT_EQ(c.had, lock != NULL);
        EXPECT_EQ(c.had ? RC_SUCCESS : RC_INSTALLER_BUSY, result);
        if (lock != NULL) {
            EXPECT_EQ("held", seen_from_another_thread()) << "held until released";
        }
        release_installer_lock(lock);
        if (squatter != NULL)
            CloseHandle(squatter);
        EXPECT_EQ("free", seen_from_another_thread()) << "nothing left held or abandoned";
    }
}

/* The stand-in for kernel32's namespace calls: what it was called with,
 * and what it is to fail with. Its boundary descriptor is a token that
 * AddSIDToBoundaryDescriptor replaces, as a reallocation would. */
struct namespace_script {
    DWORD boundary_error = 0;          /* non-zero: CreateBoundaryDescriptorW fails with it */
    DWORD sid_error = 0;               /* non-zero: AddSIDToBoundaryDescriptor fails with it */
    std::vector<DWORD> create_errors;  /* per call: non-zero fails with it, 0 (or none left) as the prefix says */
    std::vector<DWORD> open_errors;    /* the same for OpenPrivateNamespaceW */
    lines calls;
    HANDLE given = NULL;               /* the namespace it handed out */
};
namespace_script g_script;
HANDLE const FIRST_BOUNDARY = (HANDLE)0xB0;
HANDLE const GROWN_BOUNDARY = (HANDLE)0xB1;

std::string handle_text(HANDLE h)
{
    char text[32];
    snprintf(text, sizeof text, "%llx", (unsigned long long)(uintptr_t)h);
    return text;
}

std::string narrow(const wchar_t* text)
{
    if (text == NULL)
        return "(null)";
    char out[512];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, NULL, NULL);
    return out;
}

/* The next scripted error of list, 0 when none is left. */
DWORD next_error(std::vector<DWORD>* list)
{
    if (list->empty())
        return 0;
    DWORD error = list->front();
    list->erase(list->begin());
    return error;
}

HANDLE WINAPI fake_create_boundary(LPCWSTR name, ULONG flags)
{
    g_script.calls.push_back("CreateBoundaryDescriptorW " + narrow(name) + " flags=" + std::to_string(flags));
    if (g_script.boundary_error != 0) {
        SetLastError(g_script.boundary_error);
        return NULL;
    }
    return FIRST_BOUNDARY;
}

BOOL WINAPI fake_add_sid(HANDLE* boundary, PSID sid)
{
    wchar_t* text = NULL;
    ConvertSidToStringSidW(sid, &text);
    g_script.calls.push_back("AddSIDToBoundaryDescriptor boundary=" + handle_text(*boundary) + " " + narrow(text));
    LocalFree(text);
    if (g_script.sid_error != 0) {
        SetLastError(g_script.sid_error);
        return FALSE;
    }
    *boundary = GROWN_BOUNDARY;
    return TRUE;
}

HANDLE WINAPI fake_create_namespace(LPSECURITY_ATTRIBUTES attributes, LPVOID boundary, LPCWSTR alias)
{
    wchar_t* dacl = NULL;
    if (attributes == NULL || attributes->lpSecurityDescriptor == NULL ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorW(attributes->lpSecurityDescriptor, SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &dacl, NULL))
        dacl = NULL;
    g_script.calls.push_back("CreatePrivateNamespaceW " + narrow(dacl) + " boundary=" + handle_text(boundary) + " " +
                             narrow(alias));
    LocalFree(dacl);
    DWORD error = next_error(&g_script.create_errors);
    if (error != 0) {
        SetLastError(error);
        return NULL;
    }
    g_script.given = namespace_directory(true);
    return g_script.given;
}

HANDLE WINAPI fake_open_namespace(LPVOID boundary, LPCWSTR alias)
{
    g_script.calls.push_back("OpenPrivateNamespaceW boundary=" + handle_text(boundary) + " " + narrow(alias));
    DWORD error = next_error(&g_script.open_errors);
    if (error != 0) {
        SetLastError(error);
        return NULL;
    }
    g_script.given = namespace_directory(false);
    return g_script.given;
}

BOOLEAN WINAPI fake_close_namespace(HANDLE space, ULONG flags)
{
    g_script.calls.push_back(std::string("ClosePrivateNamespace ") +
                             (space == g_script.given ? "the one given" : "another") +
                             " flags=" + std::to_string(flags));
    return CloseHandle(space);
}

VOID WINAPI fake_delete_boundary(HANDLE boundary)
{
    g_script.calls.push_back("DeleteBoundaryDescriptor " + handle_text(boundary));
}

const namespace_calls FAKE_CALLS = {fake_create_boundary, fake_add_sid,         fake_create_namespace,
                                    fake_open_namespace,  fake_close_namespace, fake_delete_boundary};

const std::string CREATE_BOUNDARY = "CreateBoundaryDescriptorW tavrin-installer flags=0";
const std::string ADD_ADMINISTRATORS = "AddSIDToBoundaryDescriptor boundary=b0 S-1-5-32-544";
const std::string CREATE_NAMESPACE = "CreatePrivateNamespaceW D:(A;;GA;;;BA)(A;;GA;;;SY) boundary=b1 tavrin-installer";
const std::string OPEN_NAMESPACE = "OpenPrivateNamespaceW boundary=b1 tavrin-installer";
const std::string DELETE_BOUNDARY = "DeleteBoundaryDescriptor b1";
const std::string CLOSE_NAMESPACE = "ClosePrivateNamespace the one given flags=0";

/* The namespace made, or opened when another installer has it: the lock
 * is taken there, a squatter of the global name does not matter, and the
 * namespace is closed with the lock's release. */
TEST_F(InstallerLock, TakenInTheAdministratorsNamespaceWhereTheSystemHasOne)
{
    const std::string WAITING = "waiting for another tavrin-installer to finish (at most 20 s)";
    struct Case {
        const char* name;
        holder_move move; /* of another installer in the namespace */
        std::vector<DWORD> create_errors, open_errors;
        lines calls; /* up to the release */
        lines logged;
    } cases[] = {
        {"made by this run", NOBODY, {}, {}, {CREATE_BOUNDARY, ADD_ADMINISTRATORS, CREATE_NAMESPACE, DELETE_BOUNDARY},
         {IN_NAMESPACE}},
        {"another installer has it and holds the lock a while", RELEASES_WHILE_WAITED, {ERROR_ALREADY_EXISTS}, {},
         {CREATE_BOUNDARY, ADD_ADMINISTRATORS, CREATE_NAMESPACE, OPEN_NAMESPACE, DELETE_BOUNDARY},
         {IN_NAMESPACE, WAITING, "MSG_BUSY_BEGIN", "MSG_BUSY_END"}},
        /* The other closed it between the two calls: made again. */
        {"gone between create and open", NOBODY, {ERROR_ALREADY_EXISTS}, {ERROR_FILE_NOT_FOUND},
         {CREATE_BOUNDARY, ADD_ADMINISTRATORS, CREATE_NAMESPACE, OPEN_NAMESPACE, CREATE_NAMESPACE, DELETE_BOUNDARY},
         {IN_NAMESPACE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_script = namespace_script();
        g_script.create_errors = c.create_errors;
        g_script.open_errors = c.open_errors;
        HANDLE squatter = squat_global_name(OTHER_KIND);
        ASSERT_TRUE(squatter != NULL);

        lines logged;
        int result = 12345;
        HANDLE lock = take_against(c.move, NAMESPACE_NAME, &FAKE_CALLS, LONG_WAIT_MS, &logged, &result);
        EXPECT_EQ(c.logged, logged);
        EXPECT_EQ(c.calls, g_script.calls);
        ASSERT_TRUE(lock != NULL);
        EXPECT_EQ(RC_SUCCESS, result);
        EXPECT_EQ("held", seen_from_another_thread(NAMESPACE_NAME)) << "held until released";

        g_script.calls.clear();
        release_installer_lock(lock);
        EXPECT_EQ(lines{CLOSE_NAMESPACE}, g_script.calls);
        HANDLE left = namespace_directory(false);
        EXPECT_TRUE(left == NULL) << "the namespace outlived the lock";
        if (left != NULL)
            CloseHandle(left);
        CloseHandle(squatter);
    }
}

/* Where a namespace call is missing or fails, the global name, with a
 * line that names the call; a call that is missing is not reached, nor is
 * any after one that failed, and the boundary is given back. */
TEST_F(InstallerLock, GlobalNameWhereTheNamespaceCannotBeHad)
{
    const std::string FALLBACK = "using the one-installer lock Global\\tavrin-installer: no private namespace for it ";
    struct Case {
        const char* name;
        namespace_calls calls;
        namespace_script script;
        lines calls_made;
        std::string reason;
    };
    std::vector<Case> cases;
    namespace_calls without[6] = {FAKE_CALLS, FAKE_CALLS, FAKE_CALLS, FAKE_CALLS, FAKE_CALLS, FAKE_CALLS};
    without[0].create_boundary = NULL;
    without[1].add_sid = NULL;
    without[2].create_namespace = NULL;
    without[3].open_namespace = NULL;
    without[4].close_namespace = NULL;
    without[5].delete_boundary = NULL;
    const char* const names[] = {"CreateBoundaryDescriptorW", "AddSIDToBoundaryDescriptor", "CreatePrivateNamespaceW",
                                 "OpenPrivateNamespaceW",     "ClosePrivateNamespace",      "DeleteBoundaryDescriptor"};
    for (int i = 0; i < 6; i++)
        cases.push_back({names[i], without[i], namespace_script(), {}, std::string("(") + names[i] + ", error 127)"});
    namespace_script script;
    script.boundary_error = ERROR_NOT_ENOUGH_MEMORY;
    cases.push_back({"boundary not made", FAKE_CALLS, script, {CREATE_BOUNDARY}, "(CreateBoundaryDescriptorW, error 8)"});
    script = namespace_script();
    script.sid_error = ERROR_INVALID_SID;
    cases.push_back({"Administrators not added", FAKE_CALLS, script,
                     {CREATE_BOUNDARY, ADD_ADMINISTRATORS, "DeleteBoundaryDescriptor b0"},
                     "(AddSIDToBoundaryDescriptor, error 1337)"});
    script = namespace_script();
    script.create_errors = {ERROR_ACCESS_DENIED};
    cases.push_back({"not an administrator", FAKE_CALLS, script,
                     {CREATE_BOUNDARY, ADD_ADMINISTRATORS, CREATE_NAMESPACE, DELETE_BOUNDARY},
                     "(CreatePrivateNamespaceW, error 5)"});
    script = namespace_script();
    script.create_errors = {ERROR_ALREADY_EXISTS, ERROR_ALREADY_EXISTS, ERROR_ALREADY_EXISTS};
    script.open_errors = {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED};
    cases.push_back({"there, but not to be opened", FAKE_CALLS, script,
                     {CREATE_BOUNDARY, ADD_ADMINISTRATORS, CREATE_NAMESPACE, OPEN_NAMESPACE, CREATE_NAMESPACE,
                      OPEN_NAMESPACE, CREATE_NAMESPACE, OPEN_NAMESPACE, DELETE_BOUNDARY},
                     "(OpenPrivateNamespaceW, error 5)"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_script = c.script;
        lines logged;
        int result = 12345;
        HANDLE lock = take_against(NOBODY, GLOBAL_NAME, &c.calls, LONG_WAIT_MS, &logged, &result);
        EXPECT_EQ(lines{FALLBACK + c.reason}, logged);
        EXPECT_EQ(c.calls_made, g_script.calls);
        ASSERT_TRUE(lock != NULL);
        EXPECT_EQ(RC_SUCCESS, result);
        EXPECT_EQ("held", seen_from_another_thread(GLOBAL_NAME)) << "held until released";
        g_script.calls.clear();
        release_installer_lock(lock);
        EXPECT_EQ(lines{}, g_script.calls) << "no namespace to close";
        EXPECT_EQ("free", seen_from_another_thread(GLOBAL_NAME));
    }
}

} // namespace
