/* The installer runs elevated in a package folder that anyone may be able
 * to write to: DLLs planted beside the exe or in its working folder must
 * never run, whatever their names. */
#include "e2e_support.h"

#include "../stand-ins/system32_standin.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tavrin;
typedef std::vector<std::string> lines;

namespace {

const char* const HWID = "USB\\VID_1209&PID_0001";

/* The lines of a file, without their line feeds. */
lines file_lines(const std::wstring& path)
{
    lines out;
    const std::string text = read_text_file(path);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

TEST(DllSearch, PlantedNewdevAndCfgmgr32BesideTheExeOrInTheWorkingFolderNeverLoad)
{
    /* The stand-in newdev in System32 is the one that should run: it
     * records the call, so the run's own work can be seen too. */
    e2e_case c = prepare_case({NEWDEV});
    const std::wstring loaded = c.dir + L"\\loaded.txt";
    const std::wstring planted = bin_dir() + L"stand-ins\\";
    const struct {
        const wchar_t* built;
        const wchar_t* name;
    } plants[] = {{L"standin_newdev.dll", L"newdev.dll"}, {L"standin_cfgmgr32.dll", L"cfgmgr32.dll"}};
    for (const std::wstring& folder : {c.dir, c.package})
        for (const auto& p : plants)
            ASSERT_TRUE(CopyFileW((planted + p.built).c_str(), (folder + L"\\" + p.name).c_str(), FALSE));

    session_options o = case_options(c, L"tavrin_sample.inf", "USB\\VID_1209&PID_0001\\SN42", HWID);
    o.env.push_back(L"TAVRIN_LOADED=" + loaded);
    session_result r;
    ASSERT_TRUE(run_installer_session(o, &r)) << r.error;

    EXPECT_EQ(lines{narrow(system32_dir() + L"\\newdev.dll")}, file_lines(loaded))
        << "only System32's newdev may load";
    EXPECT_EQ(0u, r.exit_code);
    const lines frames = render_frames(r.frames);
    EXPECT_NE(frames.end(), std::find(frames.begin(), frames.end(), "MSG_LOG driver update completed"));
    EXPECT_EQ("UpdateDriverForPlugAndPlayDevicesW parent=null hardware_id=" + std::string(HWID) + " inf=" +
                  narrow(c.package) + "\\tavrin_sample.inf flags=1 reboot=null\n",
              read_text_file(c.record));
}

} // namespace
