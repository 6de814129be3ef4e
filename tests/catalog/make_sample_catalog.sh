#!/usr/bin/env bash
# Makes the sample package's catalog again (samples/tavrin-sample/
# tavrin_sample.cat), after any change to its INF: SHA-256 member hashes by
# make_catalog.py, signed by osslsigncode with a throwaway self-signed
# certificate whose key is deleted right after. The catalog is sound, so
# the package check passes the sample; no Windows trusts its signer, so
# Windows refuses to install it unless test signing is on, as before.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
sample=$here/samples/tavrin-sample
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Tavrin sample package (test signature)" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -addext "basicConstraints=critical,CA:FALSE" -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
(cd "$sample" && python3 "$here/tests/catalog/make_catalog.py" --hash sha256 --out "$work/unsigned.cat" tavrin_sample.inf)
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 -in "$work/unsigned.cat" \
  -out "$work/signed.cat" >/dev/null
mv "$work/signed.cat" "$sample/tavrin_sample.cat"
echo "made $sample/tavrin_sample.cat"
