/*
 * The signer text: its two forms, and the PFX opened for the one that
 * names a file. Case matters in neither keyword, as a user types them.
 */
#include "signer_choice.h"

#include "pfx_signer.h"

#include "base/text.h"

namespace tavrin {

namespace {

bool same_ignoring_case(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; i++)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
            return false;
    return i == a.size() && b[i] == '\0';
}

} // namespace

/* Called by the package and catalog calls; until they land, by the tests only. */
bool parse_signer_text(const std::string& text, signer_choice* out, std::string* error)
{
    static const char PFX[] = "pfx:";
    const size_t prefix = sizeof PFX - 1;
    *out = signer_choice();
    if (text.empty() || same_ignoring_case(text, "self"))
        return true;
    if (text.size() >= prefix && same_ignoring_case(text.substr(0, prefix), PFX)) {
        if (text.size() == prefix) {
            *error = "the signer \"pfx:\" names no file: give pfx:PATH";
            return false;
        }
        out->own = false;
        out->pfx_path = wide(text.substr(prefix));
        return true;
    }
    *error = "the signer must be \"self\" or \"pfx:PATH\", not \"" + text + "\"";
    return false;
}

/* Called by the package and catalog calls; until they land, by the tests only. */
bool open_chosen_signer(const signer_choice& choice, std::string* password, signer* out, std::string* error)
{
    if (choice.own) {
        wipe(password);
        return true;
    }
    return make_pfx_signer(choice.pfx_path, password, out, error);
}

} // namespace tavrin
