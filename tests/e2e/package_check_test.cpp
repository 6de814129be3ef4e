/*
 * The package check on real-shaped INFs (the sample package's INF and
 * variations of it, ANSI and UTF-16LE with BOM), as a library call, as the
 * check before a run (an error stops it before anything starts, unless
 * the check is off; warnings reach the caller), and as
 * `tavrin-install --check`.
 */
#include "e2e_support.h"
#include "installation.h"
#include "package_check.h"

#include <tavrin/parent.h>

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

const char* const HWID = "USB\\VID_1209&PID_0001";

std::string sample_inf()
{
    return read_text_file(bin_dir() + L"samples\\tavrin-sample\\tavrin_sample.inf");
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

/* The text without its line that starts with key. */
std::string without_line(const std::string& text, const std::string& key)
{
    size_t at = text.find("\n" + key);
    EXPECT_NE(std::string::npos, at) << key;
    if (at == std::string::npos)
        return text;
    return text.substr(0, at + 1) + text.substr(text.find('\n', at + 1) + 1);
}

/* The text as UTF-16LE with its byte order mark. */
std::string utf16le(const std::string& text)
{
    std::wstring w = widen(text);
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : w) {
        bytes.push_back((char)(c & 0xFF));
        bytes.push_back((char)(c >> 8));
    }
    return bytes;
}

std::vector<std::string> render(const std::vector<package_finding>& findings)
{
    std::vector<std::string> out;
    for (const package_finding& f : findings)
        out.push_back((f.error ? "error: " : "warning: ") + f.text);
    return out;
}

struct check_case {
    const char* what;
    std::string inf;      /* the INF's bytes */
    bool catalog;         /* the catalog lies beside it */
    const char* hardware_id;
    std::vector<std::string> findings; /* "%s" stands for the package folder */
};

std::vector<check_case> cases()
{
    const std::string ascii = sample_inf();
    return {
        {"the sample, ASCII", ascii, true, HWID, {}},
        {"the sample without a hardware id", ascii, true, "", {}},
        {"the sample as UTF-16LE with BOM", utf16le(ascii), true, HWID, {}},
        {"another hardware id", ascii, true, "USB\\VID_1209&PID_0002",
         {"warning: no models section for amd64 lists the hardware id USB\\VID_1209&PID_0002 with an install "
          "section"}},
        {"without Signature", without_line(ascii, "Signature"), true, HWID,
         {"error: the INF %s\\pkg.inf does not open as a Windows NT INF (error 0xE0000100)"}},
        {"truncated in its models section",
         ascii.substr(0, ascii.find("%DeviceName% = TavrinSam") + sizeof "%DeviceName% = TavrinSam" - 1),
         true, HWID,
         {"warning: the install section [TavrinSam] named in [Tavrin.NTamd64] is missing",
          "warning: no models section for amd64 lists the hardware id " + std::string(HWID) +
              " with an install section"}},
        {"naming a missing catalog", ascii, false, HWID,
         {"error: the catalog tavrin_sample.cat that the INF names is not beside it in %s\\"}},
        {"for x86 only", replaced(replaced(ascii, "Tavrin, NTamd64", "Tavrin, NTx86"), "[Tavrin.NTamd64]", "[Tavrin.NTx86]"),
         true, HWID, {"warning: the INF has no models section for amd64 (it is for other architectures only)"}},
        {"naming no catalog", without_line(ascii, "CatalogFile"), true, HWID,
         {"warning: the INF names no catalog (CatalogFile in [Version]); Windows takes such a package only where "
          "unsigned drivers are allowed"}},
        {"without a class", without_line(ascii, "Class "), true, HWID,
         {"warning: the INF names no device class (Class and ClassGuid in [Version])"}},
    };
}

/* Writes c's package into folder: pkg.inf and, if it has one, its catalog. */
void write_package(const e2e_case& e, const check_case& c)
{
    DeleteFileW((e.package + L"\\tavrin_sample.inf").c_str());
    if (!c.catalog)
        DeleteFileW((e.package + L"\\tavrin_sample.cat").c_str());
    write_text_file(e.package + L"\\pkg.inf", c.inf);
}

std::vector<std::string> expected(const check_case& c, const e2e_case& e)
{
    std::vector<std::string> out;
    for (std::string f : c.findings) {
        size_t at = f.find("%s");
        if (at != std::string::npos)
            f.replace(at, 2, narrow(e.package));
        out.push_back(f);
    }
    return out;
}

TEST(PackageCheck, RealShapedInfs)
{
    for (const check_case& c : cases()) {
        SCOPED_TRACE(c.what);
        e2e_case e = prepare_case();
        write_package(e, c);
        EXPECT_EQ(expected(c, e), render(check_package(e.package + L"\\pkg.inf", c.hardware_id)));
    }
}

struct c_findings {
    std::vector<std::string> lines;
};

void collect(void* user, int finding, const char* text)
{
    ((c_findings*)user)->lines.push_back((finding == TAVRIN_FINDING_ERROR ? "error: " : "warning: ") +
                                         std::string(text));
}

TEST(PackageCheck, ErrorsStopTheRunBeforeTheStartWarningsGoToTheCaller)
{
    for (const check_case& c : cases()) {
        SCOPED_TRACE(c.what);
        e2e_case e = prepare_case();
        write_package(e, c);
        std::wstring fake;
        ASSERT_TRUE(place_standin_installer(e.dir, &fake));
        const std::string inf = narrow(e.package) + "\\pkg.inf";
        const std::string script = "send=080700;record=" + narrow(e.record);
        SetEnvironmentVariableA("TAVRIN_FAKE_INSTALLER", script.c_str());

        const bool refused = !c.findings.empty() && c.findings[0].compare(0, 6, "error:") == 0;
        for (int skip = 0; skip < 2; skip++) {
            SCOPED_TRACE(skip ? "check off" : "check on");
            DeleteFileW(e.record.c_str());
            c_findings got;
            tavrin_options o;
            tavrin_options_init(&o, sizeof o);
            std::string installer = narrow(fake);
            o.inf_path = inf.c_str();
            o.installer = installer.c_str();
            o.hardware_id = c.hardware_id;
            o.elevation = TAVRIN_ELEVATE_NEVER;
            o.skip_check = skip;
            o.callbacks.user = &got;
            o.callbacks.on_check = collect;
            tavrin_outcome out;
            tavrin_outcome_init(&out, sizeof out);
            int ok = tavrin_install(&o, &out);

            EXPECT_EQ(expected(c, e), got.lines);
            if (refused && !skip) {
                EXPECT_EQ(0, ok);
                EXPECT_EQ(TAVRIN_PROBLEM_PACKAGE_REFUSED, out.problem);
                EXPECT_STREQ("package-refused", tavrin_problem_name(out.problem));
                EXPECT_EQ("the package check refused the INF: " + expected(c, e)[0].substr(7), out.error);
                EXPECT_EQ(0u, out.process_id);
                EXPECT_FALSE(file_exists(e.record)) << "nothing was started";
            } else {
                EXPECT_EQ(1, ok) << out.error;
                EXPECT_EQ(0, out.result_code);
                EXPECT_TRUE(file_exists(e.record));
            }
            EXPECT_EQ((int)c.findings.size(), out.check_errors + out.check_warnings);
        }
        SetEnvironmentVariableA("TAVRIN_FAKE_INSTALLER", NULL);
    }
}

/* tavrin-install run with its output on a pipe; its exit code and stdout. */
std::pair<DWORD, std::string> run_command(const std::wstring& args, const std::wstring& dir)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE out_read, out_write;
    CreatePipe(&out_read, &out_write, &inherit, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out_write;
    startup.hStdError = out_write;
    PROCESS_INFORMATION process = {};
    const std::wstring exe = bin_dir() + L"tavrin-install.exe";
    std::wstring command = L"\"" + exe + L"\" " + args;
    BOOL started = CreateProcessW(exe.c_str(), &command[0], NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, dir.c_str(),
                                  &startup, &process);
    CloseHandle(out_write);
    std::string text;
    char buffer[4096];
    DWORD got, code = STILL_ACTIVE;
    while (ReadFile(out_read, buffer, sizeof buffer, &got, NULL) && got > 0)
        text.append(buffer, got);
    CloseHandle(out_read);
    EXPECT_TRUE(started);
    if (started) {
        WaitForSingleObject(process.hProcess, 30000);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    return {code, text};
}

TEST(PackageCheck, CommandChecksAndStartsNothing)
{
    const std::vector<check_case> all = cases();
    for (size_t i : {0u, 3u, 4u, 6u}) {
        const check_case& c = all[i];
        SCOPED_TRACE(c.what);
        e2e_case e = prepare_case();
        write_package(e, c);
        std::wstring args = L"--check ";
        if (c.hardware_id[0] != '\0')
            args += L"--hardware-id \"" + widen(c.hardware_id) + L"\" ";
        std::pair<DWORD, std::string> run = run_command(args + L"pkg.inf", e.package);
        std::string want;
        int errors = 0, warnings = 0;
        for (const std::string& f : expected(c, e)) {
            want += f + "\r\n";
            (f.compare(0, 6, "error:") == 0 ? errors : warnings)++;
        }
        want += "package check: " + std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
                std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings") +
                (errors ? "; the package is refused\r\n" : "\r\n");
        EXPECT_EQ(want, run.second);
        EXPECT_EQ(errors ? 3u : 0u, run.first);
    }
    e2e_case e = prepare_case();
    std::pair<DWORD, std::string> missing = run_command(L"--check nothing.inf", e.package);
    EXPECT_EQ(2u, missing.first);
    EXPECT_NE(std::string::npos, missing.second.find("cannot open nothing.inf: ")) << missing.second;
}

} // namespace
