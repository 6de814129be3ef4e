/*
 * Package folders around the length Windows allows for a working folder
 * (258 characters), and for the INF's path in it (MAX_PATH less its NUL,
 * 259, which SetupCopyOEMInf documents for its source), in ASCII and in
 * CJK, with the real installer: it starts in the folder itself, or in the
 * folder's short form, or not at all, with a reason; never anywhere else.
 */
#include "e2e_support.h"
#include "installation.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

const char* const HWID = "USB\\VID_1209&PID_0001";
const size_t WORKING_FOLDER_MAX = 258;
const size_t INF_PATH_MAX = MAX_PATH - 1;
/* "\tavrin_sample.inf" after the folder: 241 characters of folder make an
 * INF path of 259. */
const size_t INF_NAME_JOINED = 18;

/* base extended by folders of up to max_name characters of letters until
 * it is length characters long; each folder is made. */
std::wstring make_folder(std::wstring path, size_t length, const std::wstring& letters, size_t max_name)
{
    CreateDirectoryW(path.c_str(), NULL);
    while (path.size() < length) {
        size_t room = length - path.size() - 1; /* after the backslash */
        size_t n = room < max_name ? room : max_name;
        if (room - n == 1) /* a lone character left over could not be a "\x" */
            n = n > 1 ? n - 1 : n + 1;
        std::wstring name;
        for (size_t k = 0; k < n; k++)
            name.push_back(letters[k % letters.size()]);
        path += L"\\" + name;
        EXPECT_TRUE(CreateDirectoryW(path.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS)
            << "error " << GetLastError();
    }
    return path;
}

std::wstring short_form(const std::wstring& path)
{
    wchar_t buffer[4096];
    DWORD n = GetShortPathNameW(path.c_str(), buffer, 4096);
    return n > 0 && n < 4096 ? std::wstring(buffer) : path;
}

std::wstring long_form(const std::wstring& path)
{
    wchar_t buffer[4096];
    DWORD n = GetLongPathNameW(path.c_str(), buffer, 4096);
    return n > 0 && n < 4096 ? std::wstring(buffer) : std::wstring();
}

enum expect_start { IN_THE_FOLDER, IN_ITS_SHORT_FORM, REFUSED };
const char* const FOLDER_TOO_LONG = "the package folder %F is %N characters long, more than the 258 a working folder may "
                                    "have, and has no shorter form; move the package to a shorter path";
const char* const INF_PATH_TOO_LONG = "the INF path %F\\tavrin_sample.inf is %N characters long, more than the 259 "
                                      "Windows takes for it, and the package folder has no shorter form; move the "
                                      "package to a shorter path";

std::string refusal(const char* text, const std::wstring& folder, size_t length)
{
    std::string out = text;
    out.replace(out.find("%F"), 2, narrow(folder));
    out.replace(out.find("%N"), 2, std::to_string(length));
    return out;
}

TEST(PackageFolder, LengthsAroundTheWorkingFolderLimit)
{
    const std::wstring ascii = L"abcdefghijklmnopqrstuvwxyz0123456789";
    const std::wstring cjk = L"\u30c9\u30e9\u30a4\u30d0\u6f22\u5b57\u30d1\u30c3\u30b1\u30fc\u30b8";
    struct Case {
        size_t length;
        const std::wstring* letters;
        size_t max_name;
        expect_start start;
        const char* refusal; /* for REFUSED */
    } cases[] = {
        {241, &ascii, 100, IN_THE_FOLDER, NULL},
        {242, &ascii, 100, IN_ITS_SHORT_FORM, NULL},
        {254, &ascii, 100, IN_ITS_SHORT_FORM, NULL},
        {258, &ascii, 100, IN_ITS_SHORT_FORM, NULL},
        {259, &ascii, 100, IN_ITS_SHORT_FORM, NULL},
        {260, &ascii, 100, IN_ITS_SHORT_FORM, NULL},
        {300, &ascii, 100, IN_ITS_SHORT_FORM, NULL},
        {320, &ascii, 100, IN_ITS_SHORT_FORM, NULL},
        /* Three UTF-8 bytes a character: 741 and more bytes of INF path. */
        {241, &cjk, 80, IN_THE_FOLDER, NULL},
        {242, &cjk, 80, IN_ITS_SHORT_FORM, NULL},
        {258, &cjk, 80, IN_ITS_SHORT_FORM, NULL},
        {259, &cjk, 80, IN_ITS_SHORT_FORM, NULL},
        {320, &cjk, 80, IN_ITS_SHORT_FORM, NULL},
        /* One-letter names below the short form of the case's folder: a
         * path that is its own short form. */
        {242, &ascii, 1, REFUSED, INF_PATH_TOO_LONG},
        {258, &ascii, 1, REFUSED, INF_PATH_TOO_LONG},
        {259, &ascii, 1, REFUSED, FOLDER_TOO_LONG},
        {320, &ascii, 1, REFUSED, FOLDER_TOO_LONG},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << row.length << " characters of "
                                        << (row.letters == &cjk ? "CJK" : "ASCII") << " in names of up to "
                                        << row.max_name);
        e2e_case c = prepare_case({NEWDEV});
        const std::wstring base = row.start == REFUSED ? short_form(c.dir) : c.dir;
        const std::wstring folder = make_folder(base + L"\\long", row.length, *row.letters, row.max_name);
        ASSERT_EQ(row.length, folder.size());
        for (const wchar_t* file : {L"tavrin_sample.inf", L"tavrin_sample.cat"})
            ASSERT_TRUE(CopyFileW((c.package + L"\\" + file).c_str(), (folder + L"\\" + file).c_str(), FALSE));

        install_options o;
        o.inf_path = folder + L"\\tavrin_sample.inf";
        o.installer = c.exe;
        o.hardware_id = HWID;
        o.elevate = ELEVATE_NEVER;
        o.time_limit_ms = 30000;
        install_outcome outcome;
        bool ok;
        {
            scoped_env windir(L"WINDIR", c.windir), newdev(L"TAVRIN_NEWDEV", L"record=" + c.record);
            ok = run_installation(o, &outcome);
        }

        const std::string record = read_text_file(c.record);
        if (row.start == REFUSED) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(INSTALL_FOLDER_REFUSED, outcome.problem);
            const size_t length = row.refusal == INF_PATH_TOO_LONG ? row.length + INF_NAME_JOINED : row.length;
            EXPECT_EQ(refusal(row.refusal, folder, length), outcome.error);
            EXPECT_EQ(0u, outcome.process_id) << "nothing was started";
            EXPECT_EQ("", record);
            continue;
        }
        ASSERT_TRUE(ok) << outcome.error;
        EXPECT_EQ(0, outcome.result_code);
        const std::string prefix = "UpdateDriverForPlugAndPlayDevicesW parent=null hardware_id=" + std::string(HWID) +
                                   " inf=";
        ASSERT_EQ(0u, record.find(prefix)) << record;
        const std::string inf = record.substr(prefix.size(), record.find(" flags=") - prefix.size());
        const std::wstring used = widen(inf.substr(0, inf.find_last_of('\\')));
        EXPECT_EQ("tavrin_sample.inf", inf.substr(inf.find_last_of('\\') + 1));
        if (row.start == IN_THE_FOLDER) {
            EXPECT_EQ(folder, used);
        } else {
            EXPECT_NE(folder, used);
            EXPECT_LE(used.size(), WORKING_FOLDER_MAX);
            EXPECT_LE(used.size() + INF_NAME_JOINED, INF_PATH_MAX);
            EXPECT_EQ(folder, long_form(used)) << "the short form names the package folder itself";
        }
    }
}

} // namespace
