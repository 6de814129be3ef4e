/* The INF path from the working directory, in-process: Wine cannot start a
 * child in a folder of 260 characters or more, SetCurrentDirectoryW can. */
#include "core/inf_path.h"
#include "core/pipe_channel.h"
#include "alloc_counter.h"
#include "test_pipe.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

std::string to_utf8(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, NULL, 0, NULL, NULL);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &s[0], n, NULL, NULL);
    return s;
}

/* UTF-8 bytes of one character of the Basic Multilingual Plane. */
size_t utf8_size(wchar_t ch)
{
    return ch < 0x80 ? 1 : ch < 0x800 ? 2 : 3;
}

class InfPath : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(open_test_pipe(&pipe_));
        wchar_t cwd[1024], temp[MAX_PATH];
        GetCurrentDirectoryW(1024, cwd);
        saved_cwd_ = cwd;
        GetTempPathW(MAX_PATH, temp);
        base_ = std::wstring(temp) + L"tavrin-inf-path-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(base_.c_str(), NULL);
    }
    void TearDown() override
    {
        SetCurrentDirectoryW(saved_cwd_.c_str());
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            RemoveDirectoryW((L"\\\\?\\" + *it).c_str());
        RemoveDirectoryW(base_.c_str());
        close_test_pipe(&pipe_);
    }

    /* The path of a folder under base_ exactly units UTF-16 units long,
     * its last components made of ch. */
    std::wstring plan_directory(size_t units, wchar_t ch)
    {
        const size_t longest = 240 / utf8_size(ch); /* a Unix name holds 255 bytes */
        std::wstring dir = base_;
        while (dir.size() < units) {
            size_t part = units - dir.size() - 1;
            if (part > longest)
                part = part > 2 * longest ? longest : part / 2;
            dir += L"\\" + std::wstring(part, ch);
        }
        return dir;
    }

    /* Makes the planned folder and enters it. */
    std::wstring enter_directory_of(size_t units, wchar_t ch)
    {
        const std::wstring dir = plan_directory(units, ch);
        for (size_t at = base_.size() + 1; at <= dir.size(); at++) {
            if (at == dir.size() || dir[at] == L'\\') {
                const std::wstring part = dir.substr(0, at);
                if (CreateDirectoryW((L"\\\\?\\" + part).c_str(), NULL))
                    made_.push_back(part);
            }
        }
        EXPECT_EQ(units, dir.size());
        EXPECT_TRUE(SetCurrentDirectoryW(dir.c_str())) << "error " << GetLastError();
        return dir;
    }

    test_pipe pipe_;
    std::wstring saved_cwd_;
    std::wstring base_;
    std::vector<std::wstring> made_;
};

/* The measured faults: 217 CJK characters ended as "no working
 * directory", 189 were cut to a path that named another file. */
TEST_F(InfPath, AnyFolderTheSystemAcceptsGivesTheWholePath)
{
    const wchar_t ASCII = L'd', GREEK = L'\u03B4', CJK = L'\u6837';
    /* No ASCII folder of 800: after one, Wine's process hangs at its exit
     * once it has been in the Greek folders too (see docs/wine-notes.md). */
    struct Case {
        wchar_t ch;
        size_t length;
        bool in_bytes; /* length is the folder's UTF-8 size, not its units */
    } cases[] = {
        {ASCII, 255, false}, {ASCII, 260, false}, {ASCII, 300, false}, {ASCII, 511, false},
        {ASCII, 512, false}, {ASCII, 700, false},
        {GREEK, 255, false}, {GREEK, 260, false}, {GREEK, 300, false},
        {GREEK, 511, true},  {GREEK, 512, true},  {GREEK, 800, true},
        {CJK, 255, false},   {CJK, 260, false},   {CJK, 300, false},
        {CJK, 511, true},    {CJK, 512, true},    {CJK, 800, true},
    };
    for (const Case& c : cases) {
        size_t units = c.length;
        if (c.in_bytes) { /* the first folder of at least that many bytes */
            units = base_.size() + 2;
            while (to_utf8(plan_directory(units, c.ch)).size() < c.length)
                units++;
        }
        SCOPED_TRACE(testing::Message() << units << " units of U+" << std::hex << (unsigned)c.ch);
        const std::string dir = to_utf8(enter_directory_of(units, c.ch));
        if (c.in_bytes) {
            EXPECT_GE(dir.size(), c.length);
            EXPECT_LT(dir.size(), c.length + 3);
        }
        int result = 99;
        char* inf_path = build_inf_path("tavrin_sample.inf", &result);
        ASSERT_NE(nullptr, inf_path);
        EXPECT_EQ(RC_SUCCESS, result);
        EXPECT_EQ(dir + "\\tavrin_sample.inf", inf_path);
        EXPECT_EQ("", read_waiting(pipe_));
        free(inf_path);
        SetCurrentDirectoryW(saved_cwd_.c_str());
    }
}

TEST_F(InfPath, DirectoryAndNameAreJoinedWhole)
{
    const std::string dir = to_utf8(enter_directory_of(base_.size() + 10, L'p'));
    const std::string long_name = std::string(600, 'n') + ".inf";
    const std::string greek_name = "\xCE\xB4\xCE\xB5\xCE\xAF\xCE\xB3\xCE\xBC\xCE\xB1.inf";
    std::string wide_name;
    for (int i = 0; i < 200; i++)
        wide_name += "\xE6\xA0\xB7"; /* 200 CJK characters, 600 bytes */
    wide_name += ".inf";
    for (const std::string& name : {std::string("tavrin_sample.inf"), greek_name, long_name, wide_name}) {
        SCOPED_TRACE(name.substr(0, 40));
        int result = 99;
        char* inf_path = build_inf_path(name.c_str(), &result);
        ASSERT_NE(nullptr, inf_path);
        EXPECT_EQ(RC_SUCCESS, result);
        EXPECT_EQ(dir + "\\" + name, inf_path);
        EXPECT_EQ("", read_waiting(pipe_));
        free(inf_path);
    }
}

TEST_F(InfPath, PathThatCannotBeBuiltWholeEndsTheRunWithItsReason)
{
    enter_directory_of(base_.size() + 10, L'q');
    const std::string too_long = std::string(LONGEST_PATH_UNITS, 'n') + ".inf";
    int result = 99;
    EXPECT_EQ(nullptr, build_inf_path(too_long.c_str(), &result));
    EXPECT_EQ(RC_BAD_PATH_OR_ID, result);
    EXPECT_EQ(std::string(1, '\0') +
                  "could not build the INF path: it would be longer than the longest path Windows allows" +
                  std::string(1, '\0'),
              read_waiting(pipe_));
}

TEST_F(InfPath, EveryBlockIsReleasedWhicheverAllocationFails)
{
    const std::string dir = to_utf8(enter_directory_of(base_.size() + 10, L'h'));
    /* "." in UTF-16, the full directory, the name in UTF-16, the joined
     * path, and the UTF-8 result */
    const int blocks = 5;
    const struct {
        int result;
        const char* line;
    } outcome[] = {
        {RC_SUCCESS, ""},
        {RC_NO_WORKDIR, "could not retrieve absolute path of working directory"},
        {RC_NO_WORKDIR, "could not retrieve absolute path of working directory"},
        {RC_BAD_PATH_OR_ID, "could not build the INF path: the INF name cannot be converted to UTF-16"},
        {RC_BAD_PATH_OR_ID, "could not build the INF path: out of memory"},
        {RC_BAD_PATH_OR_ID, "could not build the INF path: out of memory"},
    };
    for (int fail_at = 0; fail_at <= blocks; fail_at++) {
        SCOPED_TRACE(testing::Message() << "allocation " << fail_at << " of " << blocks << " fails");
        int result = 99;
        alloc_count_start(fail_at);
        char* inf_path = build_inf_path("a.inf", &result);
        alloc_count_stop();
        EXPECT_EQ(fail_at == 0 ? 1 : 0, alloc_count_live()) << "only the result is left";
        EXPECT_EQ(outcome[fail_at].result, result);
        if (fail_at == 0) {
            ASSERT_NE(nullptr, inf_path);
            EXPECT_EQ(dir + "\\a.inf", inf_path);
            EXPECT_EQ("", read_waiting(pipe_));
        } else {
            EXPECT_EQ(nullptr, inf_path);
            EXPECT_EQ(std::string(1, '\0') + outcome[fail_at].line + std::string(1, '\0'), read_waiting(pipe_));
        }
        free(inf_path);
    }
}

} // namespace
