/*
 * tavrin-install: installs a driver package from a console or a script
 * through the parent library. Results and progress go to stdout; errors,
 * warnings and a failure's explanation to stderr. By default it shows the
 * package and device, a spinner while Windows works (on a console), the
 * notes and explanations worth reading, and one closing line; --verbose
 * shows every log line, --quiet nothing on success, --json JSON Lines.
 * What the run did is told by run_report, the exit code by exit_status.
 * The library is reached through its public C++ header alone, as any
 * application reaches it.
 */
#include "command_line.h"
#include "device_report.h"
#include "exit_status.h"
#include "json_lines.h"
#include "run_report.h"
#include "windows_text.h"

#include <tavrin/parent.hpp>
#include <tavrin/version.h>

#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <new>
#include <string>
#include <string_view>
#include <vector>

using namespace tavrin;

// Turns a command line into one action and one exit code. wmain prepares the handles and g_lock,
// and run_command parses and dispatches. Installing and removing both go through run_installer,
// which sets the output globals and g_report, connects the library's callbacks to on_frame, and
// ends in finish_run; the other actions print from their command_line and leave g_mode unset.
// During a run a second thread may draw a spinner on stdout, so lines for people go through emit
// under g_lock, while JSON is written directly because no spinner runs in that mode.
static const DWORD SPINNER_TICK_MS = 100;

/* Milliseconds of a monotonic clock, for the spinner and JSON's "ms". */
static double now_ms()
{
    // The frequency is asked for once and kept. run_installer calls this before it starts the
    // spinner thread, so the static is filled before two threads read it. With 10,000,000 ticks a
    // second, a counter of 25,000,000 gives 2500 ms.
    static LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

// The modes exclude each other; set_output picks JSON before quiet and quiet before verbose.
// --json --quiet stays MODE_JSON, with g_quiet_json beside it.
enum output_mode { MODE_DEFAULT, MODE_VERBOSE, MODE_QUIET, MODE_JSON };

/* Output state, shared with the spinner thread under g_lock. */
static HANDLE g_out, g_err;
static bool g_out_console, g_err_console; /* asked once: each line would ask again */
static output_mode g_mode;
static bool g_show_setup_log;
static bool g_quiet_json;        /* --json --quiet: the summary only */
static bool g_platform_noise;    /* under Wine: policy and re-enumeration always fail */
// Guards the busy and spinner fields and the console writes that must not mix with the spinner.
// wmain creates it before any command runs and deletes it after the command has returned.
static CRITICAL_SECTION g_lock;
// True from the library's busy begin to its busy end, and only in the default and verbose modes.
// It is also set when stdout is no console, so drawing needs a check of its own.
static bool g_busy;
static double g_busy_since;
// Columns the spinner's line takes on the console now; 0 means none is drawn.
static size_t g_spinner_width;
static unsigned g_spinner_step;
static double g_start;
// Points at a local of run_installer, so it holds only until that function returns. It must be set
// before the first callback, because on_frame and the summaries read through it.
static run_report* g_report; /* the run's, in wmain */
// Says whether g_start holds a time; until then elapsed_ms answers 0.
static bool g_started;

// Written with bare "\n"; whoever prints it passes it through crlf first.
static const char* const k_usage_line =
    "usage: tavrin-install [options] [--] PATH\\TO\\DRIVER.inf\n"
    "       tavrin-install --make-package DIR --vid VVVV --pid PPPP [--mi NN]\n"
    "                      --device-name TEXT --vendor TEXT [options]\n"
    "       tavrin-install --make-catalog [--sha1] [--signer self|pfx:FILE]\n"
    "                      PATH\\TO\\DRIVER.inf\n";

// The option list and the exit codes come from the modules that own them, so the help follows a
// change made there; the synopsis and the prose have to be kept in step by hand.
static std::string long_help()
{
    return std::string(k_usage_line) +
           "       tavrin-install --list [--all] [--json]\n"
           "       tavrin-install --remove NAME [--keep-devices]\n"
           "\n"
           "Installs the driver package in the INF's folder with tavrin-installer.exe,\n"
           "asking Windows for administrative rights when this process has none.\n"
           "With --hardware-id the driver is installed for that device; without it\n"
           "the INF is staged in the driver store for the next time the device is\n"
           "plugged in. --list shows the USB devices instead, each with the hardware\n"
           "id an INF names for it first, and needs no rights.\n"
           "\n"
           "tavrin-install --remove NAME [--keep-devices] removes a package that\n"
           "tavrin-installer installed: its devices lose the driver (or keep it),\n"
           "the driver store loses the package.\n"
           "\n"
           "With --make-catalog it makes, instead, the INF's catalog (every file its\n"
           "amd64 install copies, and the INF), signed by --signer's certificate (by\n"
           "default one made for the package alone, written beside it as a .cer),\n"
           "checks the package, and says how to install it.\n"
           "\n"
           "With --make-package DIR it makes, instead, a signed WinUSB driver\n"
           "package for a USB device in DIR (the INF, its catalog and the signer's\n"
           "certificate), checks it, and says how to install it.\n"
           "\n"
           "Options (anywhere on the line; \"--\" ends them):\n" +
           option_help() +
           "\n"
           "Output: progress and the result on stdout; errors, warnings and the\n"
           "explanation of a failure on stderr. --json writes JSON Lines instead:\n"
           "one object per line, one per message of the installer, then a summary\n"
           "(every field is described in docs/protocol.md).\n"
           "\n"
           "Exit codes:\n" +
           exit_code_table();
}

/* People's text with Windows line ends. */
static std::string crlf(const std::string& text)
{
    // Expects bare "\n" line ends: text that already has "\r\n" would come out as "\r\r\n".
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

static bool is_console(HANDLE handle)
{
    DWORD mode;
    return GetConsoleMode(handle, &mode) != FALSE;
}

/* Writes UTF-8 text to handle (stdout or stderr): as wide text on a
 * console, as bytes elsewhere. */
static void write_text(HANDLE handle, const std::string& text)
{
    DWORD done;
    // A handle other than g_out is taken for g_err, so only these two may be passed. The results
    // of the writes are not looked at: a reader that closed its pipe does not stop an installation
    // under way.
    if (handle == g_out ? g_out_console : g_err_console) {
        std::wstring w = to_utf16(text);
        WriteConsoleW(handle, w.data(), (DWORD)w.size(), &done, NULL);
    } else {
        WriteFile(handle, text.data(), (DWORD)text.size(), &done, NULL);
    }
}

// One decimal is enough for waiting times: 1234 ms gives "1.2 s".
static std::string seconds(double ms)
{
    char text[32];
    (void)snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

/* Spinner drawing and erasing; the caller holds g_lock. */
static void erase_spinner()
{
    if (g_spinner_width == 0)
        return;
    // Goes back to column 0, covers the old line with spaces and goes back again, so the next text
    // starts at the left edge.
    write_text(g_out, "\r" + std::string(g_spinner_width, ' ') + "\r");
    g_spinner_width = 0;
}

static void draw_spinner()
{
    static const char marks[] = "|/-\\";
    // The step counts on from one wait to the next, and the remainder picks the mark, so step 6
    // draws the "-".
    std::string line = std::string("  ") + marks[g_spinner_step++ % 4] + " Windows is working, " +
                       seconds(now_ms() - g_busy_since);
    // Erased first because the new line may be shorter than the one on the screen. It also leaves
    // the width at 0 should the write throw.
    erase_spinner();
    write_text(g_out, line);
    // The line is plain ASCII, so its bytes equal its columns.
    g_spinner_width = line.size();
}

/* g_lock held for a scope, released on every way out of it. */
struct output_lock {
    output_lock() { EnterCriticalSection(&g_lock); }
    ~output_lock() { LeaveCriticalSection(&g_lock); }
    // A copy would leave the critical section a second time.
    output_lock(const output_lock&) = delete;
    output_lock& operator=(const output_lock&) = delete;
};

/* One whole line on handle, kept clear of the spinner (which may share a
 * console with either stream). */
static void emit(HANDLE handle, const std::string& line)
{
    // One lock covers erasing, writing and redrawing; otherwise the spinner thread could draw into
    // the middle of the line.
    output_lock held;
    erase_spinner();
    write_text(handle, line + "\r\n");
    // Puts the spinner back at once instead of leaving a gap until the thread's next tick.
    if (g_busy && g_out_console && g_mode != MODE_QUIET && g_mode != MODE_JSON)
        draw_spinner();
}

static void emit_out(const std::string& line)
{
    emit(g_out, line);
}

// The prefix marks the command's own errors and warnings; on_frame calls emit directly for the
// installer's explanations, which go without it.
static void emit_err(const std::string& line)
{
    emit(g_err, "tavrin-install: " + line);
}

static DWORD WINAPI spin(void* stop_event)
{
    // An exception that left a thread procedure would end the whole process, and the
    // installation's result with it.
    try {
        // The wait doubles as the timer: a timeout is one tick of 100 ms, and a set event, or a
        // failed wait, ends the thread.
        while (WaitForSingleObject((HANDLE)stop_event, SPINNER_TICK_MS) == WAIT_TIMEOUT) {
            output_lock held;
            // Read under the lock, so no spinner is drawn after busy(false) has erased it.
            if (g_busy)
                draw_spinner();
        }
    } catch (...) {
        /* no memory for a spinner line: the run goes on without it */
    }
    return 0;
}

/* The spinner's thread (when wanted: a run shown on a console) from the
 * start of a run to the end of this object, however the run ends; then
 * the spinner's line is gone. */
class spinner_thread {
public:
    // A failed event or thread is no error: the handles stay NULL and the run goes on without a
    // moving spinner.
    explicit spinner_thread(bool wanted)
    {
        // Manual reset and not set at first, so once the destructor sets it, it stays set.
        stop = wanted ? CreateEventW(NULL, TRUE, FALSE, NULL) : NULL;
        thread = stop != NULL ? CreateThread(NULL, 0, spin, stop, 0, NULL) : NULL;
    }
    ~spinner_thread()
    {
        if (thread != NULL) {
            SetEvent(stop);
            // The thread waits on the event, so it must have ended before the event's handle is
            // closed.
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        if (stop != NULL)
            CloseHandle(stop);
        // Taken only after the thread has ended. Holding the lock during that wait would deadlock
        // with a thread that is waiting for it to draw.
        output_lock held;
        // Needed when a run ends, by an exception for instance, between busy begin and busy end:
        // emit would otherwise keep drawing a spinner after later lines.
        g_busy = false;
        try {
            // Erasing allocates a string, and an exception leaving a destructor would end the
            // process.
            erase_spinner();
        } catch (...) {
            g_spinner_width = 0;
        }
    }
    // Two owners would close the same handles twice.
    spinner_thread(const spinner_thread&) = delete;
    spinner_thread& operator=(const spinner_thread&) = delete;

private:
    HANDLE stop = NULL, thread = NULL;
};

static long long elapsed_ms()
{
    return g_started ? (long long)(now_ms() - g_start) : 0;
}

// Takes no lock: the spinner thread is started only for the default and verbose modes of a run.
static void json_emit(const std::string& object)
{
    write_text(g_out, json_end(object));
}

// Indexed by line_role, so the order must follow that enum; a role added there needs its name in
// the same place here.
static const char* const k_role_names[] = {"detail", "note", "explanation", "warning", "unknown"};

/* A warning for people or programs, unless it is Wine's usual noise. */
static void warn(const std::string& sentence, bool platform_noise)
{
    // Holds back only the sentence, in every mode; the log line behind it still shows with
    // --verbose and in plain --json. In quiet mode nothing is printed here, and people_summary
    // shows the report's warnings if the run fails.
    if (platform_noise && g_platform_noise)
        return;
    if (g_mode == MODE_JSON) {
        if (!g_quiet_json) {
            std::string object = json_begin("warning", elapsed_ms());
            json_add_string(&object, "text", sentence);
            json_emit(object);
        }
    } else if (g_mode != MODE_QUIET) {
        emit_err("warning: " + sentence);
    }
}

/* Every frame of the run, in order: the report learns from it, and the
 * output mode decides what to show. */
static void on_frame(const message& f, const std::string& reply = "")
{
    // Comes before any decision about showing: the summary and the exit code are told from the
    // report, so quiet modes must feed it too.
    const line_verdict verdict = report_frame(g_report, f);
    if (g_mode == MODE_JSON) {
        if (g_quiet_json)
            return;
        // Plain --json writes an object for each frame, setup-log lines and details included,
        // whether or not the options for people would show them.
        std::string object = json_begin(tavrin_message_name(f.type), elapsed_ms());
        if (f.type == TAVRIN_MSG_LOG || f.type == TAVRIN_MSG_SYSLOG)
            json_add_string(&object, "text", f.text);
        if (f.type == TAVRIN_MSG_LOG)
            json_add_string(&object, "role", k_role_names[verdict.role]);
        // Tests a range, so the request types have to stay next to each other in the protocol's
        // enum.
        if (f.type >= TAVRIN_REQ_DEVICE_ID && f.type <= TAVRIN_REQ_USER_SID)
            json_add_string(&object, "reply", reply);
        if (f.type == TAVRIN_MSG_RESULT) {
            const std::string name = tavrin_result_name(f.result);
            // The code is written for every result, the name only where the library has one for
            // it.
            json_add_number(&object, "code", f.result);
            if (!name.empty())
                json_add_string(&object, "name", name);
        }
        json_emit(object);
    } else if (g_mode == MODE_QUIET) {
        return;
    } else if (f.type == TAVRIN_MSG_SYSLOG) {
        // Setup-log lines take no part in --verbose; they have an option of their own.
        if (g_show_setup_log)
            emit_out("  setup: " + plain_line(f.text));
        return;
    } else if (f.type == TAVRIN_MSG_LOG) {
        // In the default mode only explanations, notes and unknown lines appear, explanations on
        // stderr. Details wait for --verbose. A warning's raw line does too, while its sentence
        // goes through warn below.
        const std::string line = "  " + verdict.shown;
        if (verdict.role == LINE_EXPLANATION)
            emit(g_err, line);
        else if (g_mode == MODE_VERBOSE || verdict.role == LINE_NOTE || verdict.role == LINE_UNKNOWN)
            emit_out(line);
    }
    // JSON reaches this as well, so a warning line gives two objects: the log line with its role,
    // then a "warning" with the sentence.
    if (f.type == TAVRIN_MSG_LOG && verdict.role == LINE_WARNING)
        warn(verdict.warning, verdict.platform_noise);
}

/* The fields every finding carries in JSON: severity, rule, where, text. */
static void json_add_finding(std::string* object, const parent::finding& f)
{
    json_add_string(object, "finding", tavrin_finding_name(f.severity));
    json_add_string(object, "rule", f.rule);
    if (f.section.empty())
        json_add_null(object, "section");
    else
        json_add_string(object, "section", f.section);
    if (f.key.empty())
        json_add_null(object, "key");
    else
        json_add_string(object, "key", f.key);
    if (f.line == 0)
        json_add_null(object, "line");
    else
        json_add_number(object, "line", f.line);
    json_add_string(object, "text", f.text);
}

/* A finding of the package check before the start: trouble, so stderr.
 * Information is for --check and JSON only. */
static void on_check_finding(const parent::finding& f)
{
    // Runs as the library's callback within a run, after set_output. check_only does not use it,
    // because g_mode is not set on that path.
    if (g_mode == MODE_JSON) {
        if (g_quiet_json)
            return;
        std::string object = json_begin("check", elapsed_ms());
        json_add_finding(&object, f);
        json_emit(object);
    } else if (g_mode != MODE_QUIET && f.severity != TAVRIN_FINDING_INFO) {
        emit_err(std::string("check ") + tavrin_finding_name(f.severity) + ": " + plain_line(f.text) + " [" + f.rule +
                 "]");
    }
}

/* The INF's full path as the library and people are given it; the path
 * as given where it has none within 1023 characters. */
static std::string full_inf_path(const std::wstring& inf)
{
    wchar_t full[1024];
    const DWORD n = GetFullPathNameW(inf.c_str(), 1024, full, NULL);
    // The call returns 0 on failure and the needed size when the buffer is too small. Only a value
    // from 1 to 1023 means that the buffer holds the whole path.
    return to_utf8(n > 0 && n < 1024 ? std::wstring(full) : inf);
}

/* --check: the package check alone; its findings are the result, so they
 * go to stdout as a compiler gives its diagnostics ("x.inf:12: error:
 * ... [rule]"), then one line that counts them. */
static int check_only(const command_line& cl)
{
    // Works from cl and writes with write_text directly: set_output has not run, and there is no
    // spinner to keep clear of.
    parent::options options;
    options.inf_path = full_inf_path(cl.inf);
    options.hardware_id = cl.hardware_id;
    options.target_windows = cl.target_windows; /* the parser took the text */
    options.warnings_are_errors = cl.warnings_as_errors;
    std::vector<parent::finding> findings;
    /* with the options the parser took, the library fails only for want of memory */
    if (parent::check_package(options, [&findings](const parent::finding& f) { findings.push_back(f); }) < 0)
        throw std::bad_alloc();
    int errors = 0, warnings = 0;
    // Information findings are printed but counted in neither total, so they cannot refuse the
    // package.
    for (const parent::finding& f : findings) {
        errors += f.severity == TAVRIN_FINDING_ERROR ? 1 : 0;
        warnings += f.severity == TAVRIN_FINDING_WARNING ? 1 : 0;
        if (cl.json) {
            std::string object = json_begin("check", 0);
            json_add_finding(&object, f);
            json_emit(object);
        } else {
            const std::string where = to_utf8(cl.inf) + (f.line != 0 ? ":" + std::to_string(f.line) : "");
            write_text(g_out, where + ": " + tavrin_finding_name(f.severity) + ": " + plain_line(f.text) + " [" + f.rule +
                                  "]\r\n");
        }
    }
    // Two warnings and no error pass with EXIT_OK, but are refused when warnings count as errors.
    const bool refused = errors > 0 || (cl.warnings_as_errors && warnings > 0);
    const int exit_code = refused ? EXIT_REFUSED : EXIT_OK;
    if (cl.json) {
        std::string object = json_begin("summary", 0);
        json_add_bool(&object, "ok", exit_code == EXIT_OK);
        json_add_string(&object, "outcome", refused ? "refused" : "checked");
        json_add_number(&object, "errors", errors);
        json_add_number(&object, "warnings", warnings);
        json_add_bool(&object, "warnings_as_errors", cl.warnings_as_errors);
        json_add_null(&object, "installer_exit_code");
        json_add_number(&object, "exit_code", exit_code);
        json_emit(object);
    } else {
        write_text(g_out, "package check: " + std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
                              std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings") +
                              (!refused     ? "\r\n"
                               : errors > 0 ? "; the package is refused\r\n"
                                            : "; the package is refused (warnings count as errors)\r\n"));
    }
    return exit_code;
}

// Gives a callback's arguments the shape that report_frame takes; text and result stay empty and 0
// for types that carry none.
static message make_frame(int type, const std::string& text = "", int result = 0)
{
    message m;
    m.type = (uint8_t)type;
    m.text = text;
    m.result = result;
    return m;
}

static void busy(bool begin)
{
    bool was_busy;
    double took;
    {
        output_lock held;
        // The state before the change decides what follows: a second begin does not restart the
        // clock, and an end without a begin prints nothing.
        was_busy = g_busy;
        took = now_ms() - g_busy_since;
        g_busy = begin;
        if (begin && !was_busy)
            g_busy_since = now_ms();
        // Drawn at once, so that even a wait shorter than one tick is seen.
        if (begin && !was_busy && g_out_console)
            draw_spinner();
        if (!begin)
            erase_spinner();
    }
    // On a console the spinner tells this. Only --verbose with stdout redirected gets the wait as
    // two lines, and only when the state really changed.
    if (g_out_console || g_mode != MODE_VERBOSE || begin == was_busy)
        return;
    // Comes after the lock's scope because emit takes the lock itself. A wait of 2300 ms reads
    // "Windows answered after 2.3 s".
    emit_out(begin ? "  ... waiting for Windows" : "  ... Windows answered after " + seconds(took));
}

static void install_callbacks_for(const command_line& cl, parent::callbacks* cb)
{
    // The views are copied into strings, so the message owns its text while it is reported and
    // shown.
    cb->on_log = [](std::string_view text) { on_frame(make_frame(TAVRIN_MSG_LOG, std::string(text))); };
    cb->on_setup_log = [](std::string_view text) { on_frame(make_frame(TAVRIN_MSG_SYSLOG, std::string(text))); };
    cb->on_request = [](int request, std::string_view reply) { on_frame(make_frame(request), std::string(reply)); };
    cb->on_busy_begin = [] {
        // The report hears of the wait in every mode, since it counts the busy periods. The
        // spinner and its text replacement belong to the two modes for people.
        on_frame(make_frame(TAVRIN_MSG_BUSY_BEGIN));
        if (g_mode == MODE_DEFAULT || g_mode == MODE_VERBOSE)
            busy(true);
    };
    cb->on_busy_end = [] {
        on_frame(make_frame(TAVRIN_MSG_BUSY_END));
        if (g_mode == MODE_DEFAULT || g_mode == MODE_VERBOSE)
            busy(false);
    };
    cb->on_work_done = [] { on_frame(make_frame(TAVRIN_MSG_WORK_DONE)); };
    cb->on_result = [](int code) { on_frame(make_frame(TAVRIN_MSG_RESULT, "", code)); };
    cb->on_finding = [](const parent::finding& f) { on_check_finding(f); };
    // Copied so that on_starting can capture by value and does not depend on cl living as long as
    // the callbacks.
    const std::wstring inf = cl.inf;
    const std::string hardware_id = cl.hardware_id, device_id = cl.device_id;
    const bool remove = cl.remove, keep_devices = cl.keep_devices;
    const std::string remove_name = cl.remove_name;
    cb->on_starting = [inf, hardware_id, device_id, remove, keep_devices, remove_name](bool runas) {
        // JSON and quiet output have no opening lines.
        if (g_mode != MODE_DEFAULT && g_mode != MODE_VERBOSE)
            return;
        if (remove) {
            emit_out("Removing: " + remove_name +
                     (keep_devices ? " (its devices keep the driver)" : " (and its driver from its devices)"));
            if (runas)
                emit_out("Asking Windows for administrative rights...");
            return;
        }
        emit_out("Package: " + full_inf_path(inf));
        if (hardware_id.empty())
            emit_out("Device:  none given; the INF is staged in the driver store");
        else
            emit_out("Device:  " + hardware_id + (device_id.empty() ? "" : " (instance " + device_id + ")"));
        if (runas)
            emit_out("Asking Windows for administrative rights...");
    };
}

/* A refusal before anything started; with_usage: the arguments were wrong. */
static int refuse(bool json, int exit_code, const char* outcome, const char* problem, const std::string& error,
                  bool with_usage = false)
{
    // JSON mode gets both: the summary object on stdout, then the same sentence on stderr, and the
    // usage too when it was asked for.
    if (json) {
        std::string object = json_begin("summary", elapsed_ms());
        json_add_bool(&object, "ok", false);
        json_add_string(&object, "outcome", outcome);
        // NULL leaves the field out, for refusals that have no library problem behind them.
        if (problem != NULL)
            json_add_string(&object, "problem", problem);
        json_add_string(&object, "error", error);
        json_add_null(&object, "installer_exit_code");
        json_add_number(&object, "exit_code", exit_code);
        json_emit(object);
    }
    write_text(g_err, "tavrin-install: " + error + "\r\n");
    if (with_usage)
        write_text(g_err, crlf(k_usage_line) + "Try 'tavrin-install --help' for more.\r\n");
    return exit_code;
}

// Maps the problems with an exit code of their own; one that is not listed ends as "no-result"
// with EXIT_NO_RESULT. Adding a row is enough to give a problem its own outcome.
static const struct {
    int problem; /* enum tavrin_problem */
    int exit_code;
    const char* outcome; /* in the JSON summary */
} k_refusals[] = {
    {TAVRIN_PROBLEM_BAD_OPTIONS, EXIT_USAGE, "usage-error"},
    {TAVRIN_PROBLEM_PACKAGE_REFUSED, EXIT_REFUSED, "refused"},
    {TAVRIN_PROBLEM_INTERNAL, EXIT_INTERNAL, "internal-error"},
};

/* The library's verdict decides: a result (its code, and a restart the
 * installer said is needed), or a run without one: refused (usage, the
 * package check), the library failing, or no result (every other problem). */
static int exit_code_of(bool ok, const parent::outcome& outcome, const char** json_outcome)
{
    *json_outcome = "no-result";
    // restart_needed comes from the frames, so settle_report has to run first. The "no-result"
    // left in *json_outcome does no harm here: json_summary reads it only for a run without a
    // result.
    if (ok)
        return exit_code_for_result(outcome.result_code, g_report->restart_needed);
    for (const auto& r : k_refusals)
        if (r.problem == outcome.problem) {
            *json_outcome = r.outcome;
            return r.exit_code;
        }
    return EXIT_NO_RESULT;
}

static void json_summary(bool ok, int exit_code, const char* no_result_outcome, const parent::outcome& outcome)
{
    std::string object = json_begin("summary", elapsed_ms());
    json_add_bool(&object, "ok", exit_code_is_success(exit_code));
    // Without a result the report has no outcome to tell, so the library's problem and error take
    // its place.
    if (!ok) {
        json_add_string(&object, "outcome", no_result_outcome);
        json_add_string(&object, "problem", tavrin_problem_name(outcome.problem));
        json_add_string(&object, "error", outcome.error);
    } else {
        json_add_string(&object, "outcome", outcome_name(g_report->outcome));
        json_add_number(&object, "code", g_report->result);
        const std::string name = tavrin_result_name(g_report->result);
        if (!name.empty()) {
            json_add_string(&object, "name", name);
            json_add_string(&object, "meaning", tavrin_result_meaning(g_report->result));
        }
        json_add_bool(&object, "restart_needed", g_report->restart_needed);
        // Which fields follow depends on the outcome: the hardware id for an installation, the two
        // names for a staged INF, the packages for a removal.
        if (g_report->outcome == OUTCOME_INSTALLED)
            json_add_string(&object, "hardware_id", g_report->hardware_id);
        if (g_report->outcome == OUTCOME_STAGED) {
            json_add_string(&object, "published_name", g_report->published_name);
            json_add_string(&object, "staged_path", g_report->staged_path);
        }
        if (g_report->outcome == OUTCOME_REMOVED) {
            std::string names;
            // Joins the names into one string, such as "oem5.inf, oem6.inf", not an array.
            for (const std::string& n : g_report->removed)
                names += (names.empty() ? "" : ", ") + n;
            json_add_string(&object, "removed", names);
        }
        json_add_string(&object, "message", closing_line(*g_report));
    }
    // A failure is also told on stderr, so someone watching a script that reads the JSON still
    // sees it.
    if (ok && !exit_code_is_success(exit_code))
        write_text(g_err, "tavrin-install: " + closing_line(*g_report) + "\r\n");
    else if (!ok)
        write_text(g_err, "tavrin-install: " + outcome.error + "\r\n");
    json_add_number(&object, "dropped_lines", (long long)outcome.dropped_lines);
    // Goes through int so that an unsigned exit code of 0xFFFFFFFB is written as -5, the form
    // result codes have, and not as 4294967291. An installer whose exit was not seen gives null.
    if (outcome.exited)
        json_add_number(&object, "installer_exit_code", (long long)(int)outcome.exit_code);
    else
        json_add_null(&object, "installer_exit_code");
    json_add_number(&object, "exit_code", exit_code);
    json_emit(object);
}

/* A closing line as a sentence of its own on stdout. */
static std::string sentence(std::string line)
{
    // Only an ASCII letter is raised: "staged as oem5.inf in the driver store" becomes "Staged as
    // oem5.inf in the driver store."
    if (!line.empty() && line[0] >= 'a' && line[0] <= 'z')
        line[0] = (char)(line[0] - 'a' + 'A');
    return line + ".";
}

static void people_summary(bool ok, int exit_code, const parent::outcome& outcome)
{
    // Quiet mode skips this short form, because on_check_finding printed nothing there; it gets
    // the library's full error below instead.
    if (!ok && outcome.problem == TAVRIN_PROBLEM_PACKAGE_REFUSED && g_mode != MODE_QUIET) {
        /* its findings are above */
        emit_err("the package check refused the package; nothing was started (--no-check installs anyway)");
        return;
    }
    if (!ok) {
        emit_err(outcome.error);
        return;
    }
    const bool success = exit_code_is_success(exit_code);
    // Quiet mode held these lines back while the run was under way. Now that it has failed they
    // are printed from the report, before the closing line.
    if (g_mode == MODE_QUIET && !success) {
        for (const std::string& line : g_report->explanation)
            write_text(g_err, "  " + line + "\r\n");
        for (const line_verdict& w : g_report->warnings)
            if (!(w.platform_noise && g_platform_noise))
                emit_err("warning: " + w.warning);
    }
    if (!success)
        emit_err(closing_line(*g_report));
    else if (g_mode != MODE_QUIET)
        emit_out(sentence(closing_line(*g_report)));
}

// Carried through the C interface as its context pointer: the output form goes in, and an error
// comes back out.
struct device_listing {
    bool json;
    std::string error; /* what the list's callback could not write */
};

static int on_listed_device(void* context, const tavrin_device* device)
{
    device_listing* listing = (device_listing*)context;
    // The caller is a C interface, which an exception must not cross. Running out of memory is
    // therefore noted in the listing and answered with 1.
    try {
        if (listing->json)
            json_emit(device_json(*device, elapsed_ms()));
        else
            write_text(g_out, crlf(device_text(*device) + "\n"));
        return 0;
    } catch (const std::bad_alloc&) {
        listing->error = "out of memory";
        return 1;
    }
}

/* --list: every USB device through the C interface, as an application
 * lists them; no INF, no installer, no rights needed. */
static int list_devices(const command_line& cl)
{
    g_start = now_ms();
    g_started = true;
    tavrin_device_list_options options;
    tavrin_device_list_options_init(&options, sizeof options);
    options.all = cl.all ? 1 : 0;
    device_listing listing = {cl.json, ""};
    const int devices = tavrin_list_devices(&options, on_listed_device, &listing);
    // Read straight after the call, before building any text can change it.
    const DWORD err = GetLastError();
    // The callback's own error is preferred: when it stopped for want of memory, the system's last
    // error does not tell why.
    if (devices < 0 || !listing.error.empty()) {
        const std::string error = !listing.error.empty() ? "cannot list the devices: " + listing.error
                                                         : "cannot list the devices: " + windows_error_text(err);
        return refuse(cl.json, EXIT_INTERNAL, "internal-error", NULL, error);
    }
    if (cl.json) {
        std::string object = json_begin("summary", elapsed_ms());
        json_add_bool(&object, "ok", true);
        json_add_string(&object, "outcome", "listed");
        json_add_number(&object, "devices", devices);
        json_add_bool(&object, "all", cl.all);
        json_add_number(&object, "exit_code", EXIT_OK);
        json_emit(object);
    } else {
        write_text(g_out, crlf(device_count_text(devices, cl.all) + "\n"));
    }
    return EXIT_OK;
}

/* --make-catalog: the catalog made and signed, what was written, the
 * package check over it, and what to do next. */
static int make_catalog_command(const command_line& cl)
{
    // Made full once, because the catalog, the check and the command suggested at the end all use
    // it.
    const std::string inf = full_inf_path(cl.inf);
    parent::catalog_options o;
    o.inf_path = inf;
    o.sha1 = cl.sha1;
    o.signer = cl.signer.signer;
    std::string why;
    if (!read_signer_password(cl.signer, &o.password, &why))
        return refuse(cl.json, EXIT_USAGE, "usage-error", NULL, why);
    const parent::catalog_outcome made = parent::make_catalog(o);
    // Overwritten as soon as its one use is over and before the result is looked at, so success
    // and failure both leave it wiped.
    wipe_text(&o.password);
    if (!made.ok)
        return refuse(cl.json, EXIT_INTERNAL, "failed", NULL, "no catalog was made: " + made.error);

    // A second step on purpose: the check now finds the new catalog in the package. The files stay
    // where they are even when it refuses them.
    parent::options check;
    check.inf_path = inf;
    check.target_windows = cl.target_windows;
    check.warnings_are_errors = cl.warnings_as_errors;
    std::vector<parent::finding> findings;
    if (parent::check_package(check, [&findings](const parent::finding& f) { findings.push_back(f); }) < 0)
        throw std::bad_alloc();
    int errors = 0, warnings = 0;
    std::string lines;
    for (const parent::finding& f : findings) {
        errors += f.severity == TAVRIN_FINDING_ERROR ? 1 : 0;
        warnings += f.severity == TAVRIN_FINDING_WARNING ? 1 : 0;
        if (f.severity != TAVRIN_FINDING_INFO)
            lines += "  " + std::string(tavrin_finding_name(f.severity)) + ": " + plain_line(f.text) + " [" + f.rule +
                     "]\n";
    }
    const bool refused = errors > 0 || (cl.warnings_as_errors && warnings > 0);
    const int exit_code = refused ? EXIT_REFUSED : EXIT_OK;
    // A path here means that a certificate was made for this package; it decides whether the
    // advice about trust is given.
    const bool self_signed = !made.certificate_path.empty();
    std::string next = "Next: install it with tavrin-install \"" + inf + "\" --hardware-id ID (or stage it without one).";
    if (self_signed)
        next += " Windows trusts a catalog signed by a certificate made for the package alone only where that "
                "certificate is trusted (in Trusted Root Certification Authorities and Trusted Publishers); "
                "without that, Windows refuses it (0x800B0109) or asks the user.";
    // JSON comes before the quiet test, so --quiet does not shorten it here.
    if (cl.json) {
        for (const parent::finding& f : findings) {
            std::string object = json_begin("check", elapsed_ms());
            json_add_finding(&object, f);
            json_emit(object);
        }
        std::string object = json_begin("summary", elapsed_ms());
        json_add_bool(&object, "ok", !refused);
        json_add_string(&object, "outcome", refused ? "refused" : "made");
        json_add_string(&object, "catalog", made.catalog_path);
        json_add_string(&object, "certificate", made.certificate_path);
        json_add_string(&object, "members", cl.sha1 ? "SHA-1" : "SHA-256");
        json_add_number(&object, "errors", errors);
        json_add_number(&object, "warnings", warnings);
        json_add_string(&object, "next_steps", next);
        json_add_null(&object, "installer_exit_code");
        json_add_number(&object, "exit_code", exit_code);
        json_emit(object);
        return exit_code;
    }
    // Quiet hides success only; a refused package is still explained.
    if (cl.quiet && !refused)
        return exit_code;
    std::string text = "Made the catalog of " + inf + " (" + (cl.sha1 ? "SHA-1" : "SHA-256") + " members):\n  " +
                       made.catalog_path + "\n";
    if (self_signed)
        text += "  " + made.certificate_path + " (the certificate made for it; its key is gone)\n";
    text += "The package check found " + std::to_string(errors) + (errors == 1 ? " error and " : " errors and ") +
            std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings") + (lines.empty() ? ".\n" : ":\n") +
            lines;
    if (!refused)
        text += next + "\n";
    // The whole text moves to stderr when the package is refused, and the next step is left out of
    // it, so stdout stays empty.
    write_text(refused ? g_err : g_out, crlf(text));
    return exit_code;
}

/* True under Wine, whose stubs make the policy and re-enumeration steps
 * fail on every run. */
static bool running_under_wine()
{
    // ntdll is loaded in every Windows process, so its handle can be asked for without loading
    // anything. Wine's ntdll exports this extra function, Windows' own does not.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != NULL;
}

/* The run's outputs once the library has its verdict: the warnings beside
 * it, then the summary. Returns the exit code. */
static int finish_run(const parent::outcome& outcome)
{
    const bool ok = outcome.ok;

    /* The library's verdict; the frames tell what happened within it. */
    settle_report(g_report, ok, outcome.result_code);
    const char* no_result_outcome = "";
    const int exit_code = exit_code_of(ok, outcome, &no_result_outcome);
    if (ok && !outcome.warning.empty())
        warn(outcome.warning, false);
    // The result arrives as a message and the exit code from the process, so the two can differ.
    // The result still decides; the difference is only told.
    if (ok && outcome.exited && (int)outcome.exit_code != outcome.result_code)
        warn("the installer exited with " + std::to_string((int)outcome.exit_code) + ", not its result code " +
                 std::to_string(outcome.result_code),
             false);
    if (outcome.dropped_lines > 0)
        warn(std::to_string(outcome.dropped_lines) +
                 " setup-log lines came faster than they could be shown and were dropped",
             false);
    // JSON gets its summary even with --quiet. For people, a quiet success is the one case that
    // prints nothing.
    if (g_mode == MODE_JSON)
        json_summary(ok, exit_code, no_result_outcome, outcome);
    else if (!(g_mode == MODE_QUIET && exit_code_is_success(exit_code)))
        people_summary(ok, exit_code, outcome);
    return exit_code;
}

static void set_output(const command_line& cl)
{
    // The order settles options given together: --json wins over --quiet, and --quiet over
    // --verbose.
    g_mode = cl.json ? MODE_JSON : cl.quiet ? MODE_QUIET : cl.verbose ? MODE_VERBOSE : MODE_DEFAULT;
    g_quiet_json = cl.json && cl.quiet;
    g_show_setup_log = cl.show_setup_log;
    g_platform_noise = running_under_wine();
}

/* A run of the installer with options: the installation, or with
 * --remove the removal, shown as the output mode says from its start to
 * the summary. Returns the exit code. */
static int run_installer(const command_line& cl, const parent::options& options)
{
    // First, because the callbacks and the choice of a spinner below depend on g_mode.
    set_output(cl);
    run_report report;
    // Preset so that the report knows the device even when the installer's log line had to shorten
    // its name.
    report.hardware_id = cl.hardware_id; /* none with --remove */
    g_report = &report;
    parent::callbacks callbacks;
    install_callbacks_for(cl, &callbacks);

    g_start = now_ms();
    g_started = true;
    parent::outcome outcome;
    {
        // The inner scope ends the spinner before finish_run. The summaries partly write without
        // the lock, so the thread must have ended and its line must be gone by then.
        spinner_thread spinner(g_out_console && (g_mode == MODE_DEFAULT || g_mode == MODE_VERBOSE));
        outcome = cl.remove ? parent::remove_package(cl.remove_name, cl.keep_devices, options, callbacks)
                            : parent::install(options, callbacks);
    }
    return finish_run(outcome);
}

/* --remove NAME: the installer removes the package; no INF, no check. */
static int run_removal(const command_line& cl)
{
    // Only the installer's path and the time limit matter to a removal; the other options keep
    // their defaults. The limit is given in seconds and passed on in milliseconds.
    parent::options options;
    options.installer = to_utf8(cl.installer);
    options.time_limit_ms = cl.time_limit_s * 1000;
    return run_installer(cl, options);
}

/* The option of a field the library refused ("vid" is --vid). */
static std::string option_of_field(const std::string& field)
{
    // The one field whose option has another name; the rest differ only by the dashes.
    if (field == "folder")
        return "--make-package";
    return "--" + field;
}

/* --make-package: the package made, what was written and what to do next. */
static int make_package_command(const command_line& cl)
{
    parent::package_options o;
    o.folder = to_utf8(cl.package_dir);
    o.vid = cl.vid;
    o.pid = cl.pid;
    o.mi = cl.mi;
    o.device_name = cl.device_name;
    o.vendor = cl.vendor;
    o.interface_guid = cl.interface_guid;
    o.driver_version = cl.driver_version;
    o.replace = cl.replace;
    o.signer = cl.signer.signer;
    std::string why;
    // Read before anything is made, so a missing password leaves no half-finished package.
    if (!read_signer_password(cl.signer, &o.password, &why))
        return refuse(cl.json, EXIT_USAGE, "usage-error", NULL, why, true);
    const parent::package_outcome made = parent::make_package(o);
    wipe_text(&o.password);
    if (made.usage_error) {
        /* one line per field refused, each under its option's name */
        std::string lines;
        // Walks two lists in step: the messages, split at line ends, and the field names, split at
        // commas. "too long\nmissing" with "vid,pid" gives "--vid: too long" and then "--pid:
        // missing". refuse puts the program's name before the first line only, so the later ones
        // bring their own.
        size_t at = 0, field_at = 0;
        // The end of the string counts as a line end, which takes in the last message; at then
        // lies past the size and the loop stops.
        while (at <= made.error.size()) {
            size_t end = made.error.find('\n', at);
            if (end == std::string::npos)
                end = made.error.size();
            size_t field_end = made.fields.find(',', field_at);
            if (field_end == std::string::npos)
                field_end = made.fields.size();
            // There may be fewer fields than messages. The test keeps substr from starting past
            // the end, which would throw, and such a message is shown without an option.
            const std::string field = field_at < made.fields.size() ? made.fields.substr(field_at, field_end - field_at) : "";
            const std::string line = made.error.substr(at, end - at);
            if (!line.empty())
                lines += (lines.empty() ? "" : "\r\ntavrin-install: ") +
                         (field.empty() || field == "options" ? "" : option_of_field(field) + ": ") + line;
            at = end + 1;
            field_at = field_end + 1;
        }
        return refuse(cl.json, EXIT_USAGE, "usage-error", NULL, lines, true);
    }
    // Tells two failures apart: a package that its own check refused, and one that could not be
    // made.
    if (!made.made)
        return refuse(cl.json, made.check_refused ? EXIT_REFUSED : EXIT_INTERNAL,
                      made.check_refused ? "refused" : "failed", NULL, made.error);
    if (cl.json) {
        std::string object = json_begin("summary", elapsed_ms());
        json_add_bool(&object, "ok", true);
        json_add_string(&object, "outcome", "made");
        json_add_string(&object, "inf", made.inf_path);
        json_add_string(&object, "catalog", made.catalog_path);
        json_add_string(&object, "certificate", made.certificate_path);
        json_add_string(&object, "hardware_id", made.hardware_id);
        json_add_string(&object, "interface_guid", made.interface_guid);
        json_add_bool(&object, "new_interface_guid", made.new_interface_guid);
        json_add_bool(&object, "self_signed", made.self_signed);
        json_add_string(&object, "next_steps", made.next_steps);
        json_add_null(&object, "installer_exit_code");
        json_add_number(&object, "exit_code", EXIT_OK);
        json_emit(object);
        return EXIT_OK;
    }
    if (cl.quiet)
        return EXIT_OK;
    const std::string signed_by = made.self_signed ? "signed by a certificate made for this package alone"
                                                   : "signed by your certificate";
    std::string text = "Made the WinUSB package for " + made.hardware_id + ":\n"
                       "  " + made.inf_path + "\n"
                       "  " + made.catalog_path + " (its catalog, " + signed_by + ")\n"
                       "  " + made.certificate_path + " (the signer's certificate)\n";
    // A newly made GUID has to be kept by the user: a later package made without it would get
    // another, and applications would no longer find the device.
    if (made.new_interface_guid)
        text += "Its device interface GUID is " + made.interface_guid +
                ", new: none was given. Applications find the device by it; give it as --interface-guid to "
                "every later version of the package.\n";
    else
        text += "Its device interface GUID is " + made.interface_guid + ".\n";
    text += "The package check found no error and no warning in it.\n";
    text += made.next_steps;
    write_text(g_out, crlf(text));
    return EXIT_OK;
}

/* The whole command; every exception it lets out ends in wmain. */
static int run_command(int argc, wchar_t** argv)
{
    // Drops the program's name. A process can be started with an argc of 0, and then the range is
    // empty instead of starting past the end.
    std::vector<std::wstring> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    command_line cl = parse_command_line(args);
    switch (cl.action) {
    case ACTION_HELP:
        write_text(g_out, crlf(long_help()));
        return EXIT_OK;
    case ACTION_VERSION:
        write_text(g_out, "tavrin-install " TAVRIN_VERSION_STRING "\r\n");
        return EXIT_OK;
    case ACTION_USAGE_ERROR:
        return refuse(cl.json, EXIT_USAGE, "usage-error", NULL, cl.error, true);
    case ACTION_LIST:
        return list_devices(cl);
    case ACTION_RUN:
        break;
    }
    // Removal and package making come before the INF check because neither is given an INF.
    if (cl.remove)
        return run_removal(cl);
    if (cl.make_package)
        return make_package_command(cl);
    // From here on each action needs an INF, so a bad path is told once for all of them.
    const std::string inf_problem = check_inf_file(cl.inf);
    if (!inf_problem.empty())
        return refuse(cl.json, EXIT_USAGE, "usage-error", NULL, inf_problem);
    if (cl.make_catalog)
        return make_catalog_command(cl);
    /* before --check too: a check passes only what a run would take */
    const std::string answer_problem = check_answers(cl);
    if (!answer_problem.empty())
        return refuse(cl.json, EXIT_USAGE, "usage-error", tavrin_problem_name(TAVRIN_PROBLEM_BAD_OPTIONS),
                      answer_problem);

    // Stops before the installer's options are built: a check starts nothing and needs no user.
    if (cl.check_only)
        return check_only(cl);

    parent::options options;
    options.inf_path = to_utf8(cl.inf);
    options.skip_check = cl.no_check;
    options.warnings_are_errors = cl.warnings_as_errors;
    options.trust_signer = cl.trust_signer;
    options.target_windows = cl.target_windows;
    options.installer = to_utf8(cl.installer);
    options.hardware_id = cl.hardware_id;
    options.device_id = cl.device_id;
    options.user_sid = cl.user_sid;
    options.time_limit_ms = cl.time_limit_s * 1000;
    // Replaces a SID given as text. An empty answer means that the lookup failed, and going on
    // would run the installer without the user that was asked for.
    if (cl.user_sid_auto) {
        std::string why;
        options.user_sid = parent::current_user_sid(&why);
        if (options.user_sid.empty())
            return refuse(cl.json, EXIT_INTERNAL, "internal-error", NULL, why);
    }
    return run_installer(cl, options);
}

/* The last words of a run that failed unexpectedly: bytes only, no
 * allocation. */
static void tell_internal_error(const char* line)
{
    // Written without the lock and without std::string, since the cause may be that memory ran
    // out. It needs only g_err, which wmain sets before anything can fail.
    DWORD done;
    static const char prefix[] = "tavrin-install: ";
    WriteFile(g_err, prefix, (DWORD)(sizeof prefix - 1), &done, NULL);
    WriteFile(g_err, line, (DWORD)strlen(line), &done, NULL);
    WriteFile(g_err, "\r\n", 2, &done, NULL);
}

int wmain(int argc, wchar_t** argv); /* the entry point (-municode), called by the runtime only */

int wmain(int argc, wchar_t** argv)
{
    g_out = GetStdHandle(STD_OUTPUT_HANDLE);
    g_err = GetStdHandle(STD_ERROR_HANDLE);
    // Asked before the first output, because write_text chooses between wide text and bytes by
    // these two flags.
    g_out_console = is_console(g_out);
    g_err_console = is_console(g_err);
    InitializeCriticalSection(&g_lock);
    // Exceptions end inside this call. Unwinding has by then destroyed the spinner_thread and
    // ended its thread, so nothing uses the lock when it is deleted on the next line.
    const int exit_code = exit_code_of_run([argc, argv] { return run_command(argc, argv); }, tell_internal_error);
    DeleteCriticalSection(&g_lock);
    return exit_code;
}
