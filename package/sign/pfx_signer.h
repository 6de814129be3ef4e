/*
 * A signer from the user's own PFX (PKCS #12) file: its certificate with
 * a private key that may sign code, and that key. The password is taken
 * from the caller and wiped, with every copy made of it here, once the
 * file is opened; it appears in no message.
 */
#ifndef TAVRIN_PACKAGE_PFX_SIGNER_H
#define TAVRIN_PACKAGE_PFX_SIGNER_H

#include "signer.h"

#include <string>

namespace tavrin {

/* Opens the PFX at path with *password (UTF-8; "" for a file without
 * one) and makes *out from the one certificate in it that has its private
 * key, is an RSA key, may sign code (no extended key usage, or one with
 * code signing; no key usage, or one with digitalSignature) and is valid
 * today. *password is wiped and emptied whatever happens. Returns false
 * with *error a lower-case phrase that names the file otherwise (a wrong
 * password, no such certificate, more than one, an expired one...). The
 * key lives as long as out->sign or a copy of it, in memory only: what the
 * system stores of it while the file is opened is deleted before return. */
bool make_pfx_signer(const std::wstring& path, std::string* password, signer* out, std::string* error);

/* Overwrites every byte of text and empties it. */
void wipe(std::string* text);

} // namespace tavrin

#endif
