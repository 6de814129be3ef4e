/*
 * c_parent: installs the driver package of an INF with the tavrin parent
 * library and prints what the installer says.
 *   c_parent [--closing-limit MS] [--cancel-at-start] PATH\TO\DRIVER.inf [HARDWARE_ID]
 * --closing-limit: how long the installer may take after its result
 * (default 60000 ms); past it the result stands, with a warning.
 * Ctrl+C cancels the run: the library ends an installer that has not
 * connected yet, and leaves one that has to finish on its own.
 * --cancel-at-start: cancels as the installer is about to be started, as
 * a Cancel button pressed at that moment would.
 * Exit code: 0 when the installer reported success, 1 for a failure it
 * reported, 2 when the run gave no result.
 */
#include <tavrin/parent.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct progress {
    int setup_lines;
};

static void on_log(void* user, const char* text)
{
    (void)user;
    printf("  %s\n", text);
}

static void on_setup_log(void* user, const char* text)
{
    struct progress* p = (struct progress*)user;
    (void)text;
    p->setup_lines++;
}

static void on_check(void* user, int finding, const char* text)
{
    (void)user;
    printf("check %s: %s\n", finding == TAVRIN_FINDING_ERROR ? "error" : "warning", text);
}

/* Set from the console's own thread on Ctrl+C; the library waits on it. */
static HANDLE g_cancel;
static int g_cancel_at_start;

static void on_starting(void* user, int runas)
{
    (void)user;
    printf("starting the installer%s\n", runas ? " (Windows may ask for consent)" : "");
    if (g_cancel_at_start)
        SetEvent(g_cancel);
}

static BOOL WINAPI on_console_break(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    SetEvent(g_cancel);
    return TRUE;
}

int main(int argc, char** argv)
{
    int ok;
    struct progress p = {0};
    tavrin_options options;
    tavrin_callbacks_ex callbacks;
    tavrin_outcome outcome;
    unsigned long closing_limit_ms = 60000;
    int first = 1;

    for (;;) {
        if (argc > first + 1 && strcmp(argv[first], "--closing-limit") == 0) {
            closing_limit_ms = strtoul(argv[first + 1], NULL, 10);
            first += 2;
        } else if (argc > first && strcmp(argv[first], "--cancel-at-start") == 0) {
            g_cancel_at_start = 1;
            first += 1;
        } else {
            break;
        }
    }
    if (argc - first < 1 || argc - first > 2) {
        fprintf(stderr, "usage: c_parent [--closing-limit MS] [--cancel-at-start] PATH\\TO\\DRIVER.inf [HARDWARE_ID]\n");
        return 2;
    }
    printf("tavrin %s\n", tavrin_version());
    if (tavrin_version_number() < TAVRIN_VERSION_NUMBER) {
        fprintf(stderr, "tavrin_parent %s is older than the headers this was built with\n", tavrin_version());
        return 2;
    }

    tavrin_options_init(&options, sizeof options);
    options.inf_path = argv[first]; /* UTF-8; this example takes the ANSI argv as it is */
    options.hardware_id = argc - first == 2 ? argv[first + 1] : NULL;
    options.elevation = TAVRIN_ELEVATE_IF_NEEDED;
    options.time_limit_ms = 120000;
    options.closing_limit_ms = closing_limit_ms;
    /* Windows' consent prompt opens in front of this console. */
    options.owner_window = GetConsoleWindow();
    tavrin_callbacks_ex_init(&callbacks, sizeof callbacks);
    callbacks.user = &p;
    callbacks.on_log = on_log;
    callbacks.on_setup_log = on_setup_log;
    callbacks.on_check = on_check;
    callbacks.on_starting = on_starting;
    options.callbacks_ex = &callbacks;
    g_cancel = CreateEventW(NULL, TRUE, FALSE, NULL);
    options.cancel_event = g_cancel;
    SetConsoleCtrlHandler(on_console_break, TRUE);

    tavrin_outcome_init(&outcome, sizeof outcome);
    ok = tavrin_install(&options, &outcome);
    SetConsoleCtrlHandler(on_console_break, FALSE);
    if (g_cancel != NULL)
        CloseHandle(g_cancel);
    if (!ok) {
        fprintf(stderr, "no result (%s): %s\n", tavrin_problem_name(outcome.problem), outcome.error);
        return 2;
    }
    printf("%d setup-log lines\n", p.setup_lines);
    if (outcome.warning[0] != '\0')
        printf("warning: %s\n", outcome.warning);
    printf("result %d %s: %s", outcome.result_code, outcome.result_name, outcome.result_meaning);
    if (outcome.exited)
        printf(" (exit code %lu)", outcome.exit_code);
    printf("\n");
    return outcome.result_code == 0 ? 0 : 1;
}
