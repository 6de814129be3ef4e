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

#endif
