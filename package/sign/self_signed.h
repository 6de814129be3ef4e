/*
 * A signer of its own for one package: a fresh RSA key made by CNG in
 * memory (never written anywhere, never exported) and a self-signed
 * certificate for it, encoded here. The certificate names the vendor, the
 * device and the one file it signs, and is good for code signing only;
 * once the signer (and every copy of its sign) is gone, so is the key, and
 * the certificate can vouch for nothing else ever again.
 */
#ifndef TAVRIN_PACKAGE_SELF_SIGNED_H
#define TAVRIN_PACKAGE_SELF_SIGNED_H

#include "signer.h"

#include <string>

namespace tavrin {

/* Whose package the certificate vouches for (UTF-8 texts). */
struct package_identity {
    std::string vendor;       /* "Contoso" */
    std::string device;       /* "Contoso Widget" */
    std::string package_file; /* the one file it signs, "contoso_widget_1_0_0_0.cat" */
};

/* RSA modulus of the fresh key, in bits. */
const unsigned SELF_SIGNED_KEY_BITS = 3072;
/* The certificate is good from a day before it is made (a target machine
 * whose clock runs behind still takes it) for this many days after that. */
const unsigned SELF_SIGNED_VALID_DAYS = 3653;

/* Makes a fresh key and the certificate for identity into *out (the DER in
 * out->certificate; out->sign signs with the key, which lives as long as
 * out->sign or a copy of it). Returns false with *error a lower-case
 * phrase when the system cannot make the key or sign with it. */
bool make_self_signed_signer(const package_identity& identity, signer* out, std::string* error);

/* Writes a certificate's DER to path (the .cer beside the package),
 * replacing what is there. Returns false with *error a lower-case phrase
 * that names the file. */
bool write_certificate_file(const std::wstring& path, const std::string& der, std::string* error);

} // namespace tavrin

#endif
