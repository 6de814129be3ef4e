/*
 * The machine's trust in a package's own signer: the certificate that the
 * installer added, for a package it installed, to the local machine's
 * Root and TrustedPublisher stores, found by its SHA-1 thumbprint (as the
 * package's record holds it). Removing a package takes it out of both.
 */
#ifndef TAVRIN_SYSTEM_SIGNER_TRUST_H
#define TAVRIN_SYSTEM_SIGNER_TRUST_H

/* Deletes the certificate with this thumbprint (40 hex digits) from the
 * local machine's Root and TrustedPublisher stores, with one line per
 * store it was taken out of or could not be taken out of; a store that
 * does not hold it is not mentioned. Returns 1 when neither store holds it
 * any more, 0 otherwise (also for a thumbprint that is not 40 hex digits,
 * after its line). */
int untrust_signer(const char* thumbprint);

/* Trusts a checked signer (its DER certificate, thumbprint and name as
 * check_package_signer gives them): added to the local machine's Root
 * store, limited there to code signing by its extended-key-usage
 * property, and to its TrustedPublisher store, each where it is not yet,
 * with a line for each. *ours is 1 when neither store held it before: the
 * package's record then names it, and the package's removal takes it
 * out; a certificate trusted before (in either store) is someone else's
 * and stays. Returns RC_SUCCESS, or RC_TRUST_FAILED after its line, with
 * what this call added taken out again. */
int trust_signer(const unsigned char* encoded, unsigned long size, const char* thumbprint, const char* name,
                 int* ours);

#endif
