/*
 * The C interface as an application meets it: tavrin_parent.dll loaded
 * from a folder of its own next to the installer (which it finds there by
 * itself), a whole run of the real installer through every C callback,
 * callers compiled against older and newer structs, the calls it refuses
 * and what they say, and one run at a time.
 */
#include "e2e_support.h"

#include <tavrin/parent.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <thread>

namespace {

// DEVICE_ID is HWID plus an instance part. The whole-run test gives both and finds them again in
// the replies to requests 3 and 2, so each must keep its own text.
const char* const HWID = "USB\\VID_1209&PID_0001";
const char* const DEVICE_ID = "USB\\VID_1209&PID_0001\\SN42";

/* The DLL's functions, bound by name as any language would. */
struct dll_api {
    // All members start null. After a failed load they stay so, and a test that asserts on install
    // stops there instead of calling through an unset pointer.
    HMODULE module = NULL;
    const char* (*version)(void) = NULL;
    int (*version_number)(void) = NULL;
    void (*options_init)(tavrin_options*, size_t) = NULL;
    void (*callbacks_ex_init)(tavrin_callbacks_ex*, size_t) = NULL;
    void (*outcome_init)(tavrin_outcome*, size_t) = NULL;
    int (*install)(const tavrin_options*, tavrin_outcome*) = NULL;
    const char* (*problem_name)(int) = NULL;
};

// F is deduced from the member passed in, so the cast follows that member's declaration; nothing
// checks it against the DLL's real function. A missing name leaves null and fails with EXPECT, not
// ASSERT, so one run names all the missing exports.
template <typename F> void bind(HMODULE module, const char* name, F* f)
{
    /* Through void (*)(void), the type any function pointer may pass as. */
    *f = reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
    EXPECT_TRUE(*f != NULL) << name;
}

dll_api load_dll(const std::wstring& path)
{
    dll_api api;
    api.module = LoadLibraryW(path.c_str());
    EXPECT_NE(nullptr, api.module) << "error " << GetLastError();
    // Without a module there is nothing to look names up in. The failure is already reported, and
    // the null members tell the caller to stop.
    if (api.module == NULL)
        return api;
    bind(api.module, "tavrin_version", &api.version);
    bind(api.module, "tavrin_version_number", &api.version_number);
    bind(api.module, "tavrin_options_init", &api.options_init);
    bind(api.module, "tavrin_callbacks_ex_init", &api.callbacks_ex_init);
    bind(api.module, "tavrin_outcome_init", &api.outcome_init);
    bind(api.module, "tavrin_install", &api.install);
    bind(api.module, "tavrin_problem_name", &api.problem_name);
    return api;
}

// What the callbacks of one run leave behind, passed to them as the user pointer. The test must
// set thread to its own thread id before the run, as it has no default. Lines keep the order of
// the calls, each with a word in front for its callback.
struct calls {
    DWORD thread;
    bool other_thread = false;
    std::vector<std::string> lines;
};

// Each recording callback goes through here, so the thread is checked on every recorded call. The
// flag is sticky: one call from a foreign thread keeps it true, even if later calls come from the
// right one.
calls* seen(void* user)
{
    calls* c = (calls*)user;
    c->other_thread = c->other_thread || GetCurrentThreadId() != c->thread;
    return c;
}

void on_log(void* user, const char* text) { seen(user)->lines.push_back("log " + std::string(text)); }
void on_setup_log(void* user, const char* text) { seen(user)->lines.push_back("setup " + std::string(text)); }
void on_request(void* user, int request, const char* reply)
{
    // The reply is appended as a C string and must not be null. An empty one shows as '', which is
    // how the whole-run test sees its empty user_sid in "request 4 ''".
    seen(user)->lines.push_back("request " + std::to_string(request) + " '" + reply + "'");
}
void on_busy_begin(void* user) { seen(user)->lines.push_back("busy begin"); }
void on_busy_end(void* user) { seen(user)->lines.push_back("busy end"); }
void on_work_done(void* user) { seen(user)->lines.push_back("work done"); }
void on_result(void* user, int code) { seen(user)->lines.push_back("result " + std::to_string(code)); }
void on_starting(void* user, int runas) { seen(user)->lines.push_back("starting " + std::to_string(runas)); }
/* The options' own callbacks, where callbacks_ex is set and they must not run. */
void on_result_embedded(void* user, int code)
{
    // The text starts with "embedded", not "result", because the filter compares from the first
    // character. A call that should not have come then stands out in the list instead of passing
    // for the expected result.
    seen(user)->lines.push_back("embedded result " + std::to_string(code));
}

/* The calls that start with one of the prefixes, in their order. */
std::vector<std::string> only(const std::vector<std::string>& lines, std::initializer_list<const char*> prefixes)
{
    std::vector<std::string> out;
    // A line is added once for each prefix it starts with. Prefixes where one begins another, such
    // as "re" and "result", would therefore list the same line twice; the callers pass distinct
    // ones.
    for (const std::string& l : lines)
        for (const char* p : prefixes)
            if (l.compare(0, strlen(p), p) == 0)
                out.push_back(l);
    return out;
}

// The options leave the installer path as tavrin_options_init set it, so the run can succeed only
// if the DLL finds the installer itself. The record at the end shows which driver call the
// installer made and with what arguments.
TEST(CInterface, WholeRunThroughTheDllWithTheInstallerBesideIt)
{
    e2e_case c = prepare_case({NEWDEV});
    const std::wstring dll = c.dir + L"\\tavrin_parent.dll";
    // The copy is loaded, not the DLL in bin_dir, so that a search beside the DLL looks in this
    // case's own folder.
    ASSERT_TRUE(CopyFileW((bin_dir() + L"tavrin_parent.dll").c_str(), dll.c_str(), FALSE));
    dll_api api = load_dll(dll);
    ASSERT_NE(nullptr, api.install);
    EXPECT_STREQ(tavrin_version(), api.version());
    EXPECT_EQ(TAVRIN_VERSION_NUMBER, api.version_number());
    // Three decimal digits are kept for minor and for patch: 1.2.3 gives 1002003. The sum stays
    // unambiguous as long as both are below 1000.
    EXPECT_EQ(TAVRIN_VERSION_MAJOR * 1000000 + TAVRIN_VERSION_MINOR * 1000 + TAVRIN_VERSION_PATCH,
              api.version_number());
    const std::string numbers = std::to_string(TAVRIN_VERSION_MAJOR) + "." + std::to_string(TAVRIN_VERSION_MINOR) +
                                "." + std::to_string(TAVRIN_VERSION_PATCH);
    // The comparison stops at the length of the numbers, so the version text may carry a suffix.
    // For "1.2.3" the first 5 characters count.
    EXPECT_EQ(numbers, std::string(api.version()).substr(0, numbers.size()));

    /* A setup-log line written while the driver installs, in UTF-8 here. */
    const std::wstring script = L"record=" + c.record + L";append=     dvi: caf\u00e9 installed";
    calls got;
    got.thread = GetCurrentThreadId();
    const std::string inf = narrow(c.package) + "\\tavrin_sample.inf";
    tavrin_options o;
    api.options_init(&o, sizeof o);
    EXPECT_EQ(sizeof o, o.size);
    EXPECT_EQ(600000ul, o.time_limit_ms);
    o.inf_path = inf.c_str();
    o.device_id = DEVICE_ID;
    o.hardware_id = HWID;
    o.user_sid = "";
    o.elevation = TAVRIN_ELEVATE_NEVER;
    // The values are matched by position: the user pointer first, then the callbacks in the
    // struct's order, so a reordered struct would break this line. The last callback is left null,
    // and the run has to get by without it.
    o.callbacks = {&got, on_log, on_setup_log, on_request, on_busy_begin, on_busy_end, on_work_done, on_result, NULL};
    tavrin_outcome out;
    api.outcome_init(&out, sizeof out);
    int ok;
    {
        // The variables must be in place before install starts the installer, which takes its
        // environment from this process. The block ends their scope as soon as the call returns,
        // before the checks.
        scoped_env windir(L"WINDIR", c.windir), newdev(L"TAVRIN_NEWDEV", script);
        ok = api.install(&o, &out);
    }

    // ASSERT, because the fields checked below tell nothing useful after a failed run; the error
    // text goes into the message instead.
    ASSERT_EQ(1, ok) << out.error;
    EXPECT_EQ(TAVRIN_PROBLEM_NONE, out.problem);
    EXPECT_STREQ("", out.error);
    EXPECT_EQ(0, out.result_code);
    EXPECT_STREQ("RC_SUCCESS", out.result_name);
    EXPECT_STREQ("the driver was installed or the INF staged", out.result_meaning);
    EXPECT_EQ(1, out.exited);
    EXPECT_EQ(0ul, out.exit_code);
    EXPECT_NE(0ul, out.process_id);
    EXPECT_EQ(0, out.elevated_start);
    EXPECT_EQ(0u, out.dropped_lines);
    // The log lines are filtered out, as they may fall between these calls. What remains is a
    // strict order: the three requests, the busy pair, the end of the work and then the result.
    EXPECT_EQ((std::vector<std::string>{"request 2 '" + std::string(DEVICE_ID) + "'",
                                        "request 3 '" + std::string(HWID) + "'", "request 4 ''", "busy begin",
                                        "busy end", "work done", "result 0"}),
              only(got.lines, {"request", "busy", "work", "result"}));
    /* Forwarded by the installer's reader, whenever it comes to it. */
    EXPECT_EQ((std::vector<std::string>{"setup      dvi: caf\xC3\xA9 installed"}), only(got.lines, {"setup"}));
    EXPECT_EQ(1u, only(got.lines, {"log driver update completed"}).size());
    EXPECT_FALSE(got.other_thread) << "every callback runs on the calling thread";
    EXPECT_EQ("UpdateDriverForPlugAndPlayDevicesW parent=null hardware_id=" + std::string(HWID) + " inf=" + inf +
                  " flags=1 reboot=null\n",
              read_text_file(c.record))
        << "the installer beside the DLL, started in the package folder";
    // Unloaded last: the function pointers in api are invalid from here on, and so is any text
    // that lies inside the DLL.
    FreeLibrary(api.module);
}

// These calls go to the functions linked into the test, not to a loaded DLL. The sizes cut both
// structs short at a field border, and what lies behind must be neither used nor changed.
TEST(CInterface, OlderCallersSmallerStructs)
{
    e2e_case c = prepare_case({NEWDEV});
    std::wstring fake;
    ASSERT_TRUE(place_standin_installer(c.dir, &fake));
    const std::string inf = narrow(c.package) + "\\tavrin_sample.inf";
    const std::string installer = narrow(fake);

    /* A caller that knows the options up to the time limit, and the outcome
     * up to the process id; the bytes after them are its own. */
    struct older_options {
        tavrin_options o;
        unsigned char beyond[64];
    } in;
    // The fill stands in for memory the library does not own. If it read the callbacks despite the
    // smaller size, it would find non-null pointers made of 0xAB bytes and call them.
    memset(&in, 0xAB, sizeof in);
    // The size is the offset of the first field this caller does not know, so time_limit_ms is the
    // last one that counts. No init function is called for the options here, which is why each
    // known field is set by hand.
    in.o.size = offsetof(tavrin_options, skip_check);
    in.o.inf_path = inf.c_str();
    in.o.installer = installer.c_str();
    in.o.device_id = in.o.hardware_id = in.o.user_sid = NULL;
    in.o.elevation = TAVRIN_ELEVATE_NEVER;
    in.o.time_limit_ms = 30000;
    struct older_outcome {
        tavrin_outcome o;
        unsigned char beyond[64];
    } out;
    memset(&out, 0xCD, sizeof out);
    // The same cut for the outcome: process_id is the last field that may be written, and
    // elevated_start already belongs to the guarded tail.
    const size_t known = offsetof(tavrin_outcome, elevated_start);
    tavrin_outcome_init(&out.o, known);

    int ok;
    {
        // The last byte sent, F5, is 245, or -11 as a signed byte. The exit code 4294967285 is
        // 0xFFFFFFF5, which is -11 in 32 bits too, so the result and the exit code agree.
        scoped_env fake_script(L"TAVRIN_FAKE_INSTALLER", L"send=0807F5;exit=4294967285;record=" + c.record);
        ok = tavrin_install(&in.o, &out.o);
    }
    EXPECT_EQ(1, ok) << out.o.error;
    EXPECT_EQ(known, out.o.size);
    EXPECT_EQ(-11, out.o.result_code);
    EXPECT_STREQ("RC_INIT_FAILED", out.o.result_name);
    EXPECT_EQ(0xFFFFFFF5ul, out.o.exit_code);
    const unsigned char* tail = (const unsigned char*)&out.o + known;
    // The tail covers both the rest of the current outcome struct and the 64 bytes after it,
    // because everything from known onwards is the caller's.
    for (size_t i = 0; i < sizeof out - known; i++)
        ASSERT_EQ(0xCD, tail[i]) << "byte " << known + i << " is beyond the caller's outcome";
    EXPECT_NE("", read_text_file(c.record)) << "the callbacks it did not know were not called";

    tavrin_outcome none;
    tavrin_outcome_init(&none, sizeof none);
    // With a usable outcome a null options pointer is reported there as a problem, while the next
    // call without an outcome has just its return value to tell the failure.
    EXPECT_EQ(0, tavrin_install(NULL, &none));
    EXPECT_EQ(TAVRIN_PROBLEM_BAD_OPTIONS, none.problem);
    EXPECT_STREQ("bad-options", tavrin_problem_name(none.problem));
    EXPECT_EQ(0, tavrin_install(&in.o, NULL)) << "no outcome: nothing runs";
}

/* The structs as a caller built against the 1.0 header has them. */
struct options_1_0 {
    // This copy must stay as it is when tavrin_options grows: its sizeof is the size the tests
    // pass for a 1.0 caller. The same holds for the outcome copy below.
    size_t size;
    const char* inf_path;
    const char* installer;
    const char* device_id;
    const char* hardware_id;
    const char* user_sid;
    int elevation;
    unsigned long time_limit_ms;
    int skip_check;
    tavrin_callbacks callbacks;
};
struct outcome_1_0 {
    size_t size;
    int problem;
    char error[1024];
    int result_code;
    const char* result_name;
    const char* result_meaning;
    int exited;
    unsigned long exit_code;
    unsigned long process_id;
    int elevated_start;
    size_t dropped_lines;
    int check_errors;
    int check_warnings;
};
// A pointer-sized field put in front of callbacks would move its offset and stop the build here.
// Additions have to go behind what 1.0 had, since an old caller's binary keeps using the old
// offsets.
static_assert(offsetof(tavrin_options, callbacks) == offsetof(options_1_0, callbacks) &&
                  sizeof(tavrin_callbacks) == sizeof(options_1_0::callbacks),
              "1.0's options lie where they were");
static_assert(offsetof(tavrin_outcome, check_warnings) == offsetof(outcome_1_0, check_warnings),
              "1.0's outcome lies where it was");

/* A caller's structs in memory of its own, with room behind each: what the
 * caller has beyond the size it gives is filled with a mark the library
 * must neither read as a field nor overwrite. */
struct caller_memory {
    // The arrays are cast to the structs, and a plain byte array has no alignment of its own to
    // rely on; alignas(8) gives the pointers and sizes inside a proper place. The 64 extra bytes
    // are also what the newer caller adds to its sizes.
    alignas(8) unsigned char options[sizeof(tavrin_options) + 64];
    alignas(8) unsigned char callbacks_ex[sizeof(tavrin_callbacks_ex) + 64];
    alignas(8) unsigned char outcome[sizeof(tavrin_outcome) + 64];
};
// Both marks differ from zero, so a byte cleared by an init function can be told from one nobody
// touched.
const unsigned char BEYOND_OPTIONS = 0xAB, BEYOND_OUTCOME = 0xCD;

// Each row is one kind of caller, described by the three sizes it passes. The test follows them
// through the init functions, the run and the outcome, and checks at each stage that the size
// alone decides what is cleared, called or filled.
TEST(CInterface, CallersOfOlderAndNewerHeadersWithTheDll)
{
    e2e_case c = prepare_case();
    const std::wstring dll = c.dir + L"\\tavrin_parent.dll";
    ASSERT_TRUE(CopyFileW((bin_dir() + L"tavrin_parent.dll").c_str(), dll.c_str(), FALSE));
    dll_api api = load_dll(dll);
    ASSERT_NE(nullptr, api.install);
    std::wstring fake;
    ASSERT_TRUE(place_standin_installer(c.dir, &fake));
    const std::string inf = narrow(c.package) + "\\tavrin_sample.inf";
    const std::string installer = narrow(fake);

    struct Case {
        const char* what;
        size_t options_size;
        size_t callbacks_ex_size; /* 0: no callbacks_ex, the options' own */
        size_t outcome_size;
        size_t filled; /* outcome->size after the call */
        std::vector<std::string> calls;
    } cases[] = {
        {"a 1.0 caller: its callbacks in its options, its outcome without the warning", sizeof(options_1_0), 0,
         sizeof(outcome_1_0), sizeof(outcome_1_0), {"result 0"}},
        {"a 1.1 caller: callbacks_ex, and the options' own are not called", sizeof(tavrin_options),
         sizeof(tavrin_callbacks_ex), sizeof(tavrin_outcome), sizeof(tavrin_outcome), {"starting 0", "result 0"}},
        {"callbacks_ex that end before on_starting", sizeof(tavrin_options),
         offsetof(tavrin_callbacks_ex, on_starting), sizeof(tavrin_outcome), sizeof(tavrin_outcome), {"result 0"}},
        {"a caller newer than the library: larger structs, zero beyond ours", sizeof(tavrin_options) + 64,
         sizeof(tavrin_callbacks_ex) + 64, sizeof(tavrin_outcome) + 64, sizeof(tavrin_outcome),
         {"starting 0", "result 0"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        caller_memory m;
        // The order matters: the first fill covers the whole struct, the outcome included, and the
        // second then gives the outcome its own mark.
        memset(&m, BEYOND_OPTIONS, sizeof m);
        memset(m.outcome, BEYOND_OUTCOME, sizeof m.outcome);
        calls got;
        got.thread = GetCurrentThreadId();

        tavrin_options* o = (tavrin_options*)m.options;
        api.options_init(o, row.options_size);
        EXPECT_EQ(row.options_size, o->size);
        // The loop has work in the newer caller's row alone, where it covers the 64 bytes past the
        // current struct. In the other rows the size is no larger than the start, so it does not
        // run.
        for (size_t i = sizeof(tavrin_options); i < row.options_size; i++)
            ASSERT_EQ(0, m.options[i]) << "byte " << i << " of the newer caller's options: its zero default";
        o->inf_path = inf.c_str();
        o->installer = installer.c_str();
        o->elevation = TAVRIN_ELEVATE_NEVER;
        o->callbacks.user = &got;
        // With callbacks_ex in use the options still carry a working callback, but one that
        // records another text. Leaving it null would not show whether the library wrongly called
        // it.
        o->callbacks.on_result = row.callbacks_ex_size == 0 ? on_result : on_result_embedded;
        // For the 1.0 caller the callbacks_ex field lies beyond the size it gave and still holds
        // the 0xAB mark. The library must not follow that pointer.
        if (row.callbacks_ex_size != 0) {
            tavrin_callbacks_ex* ex = (tavrin_callbacks_ex*)m.callbacks_ex;
            api.callbacks_ex_init(ex, row.callbacks_ex_size);
            EXPECT_EQ(row.callbacks_ex_size, ex->size);
            // Starts at user because the size in front of it has just been set and is not zero.
            for (size_t i = offsetof(tavrin_callbacks_ex, user); i < row.callbacks_ex_size; i++)
                ASSERT_EQ(0, m.callbacks_ex[i]) << "byte " << i << " of the callbacks";
            /* Set whole, as a caller that knows them all would; the size
             * decides what the library takes. */
            ex->user = &got;
            ex->on_result = on_result;
            ex->on_starting = on_starting;
            o->callbacks_ex = ex;
        }
        tavrin_outcome* out = (tavrin_outcome*)m.outcome;
        api.outcome_init(out, row.outcome_size);
        // The two text pointers, from result_name up to exited, are left out: they are not
        // required to be null after the init. All else behind the size must be zero, in the newer
        // caller's row also the 64 bytes past the known struct.
        for (size_t i = sizeof(size_t); i < row.outcome_size; i++)
            if (i < offsetof(tavrin_outcome, result_name) || i >= offsetof(tavrin_outcome, exited)) {
                ASSERT_EQ(0, m.outcome[i]) << "byte " << i << " of the cleared outcome";
            }

        int ok;
        {
            scoped_env fake_script(L"TAVRIN_FAKE_INSTALLER", L"send=080700;record=" + c.record);
            ok = api.install(o, out);
        }
        EXPECT_EQ(1, ok) << out->error;
        // The size is an answer as well. The newer caller passes sizeof(tavrin_outcome) + 64 and
        // gets sizeof(tavrin_outcome) back, so it can tell which fields were filled; the 1.0
        // caller's smaller size stays as given.
        EXPECT_EQ(row.filled, out->size) << "the part of the outcome the library filled";
        EXPECT_EQ(TAVRIN_PROBLEM_NONE, out->problem);
        EXPECT_EQ(0, out->result_code);
        EXPECT_STREQ("RC_SUCCESS", out->result_name);
        // The macro has to come before the read: in the 1.0 row warning lies beyond the caller's
        // size and still holds the mark, not a string.
        if (TAVRIN_OUTCOME_HAS(out, warning)) {
            EXPECT_STREQ("", out->warning);
        }
        EXPECT_EQ(row.filled >= sizeof(tavrin_outcome), TAVRIN_OUTCOME_HAS(out, warning) != 0);
        // Counted from the size the caller gave, not from the filled size: in the newer row the
        // bytes between the two belong to the outcome and were cleared, so they do not hold the
        // mark.
        for (size_t i = row.outcome_size; i < sizeof m.outcome; i++)
            ASSERT_EQ(BEYOND_OUTCOME, m.outcome[i]) << "byte " << i << " is beyond the caller's outcome";
        EXPECT_EQ(row.calls, only(got.lines, {"starting", "result", "embedded"}));
    }
    FreeLibrary(api.module);
}

/* The C options' closing limit and the outcome's warning, as the C++ ones. */
TEST(CInterface, ClosingLimitAndTheWarningAfterTheResult)
{
    struct Case {
        const char* what;
        const wchar_t* script;
        unsigned long closing_ms; /* 0: the default */
        const char* warning;
        int exited;
    } cases[] = {
        {"a closing within the default limit", L"send=080700;then=hang;hang=2500", 0, "", 1},
        {"a closing longer than its limit", L"send=080700;then=hang;hang=4000", 1000,
         "the installer did not end within 1000 ms of its result; it is left to finish", 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case();
        std::wstring fake;
        ASSERT_TRUE(place_standin_installer(c.dir, &fake));
        const std::string inf = narrow(c.package) + "\\tavrin_sample.inf";
        const std::string installer = narrow(fake);
        tavrin_options o;
        tavrin_options_init(&o, sizeof o);
        EXPECT_EQ(0ul, o.closing_limit_ms);
        o.inf_path = inf.c_str();
        o.installer = installer.c_str();
        o.elevation = TAVRIN_ELEVATE_NEVER;
        o.time_limit_ms = 1000; /* for the result only */
        // A row with 0 keeps the default limit, and a closing of 2500 ms fits into it although
        // time_limit_ms is 1000. In the other row 4000 ms exceed the limit of 1000: the call still
        // returns 1 with the result, but with a warning and exited 0.
        o.closing_limit_ms = row.closing_ms;
        tavrin_outcome out;
        tavrin_outcome_init(&out, sizeof out);
        int ok;
        {
            scoped_env fake_script(L"TAVRIN_FAKE_INSTALLER", row.script);
            ok = tavrin_install(&o, &out);
        }
        EXPECT_EQ(1, ok) << out.error;
        EXPECT_EQ(0, out.result_code);
        EXPECT_STREQ(row.warning, out.warning);
        EXPECT_EQ(row.exited, out.exited);
        // A null handle is no failure here: the process may have ended already. In the second row
        // it is normally still running when the call returns, so the wait, at most 20 seconds,
        // keeps the cases apart.
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, out.process_id);
        if (process != NULL) { /* it ends before the next case needs the pipe */
            WaitForSingleObject(process, 20000);
            CloseHandle(process);
        }
    }
}

/* What a call the library cannot serve gives: 0, nothing started, and the
 * reason wherever the caller can find it. */
TEST(CInterface, RefusedCallsSayWhy)
{
    e2e_case c = prepare_case();
    std::wstring fake;
    ASSERT_TRUE(place_standin_installer(c.dir, &fake));
    const std::string inf = narrow(c.package) + "\\tavrin_sample.inf";
    const std::string installer = narrow(fake);
    // What an int reads as when all its bytes hold the BEYOND_OUTCOME mark. A row that expects it
    // says that problem was never written.
    const int UNSET = (int)0xCDCDCDCD;
    struct Case {
        const char* what;
        bool no_options;
        size_t options_size;
        size_t callbacks_ex_size; /* 0: none */
        bool no_outcome;
        size_t outcome_size;
        int problem; /* UNSET: not written */
        const char* error;
        DWORD last_error; /* 0: not looked at */
    } cases[] = {
        {"no outcome", false, sizeof(tavrin_options), 0, true, 0, UNSET, NULL, ERROR_INVALID_PARAMETER},
        {"an outcome of 4 bytes", false, sizeof(tavrin_options), 0, false, 4, UNSET, NULL, ERROR_INVALID_PARAMETER},
        {"an outcome that holds the problem alone", false, sizeof(tavrin_options), 0, false,
         offsetof(tavrin_outcome, error), TAVRIN_PROBLEM_BAD_OPTIONS, NULL, ERROR_INVALID_PARAMETER},
        {"an outcome that ends inside the error", false, sizeof(tavrin_options), 0, false,
         offsetof(tavrin_outcome, error) + 100, TAVRIN_PROBLEM_BAD_OPTIONS, NULL, ERROR_INVALID_PARAMETER},
        {"no options", true, 0, 0, false, sizeof(tavrin_outcome), TAVRIN_PROBLEM_BAD_OPTIONS,
         "no options given, or options of an unknown size", 0},
        {"options of 4 bytes", false, 4, 0, false, sizeof(tavrin_outcome), TAVRIN_PROBLEM_BAD_OPTIONS,
         "no options given, or options of an unknown size", 0},
        {"callbacks_ex of 4 bytes", false, sizeof(tavrin_options), 4, false, sizeof(tavrin_outcome),
         TAVRIN_PROBLEM_BAD_OPTIONS, "callbacks_ex of an unknown size", 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        // A record from an earlier row would look as if this row had started an installer.
        DeleteFileW(c.record.c_str());
        caller_memory m;
        memset(&m, 0, sizeof m);
        tavrin_options* o = (tavrin_options*)m.options;
        tavrin_options_init(o, sizeof(tavrin_options));
        // The options are first set up with their real size and complete fields, then given the
        // row's size. The size is thus the one thing wrong with them, and no other field can be
        // the cause of the refusal.
        o->size = row.options_size;
        o->inf_path = inf.c_str();
        o->installer = installer.c_str();
        o->elevation = TAVRIN_ELEVATE_NEVER;
        if (row.callbacks_ex_size != 0) {
            tavrin_callbacks_ex* ex = (tavrin_callbacks_ex*)m.callbacks_ex;
            ex->size = row.callbacks_ex_size;
            o->callbacks_ex = ex;
        }
        // Filled by hand instead of with tavrin_outcome_init, which would clear the bytes whose
        // marks show what the library wrote.
        memset(m.outcome, BEYOND_OUTCOME, sizeof m.outcome);
        tavrin_outcome* out = (tavrin_outcome*)m.outcome;
        out->size = row.outcome_size;

        // Cleared first, so that an error left by an earlier call cannot pass for the one
        // tavrin_install has to set.
        SetLastError(0);
        int ok;
        {
            scoped_env fake_script(L"TAVRIN_FAKE_INSTALLER", L"send=080700;record=" + c.record);
            ok = tavrin_install(row.no_options ? NULL : o, row.no_outcome ? NULL : out);
        }
        // Taken before the checks, because reading the record file may change the thread's last
        // error.
        DWORD last_error = GetLastError();
        EXPECT_EQ(0, ok);
        if (row.last_error != 0) {
            EXPECT_EQ(row.last_error, last_error);
        }
        EXPECT_EQ("", read_text_file(c.record)) << "nothing was started";
        if (row.no_outcome)
            continue;
        EXPECT_EQ(row.outcome_size, out->size);
        EXPECT_EQ(row.problem, out->problem);
        if (row.error != NULL) {
            EXPECT_STREQ(row.error, out->error);
        }
        // An outcome too short for the whole error array must get no part of it. With a size of
        // offsetof(error) + 100 the guarded range starts at error itself, so even the 100 bytes
        // the caller has there stay untouched; with the full struct it starts behind the struct.
        const size_t may_write = row.outcome_size < offsetof(tavrin_outcome, error) + sizeof out->error
                                     ? offsetof(tavrin_outcome, error)
                                     : sizeof(tavrin_outcome);
        for (size_t i = may_write; i < sizeof m.outcome; i++)
            ASSERT_EQ(BEYOND_OUTCOME, m.outcome[i]) << "byte " << i << " was not the library's to write";
    }
}

/* A second run while one is in progress: from another thread while the
 * first holds the pipe, or from a callback of the first, whichever one. It
 * gets pipe-taken and starts nothing; the first goes on. The other
 * functions of the library may be called from a callback. */
enum second_call_from { FROM_CHECK, FROM_STARTING, FROM_LOG, FROM_OTHER_THREAD };

struct second_call {
    // The user pointer of the first run, and the place where the second call leaves its results.
    // The -1 defaults differ from the values the test expects, so a call that was not made cannot
    // pass. The outcome has no default and may be read only once made is non-zero.
    second_call_from from;
    const tavrin_options* options;
    int made = 0;
    int ok = -1;
    tavrin_outcome outcome;
    int check_errors = -1;
    std::string result_name;
};

void make_second_call(second_call* s)
{
    // Raised before tavrin_install, so that on_check or on_log, if the second call ever reached
    // them, would find made non-zero and not start a third call.
    s->made++;
    tavrin_outcome_init(&s->outcome, sizeof s->outcome);
    s->ok = tavrin_install(s->options, &s->outcome);
    // The check and the name lookup run inside the same callback, right after the refused call.
    // Their results are kept and compared later by the test.
    s->check_errors = tavrin_check_package(s->options->inf_path, NULL, NULL, NULL);
    s->result_name = tavrin_result_name(0);
}

void second_from_check(void* user, int, const char*)
{
    second_call* s = (second_call*)user;
    // on_check may come more than once in a run; made limits the attempt to the first time.
    if (s->from == FROM_CHECK && s->made == 0)
        make_second_call(s);
}
void second_from_starting(void* user, int)
{
    second_call* s = (second_call*)user;
    if (s->from == FROM_STARTING)
        make_second_call(s);
    if (s->from == FROM_OTHER_THREAD) {
        // The join holds the first run inside on_starting until the second call is over. The pipe
        // therefore stays taken for the whole attempt, and the two threads do not use s at the
        // same time.
        std::thread other(make_second_call, s);
        other.join();
    }
}
void second_from_log(void* user, const char*)
{
    second_call* s = (second_call*)user;
    if (s->from == FROM_LOG && s->made == 0)
        make_second_call(s);
}

TEST(CInterface, OneRunAtATime)
{
    const std::string in_progress = "tavrin_install was called from a callback of the run in progress; one run at "
                                    "a time, and the installer was not started";
    const std::string held = "another run or process already holds the pipe \\\\.\\pipe\\tavrin-installer; the "
                             "installer was not started";
    // The two errors tell the cases apart: a call from a callback is recognised as such, even in
    // on_check when there is no pipe yet, while a call from another thread fails on the pipe
    // already held.
    struct Case {
        const char* what;
        second_call_from from;
        std::string error;
    } cases[] = {
        {"from on_check, before the pipe exists", FROM_CHECK, in_progress},
        {"from on_starting", FROM_STARTING, in_progress},
        {"from on_log", FROM_LOG, in_progress},
        {"from another thread while the run holds the pipe", FROM_OTHER_THREAD, held},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        e2e_case c = prepare_case();
        std::wstring fake;
        ASSERT_TRUE(place_standin_installer(c.dir, &fake));
        const std::string inf = narrow(c.package) + "\\tavrin_sample.inf";
        const std::string installer = narrow(fake);
        second_call second;
        second.from = row.from;
        tavrin_callbacks_ex cb;
        tavrin_callbacks_ex_init(&cb, sizeof cb);
        cb.user = &second;
        cb.on_check = second_from_check;
        cb.on_starting = second_from_starting;
        cb.on_log = second_from_log;
        tavrin_options o;
        tavrin_options_init(&o, sizeof o);
        o.inf_path = inf.c_str();
        o.installer = installer.c_str();
        /* Not in the sample's models: a warning for on_check. */
        o.hardware_id = "USB\\VID_FFFF&PID_FFFF";
        o.elevation = TAVRIN_ELEVATE_NEVER;
        o.callbacks_ex = &cb;
        // The second call gets the very options of the first, which are valid, so it can be
        // refused only because a run is in progress.
        second.options = &o;
        tavrin_outcome out;
        tavrin_outcome_init(&out, sizeof out);
        int ok;
        {
            /* A log line, then the result. */
            scoped_env fake_script(L"TAVRIN_FAKE_INSTALLER", L"send=006C696E6500080700;record=" + c.record);
            ok = tavrin_install(&o, &out);
        }
        EXPECT_EQ(1, ok) << out.error;
        EXPECT_EQ(0, out.result_code);
        // ASSERT, because the second outcome is uninitialised if no callback made the call. It
        // also catches a callback that made it twice.
        ASSERT_EQ(1, second.made);
        EXPECT_EQ(0, second.ok);
        EXPECT_STREQ("pipe-taken", tavrin_problem_name(second.outcome.problem));
        EXPECT_EQ(row.error, second.outcome.error);
        EXPECT_EQ(0ul, second.outcome.process_id);
        EXPECT_EQ(0, second.check_errors) << "the package check may run from a callback";
        EXPECT_EQ("RC_SUCCESS", second.result_name);
        const std::string record = read_text_file(c.record);
        // The record gets a line for each start, so a second installer would make the count 2.
        EXPECT_EQ(1, std::count(record.begin(), record.end(), '\n')) << "one installer started: " << record;
    }
}

/* What the options point to is read when the call begins: a callback that
 * changes it, or frees it, changes nothing of the run. */
struct changed_options {
    // Room for the text and its end: the ids copied in here have 21 characters, 22 bytes with the
    // terminator.
    char hardware_id[64];
    tavrin_callbacks_ex* callbacks;
    calls got;
};

// Runs as on_check, before the installer asks for anything. If the library still read the caller's
// memory later, request 3 would be answered with the VID_0000 id, on_result would not be called,
// and request_seen would get a null user pointer.
void change_options(void* user, int, const char*)
{
    changed_options* c = (changed_options*)user;
    strcpy(c->hardware_id, "USB\\VID_0000&PID_0000");
    c->callbacks->on_result = NULL;
    c->callbacks->user = NULL;
}
// The user pointer is a changed_options here, not a calls, so the recorder cannot be registered
// directly; this passes on the calls inside it.
void request_seen(void* user, int request, const char* reply) { on_request(&((changed_options*)user)->got, request, reply); }
void result_seen(void* user, int code) { on_result(&((changed_options*)user)->got, code); }

TEST(CInterface, OptionsAreReadWhenTheCallBegins)
{
    e2e_case c = prepare_case();
    std::wstring fake;
    ASSERT_TRUE(place_standin_installer(c.dir, &fake));
    const std::string inf = narrow(c.package) + "\\tavrin_sample.inf";
    const std::string installer = narrow(fake);
    changed_options changed;
    changed.got.thread = GetCurrentThreadId();
    /* Not in the sample's models: a warning for on_check. */
    strcpy(changed.hardware_id, "USB\\VID_FFFF&PID_FFFF");
    tavrin_callbacks_ex cb;
    tavrin_callbacks_ex_init(&cb, sizeof cb);
    cb.user = &changed;
    cb.on_check = change_options;
    cb.on_request = request_seen;
    cb.on_result = result_seen;
    // change_options writes through this pointer, so it must be set before the run and must name
    // the same cb that the options point to.
    changed.callbacks = &cb;
    tavrin_options o;
    tavrin_options_init(&o, sizeof o);
    o.inf_path = inf.c_str();
    o.installer = installer.c_str();
    o.hardware_id = changed.hardware_id;
    o.elevation = TAVRIN_ELEVATE_NEVER;
    o.callbacks_ex = &cb;
    tavrin_outcome out;
    tavrin_outcome_init(&out, sizeof out);
    int ok;
    {
        scoped_env fake_script(L"TAVRIN_FAKE_INSTALLER", L"send=03080700;record=" + c.record);
        ok = tavrin_install(&o, &out);
    }
    EXPECT_EQ(1, ok) << out.error;
    // The whole list is compared, unfiltered: it shows the old id in the reply, and on_result
    // still called with the old user pointer after both were cleared.
    EXPECT_EQ((std::vector<std::string>{"request 3 'USB\\VID_FFFF&PID_FFFF'", "result 0"}), changed.got.lines)
        << "the hardware id and the callbacks as they were when the call began";
}

/* The SID of this process's user, as the system gives it, for the 1.2 call
 * to match. */
std::string own_sid()
{
    HANDLE token = NULL;
    BYTE buffer[256];
    DWORD size = 0;
    char* text = NULL;
    std::string sid;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ConvertSidToStringSidA(((TOKEN_USER*)buffer)->User.Sid, &text))
        sid = text;
    if (text != NULL)
        LocalFree(text);
    if (token != NULL)
        CloseHandle(token);
    return sid;
}

/* The 1.2 functions, each through the DLL by name as any language binds
 * it and through the static library: the names a program writes, the
 * version test target_windows makes, and the current user's SID. */
TEST(CInterface, NamesVersionsAndTheUserSidOf12)
{
    e2e_case c = prepare_case();
    const std::wstring dll = c.dir + L"\\tavrin_parent.dll";
    ASSERT_TRUE(CopyFileW((bin_dir() + L"tavrin_parent.dll").c_str(), dll.c_str(), FALSE));
    HMODULE module = LoadLibraryW(dll.c_str());
    ASSERT_NE(nullptr, module);
    const char* (*finding_name)(int) = NULL;
    const char* (*message_name)(int) = NULL;
    int (*is_windows_version)(const char*) = NULL;
    int (*current_user_sid)(char*, size_t, char*, size_t) = NULL;
    bind(module, "tavrin_finding_name", &finding_name);
    bind(module, "tavrin_message_name", &message_name);
    bind(module, "tavrin_is_windows_version", &is_windows_version);
    bind(module, "tavrin_current_user_sid", &current_user_sid);
    ASSERT_TRUE(finding_name != NULL && message_name != NULL && is_windows_version != NULL &&
                current_user_sid != NULL);

    const struct {
        int finding;
        const char* name;
    } findings[] = {{TAVRIN_FINDING_WARNING, "warning"}, {TAVRIN_FINDING_ERROR, "error"},
                    {TAVRIN_FINDING_INFO, "info"},       {3, "unknown"},
                    {-1, "unknown"}};
    for (const auto& row : findings) {
        SCOPED_TRACE(row.finding);
        EXPECT_STREQ(row.name, tavrin_finding_name(row.finding));
        EXPECT_STREQ(row.name, finding_name(row.finding));
    }

    const struct {
        int type;
        const char* name;
    } messages[] = {{TAVRIN_MSG_LOG, "MSG_LOG"},
                    {TAVRIN_MSG_SYSLOG, "MSG_SYSLOG"},
                    {TAVRIN_REQ_DEVICE_ID, "REQ_DEVICE_ID"},
                    {TAVRIN_REQ_HARDWARE_ID, "REQ_HARDWARE_ID"},
                    {TAVRIN_REQ_USER_SID, "REQ_USER_SID"},
                    {TAVRIN_MSG_BUSY_BEGIN, "MSG_BUSY_BEGIN"},
                    {TAVRIN_MSG_BUSY_END, "MSG_BUSY_END"},
                    {TAVRIN_MSG_RESULT, "MSG_RESULT"},
                    {TAVRIN_MSG_WORK_DONE, "MSG_WORK_DONE"},
                    {9, "unknown"},
                    {0xFF, "unknown"},
                    {0x100, "unknown"},
                    {-1, "unknown"}};
    for (const auto& row : messages) {
        SCOPED_TRACE(row.type);
        EXPECT_STREQ(row.name, tavrin_message_name(row.type));
        EXPECT_STREQ(row.name, message_name(row.type));
    }

    const struct {
        const char* text;
        int version;
    } versions[] = {{"10.0.19045", 1}, {"10.0", 1},     {"6.3.9600", 1},      {"0.0", 1},
                    {"10", 0},         {"", 0},         {NULL, 0},            {"none", 0},
                    {"10.0.19045.1", 0}, {"10.", 0},    {"10..0", 0},         {" 10.0", 0},
                    {"10.0 ", 0},      {"10.a", 0},     {"-1.0", 0},          {"1234567890.0", 0}};
    for (const auto& row : versions) {
        SCOPED_TRACE(row.text != NULL ? row.text : "NULL");
        EXPECT_EQ(row.version, tavrin_is_windows_version(row.text));
        EXPECT_EQ(row.version, is_windows_version(row.text));
    }

    const std::string expected = own_sid();
    ASSERT_FALSE(expected.empty());
    for (auto* call : {&tavrin_current_user_sid, current_user_sid}) {
        char sid[TAVRIN_SID_TEXT_SIZE];
        char error[1024] = "not cleared";
        EXPECT_EQ(1, call(sid, sizeof sid, error, sizeof error));
        EXPECT_EQ(expected, sid);
        EXPECT_STREQ("", error);
        EXPECT_EQ(1, call(sid, sizeof sid, NULL, 0)) << "no room for a sentence is no fault";
        EXPECT_EQ(expected, sid);
        /* One byte short of the text and its NUL. */
        strcpy(sid, "not cleared");
        SetLastError(0);
        EXPECT_EQ(0, call(sid, expected.size(), error, sizeof error));
        EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
        EXPECT_STREQ("", sid);
        const std::string sentence = error;
        EXPECT_EQ(0u, sentence.find("cannot read the current user's SID: ")) << sentence;
        EXPECT_EQ(sentence.size() - 11, sentence.find("(error 122)")) << sentence;
        /* The sentence cut to the room given, with its NUL. */
        EXPECT_EQ(0, call(sid, 1, error, 10));
        EXPECT_STREQ("cannot re", error);
        EXPECT_EQ(0, call(NULL, 0, NULL, 0));
        EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
    }
    FreeLibrary(module);
}

} // namespace
