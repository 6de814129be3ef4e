/* The INF path from the working directory, in-process: Wine cannot start a
 * child in a folder of 260 characters or more, SetCurrentDirectoryW can. */
#include "core/inf_path.h"
#include "alloc_counter.h"
#include "test_pipe.h"

#include <gtest/gtest.h>

namespace {

std::string to_utf8(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, NULL, 0, NULL, NULL);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &s[0], n, NULL, NULL);
    return s;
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

    /* A folder under base_ whose full path is exactly units UTF-16 units
     * long, its last components made of ch; becomes the working directory. */
    std::wstring enter_directory_of(size_t units, wchar_t ch)
    {
        const size_t longest = ch < 0x80 ? 200 : 100; /* a Unix name holds 255 bytes */
        std::wstring dir = base_;
        while (dir.size() < units) {
            size_t part = units - dir.size() - 1;
            if (part > longest)
                part = part > 2 * longest ? longest : part / 2;
            dir += L"\\" + std::wstring(part, ch);
            if (CreateDirectoryW((L"\\\\?\\" + dir).c_str(), NULL))
                made_.push_back(dir);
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

TEST_F(InfPath, WorkingDirectoryMustFitIn512UnitsAndBytes)
{
    const std::string failed =
        std::string(1, '\0') + "could not retrieve absolute path of working directory" + std::string(1, '\0');
    struct Case {
        size_t units;
        wchar_t ch;
        bool fits;
    } cases[] = {
        {511, L'd', true},
        {512, L'd', false},
        {700, L'd', false},
        {300, L'\u03B4', false}, /* fits in units, not as UTF-8 bytes */
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.units << " units of U+" << std::hex << (unsigned)c.ch);
        const std::wstring dir = enter_directory_of(c.units, c.ch);
        char inf_path[INF_PATH_SIZE];
        memset(inf_path, 'x', sizeof inf_path);
        EXPECT_EQ(c.fits ? 1 : 0, build_inf_path("tavrin_sample.inf", inf_path));
        if (c.fits) {
            /* the directory alone fills the 511 bytes: separator and name are cut */
            EXPECT_EQ(to_utf8(dir), inf_path);
            EXPECT_EQ("", read_waiting(pipe_));
        } else {
            EXPECT_STREQ("", inf_path);
            EXPECT_EQ(failed, read_waiting(pipe_));
        }
        SetCurrentDirectoryW(saved_cwd_.c_str());
    }
}

TEST_F(InfPath, DirectoryAndNameAreJoinedAndCutAt511Bytes)
{
    const std::string dir = to_utf8(enter_directory_of(base_.size() + 10, L'p'));
    const std::string long_name = std::string(600, 'n') + ".inf";
    const std::string greek_name = "\xCE\xB4\xCE\xB5\xCE\xAF\xCE\xB3\xCE\xBC\xCE\xB1.inf";
    struct Case {
        std::string name;
        std::string path;
    } cases[] = {
        {"tavrin_sample.inf", dir + "\\tavrin_sample.inf"},
        {greek_name, dir + "\\" + greek_name},
        {long_name, (dir + "\\" + long_name).substr(0, INF_PATH_SIZE - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        char inf_path[INF_PATH_SIZE];
        EXPECT_EQ(1, build_inf_path(c.name.c_str(), inf_path));
        EXPECT_EQ(c.path, inf_path);
        EXPECT_EQ("", read_waiting(pipe_)) << "a cut path is used without a message";
    }
}

TEST_F(InfPath, BothBlocksAreReleasedWhicheverAllocationFails)
{
    const std::string dir = to_utf8(enter_directory_of(base_.size() + 10, L'h'));
    const int blocks = 2; /* "." in UTF-16, and the full path */
    for (int fail_at = 0; fail_at <= blocks; fail_at++) {
        SCOPED_TRACE(testing::Message() << "allocation " << fail_at << " of " << blocks << " fails");
        char inf_path[INF_PATH_SIZE];
        alloc_count_start(fail_at);
        const int built = build_inf_path("a.inf", inf_path);
        alloc_count_stop();
        EXPECT_EQ(blocks, alloc_count_taken());
        EXPECT_EQ(0, alloc_count_live());
        EXPECT_EQ(fail_at == 0 ? 1 : 0, built);
        EXPECT_EQ(fail_at == 0 ? dir + "\\a.inf" : "", inf_path);
        read_waiting(pipe_);
    }
}

} // namespace
