/*
 * c_parent: installs the driver package of an INF with the tavrin parent
 * library and prints what the installer says.
 *   c_parent PATH\TO\DRIVER.inf [HARDWARE_ID]
 * Exit code: 0 when the installer reported success, 1 for a failure it
 * reported, 2 when the run gave no result.
 */
#include <tavrin/parent.h>

#include <stdio.h>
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

int main(int argc, char** argv)
{
    struct progress p = {0};
    tavrin_options options;
    tavrin_outcome outcome;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: c_parent PATH\\TO\\DRIVER.inf [HARDWARE_ID]\n");
        return 2;
    }
    printf("tavrin %s\n", tavrin_version());

    tavrin_options_init(&options, sizeof options);
    options.inf_path = argv[1]; /* UTF-8; this example takes the ANSI argv as it is */
    options.hardware_id = argc == 3 ? argv[2] : NULL;
    options.elevation = TAVRIN_ELEVATE_IF_NEEDED;
    options.time_limit_ms = 120000;
    options.callbacks.user = &p;
    options.callbacks.on_log = on_log;
    options.callbacks.on_setup_log = on_setup_log;
    options.callbacks.on_check = on_check;

    tavrin_outcome_init(&outcome, sizeof outcome);
    if (!tavrin_install(&options, &outcome)) {
        fprintf(stderr, "no result (%s): %s\n", tavrin_problem_name(outcome.problem), outcome.error);
        return 2;
    }
    printf("%d setup-log lines\n", p.setup_lines);
    printf("result %d %s: %s (exit code %lu)\n", outcome.result_code, outcome.result_name, outcome.result_meaning,
           outcome.exit_code);
    return outcome.result_code == 0 ? 0 : 1;
}
