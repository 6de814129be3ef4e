/* The mode argument's words. */
#include "core/run_mode.h"

#include <string.h>

static const struct {
    const char* word;
    run_mode mode;
} k_modes[] = {
    {"--remove", MODE_REMOVE},
    {"--remove-keep-devices", MODE_REMOVE_KEEP_DEVICES},
    {"--trust-signer", MODE_INSTALL_TRUSTED},
};

run_mode parse_run_mode(char** words, int count)
{
    if (count <= 0)
        return MODE_INSTALL;
    if (count > 1 || words[0] == NULL)
        return MODE_UNKNOWN;
    for (const auto& m : k_modes)
        if (strcmp(words[0], m.word) == 0)
            return m.mode;
    return MODE_UNKNOWN;
}

const char* known_mode_words(void)
{
    return "--remove, --remove-keep-devices, --trust-signer";
}
