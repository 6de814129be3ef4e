/*
 * The checks before the installer trusts a package's own signer: the
 * catalog that the INF names (CatalogFile) is signed by exactly one
 * certificate, whose signature over the catalog verifies; that
 * certificate is, byte for byte, the .cer the package carries beside it
 * (the one named as the catalog, "x.cer" for "x.cat", or else the only
 * .cer in the package folder); it is self-signed, its extended key usage
 * includes code signing, and it is valid now. Only such a certificate is
 * one that a package's maker can have meant for this machine's trust.
 */
#ifndef TAVRIN_SYSTEM_PACKAGE_SIGNER_H
#define TAVRIN_SYSTEM_PACKAGE_SIGNER_H

#include <stddef.h>

/* The longest certificate taken, in bytes of DER. */
const size_t SIGNER_CERT_MAX = 16384;
const size_t SIGNER_NAME_SIZE = 256;

struct package_signer {
    unsigned char encoded[SIGNER_CERT_MAX]; /* the certificate, DER */
    unsigned long size;
    char thumbprint[41];           /* SHA-1, upper-case hex */
    char name[SIGNER_NAME_SIZE];   /* its subject's display name, UTF-8 */
};

/* Checks the signer of the package of inf_path (a full path). Returns
 * RC_SUCCESS with *signer filled, or, after one line that names the check
 * that failed, RC_SIGNER_REFUSED (RC_CATALOG_MISSING when the named
 * catalog is not there, RC_INIT_FAILED when crypt32 cannot be bound). */
int check_package_signer(const char* inf_path, package_signer* signer);

#endif
