/*
 * What the installer costs beside the installation itself, each figure
 * measured in the same run as its baseline:
 *   - wall time of a whole successful run (stand-in newdev that returns at
 *     once) less the fixed 1000 ms pause, against a minimal pipe client of
 *     the same build that connects, makes the three requests and exits;
 *     once with an empty setup log for the reader to follow, and once
 *     with none (a fresh Wine prefix has none); beside it the process's
 *     own lifetime, from its creation to its end;
 *   - peak working set of the installer while the setup log is busy,
 *     against the installer with a quiet log and against the same client;
 *   - the size of the shipped exe.
 * The installer's COM start brings up Wine's desktop process, which would
 * otherwise start with every run and outlive it by about a second (and
 * the scripted parent waits for it): the bench joins the desktop itself
 * for its whole run, so that every run finds the desktop up.
 * Prints one table row per figure ("| figure | installer | baseline |
 * ratio | target |"). Run it through bench/run.
 */
#include "installer_session.h"
#include "../tests/stand-ins/system32_standin.h"

#include <windows.h>
#include <psapi.h>
#include <algorithm>
#include <stdio.h>
#include <string>
#include <vector>

using namespace tavrin;

static std::wstring g_bin;
static std::wstring g_work;

static void copy_into(const std::wstring& from, const std::wstring& to)
{
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE))
        fprintf(stderr, "cannot copy %ls\n", from.c_str());
}

/* A folder like the one a parent would use: the exe, the sample package,
 * and a WINDIR with an empty log; the stand-in newdev goes where the
 * installer takes it from, the prefix's System32 (put back at the end). */
static void prepare_folder()
{
    wchar_t full[MAX_PATH];
    GetFullPathNameW((g_bin + L"..\\bench-work").c_str(), MAX_PATH, full, NULL);
    g_work = full;
    CreateDirectoryW(g_work.c_str(), NULL);
    for (const wchar_t* sub : {L"\\package", L"\\windir", L"\\windir\\inf"})
        CreateDirectoryW((g_work + sub).c_str(), NULL);
    copy_into(g_bin + L"tavrin-installer.exe", g_work + L"\\tavrin-installer.exe");
    copy_into(g_bin + L"minimal_client.exe", g_work + L"\\minimal_client.exe");
    restore_system32(g_work + L"\\system32-saved");
    if (!place_system32_standin(g_bin + L"stand-ins\\standin_newdev.dll", L"newdev.dll", g_work + L"\\system32-saved"))
        fprintf(stderr, "cannot put the stand-in newdev into System32\n");
    for (const wchar_t* file : {L"tavrin_sample.inf", L"tavrin_sample.cat"})
        copy_into(g_bin + L"samples\\tavrin-sample\\" + file, g_work + L"\\package\\" + file);
}

struct run_figures {
    double wall_ms;
    double lifetime_ms;
    double peak_kib;
};

enum setup_log { EMPTY_LOG, NO_LOG };

static run_figures run_once(const wchar_t* program, const std::wstring& newdev_script, setup_log log_at_start = EMPTY_LOG)
{
    /* The log starts empty each time, so every run reads the same lines. */
    const std::wstring log_path = g_work + L"\\windir\\inf\\setupapi.dev.log";
    if (log_at_start == NO_LOG) {
        DeleteFileW(log_path.c_str());
    } else {
        HANDLE log = CreateFileW(log_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        CloseHandle(log);
    }

    session_options o;
    o.installer = g_work + L"\\" + program;
    o.work_dir = g_work + L"\\package";
    o.command_tail = L"tavrin_sample.inf";
    o.env.push_back(L"WINDIR=" + g_work + L"\\windir");
    o.env.push_back(L"TAVRIN_NEWDEV=" + newdev_script);
    o.answers[0] = reply_text("USB\\VID_1209&PID_0001\\BENCH");
    o.answers[1] = reply_text("USB\\VID_1209&PID_0001");
    o.answers[2] = reply_text("S-1-5-21-1-2-3-1001");
    session_result r;
    const double start = now_ms();
    if (!run_installer_session(o, &r))
        fprintf(stderr, "run of %ls: %s\n", program, r.error.c_str());
    return {now_ms() - start, r.lifetime_ms, r.peak_working_set / 1024.0};
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static void row(const char* figure, double installer, double baseline, const char* unit, const char* target)
{
    char ratio[32] = "";
    if (baseline > 0)
        snprintf(ratio, sizeof ratio, "%.2f", installer / baseline);
    printf("| %s | %.1f %s | %.1f %s | %s | %s |\n", figure, installer, unit, baseline, unit, ratio, target);
}

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? atoi(argv[1]) : 7;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    g_bin = self;
    g_bin = g_bin.substr(0, g_bin.find_last_of(L'\\') + 1);
    prepare_folder();
    /* Our thread joins the desktop, which brings up Wine's desktop process
     * and keeps it up while we run: a desktop lives while it has users. */
    if (GetDesktopWindow() == NULL)
        fprintf(stderr, "cannot keep the desktop open (%lu)\n", GetLastError());

    /* One warm-up of each, then they alternate so that load on the
     * machine falls on all alike. */
    run_once(L"tavrin-installer.exe", L"result=1");
    run_once(L"minimal_client.exe", L"result=1");
    std::vector<double> installer, installer_no_log, client;
    std::vector<double> installer_life, installer_no_log_life, client_life;
    for (int i = 0; i < runs; i++) {
        run_figures f = run_once(L"tavrin-installer.exe", L"result=1");
        installer.push_back(f.wall_ms - 1000.0);
        installer_life.push_back(f.lifetime_ms - 1000.0);
        f = run_once(L"minimal_client.exe", L"result=1");
        client.push_back(f.wall_ms);
        client_life.push_back(f.lifetime_ms);
        f = run_once(L"tavrin-installer.exe", L"result=1", NO_LOG);
        installer_no_log.push_back(f.wall_ms - 1000.0);
        installer_no_log_life.push_back(f.lifetime_ms - 1000.0);
    }
    row("run overhead, desktop kept open (median wall time, less the 1000 ms pause)", median(installer),
        median(client), "ms", "ratio <= 1.3");
    row("the same, the process's own lifetime (creation to end, less the pause)", median(installer_life),
        median(client_life), "ms", "reported");
    row("run overhead without any setup log (the reader ends at once)", median(installer_no_log), median(client),
        "ms", "ratio <= 1.3");
    row("the same, the process's own lifetime", median(installer_no_log_life), median(client_life), "ms",
        "reported");

    run_figures busy = run_once(L"tavrin-installer.exe", L"result=1;generate=20000");
    run_figures idle = run_once(L"tavrin-installer.exe", L"result=1");
    run_figures idle_client = run_once(L"minimal_client.exe", L"result=1");
    row("peak working set, setup log busy (20000 lines) against a quiet log", busy.peak_kib, idle.peak_kib, "KiB",
        "reported");
    row("peak working set, quiet log, against the minimal client", idle.peak_kib, idle_client.peak_kib, "KiB",
        "reported");

    WIN32_FILE_ATTRIBUTE_DATA exe;
    GetFileAttributesExW((g_bin + L"tavrin-installer.exe").c_str(), GetFileExInfoStandard, &exe);
    printf("| stripped size of tavrin-installer.exe (static runtime) | %.1f KiB (%lu bytes) | | | <= 64 KiB |\n",
           exe.nFileSizeLow / 1024.0, exe.nFileSizeLow);
    restore_system32(g_work + L"\\system32-saved");
    return 0;
}
