/*
 * The C interface as an application meets it: tavrin_parent.dll loaded
 * from a folder of its own next to the installer (which it finds there by
 * itself), a whole run of the real installer through every C callback,
 * and callers compiled against smaller (older) structs.
 */
#include "e2e_support.h"

#include <tavrin/parent.h>

#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

namespace {

const char* const HWID = "USB\\VID_1209&PID_0001";
const char* const DEVICE_ID = "USB\\VID_1209&PID_0001\\SN42";

/* The DLL's functions, bound by name as any language would. */
struct dll_api {
    HMODULE module = NULL;
    const char* (*version)(void) = NULL;
    void (*options_init)(tavrin_options*, size_t) = NULL;
    void (*outcome_init)(tavrin_outcome*, size_t) = NULL;
    int (*install)(const tavrin_options*, tavrin_outcome*) = NULL;
    const char* (*problem_name)(int) = NULL;
};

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
    if (api.module == NULL)
        return api;
    bind(api.module, "tavrin_version", &api.version);
    bind(api.module, "tavrin_options_init", &api.options_init);
    bind(api.module, "tavrin_outcome_init", &api.outcome_init);
    bind(api.module, "tavrin_install", &api.install);
    bind(api.module, "tavrin_problem_name", &api.problem_name);
    return api;
}

struct calls {
    DWORD thread;
    bool other_thread = false;
    std::vector<std::string> lines;
};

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
    seen(user)->lines.push_back("request " + std::to_string(request) + " '" + reply + "'");
}
void on_busy_begin(void* user) { seen(user)->lines.push_back("busy begin"); }
void on_busy_end(void* user) { seen(user)->lines.push_back("busy end"); }
void on_work_done(void* user) { seen(user)->lines.push_back("work done"); }
void on_result(void* user, int code) { seen(user)->lines.push_back("result " + std::to_string(code)); }

/* The calls that start with one of the prefixes, in their order. */
std::vector<std::string> only(const std::vector<std::string>& lines, std::initializer_list<const char*> prefixes)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        for (const char* p : prefixes)
            if (l.compare(0, strlen(p), p) == 0)
                out.push_back(l);
    return out;
}

TEST(CInterface, WholeRunThroughTheDllWithTheInstallerBesideIt)
{
    e2e_case c = prepare_case({NEWDEV});
    const std::wstring dll = c.dir + L"\\tavrin_parent.dll";
    ASSERT_TRUE(CopyFileW((bin_dir() + L"tavrin_parent.dll").c_str(), dll.c_str(), FALSE));
    dll_api api = load_dll(dll);
    ASSERT_NE(nullptr, api.install);
    EXPECT_STREQ(tavrin_version(), api.version());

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
    o.callbacks = {&got, on_log, on_setup_log, on_request, on_busy_begin, on_busy_end, on_work_done, on_result, NULL};
    tavrin_outcome out;
    api.outcome_init(&out, sizeof out);
    int ok;
    {
        scoped_env windir(L"WINDIR", c.windir), newdev(L"TAVRIN_NEWDEV", script);
        ok = api.install(&o, &out);
    }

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
    FreeLibrary(api.module);
}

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
    memset(&in, 0xAB, sizeof in);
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
    const size_t known = offsetof(tavrin_outcome, elevated_start);
    tavrin_outcome_init(&out.o, known);

    int ok;
    {
        scoped_env fake_script(L"TAVRIN_FAKE_INSTALLER", L"send=0807F5;exit=4294967285;record=" + c.record);
        ok = tavrin_install(&in.o, &out.o);
    }
    EXPECT_EQ(1, ok) << out.o.error;
    EXPECT_EQ(known, out.o.size);
    EXPECT_EQ(-11, out.o.result_code);
    EXPECT_STREQ("RC_INIT_FAILED", out.o.result_name);
    EXPECT_EQ(0xFFFFFFF5ul, out.o.exit_code);
    const unsigned char* tail = (const unsigned char*)&out.o + known;
    for (size_t i = 0; i < sizeof out - known; i++)
        ASSERT_EQ(0xCD, tail[i]) << "byte " << known + i << " is beyond the caller's outcome";
    EXPECT_NE("", read_text_file(c.record)) << "the callbacks it did not know were not called";

    tavrin_outcome none;
    tavrin_outcome_init(&none, sizeof none);
    EXPECT_EQ(0, tavrin_install(NULL, &none));
    EXPECT_EQ(TAVRIN_PROBLEM_BAD_OPTIONS, none.problem);
    EXPECT_STREQ("bad-options", tavrin_problem_name(none.problem));
    EXPECT_EQ(0, tavrin_install(&in.o, NULL)) << "no outcome: nothing runs";
}

} // namespace
