/*
 * tavrin-install: installs a driver package from a console or a script
 * through the parent library. On a console it shows the installer's log as
 * it comes and a spinner with the elapsed time while Windows is busy; to a
 * file or pipe it writes the same lines plainly, without control
 * characters; with --json it writes one JSON object per message and a
 * summary. The exit code is the installer's result code, 1 for a run that
 * gave none, 2 for a usage error.
 */
#include "conversation.h"
#include "frame_decoder.h"
#include "installation.h"
#include "installer_pipe.h"
#include "package_check.h"
#include "text.h"
#include "tavrin/version.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

using namespace tavrin;

// A finished run returns the installer's own result code through the same exit code, and the usage
// text promises those to be zero or negative, so these three values stay positive to remain
// distinct.
static const int EXIT_NO_RESULT = 1;
static const int EXIT_USAGE = 2;
static const int EXIT_PACKAGE_REFUSED = 3;
// The spinner thread waits this long on its stop event, and each timeout is one frame, so the four
// marks take about 400 ms for a turn.
static const DWORD SPINNER_TICK_MS = 100;

// Each value indexes both arrays of command_line, so OPT_COUNT has to stay last to give their
// size.
enum option_slot {
    OPT_HARDWARE_ID,
    OPT_DEVICE_ID,
    OPT_USER_SID,
    OPT_INSTALLER,
    OPT_TIME_LIMIT,
    OPT_SHOW_SETUP_LOG,
    OPT_QUIET,
    OPT_JSON,
    OPT_HELP,
    OPT_VERSION,
    OPT_CHECK,
    OPT_NO_CHECK,
    OPT_COUNT
};

// parse accepts only the names listed here. A new option needs a slot above, a row here and its
// text in k_usage, which is kept by hand.
static const struct {
    const wchar_t* name;
    option_slot slot;
    bool takes_value;
} k_options[] = {
    {L"--hardware-id", OPT_HARDWARE_ID, true},
    {L"--device-id", OPT_DEVICE_ID, true},
    {L"--user-sid", OPT_USER_SID, true},
    {L"--installer", OPT_INSTALLER, true},
    {L"--time-limit", OPT_TIME_LIMIT, true},
    {L"--show-setup-log", OPT_SHOW_SETUP_LOG, false},
    {L"--quiet", OPT_QUIET, false},
    {L"--json", OPT_JSON, false},
    {L"--help", OPT_HELP, false},
    {L"--version", OPT_VERSION, false},
    {L"--check", OPT_CHECK, false},
    {L"--no-check", OPT_NO_CHECK, false},
};

static const char* const k_usage =
    "usage: tavrin-install [options] PATH\\TO\\DRIVER.inf\n"
    "\n"
    "Installs the driver package in the INF's folder with tavrin-installer.exe,\n"
    "asking Windows for administrative rights when this console has none, and\n"
    "shows the installer's progress. Without --hardware-id the INF is staged in\n"
    "the driver store for the next time the device is plugged in.\n"
    "\n"
    "  --hardware-id ID    install the driver for this hardware id\n"
    "  --device-id ID      the device instance id to re-enumerate afterwards\n"
    "  --user-sid SID      the user SID to pass on; \"auto\" for the current user\n"
    "  --installer PATH    the installer to run (default: beside this command)\n"
    "  --time-limit SEC    give up on an installer that runs longer (default 600)\n"
    "  --show-setup-log    also show the lines Windows adds to its setup log\n"
    "  --quiet             show only the result\n"
    "  --json              one JSON object per line: every message, then a summary\n"
    "  --check             only check the package (with --hardware-id, for that id);\n"
    "                      start nothing\n"
    "  --no-check          install even when the package check finds an error\n"
    "  --help              show this text\n"
    "  --version           show the version\n"
    "\n"
    "Exit code: the installer's result code (0 for success, negative for a\n"
    "failure), 1 when the run gave no result, 2 for a usage error, 3 when the\n"
    "package check refused the package.\n";

/* Output state, shared with the spinner thread under g_lock. */
static HANDLE g_out;
// Set once in wmain before the spinner thread starts and only read afterwards, which is why
// callbacks may read it without g_lock.
static bool g_console;
static CRITICAL_SECTION g_lock;
// True from the first busy message to the matching end. The spinner is drawn only while it is set.
static bool g_busy;
static double g_busy_since;
// Characters the spinner now takes up on the current console line; 0 means none is drawn and there
// is nothing to erase.
static size_t g_spinner_width;
static unsigned g_spinner_step;
// The zero point of the "ms" field in JSON messages, set just before the run begins.
static double g_start;

/* Writes UTF-8 text to handle: as wide text on a console, as bytes elsewhere. */
static void write_text(HANDLE handle, const std::string& text)
{
    DWORD mode, done;
    // GetConsoleMode succeeds only on a console handle, so its success is the test here and the
    // mode itself goes unused. A redirected handle fails it and takes the byte path.
    if (GetConsoleMode(handle, &mode)) {
        std::wstring w = wide(text);
        WriteConsoleW(handle, w.data(), (DWORD)w.size(), &done, NULL);
    } else {
        WriteFile(handle, text.data(), (DWORD)text.size(), &done, NULL);
    }
}

/* Installer text made fit for one plain line: line ends at its end
 * dropped, other control characters shown as '?'. */
static std::string plain(const std::string& text)
{
    // For example, "Copying\tfile", an escape character, "[2J" and a line end come out as "Copying
    // file?[2J": the line end is dropped, the tab becomes a space and the escape a '?', so
    // installer text cannot steer the console.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // The cast matters: where char is signed, the bytes of a non-ASCII UTF-8 character are
    // negative and would all be replaced as control characters.
    for (char& c : line)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = c == '\t' ? ' ' : '?';
    return line;
}

// One decimal place: 12345 ms gives "12.3 s".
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
    // The first return goes to the line's start, the blanks cover the old text, and the second
    // return leaves the cursor where the next text must begin.
    write_text(g_out, "\r" + std::string(g_spinner_width, ' ') + "\r");
    g_spinner_width = 0;
}

static void draw_spinner()
{
    // The modulus in the next statement must match the number of marks; the string's terminator is
    // not one of them.
    static const char marks[] = "|/-\\";
    std::string line = std::string("  ") + marks[g_spinner_step++ % 4] + " waiting for Windows, " +
                       seconds(now_ms() - g_busy_since);
    // Erasing also brings the cursor back to the line's start; without it each frame would be
    // appended to the one before.
    erase_spinner();
    write_text(g_out, line);
    // Bytes equal columns here because the spinner line is plain ASCII.
    g_spinner_width = line.size();
}

/* One whole line of output, kept clear of the spinner. */
static void emit_line(const std::string& line)
{
    // Erasing, writing and redrawing happen under one hold of the lock, so the spinner thread
    // cannot draw into the middle of a line.
    EnterCriticalSection(&g_lock);
    erase_spinner();
    write_text(g_out, line + "\r\n");
    // Redraws at once below the new line instead of leaving a gap until the next tick.
    if (g_busy && g_console)
        draw_spinner();
    LeaveCriticalSection(&g_lock);
}

static DWORD WINAPI spin(void* stop_event)
{
    // Only a timeout continues the loop. The stop event ends it without waiting out the tick, and
    // so does a failed wait, which would otherwise loop without pause.
    while (WaitForSingleObject((HANDLE)stop_event, SPINNER_TICK_MS) == WAIT_TIMEOUT) {
        EnterCriticalSection(&g_lock);
        // Tested under the lock, so once on_busy_end has cleared the flag and released the lock,
        // no further frame appears.
        if (g_busy)
            draw_spinner();
        LeaveCriticalSection(&g_lock);
    }
    return 0;
}

/* JSON output: one object per line, strings as valid UTF-8. */
static void json_string(std::string* out, const std::string& text)
{
    /* A round trip through UTF-16 replaces invalid sequences with U+FFFD. */
    std::string valid = utf8(wide(text));
    out->push_back('"');
    for (char c : valid) {
        // Unsigned, so that the bytes of multi-byte UTF-8 characters do not compare below 0x20 and
        // are copied unchanged.
        unsigned char u = (unsigned char)c;
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(c);
        } else if (c == '\n') {
            *out += "\\n";
        } else if (c == '\r') {
            *out += "\\r";
        } else if (c == '\t') {
            *out += "\\t";
        } else if (u < 0x20) {
            char escape[8];
            (void)snprintf(escape, sizeof escape, "\\u%04x", u);
            *out += escape;
        } else {
            out->push_back(c);
        }
    }
    out->push_back('"');
}

// Leaves the object open: callers append fields with json_field or by hand, then json_emit closes
// it. The brace must not be added anywhere else.
static std::string json_start(const char* type)
{
    std::string line = "{\"type\":";
    json_string(&line, type);
    line += ",\"ms\":" + std::to_string((long long)(now_ms() - g_start));
    return line;
}

// Only the text is escaped. The name goes in as it is, so it must be a literal without quotes or
// backslashes.
static void json_field(std::string* line, const char* name, const std::string& text)
{
    *line += ",\"";
    *line += name;
    *line += "\":";
    json_string(line, text);
}

// Takes no lock, since wmain starts no spinner thread with --json and nothing is drawn that this
// line would have to be kept clear of.
static void json_emit(std::string line)
{
    line += "}\n";
    write_text(g_out, line);
}

// When error is not empty, parsing stopped there and the other fields hold only what came before
// it. A flag records that an option was given, which an empty value alone cannot tell:
// "--time-limit=" sets the flag and leaves the value empty.
struct command_line {
    std::wstring values[OPT_COUNT];
    bool flags[OPT_COUNT] = {};
    std::wstring inf;
    std::string error;
};

// Reads from left to right and stops at the first error. A value may be joined or separate,
// "--time-limit=30" or "--time-limit 30", and a repeated option replaces its earlier value.
static command_line parse(int argc, wchar_t** argv)
{
    command_line cl;
    for (int i = 1; i < argc; i++) {
        std::wstring arg = argv[i];
        // Anything not starting with two dashes counts as the INF path, even "-x".
        if (arg.size() < 2 || arg.compare(0, 2, L"--") != 0) {
            if (!cl.inf.empty()) {
                cl.error = "more than one INF given: " + utf8(arg);
                return cl;
            }
            cl.inf = arg;
            continue;
        }
        size_t equals = arg.find(L'=');
        // Without an equals sign the position is npos, and substr then yields the whole argument.
        std::wstring name = arg.substr(0, equals);
        bool known = false;
        for (const auto& o : k_options) {
            if (name != o.name)
                continue;
            known = true;
            if (!o.takes_value) {
                if (equals != std::wstring::npos) {
                    cl.error = utf8(name) + " takes no value";
                    return cl;
                }
            } else if (equals != std::wstring::npos) {
                cl.values[o.slot] = arg.substr(equals + 1);
            } else if (i + 1 < argc) {
                // The next argument is taken whatever it looks like: "--device-id --json" makes
                // "--json" the device id. Advancing i keeps the outer loop from reading it again.
                cl.values[o.slot] = argv[++i];
            } else {
                cl.error = utf8(name) + " needs a value";
                return cl;
            }
            cl.flags[o.slot] = true;
        }
        if (!known) {
            cl.error = "unknown option " + utf8(arg);
            return cl;
        }
    }
    if (cl.inf.empty() && !cl.flags[OPT_HELP] && !cl.flags[OPT_VERSION])
        cl.error = "no INF given";
    return cl;
}

// Errors go to standard error, so redirected output holds only log lines and results. This
// bypasses emit_line, so a drawn spinner has to be erased before the call.
static void print_error(const std::string& text)
{
    write_text(GetStdHandle(STD_ERROR_HANDLE), "tavrin-install: " + text + "\r\n");
}

static const char* finding_word(bool error)
{
    return error ? "error" : "warning";
}

/* Callbacks for people: log lines, busy lines or the spinner. */
static void people_callbacks(install_callbacks* cb, bool show_setup_log)
{
    cb->on_check = [](bool error, const std::string& text) {
        emit_line(std::string("check ") + finding_word(error) + ": " + plain(text));
    };
    cb->on_log = [](const std::string& text) { emit_line("  " + plain(text)); };
    if (show_setup_log)
        cb->on_setup_log = [](const std::string& text) { emit_line("  setup: " + plain(text)); };
    cb->on_busy_begin = [] {
        EnterCriticalSection(&g_lock);
        // A second begin while already busy is ignored, so the elapsed time keeps counting from
        // the first one.
        bool was_busy = g_busy;
        if (!was_busy) {
            g_busy = true;
            g_busy_since = now_ms();
        }
        LeaveCriticalSection(&g_lock);
        if (was_busy)
            return;
        // A console gets its first frame now rather than at the next tick; a file or pipe gets one
        // plain line instead.
        if (g_console) {
            EnterCriticalSection(&g_lock);
            draw_spinner();
            LeaveCriticalSection(&g_lock);
        } else {
            emit_line("  ... waiting for Windows");
        }
    };
    cb->on_busy_end = [] {
        EnterCriticalSection(&g_lock);
        bool was_busy = g_busy;
        // Cleared before emit_line runs, which would otherwise draw the spinner again below the
        // closing line.
        g_busy = false;
        double took = now_ms() - g_busy_since;
        LeaveCriticalSection(&g_lock);
        // An end without a begin prints nothing, and the time computed above is then meaningless
        // and unused.
        if (was_busy)
            emit_line("  ... Windows answered after " + seconds(took));
    };
}

/* Callbacks for programs: every message as one JSON object. */
static void json_callbacks(install_callbacks* cb)
{
    cb->on_check = [](bool error, const std::string& text) {
        std::string line = json_start("check");
        json_field(&line, "finding", finding_word(error));
        json_field(&line, "text", text);
        json_emit(line);
    };
    // Text is passed on without plain(), because json_string escapes control characters and
    // programs receive the line as the installer sent it, apart from invalid UTF-8.
    cb->on_log = [](const std::string& text) {
        std::string line = json_start(frame_type_name(FRAME_LOG));
        json_field(&line, "text", text);
        json_emit(line);
    };
    cb->on_setup_log = [](const std::string& text) {
        std::string line = json_start(frame_type_name(FRAME_SYSLOG));
        json_field(&line, "text", text);
        json_emit(line);
    };
    cb->on_request = [](uint8_t request, const std::string& reply) {
        std::string line = json_start(frame_type_name(request));
        json_field(&line, "reply", reply);
        json_emit(line);
    };
    cb->on_busy_begin = [] { json_emit(json_start(frame_type_name(FRAME_BUSY_BEGIN))); };
    cb->on_busy_end = [] { json_emit(json_start(frame_type_name(FRAME_BUSY_END))); };
    cb->on_work_done = [] { json_emit(json_start(frame_type_name(FRAME_WORK_DONE))); };
    cb->on_result = [](int code) {
        const result_info* info = describe_result(code);
        std::string line = json_start(frame_type_name(FRAME_RESULT));
        line += ",\"code\":" + std::to_string(code);
        // A code that describe_result does not know is reported by number alone, without a "name"
        // field.
        if (info != NULL)
            json_field(&line, "name", info->name);
        json_emit(line);
    };
}

static void json_summary(bool ok, const install_outcome& outcome)
{
    std::string line = json_start("summary");
    line += ok ? ",\"ok\":true" : ",\"ok\":false";
    if (ok) {
        line += ",\"code\":" + std::to_string(outcome.result_code);
        // An empty name marks a code without a known meaning; both fields are then left out.
        if (outcome.result_name[0] != '\0') {
            json_field(&line, "name", outcome.result_name);
            json_field(&line, "meaning", outcome.result_meaning);
        }
    } else {
        json_field(&line, "problem", install_problem_name(outcome.problem));
        json_field(&line, "error", outcome.error);
    }
    // The field is present in every summary, as null when no exit code was obtained. The cast
    // gives a 32-bit code its sign: 0xFFFFFFFE is written as -2.
    line += ",\"exit_code\":" + (outcome.exited ? std::to_string((int)outcome.exit_code) : std::string("null"));
    json_emit(line);
}

static void people_summary(bool ok, const install_outcome& outcome)
{
    // A failed run has no result code to show, so only its error is printed.
    if (!ok) {
        print_error(outcome.error);
        return;
    }
    std::string line = "result " + std::to_string(outcome.result_code);
    if (outcome.result_name[0] != '\0')
        line += " " + std::string(outcome.result_name) + ": " + outcome.result_meaning;
    else
        line += ": not a result code of this installer";
    emit_line(line);
    // Mentioned only when it differs from the reported result; normally the two agree and one line
    // is enough.
    if ((int)outcome.exit_code != outcome.result_code)
        emit_line("the installer's exit code was " + std::to_string((int)outcome.exit_code));
}

/* --check: the package check alone, its findings on standard output. */
static int check_only(const command_line& cl)
{
    wchar_t full[1024];
    DWORD n = GetFullPathNameW(cl.inf.c_str(), 1024, full, NULL);
    // GetFullPathNameW returns 0 on failure and the needed size when the buffer is too small, so
    // only a value from 1 to 1023 means that full holds a path.
    DWORD attributes = n > 0 && n < 1024 ? GetFileAttributesW(full) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        print_error("the INF file " + utf8(cl.inf) + " does not exist");
        return EXIT_USAGE;
    }
    // Only errors decide the exit code: two warnings and no error give "package check: 0 errors, 2
    // warnings" and exit code 0.
    int errors = 0, warnings = 0;
    for (const package_finding& f : check_package(full, utf8(cl.values[OPT_HARDWARE_ID]))) {
        (f.error ? errors : warnings)++;
        if (cl.flags[OPT_JSON]) {
            std::string line = json_start("check");
            json_field(&line, "finding", finding_word(f.error));
            json_field(&line, "text", f.text);
            json_emit(line);
        } else {
            // Written directly and not through emit_line, because wmain calls this function before
            // g_lock is initialized.
            write_text(g_out, std::string(finding_word(f.error)) + ": " + plain(f.text) + "\r\n");
        }
    }
    if (cl.flags[OPT_JSON])
        json_emit(json_start("summary") + (errors ? ",\"ok\":false" : ",\"ok\":true") +
                  ",\"errors\":" + std::to_string(errors) + ",\"warnings\":" + std::to_string(warnings));
    else
        write_text(g_out, "package check: " + std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
                              std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings") +
                              (errors ? "; the package is refused\r\n" : "\r\n"));
    return errors ? EXIT_PACKAGE_REFUSED : 0;
}

int wmain(int argc, wchar_t** argv); /* the entry point (-municode), called by the runtime only */

int wmain(int argc, wchar_t** argv)
{
    DWORD mode;
    g_out = GetStdHandle(STD_OUTPUT_HANDLE);
    g_console = GetConsoleMode(g_out, &mode) != FALSE;

    command_line cl = parse(argc, argv);
    // A usage error wins over --help and --version, since parse stops before the command line is
    // fully understood.
    if (!cl.error.empty()) {
        print_error(cl.error + " (see --help)");
        return EXIT_USAGE;
    }
    if (cl.flags[OPT_HELP]) {
        write_text(g_out, k_usage);
        return 0;
    }
    if (cl.flags[OPT_VERSION]) {
        write_text(g_out, "tavrin-install " TAVRIN_VERSION_STRING "\n");
        return 0;
    }

    if (cl.flags[OPT_CHECK])
        return check_only(cl);

    install_options options;
    options.inf_path = cl.inf;
    options.check = !cl.flags[OPT_NO_CHECK];
    options.installer = cl.values[OPT_INSTALLER];
    options.hardware_id = utf8(cl.values[OPT_HARDWARE_ID]);
    options.device_id = utf8(cl.values[OPT_DEVICE_ID]);
    options.user_sid = utf8(cl.values[OPT_USER_SID]);
    // "auto" is replaced here, and a failed lookup ends the run instead of passing an empty SID on
    // as if none had been asked for.
    if (options.user_sid == "auto") {
        options.user_sid = current_user_sid();
        if (options.user_sid.empty()) {
            print_error("cannot read the current user's SID");
            return EXIT_NO_RESULT;
        }
    }
    if (cl.flags[OPT_TIME_LIMIT]) {
        wchar_t* end = NULL;
        unsigned long limit = wcstoul(cl.values[OPT_TIME_LIMIT].c_str(), &end, 10);
        // Each test catches a different input: an empty value, trailing text as in "10m", zero,
        // and anything beyond a day. Overflow yields the largest unsigned long and "-1" wraps to
        // it, so the last test refuses both.
        if (cl.values[OPT_TIME_LIMIT].empty() || *end != L'\0' || limit == 0 || limit > 86400) {
            print_error("--time-limit takes whole seconds from 1 to 86400 (see --help)");
            return EXIT_USAGE;
        }
        // The largest accepted limit becomes 86,400,000 ms, well within a DWORD.
        options.time_limit_ms = (DWORD)limit * 1000;
    }

    const bool json = cl.flags[OPT_JSON];
    const bool quiet = cl.flags[OPT_QUIET];
    // With --quiet neither set of callbacks is installed, so only the summary is written, as JSON
    // or as text.
    if (json && !quiet)
        json_callbacks(&options.callbacks);
    else if (!json && !quiet)
        people_callbacks(&options.callbacks, cl.flags[OPT_SHOW_SETUP_LOG]);

    // Must come before the spinner thread and the first emit_line, both of which enter the lock.
    InitializeCriticalSection(&g_lock);
    HANDLE stop = NULL, spinner = NULL;
    if (g_console && !json && !quiet) {
        stop = CreateEventW(NULL, TRUE, FALSE, NULL);
        // If the event or the thread cannot be created, the installation still goes ahead; the
        // spinner then moves only when a callback draws it.
        spinner = stop != NULL ? CreateThread(NULL, 0, spin, stop, 0, NULL) : NULL;
    }
    if (!json && !quiet) {
        wchar_t full[1024];
        DWORD n = GetFullPathNameW(cl.inf.c_str(), 1024, full, NULL);
        // Falls back to the path as typed when the full one cannot be had or does not fit.
        emit_line("installing " + utf8(n > 0 && n < 1024 ? std::wstring(full) : cl.inf));
        if (!running_elevated())
            emit_line("asking Windows for administrative rights");
    }

    g_start = now_ms();
    install_outcome outcome;
    bool ok = run_installation(options, &outcome);

    if (spinner != NULL) {
        SetEvent(stop);
        // The thread uses both the event and g_lock, so it has to be gone before either is
        // destroyed.
        WaitForSingleObject(spinner, INFINITE);
        CloseHandle(spinner);
    }
    if (stop != NULL)
        CloseHandle(stop);
    EnterCriticalSection(&g_lock);
    // A run can end while still busy, for instance at its time limit. Clearing the flag and
    // erasing the spinner gives the summary a clean line and keeps emit_line from drawing it
    // again.
    g_busy = false;
    erase_spinner();
    LeaveCriticalSection(&g_lock);
    if (json)
        json_summary(ok, outcome);
    else
        people_summary(ok, outcome);
    DeleteCriticalSection(&g_lock);
    // Gives a package refused during a run the same exit code as one refused under --check.
    if (!ok && outcome.problem == INSTALL_PACKAGE_REFUSED)
        return EXIT_PACKAGE_REFUSED;
    return ok ? outcome.result_code : EXIT_NO_RESULT;
}
