/*
 * The parent library against a flood: the stand-in installer writes
 * 200,000 setup-log lines of 80 bytes in 64 KiB writes, then its result.
 * Side by side in one process, run after run:
 *   - the library's whole run (run_installation, a counting on_setup_log);
 *   - a minimal parent that creates the same pipe, starts the same
 *     stand-in, reads the stream in 64 KiB reads and decodes it, and
 *     nothing else;
 * wall time and this process's CPU time of each, the median of RUNS, and
 * the ratio (goal: the library within 2x). Then a slow caller (its first
 * callback waits until the flood is written): the most the queue held
 * against its limit, and lines called back plus lines dropped against the
 * lines sent. Prints table rows; run it through bench/run.
 */
#include "conversation.h"
#include "frame_decoder.h"
#include "installation.h"
#include "installer_pipe.h"

#include <windows.h>
#include <algorithm>
#include <stdio.h>
#include <string>
#include <vector>

using namespace tavrin;

static const unsigned long LINES = 200000;
static const unsigned long LINE_SIZE = 80; /* type byte, text, NUL */
static const DWORD READ_SIZE = 65536;

static std::wstring g_work, g_installer, g_inf;

static std::wstring bin_folder()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

static void prepare_folder()
{
    const std::wstring bin = bin_folder();
    wchar_t full[MAX_PATH];
    GetFullPathNameW((bin + L"..\\bench-flood-work").c_str(), MAX_PATH, full, NULL);
    g_work = full;
    CreateDirectoryW(g_work.c_str(), NULL);
    CreateDirectoryW((g_work + L"\\package").c_str(), NULL);
    g_installer = g_work + L"\\standin_installer.exe";
    CopyFileW((bin + L"stand-ins\\standin_installer.exe").c_str(), g_installer.c_str(), FALSE);
    for (const wchar_t* file : {L"tavrin_sample.inf", L"tavrin_sample.cat"})
        CopyFileW((bin + L"samples\\tavrin-sample\\" + file).c_str(), (g_work + L"\\package\\" + file).c_str(),
                  FALSE);
    g_inf = g_work + L"\\package\\tavrin_sample.inf";
}

static double cpu_ms()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    ULARGE_INTEGER k, u;
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return (double)(k.QuadPart + u.QuadPart) / 10000.0;
}

struct figures {
    double wall_ms = 0, cpu_ms = 0;
    unsigned long lines = 0;
    bool ok = false;
};

static std::wstring flood_script(const std::string& done_event = "")
{
    std::wstring s = L"lines=" + std::to_wstring(LINES) + L";line_size=" + std::to_wstring(LINE_SIZE) + L";line_type=1";
    if (!done_event.empty())
        s += L";lines_done=" + std::wstring(done_event.begin(), done_event.end());
    return s;
}

static figures library_run()
{
    figures f;
    install_options o;
    o.inf_path = g_inf;
    o.installer = g_installer;
    o.elevate = ELEVATE_NEVER;
    o.time_limit_ms = 120000;
    o.callbacks.on_setup_log = [&f](const std::string&) { f.lines++; };
    SetEnvironmentVariableW(L"TAVRIN_FAKE_INSTALLER", flood_script().c_str());
    install_outcome outcome;
    const double t0 = now_ms(), c0 = cpu_ms();
    f.ok = run_installation(o, &outcome) && outcome.dropped_lines == 0;
    f.wall_ms = now_ms() - t0;
    f.cpu_ms = cpu_ms() - c0;
    if (!f.ok)
        fprintf(stderr, "library run: %s (%zu dropped)\n", outcome.error.c_str(), outcome.dropped_lines);
    return f;
}

/* The same pipe and stand-in; the stream read and decoded, nothing else. */
static figures minimal_run()
{
    figures f;
    SetEnvironmentVariableW(L"TAVRIN_FAKE_INSTALLER", flood_script().c_str());
    const double t0 = now_ms(), c0 = cpu_ms();
    HANDLE pipe = INVALID_HANDLE_VALUE;
    DWORD err = 0;
    if (create_installer_pipe(false, &pipe, &err) != PIPE_CREATED) {
        fprintf(stderr, "minimal parent: no pipe (%lu)\n", err);
        return f;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::wstring command = L"\"" + g_installer + L"\" tavrin_sample.inf";
    if (!CreateProcessW(g_installer.c_str(), &command[0], NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL,
                        (g_work + L"\\package").c_str(), &startup, &process)) {
        CloseHandle(pipe);
        return f;
    }
    if (await_installer(pipe, process.hProcess, 30000, &err) == CONNECT_OK) {
        std::vector<uint8_t> buffer(READ_SIZE);
        std::vector<frame> frames;
        frame_decoder decoder;
        OVERLAPPED ov = {};
        ov.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
        bool result = false;
        for (;;) {
            DWORD got = 0;
            ResetEvent(ov.hEvent);
            if (!ReadFile(pipe, buffer.data(), READ_SIZE, NULL, &ov) && GetLastError() != ERROR_IO_PENDING)
                break;
            if (!GetOverlappedResult(pipe, &ov, &got, TRUE))
                break;
            frames.clear();
            decode_frames(&decoder, buffer.data(), got, &frames);
            for (const frame& fr : frames) {
                f.lines += fr.type == FRAME_SYSLOG ? 1 : 0;
                result = result || fr.type == FRAME_RESULT;
            }
        }
        CloseHandle(ov.hEvent);
        f.ok = result && f.lines == LINES;
    }
    CloseHandle(pipe);
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    f.wall_ms = now_ms() - t0;
    f.cpu_ms = cpu_ms() - c0;
    return f;
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? atoi(argv[1]) : 5;
    prepare_folder();
    std::vector<double> lib_wall, lib_cpu, min_wall, min_cpu;
    bool all_ok = true;
    for (int i = 0; i < runs; i++) {
        figures m = minimal_run(), l = library_run();
        all_ok = all_ok && m.ok && l.ok;
        min_wall.push_back(m.wall_ms);
        min_cpu.push_back(m.cpu_ms);
        lib_wall.push_back(l.wall_ms);
        lib_cpu.push_back(l.cpu_ms);
    }
    const double lw = median(lib_wall), mw = median(min_wall);
    printf("| parent library, a flood of %lu setup-log lines of %lu bytes: wall time (median of %d)%s | %.0f ms | %.0f ms "
           "(minimal parent) | %.2fx | <= 2x |\n",
           LINES, LINE_SIZE, runs, all_ok ? "" : " (A RUN FAILED)", lw, mw, mw > 0 ? lw / mw : 0.0);
    printf("| parent library, the same flood: CPU time of the parent process | %.0f ms | %.0f ms (minimal parent) | "
           "%.2fx | |\n",
           median(lib_cpu), median(min_cpu), median(min_cpu) > 0 ? median(lib_cpu) / median(min_cpu) : 0.0);

    /* A slow caller: the first callback waits until the flood is written,
     * with setup-log lines of 256 bytes, 300,000 of them (more than the
     * queue holds). */
    const std::string done_name = "tavrin-bench-flood-" + std::to_string(GetCurrentProcessId());
    HANDLE done = CreateEventA(NULL, TRUE, FALSE, done_name.c_str());
    install_options o;
    o.inf_path = g_inf;
    o.installer = g_installer;
    o.elevate = ELEVATE_NEVER;
    o.time_limit_ms = 120000;
    unsigned long called = 0;
    o.callbacks.on_setup_log = [&](const std::string&) {
        if (called++ == 0)
            WaitForSingleObject(done, 60000);
    };
    const unsigned long slow_lines = 300000;
    const std::wstring script = L"lines=" + std::to_wstring(slow_lines) + L";line_size=256;line_type=1;lines_done=" +
                                std::wstring(done_name.begin(), done_name.end());
    SetEnvironmentVariableW(L"TAVRIN_FAKE_INSTALLER", script.c_str());
    install_outcome outcome;
    const bool ok = run_installation(o, &outcome);
    CloseHandle(done);
    printf("| parent library, a slow caller and %lu setup-log lines of 256 bytes: most held in the queue%s | %.1f MiB | "
           "%.1f MiB (the limit) | %.2f | <= 1 |\n",
           slow_lines, ok ? "" : " (THE RUN FAILED)", outcome.held_bytes_peak / 1048576.0, 64.0,
           outcome.held_bytes_peak / (64.0 * 1048576.0));
    printf("| parent library, the same: lines called back + dropped | %lu + %zu = %lu | %lu (sent) | | equal |\n",
           called, outcome.dropped_lines, called + (unsigned long)outcome.dropped_lines, slow_lines);
    return all_ok && ok ? 0 : 1;
}
