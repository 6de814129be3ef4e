#include "e2e_support.h"

#include "../stand-ins/system32_standin.h"

#include <gtest/gtest.h>

using namespace tavrin;

// Passing -1 makes the count include the terminator: "abc" gives n = 4 and a string of 3, and the
// fourth unit lands on the string's own terminator. Empty input gives n = 1 and a failed
// conversion n = 0, and both return an empty string. Text after an embedded null is dropped.
std::wstring widen(const std::string& s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, NULL, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
    return w;
}

// The mirror of widen, with the same counting of the terminator and the same empty result on
// failure.
std::string narrow(const std::wstring& w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, NULL, 0, NULL, NULL);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, NULL, NULL);
    return s;
}

std::wstring bin_dir()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring dir = self;
    // The + 1 keeps the trailing backslash, which callers rely on when they append a name
    // directly.
    return dir.substr(0, dir.find_last_of(L'\\') + 1);
}

// Empties the folder depth first, because RemoveDirectoryW removes only empty folders. Failures
// are not reported, and a folder that does not exist is simply left at that.
static void remove_tree(const std::wstring& dir)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            // Without this check the recursion would enter the folder itself again and climb into
            // its parent.
            if (name == L"." || name == L"..")
                continue;
            std::wstring path = dir + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &found));
        // The search is closed before the folder is removed, since an open search handle can keep
        // the folder in place.
        FindClose(search);
    }
    RemoveDirectoryW(dir.c_str());
}

/* The folder of the current test's case, below the work folder. */
static std::wstring case_dir(std::wstring* work_dir)
{
    // This is null outside a running test, so the function must not be called from an environment
    // or a static initializer.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Parameterized tests have slashes in their names, which would otherwise be read as folder
    // separators.
    for (char& ch : name)
        if (ch == '/')
            ch = '_';
    wchar_t full[MAX_PATH];
    // Resolves the ".." so that the path is absolute and in plain form, as the expected log line
    // quotes it in full.
    GetFullPathNameW((bin_dir() + L"..\\e2e-work").c_str(), MAX_PATH, full, NULL);
    if (work_dir != NULL)
        *work_dir = full;
    return std::wstring(full) + L"\\" + widen(name);
}

// The one place that spells this path for both the file that is created and the line that is
// expected. It must stay below the folder that prepare_case sets as windir.
static std::wstring case_setup_log(const std::wstring& dir)
{
    return dir + L"\\windir\\inf\\setupapi.dev.log";
}

const char* const READER_END_LINE = "MSG_LOG syslog reader thread terminating";
const char* const LOCK_LINE = "MSG_LOG using the one-installer lock Global\\tavrin-installer: no private namespace "
                              "for it (AddSIDToBoundaryDescriptor, error 127)";

std::vector<std::string> reader_start_lines()
{
    return {"MSG_LOG using syslog '" + narrow(case_setup_log(case_dir(NULL))) + "'",
            "MSG_LOG syslog reader thread started"};
}

std::wstring system32_save_dir()
{
    /* In the prefix itself: each test has a prefix of its own. */
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\tavrin-saved-system32";
}

namespace {
/* System32 as Wine made it before and after every test program, also
 * when an earlier one died with its stand-ins in place. */
class system32_environment : public testing::Environment {
public:
    void SetUp() override { EXPECT_TRUE(restore_system32(system32_save_dir())) << "System32 not put back"; }
    void TearDown() override { EXPECT_TRUE(restore_system32(system32_save_dir())) << "System32 not put back"; }
};
// Registration happens during static initialization, before the tests are run. GoogleTest owns the
// object and deletes it, so nothing here may.
testing::Environment* const g_system32_environment = testing::AddGlobalTestEnvironment(new system32_environment);
} // namespace

// Checks use EXPECT because GoogleTest's ASSERT macros need a function that returns void. A failed
// copy therefore marks the test as failed but still returns the case.
e2e_case prepare_case(const std::vector<standin>& standins)
{
    const std::wstring bin = bin_dir();
    std::wstring work;
    e2e_case c;
    c.dir = case_dir(&work);
    // CreateDirectoryW makes one level only, so the work folder comes before the case folder. When
    // it already exists the call fails without harm.
    CreateDirectoryW(work.c_str(), NULL);
    // Takes away everything an earlier run of this test left, including calls.txt, so the record
    // starts out absent.
    remove_tree(c.dir);
    CreateDirectoryW(c.dir.c_str(), NULL);
    c.exe = c.dir + L"\\tavrin-installer.exe";
    c.package = c.dir + L"\\package";
    c.windir = c.dir + L"\\windir";
    c.record = c.dir + L"\\calls.txt";
    c.setup_log = case_setup_log(c.dir);
    CreateDirectoryW(c.package.c_str(), NULL);
    CreateDirectoryW(c.windir.c_str(), NULL);
    CreateDirectoryW((c.windir + L"\\inf").c_str(), NULL);
    write_text_file(c.setup_log, "");

    EXPECT_TRUE(CopyFileW((bin + L"tavrin-installer.exe").c_str(), c.exe.c_str(), FALSE));
    /* The installer takes system code from System32 only: that is where a
     * stand-in must be. The previous case's go first. */
    EXPECT_TRUE(restore_system32(system32_save_dir())) << "System32 not put back";
    for (const standin& s : standins)
        EXPECT_TRUE(place_system32_standin(bin + L"stand-ins\\" + widen(s.first), widen(s.second),
                                           system32_save_dir()))
            << s.first;
    for (const wchar_t* file : {L"tavrin_sample.inf", L"tavrin_sample.cat"})
        EXPECT_TRUE(CopyFileW((bin + L"samples\\tavrin-sample\\" + file).c_str(),
                              (c.package + L"\\" + file).c_str(), FALSE));
    return c;
}

session_options case_options(const e2e_case& c, const std::wstring& command_tail, const std::string& device_id,
                             const std::string& hardware_id, const std::string& user_sid)
{
    session_options o;
    o.installer = c.exe;
    o.work_dir = c.package;
    o.command_tail = command_tail;
    o.env.push_back(L"WINDIR=" + c.windir);
    o.env.push_back(L"TAVRIN_NEWDEV=record=" + c.record);
    // The answers are held by position, in the order the installer asks: device id, hardware id,
    // user SID.
    o.answers[0] = reply_text(device_id);
    o.answers[1] = reply_text(hardware_id);
    o.answers[2] = reply_text(user_sid);
    o.time_limit_ms = 30000;
    return o;
}

// Only log and syslog frames carry their text and only the result frame its number, as in
// "MSG_RESULT -18". Other frames become their bare name, so a difference in their content would
// not show in a comparison.
std::vector<std::string> render_frames(const std::vector<frame>& frames)
{
    std::vector<std::string> lines;
    for (const frame& f : frames) {
        std::string line = frame_type_name(f.type);
        if (f.type == FRAME_LOG || f.type == FRAME_SYSLOG)
            line += " " + f.text;
        if (f.type == FRAME_RESULT)
            line += " " + std::to_string(f.result);
        lines.push_back(line);
    }
    return lines;
}

double result_time(const session_result& r)
{
    for (const frame& f : r.frames)
        if (f.type == FRAME_RESULT)
            return f.time_ms;
    return -1;
}

// Sharing for writing lets a file be read while another process still has it open for writing. A
// file that cannot be opened gives an empty string, the same as an empty file.
std::string read_text_file(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[4096];
    DWORD got;
    // At the end of the file ReadFile succeeds with zero bytes, so both conditions are needed to
    // stop.
    while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

void write_text_file(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written;
    WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, NULL);
    CloseHandle(file);
}

bool file_exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The process id keeps test programs that run at the same time from sharing an event. The name is
// built first because the body creates the event from it.
event_for_standin::event_for_standin(const char* purpose)
    : name("tavrin-" + std::string(purpose) + "-" + std::to_string(GetCurrentProcessId()))
{
    handle = CreateEventA(NULL, TRUE, FALSE, name.c_str());
    EXPECT_TRUE(handle != NULL) << "event " << name << ": error " << GetLastError();
}

event_for_standin::~event_for_standin()
{
    if (handle != NULL)
        CloseHandle(handle);
}

scoped_env::scoped_env(const wchar_t* n, const std::wstring& value) : name(n)
{
    wchar_t buffer[4096];
    DWORD got = GetEnvironmentVariableW(n, buffer, 4096);
    // A result of 0 means unset or empty, and both count as not set. On success the number leaves
    // out the terminator, so it is below the buffer size.
    had = got > 0 && got < 4096;
    old = had ? buffer : L"";
    SetEnvironmentVariableW(n, value.c_str());
}

scoped_env::~scoped_env()
{
    // A null value removes the variable, which restores the state of one that was not set before.
    SetEnvironmentVariableW(name.c_str(), had ? old.c_str() : NULL);
}

bool place_standin_installer(const std::wstring& folder, std::wstring* path)
{
    *path = folder + L"\\standin_installer.exe";
    // An existing copy is overwritten, and the path is already set by now even if the copy fails.
    return CopyFileW((bin_dir() + L"stand-ins\\standin_installer.exe").c_str(), path->c_str(), FALSE) != FALSE;
}

tavrin::install_options sample_install_options(const e2e_case& c, DWORD time_limit_ms)
{
    tavrin::install_options o;
    o.inf_path = c.package + L"\\tavrin_sample.inf";
    o.installer = c.exe;
    o.hardware_id = "USB\\VID_1209&PID_0001";
    o.elevate = tavrin::ELEVATE_NEVER;
    o.time_limit_ms = time_limit_ms;
    return o;
}

// The preset STILL_ACTIVE is returned when the process cannot be opened or the wait runs out. The
// exit code is fetched only once the process has ended, so a wait of 0 just polls.
DWORD exit_code_after(DWORD pid, DWORD wait_ms)
{
    DWORD code = STILL_ACTIVE;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == NULL)
        return code;
    if (WaitForSingleObject(process, wait_ms) == WAIT_OBJECT_0)
        GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}
