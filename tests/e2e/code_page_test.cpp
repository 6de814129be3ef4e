/* A whole run under a Russian locale: ANSI code page 1251 and Wine's
 * messages in Russian, a package folder, INF name and WINDIR in Cyrillic,
 * a setup-log line in 1251 and a failure whose system text is Russian.
 * Every frame must be UTF-8 and carry the right characters; the expected
 * texts are written out, not asked of the system. */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tavrin;
typedef std::vector<std::string> lines;

namespace {

bool valid_utf8(const std::string& text)
{
    return text.empty() ||
           MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), NULL, 0) > 0;
}

bool has(const lines& all, const std::string& line)
{
    return std::find(all.begin(), all.end(), line) != all.end();
}

const char* const PACKAGE = "\xD0\xBF\xD0\xB0\xD0\xBA\xD0\xB5\xD1\x82"; /* "пакет" */
const char* const INF = "\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB9\xD0\xB2\xD0\xB5\xD1\x80.inf"; /* "драйвер.inf" */
/* "ndv: Установка драйвера" */
const char* const SETUP_LINE = "ndv: \xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0 "
                               "\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB9\xD0\xB2\xD0\xB5\xD1\x80\xD0\xB0";
/* "[50] Сетевой запрос не поддерживается." */
const char* const TEXT_50 = "[50] \xD0\xA1\xD0\xB5\xD1\x82\xD0\xB5\xD0\xB2\xD0\xBE\xD0\xB9 \xD0\xB7\xD0\xB0\xD0\xBF"
                            "\xD1\x80\xD0\xBE\xD1\x81 \xD0\xBD\xD0\xB5 \xD0\xBF\xD0\xBE\xD0\xB4\xD0\xB4\xD0\xB5\xD1"
                            "\x80\xD0\xB6\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xB5\xD1\x82\xD1\x81\xD1\x8F.";

TEST(CodePage1251Run, EveryFrameIsUtf8WithTheRightCharacters)
{
    ASSERT_EQ(1251u, GetACP()) << "run under ru_RU.UTF-8 (scripts/setup makes that locale)";
    e2e_case c = prepare_case({NEWDEV});
    const std::wstring package = c.dir + L"\\" + widen(PACKAGE);
    ASSERT_TRUE(CreateDirectoryW(package.c_str(), NULL));
    ASSERT_TRUE(CopyFileW((c.package + L"\\tavrin_sample.inf").c_str(), (package + L"\\" + widen(INF)).c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((c.package + L"\\tavrin_sample.cat").c_str(), (package + L"\\tavrin_sample.cat").c_str(), FALSE));
    /* A WINDIR of 110 Cyrillic letters (each two bytes in UTF-8, one in
     * 1251): its "using syslog" line is longer than a log line may be. */
    const std::wstring windir = c.dir + L"\\" + std::wstring(110, L'\u0436');
    ASSERT_TRUE(CreateDirectoryW(windir.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW((windir + L"\\inf").c_str(), NULL));
    const std::wstring setup_log = windir + L"\\inf\\setupapi.dev.log";
    write_text_file(setup_log, "");

    session_options o = case_options(c, L"\"" + widen(INF) + L"\"", "", "USB\\VID_1209&PID_0001");
    o.work_dir = package;
    o.env.push_back(L"WINDIR=" + windir);
    o.env.push_back(L"TAVRIN_NEWDEV=record=" + c.record + L";result=0;error=50;append=" + widen(SETUP_LINE));
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;

    for (const frame& f : r.frames) {
        SCOPED_TRACE(f.text);
        EXPECT_TRUE(valid_utf8(f.text)) << "not UTF-8";
    }
    const lines frames = render_frames(r.frames);
    EXPECT_TRUE(has(frames, "MSG_LOG got parameter " + std::string(INF)));
    EXPECT_TRUE(has(frames, "MSG_SYSLOG " + std::string(SETUP_LINE)));
    EXPECT_TRUE(has(frames, "MSG_LOG Unhandled error 0x32 (50)"));
    EXPECT_TRUE(has(frames, "MSG_LOG " + std::string(TEXT_50)));
    EXPECT_TRUE(has(frames, "MSG_RESULT -99"));
    EXPECT_EQ((DWORD)-99, r.exit_code);
    /* The path line is cut: to whole characters, so at most one byte short. */
    const std::string using_line = "using syslog '" + narrow(setup_log) + "'";
    auto cut = std::find_if(r.frames.begin(), r.frames.end(), [](const frame& f) {
        return f.type == FRAME_LOG && f.text.compare(0, 14, "using syslog '") == 0;
    });
    ASSERT_NE(r.frames.end(), cut) << "no using syslog line";
    EXPECT_GE(cut->text.size(), (size_t)253);
    EXPECT_LE(cut->text.size(), (size_t)254);
    EXPECT_EQ(using_line.substr(0, cut->text.size()), cut->text);
    EXPECT_EQ("UpdateDriverForPlugAndPlayDevicesW parent=null hardware_id=USB\\VID_1209&PID_0001 inf=" +
                  narrow(package) + "\\" + INF + " flags=1 reboot=null\n",
              read_text_file(c.record));
}

} // namespace
