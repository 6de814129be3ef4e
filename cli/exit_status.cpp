/*
 * The exit code table, the one place it is written; --help prints it, and
 * a test holds README and docs to it. Also the command's last boundary:
 * whatever escapes a run becomes exit code 1 and one line, never abort()'s
 * 3, which would read as the package check's refusal.
 */
#include "exit_status.h"

#include <exception>
#include <new>
#include <stdio.h>

namespace tavrin {

static const struct {
    const char* codes;
    const char* meaning;
} k_exit_codes[] = {
    {"0", "success: the driver was installed, or the INF staged"},
    {"3010", "success, but Windows must restart to finish installing the driver"},
    {"1", "the command itself failed unexpectedly"},
    {"2", "usage error: bad arguments, or the INF is not an existing .inf file"},
    {"3", "the package check refused the package; nothing was started"},
    {"4", "no result: the installer was not started, broke the protocol or gave\n"
          "no result within the time limit, or the pipe name was taken"},
    {"100+N", "the installer failed with result code -N (-5 exits 105, -99 exits 199)"},
    {"300+N", "the installer sent result code +N, which is none of its codes\n"
              "(+5 exits 305)"},
};

int exit_code_for_result(int rc, bool restart_needed)
{
    if (rc < 0)
        return EXIT_INSTALLER_FAILED - rc;
    if (rc > 0)
        return EXIT_POSITIVE_RESULT + rc;
    return restart_needed ? EXIT_RESTART_NEEDED : EXIT_OK;
}

bool exit_code_is_success(int exit_code)
{
    return exit_code == EXIT_OK || exit_code == EXIT_RESTART_NEEDED;
}

std::string exit_code_table()
{
    std::string table;
    for (const auto& e : k_exit_codes) {
        std::string code = e.codes;
        code.resize(7, ' ');
        std::string meaning = e.meaning;
        for (size_t at = meaning.find('\n'); at != std::string::npos; at = meaning.find('\n', at + 1))
            meaning.insert(at + 1, 9, ' ');
        table += "  ";
        table += code;
        table += meaning;
        table += "\n";
    }
    return table;
}

/* The exception's text as one line, in line (no allocation). */
static void one_line(const char* what, char* line, size_t size)
{
    (void)snprintf(line, size, "internal error: %s", what != NULL && what[0] != '\0' ? what : "(no text)");
    for (char* c = line; *c != '\0'; c++)
        if (*c == '\r' || *c == '\n')
            *c = ' ';
}

int exit_code_of_run(const std::function<int()>& body, void (*tell)(const char* line))
{
    char line[512];
    try {
        return body();
    } catch (const std::bad_alloc&) {
        one_line("out of memory", line, sizeof line);
    } catch (const std::exception& e) {
        one_line(e.what(), line, sizeof line);
    } catch (...) {
        one_line("an exception of an unknown kind", line, sizeof line);
    }
    tell(line);
    return EXIT_INTERNAL;
}

} // namespace tavrin
