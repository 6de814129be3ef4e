/*
 * Who signs what the command makes (--make-package, --make-catalog):
 * --signer self|pfx:FILE and where a PFX's password comes from, which is
 * never the command line (other users see it in the process list, and
 * shells keep it in their history): --password-env NAME or
 * --password-stdin.
 */
#ifndef TAVRIN_CLI_SIGNER_OPTION_H
#define TAVRIN_CLI_SIGNER_OPTION_H

#include <string>

namespace tavrin {

struct signer_arguments {
    std::string signer;       /* --signer as given: "self" or "pfx:FILE"; "" when not given (self) */
    bool signer_given = false;
    std::string password_env; /* --password-env NAME */
    bool password_stdin = false;
    bool password_env_given = false;
};

/* True when the arguments name a PFX file. */
bool signs_with_pfx(const signer_arguments& a);

/* "" when the arguments go together, else the usage error: a --signer
 * that is neither self nor pfx:FILE, a PFX without its password's
 * source, a password's source without a PFX or two of them. */
std::string check_signer_arguments(const signer_arguments& a);

/* The PFX's password into *password: the named environment variable's
 * value, or the first line of standard input (its line end not counted;
 * on a console asked for on stderr with the typing not shown). "" with
 * nothing to read for self. False with *error, which never holds the
 * password, when it cannot be read. */
bool read_signer_password(const signer_arguments& a, std::string* password, std::string* error);

/* Overwrites every byte of text and empties it. */
void wipe_text(std::string* text);

} // namespace tavrin

#endif
