/*
 * The timed run of one program, its output in a file. The file's handle
 * is inherited as stdout and stderr (stdin is NUL), so the program writes
 * as it would into a redirected shell; it is read back once the program
 * has ended, outside the time.
 */
#include "command_run.h"

#include "base/owned_handles.h"
#include "process_start.h"

#include <stdio.h>

namespace tavrin {

// Bounds only the wait for the process to end; the timeout message in run_command spells out the
// same 120 s, so the two change together.
static const DWORD RUN_LIMIT_MS = 120000;

// Divides the counter's ticks by its rate: at 10,000,000 ticks a second, 25,000 ticks are 2.5 ms.
// Only the difference of two calls means anything.
static double now_ms()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

// Reads the thread's last error itself, so no other Windows call may come between the failure and
// this one.
static std::string windows_error(const char* what)
{
    char text[96];
    (void)snprintf(text, sizeof text, "%s failed: error %lu", what, GetLastError());
    return text;
}

// A file that cannot be opened gives an empty string, and a failed read ends the text at what was
// read so far.
static std::string read_file(const std::wstring& path)
{
    std::string text;
    unique_handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
    char chunk[65536];
    DWORD got = 0;
    while (file.valid() && ReadFile(file.get(), chunk, sizeof chunk, &got, NULL) && got > 0)
        text.append(chunk, got);
    return text;
}

command_result run_command(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder,
                           const std::wstring& output_file)
{
    command_result result;
    // The TRUE makes both handles inheritable; without it the child could not use them as its
    // standard handles.
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    unique_handle output(CreateFileW(output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
    unique_handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                    OPEN_EXISTING, 0, NULL));
    if (!output.valid() || !input.valid()) {
        result.error = windows_error("opening the output file");
        return result;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    std::wstring command = L"\"" + program + L"\" " + arguments;
    PROCESS_INFORMATION started = {};
    // Taken before the start, so that creating the process counts in wall_ms.
    const double start = now_ms();
    if (!start_test_process(program.c_str(), command.data(), TRUE, CREATE_NO_WINDOW, NULL,
                            folder.empty() ? NULL : folder.c_str(), &startup, &started)) {
        result.error = windows_error("CreateProcessW");
        return result;
    }
    unique_handle process(started.hProcess), thread(started.hThread);
    const DWORD waited = WaitForSingleObject(process.get(), RUN_LIMIT_MS);
    result.wall_ms = now_ms() - start;
    if (waited != WAIT_OBJECT_0) {
        // Termination may complete after the call returns, hence the second wait, itself bounded
        // to 5 s.
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 5000);
        result.error = "did not end within 120 s (ended)";
        return result;
    }
    GetExitCodeProcess(process.get(), &result.exit_code);
    output.reset();
    result.output = read_file(output_file);
    // Set last, so each earlier return leaves it false with error filled in; a nonzero exit code
    // still counts as a run.
    result.ran = true;
    return result;
}

} // namespace tavrin
