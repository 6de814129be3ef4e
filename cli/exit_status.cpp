/*
 * The exit code table, the one place it is written; --help prints it, and
 * a test holds README and docs to it.
 */
#include "exit_status.h"

#include <stdlib.h>

namespace tavrin {

static const struct {
    const char* codes;
    const char* meaning;
} k_exit_codes[] = {
    {"0", "success: the driver was installed, or the INF staged"},
    {"1", "the command itself failed unexpectedly"},
    {"2", "usage error: bad arguments, or the INF is not an existing .inf file"},
    {"3", "the package check refused the package; nothing was started"},
    {"4", "no result: the installer was not started, broke the protocol or gave\n"
          "no result within the time limit, or the pipe name was taken"},
    {"100+N", "the installer failed with result code -N (-5 exits 105, -99 exits 199)"},
};

int exit_code_for_result(int rc)
{
    return rc == 0 ? EXIT_OK : EXIT_INSTALLER_FAILED + abs(rc);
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

} // namespace tavrin
