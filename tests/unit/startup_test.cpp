/* Binding from System32, arguments as UTF-8 and the UTF-16 conversion
 * for system calls. */
#include "core/startup.h"
#include "alloc_counter.h"
#include "test_pipe.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <vector>

namespace {

// Asks for the size first: with length -1 the count includes the terminator, so "." gives n = 2
// and a string of one byte. An empty text (n = 1) and a failed call (n = 0) both skip the second
// call and return an empty string.
std::string to_utf8(const wchar_t* text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &s[0], n, NULL, NULL);
    return s;
}

TEST(Utf8ToWide, NullEmptyAndOneCharacter)
{
    EXPECT_EQ(nullptr, utf8_to_wide(NULL));

    wchar_t* empty = utf8_to_wide("");
    ASSERT_NE(nullptr, empty) << "an empty text is an empty string, not null";
    EXPECT_EQ(L'\0', empty[0]);
    free(empty);

    wchar_t* dot = utf8_to_wide(".");
    ASSERT_NE(nullptr, dot);
    EXPECT_EQ(std::wstring(L"."), dot);
    free(dot);
}

TEST(Utf8ToWide, RoundTripKeepsEveryCharacter)
{
    struct Case {
        const char* utf8;
        std::wstring wide;
    } cases[] = {
        {"tavrin_sample.inf", L"tavrin_sample.inf"},
        {"C:\\pakete\\gr\xC3\xBC\xC3\x9F" "e.inf", L"C:\\pakete\\gr\u00FC\u00DFe.inf"},
        {"\xCE\xB4\xCE\xB5\xCE\xAF\xCE\xB3\xCE\xBC\xCE\xB1-\xE6\xA0\xB7\xE6\x9C\xAC.inf",
         L"\u03B4\u03B5\u03AF\u03B3\u03BC\u03B1-\u6837\u672C.inf"},
        {"\xF0\x9F\x98\x80 \xF0\x90\x8D\x88", L"\xD83D\xDE00 \xD800\xDF48"}, /* beyond the BMP: pairs */
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        wchar_t* wide = utf8_to_wide(c.utf8);
        ASSERT_NE(nullptr, wide);
        // The left side is a std::wstring, so this compares the characters up to the terminator
        // and not two addresses.
        EXPECT_EQ(c.wide, wide);
        EXPECT_EQ(std::string(c.utf8), to_utf8(wide));
        free(wide);
    }
}

TEST(Utf8ToWide, TakesOneBlockForTheCallerAndNoneWhenItFails)
{
    struct Case {
        const char* text;
        int blocks; /* taken for a non-null result */
    } cases[] = {
        {NULL, 0},
        {"", 1},
        {".", 1},
        {"C:\\pakete\\gr\xC3\xBC\xC3\x9F" "e.inf", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != NULL ? c.text : "(null)");
        // Counting covers just the call under test, so blocks taken by the test's own messages
        // stay out of the figures. The later free still lowers the live count after the stop,
        // which the check for 0 relies on.
        alloc_count_start();
        wchar_t* wide = utf8_to_wide(c.text);
        alloc_count_stop();
        EXPECT_EQ(c.blocks, alloc_count_taken());
        EXPECT_EQ(c.blocks, alloc_count_live()) << "the result is the only block left";
        free(wide);
        EXPECT_EQ(0, alloc_count_live());

        // Makes each allocation fail in turn. The NULL row has blocks = 0 and skips the loop; the
        // other rows run it once, and the failed call must return null with nothing left
        // allocated. Freeing that null is allowed and does nothing.
        for (int fail_at = 1; fail_at <= c.blocks; fail_at++) {
            SCOPED_TRACE(testing::Message() << "allocation " << fail_at << " fails");
            alloc_count_start(fail_at);
            wide = utf8_to_wide(c.text);
            alloc_count_stop();
            EXPECT_EQ(nullptr, wide);
            EXPECT_EQ(0, alloc_count_live());
            free(wide);
        }
    }
}

/* A stand-in for __wgetmainargs, with what the test wants it to report. */
struct fake_args {
    int result = 0;
    std::vector<const wchar_t*> argv;
    bool no_vector = false;
    /* what it was called with */
    int calls = 0;
    int expand_wildcards = -1;
    int new_mode = -1;
};
// Global because fn_wgetmainargs is a plain function pointer with no room for a context argument:
// the fake can reach its settings, and leave its findings, only through something outside itself.
fake_args g_fake;

int __cdecl fake_wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              startup_record* record)
{
    // Static, as the caller gets its address through env and may read it after this function has
    // returned.
    static wchar_t* env_none[] = {NULL};
    g_fake.calls++;
    g_fake.expand_wildcards = expand_wildcards;
    g_fake.new_mode = record != NULL ? record->new_mode : -1;
    /* filled in even when it reports failure: they must not be used then */
    *argc = (int)g_fake.argv.size();
    *argv = g_fake.no_vector ? NULL : const_cast<wchar_t**>(g_fake.argv.data());
    *env = env_none;
    return g_fake.result;
}

class Utf8Args : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(open_test_pipe(&pipe_));
        g_fake = fake_args();
    }
    void TearDown() override
    {
        // The binding is global, so it is taken back here; otherwise the fake would stay bound for
        // whatever test runs next in this process.
        fn_wgetmainargs = NULL;
        close_test_pipe(&pipe_);
    }
    test_pipe pipe_;
    char program[32] = "tavrin-installer.exe";
    char name[32] = "gr\xFC\xDF" "e-\x80.inf"; /* "grüße-€.inf" in 1252, as the narrow vector holds it */
    // Built from the fixture's own writable arrays, since argv entries are char* and a string
    // literal is const. The closing NULL gives it the shape of the vector main receives.
    char* narrow[3] = {program, name, NULL};
};

TEST_F(Utf8Args, BoundGivesUtf8CopiesWithItsOwnCount)
{
    g_fake.argv = {L"C:\\pkg\\tavrin-installer.exe", L"\u03B4\u03B5\u03AF\u03B3\u03BC\u03B1-\u6837\u672C.inf", L"",
                   L"\xD83D\xDE00.inf"};
    fn_wgetmainargs = fake_wgetmainargs;
    // Starts as the narrow vector's count, 2, and differs on purpose from the 4 entries the fake
    // holds, so the check below shows that the count was replaced.
    int argc = 2;
    char** args = get_utf8_args(&argc, narrow);
    ASSERT_NE(nullptr, args);
    EXPECT_NE(narrow, args);
    EXPECT_EQ(1, g_fake.calls);
    EXPECT_EQ(1, g_fake.expand_wildcards);
    EXPECT_EQ(0, g_fake.new_mode);
    ASSERT_EQ(4, argc) << "the count __wgetmainargs reports replaces main's";
    const char* const expected[] = {"C:\\pkg\\tavrin-installer.exe",
                                    "\xCE\xB4\xCE\xB5\xCE\xAF\xCE\xB3\xCE\xBC\xCE\xB1-\xE6\xA0\xB7\xE6\x9C\xAC.inf", "",
                                    "\xF0\x9F\x98\x80.inf"};
    for (int i = 0; i < argc; i++) {
        SCOPED_TRACE(testing::Message() << "argument " << i);
        ASSERT_NE(nullptr, args[i]) << "an empty argument is \"\", not null";
        EXPECT_STREQ(expected[i], args[i]);
    }
    // An empty pipe shows that the UTF-16 path was taken: the fallback sends a message, as the
    // next test checks.
    EXPECT_EQ("", read_waiting(pipe_));
    // Takes the count get_utf8_args stored, 4, and not the original 2, because the copies are
    // released entry by entry. The narrow vector goes along so that it can be told from an array
    // of copies.
    free_utf8_args(args, argc, narrow);
    EXPECT_STREQ("tavrin-installer.exe", narrow[0]);
}

/* The narrow arguments are in the ANSI code page (1252 here; the code-page
 * tests run the same under 1251): passed on as they are, they would not
 * be UTF-8. */
TEST_F(Utf8Args, WithoutUsableUtf16ArgsTheNarrowOnesAreConvertedFromAnsi)
{
    // The expected bytes hold for this code page alone: there 0x80 is the euro sign, E2 82 AC in
    // UTF-8, while FC and DF become C3 BC and C3 9F.
    ASSERT_EQ(1252u, GetACP());
    struct Case {
        const char* what;
        bool bound;
        int result;
        bool no_vector;
    } cases[] = {
        {"not bound", false, 0, false},
        {"reports failure", true, -1, false},
        {"gives no vector", true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_fake = fake_args();
        // Three entries against the narrow vector's two, with other names: if the fallback used
        // what the fake filled in despite the failure, both the count and the texts would give it
        // away.
        g_fake.argv = {L"other.exe", L"other.inf", L"third"};
        g_fake.result = c.result;
        g_fake.no_vector = c.no_vector;
        fn_wgetmainargs = c.bound ? fake_wgetmainargs : NULL;
        int argc = 2;
        char** args = get_utf8_args(&argc, narrow);
        ASSERT_NE(nullptr, args);
        EXPECT_NE(narrow, args) << "copies, not the narrow vector";
        EXPECT_EQ(2, argc);
        EXPECT_STREQ("tavrin-installer.exe", args[0]);
        EXPECT_STREQ("gr\xC3\xBC\xC3\x9F" "e-\xE2\x82\xAC.inf", args[1]);
        // The zero bytes at both ends are added as one-character strings, because adding the
        // literal "\0" would add nothing: it ends at its first zero byte.
        EXPECT_EQ(std::string(1, '\0') + "unable to access UTF-16 args - trying ANSI" + std::string(1, '\0'),
                  read_waiting(pipe_));
        free_utf8_args(args, argc, narrow); /* must leave main's vector alone */
        EXPECT_STREQ("tavrin-installer.exe", narrow[0]);
        EXPECT_STREQ("gr\xFC\xDF" "e-\x80.inf", narrow[1]);
    }
}

TEST_F(Utf8Args, EveryBlockIsReleasedByFreeUtf8ArgsWhateverAllocationFails)
{
    g_fake.argv = {L"C:\\pkg\\tavrin-installer.exe", L"", L"\u6837\u672C.inf"};
    fn_wgetmainargs = fake_wgetmainargs;
    const int entries = (int)g_fake.argv.size();
    // With three entries this is 4. Allocation 1 is the array and allocation k + 2 is entry k, so
    // failing number 3 leaves args[1] null and 3 blocks live.
    const int blocks = 1 + entries; /* the array and one block per entry */

    /* fail_at 0 is the run where everything is available */
    for (int fail_at = 0; fail_at <= blocks; fail_at++) {
        SCOPED_TRACE(testing::Message() << "allocation " << fail_at << " of " << blocks << " fails");
        int argc = 2;
        alloc_count_start(fail_at);
        char** args = get_utf8_args(&argc, narrow);
        alloc_count_stop();
        // A failed attempt counts as taken. All 4 are expected even when an entry's copy fails, so
        // one lost entry must not end the conversion of those after it; only a missing array ends
        // it at 1.
        EXPECT_EQ(fail_at == 1 ? 1 : blocks, alloc_count_taken());
        if (fail_at == 1) {
            EXPECT_EQ(nullptr, args) << "no array for the arguments";
            EXPECT_EQ(0, alloc_count_live());
        } else {
            ASSERT_NE(nullptr, args);
            EXPECT_EQ(fail_at == 0 ? blocks : blocks - 1, alloc_count_live());
            for (int i = 0; i < argc; i++) {
                SCOPED_TRACE(testing::Message() << "argument " << i);
                // In the run without a failure fail_at - 2 is -2, which matches no index, so every
                // entry must be there.
                EXPECT_EQ(i == fail_at - 2, args[i] == NULL) << "only the failed entry is null";
            }
        }
        free_utf8_args(args, argc, narrow);
        EXPECT_EQ(0, alloc_count_live()) << "free_utf8_args left blocks behind";
        // Empties the pipe between runs; what was sent is of no interest here.
        read_waiting(pipe_);
    }

    /* the narrow vector converted: the array, and per entry a wide block
     * (released at once) and its UTF-8 copy */
    fn_wgetmainargs = NULL;
    // Comes to 5: allocation 1 is the array, 2 and 3 belong to the first argument, 4 and 5 to the
    // second. Losing either block of a pair must leave that argument null and the other one whole.
    const int narrow_blocks = 1 + 2 * 2;
    for (int fail_at = 0; fail_at <= narrow_blocks; fail_at++) {
        SCOPED_TRACE(testing::Message() << "narrow: allocation " << fail_at << " of " << narrow_blocks << " fails");
        int argc = 2;
        alloc_count_start(fail_at);
        char** args = get_utf8_args(&argc, narrow);
        alloc_count_stop();
        if (fail_at == 1) {
            EXPECT_EQ(nullptr, args) << "no array for the arguments";
        } else {
            ASSERT_NE(nullptr, args);
            EXPECT_EQ(fail_at == 2 || fail_at == 3, args[0] == NULL) << "only the failed entry is null";
            EXPECT_EQ(fail_at == 4 || fail_at == 5, args[1] == NULL) << "only the failed entry is null";
        }
        free_utf8_args(args, argc, narrow);
        EXPECT_EQ(0, alloc_count_live()) << "free_utf8_args left blocks behind";
        read_waiting(pipe_);
    }
}

TEST(AnsiToUtf8, NullEmptyAndTheCodePagesCharacters)
{
    ASSERT_EQ(1252u, GetACP());
    EXPECT_EQ(nullptr, ansi_to_utf8(NULL));
    // Each row has one source byte that becomes two or three: EA gives C3 AA, 80 gives E2 82 AC
    // and 9F gives C5 B8. Plain ASCII comes out as it went in.
    const struct {
        const char* ansi;
        const char* utf8;
    } cases[] = {
        {"", ""},
        {"C:\\Windows\\inf\\setupapi.dev.log", "C:\\Windows\\inf\\setupapi.dev.log"},
        {"C:\\Fen\xEAtres", "C:\\Fen\xC3\xAAtres"},
        {"\x80 \x9F", "\xE2\x82\xAC \xC5\xB8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        char* got = ansi_to_utf8(c.ansi);
        ASSERT_NE(nullptr, got);
        EXPECT_STREQ(c.utf8, got);
        free(got);
    }
}

TEST_F(Utf8Args, FreeingNothingIsHarmless)
{
    // The count of 3 goes with a null array, so the array must be checked before any entry is
    // read.
    free_utf8_args(NULL, 3, narrow);
    // calloc leaves the second entry null, the state a failed copy leaves behind; the first is an
    // empty string. The call takes over the array and the entry, so the test frees neither.
    char** with_null_entry = (char**)calloc(2, sizeof(char*));
    with_null_entry[0] = (char*)calloc(1, 1);
    free_utf8_args(with_null_entry, 2, narrow);
    SUCCEED();
}

std::wstring module_path(HMODULE module)
{
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

std::wstring system32(const wchar_t* file)
{
    wchar_t path[MAX_PATH];
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't stand in
    // a function that returns one.
    EXPECT_TRUE(system32_path(file, path, MAX_PATH));
    return path;
}

TEST(InitDlls, BindsEveryFunctionFromSystem32AndReleaseFreesWhatItLoaded)
{
    ASSERT_EQ(1, init_dlls());
    EXPECT_NE(nullptr, (void*)fn_CM_Locate_DevNodeA);
    EXPECT_NE(nullptr, (void*)fn_CM_Reenumerate_DevNode);
    EXPECT_NE(nullptr, (void*)fn_CM_Get_DevNode_Status);
    EXPECT_NE(nullptr, (void*)fn_UpdateDriverForPlugAndPlayDevicesW);
    EXPECT_NE(nullptr, (void*)fn_wgetmainargs);
    const struct {
        system_library* library;
        const wchar_t* file;
    } libraries[] = {{&g_cfgmgr32, L"cfgmgr32.dll"}, {&g_newdev, L"newdev.dll"}, {&g_msvcrt, L"msvcrt.dll"}};
    for (const auto& l : libraries) {
        SCOPED_TRACE(l.library->name);
        EXPECT_EQ(1, l.library->owned) << "LoadLibrary gave it";
        // Compared without regard to case, since Windows file names don't distinguish it and the
        // loader may report another spelling than the one asked for.
        EXPECT_EQ(0, _wcsicmp(system32(l.file).c_str(), module_path(l.library->handle).c_str()))
            << to_utf8(module_path(l.library->handle).c_str());
    }
    release_dlls();
    for (const auto& l : libraries) {
        EXPECT_EQ(nullptr, l.library->handle);
        EXPECT_EQ(0, l.library->owned);
    }
}

TEST(InitDlls, SystemPathIsSystem32AndRefusesWhatDoesNotFit)
{
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::wstring(dir) + L"\\newdev.dll", system32(L"newdev.dll"));
    wchar_t small[MAX_PATH];
    // n leaves out the terminator. "\newdev.dll" adds 11 characters and the terminator one more,
    // so n + 12 is the smallest size that fits and n + 11 falls short by one.
    EXPECT_EQ(0, system32_path(L"newdev.dll", small, n + 11)) << "no room for the terminator";
    EXPECT_EQ(1, system32_path(L"newdev.dll", small, n + 12));
}

/* A handle that was only looked up is not ours: freeing it would unload a
 * library someone else holds. */
TEST(InitDlls, ReleaseFreesOnlyWhatLoadLibraryGave)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring dll = self;
    dll = dll.substr(0, dll.find_last_of(L'\\') + 1) + L"stand-ins\\standin_cfgmgr32_incomplete.dll";
    const struct {
        int owned;
        bool still_loaded;
    } cases[] = {{0, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "owned " << c.owned);
        // Takes one reference per row. With owned 0 release_dlls must leave it, and the test gives
        // it back below; with owned 1 release_dlls must drop it. Either way the library is gone
        // before the next row loads it.
        HMODULE held = LoadLibraryW(dll.c_str());
        ASSERT_NE(nullptr, held) << GetLastError();
        g_cfgmgr32.handle = held;
        g_cfgmgr32.owned = c.owned;
        release_dlls();
        EXPECT_EQ(nullptr, g_cfgmgr32.handle);
        EXPECT_EQ(c.still_loaded, GetModuleHandleW(dll.c_str()) != NULL);
        if (c.still_loaded)
            FreeLibrary(held);
        EXPECT_EQ(nullptr, GetModuleHandleW(dll.c_str())) << "the test's own reference was the last";
    }
}

} // namespace
