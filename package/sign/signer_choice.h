/*
 * The signer a caller names, in the one form the command's --signer and
 * the C interface's signer field share: "self" (or nothing) for a key and
 * certificate of the package's own, "pfx:PATH" for the certificate and
 * key of the user's PFX file.
 */
#ifndef TAVRIN_PACKAGE_SIGNER_CHOICE_H
#define TAVRIN_PACKAGE_SIGNER_CHOICE_H

#include "signer.h"

#include <string>

namespace tavrin {

struct signer_choice {
    bool own = true;       /* "self": the caller makes the package's own (self_signed.h) */
    std::wstring pfx_path; /* "pfx:PATH": the PFX file */
};

/* Reads text ("", "self", "pfx:PATH") into *out; false with *error (a
 * lower-case phrase that shows text) for anything else, "pfx:" without a
 * path included. Touches no file. */
bool parse_signer_text(const std::string& text, signer_choice* out, std::string* error);

/* For a PFX choice, the PFX signer opened with *password into *out (see
 * make_pfx_signer); *password is wiped whatever the choice. True, with
 * *out untouched, for "self". */
bool open_chosen_signer(const signer_choice& choice, std::string* password, signer* out, std::string* error);

} // namespace tavrin

#endif
