/*
 * A signer for tests from a key and certificate that openssl made (the
 * test's own throwaway pair, never a product key): the RSA key as PKCS #1
 * DER (openssl rsa -traditional -outform DER), imported into BCrypt for
 * the test process only, and the certificate's DER.
 */
#ifndef TAVRIN_TEST_SIGNER_H
#define TAVRIN_TEST_SIGNER_H

#include "package/sign/signer.h"

#include <string>

namespace tavrin {

/* The signer of the key at key_path and the certificate at cert_path.
 * Returns "" or why it cannot be made. */
std::string load_test_signer(const std::wstring& key_path, const std::wstring& cert_path, signer* out);

} // namespace tavrin

#endif
