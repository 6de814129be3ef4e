#!/usr/bin/env bash
# Makes the catalog tests' packages, one folder per row, before the tests
# that check them (a CTest fixture):
#
#   make_rows.sh SRC OUT PE PE_OTHER
#
# (and copies tests/catalog/real/ to OUT/real/).
# Each row is pkg.inf (tests/catalog/tavrin_catalog_test.inf), PE as
# tavrincat.sys, and pkg.cat, made by make_catalog.py and signed by
# osslsigncode with a throwaway certificate made here (as the release test
# makes its own), then spoilt as the row says. osslsigncode's own catalog
# verification must agree with make_catalog.py on the PE file's hash, or
# the rows would test nothing.
set -uo pipefail
src=$1 out=$2 pe=$3 pe_other=$4
tool=$src/tests/catalog/make_catalog.py
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$out"
mkdir -p "$out/cert"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tavrin catalog test signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -addext "basicConstraints=critical,CA:FALSE" \
  -keyout "$out/cert/signer.key" -out "$out/cert/signer.pem" >/dev/null 2>&1 || { echo "FAIL: openssl"; exit 1; }

sign() { # unsigned signed
  osslsigncode sign -certs "$out/cert/signer.pem" -key "$out/cert/signer.key" -h sha256 \
    -in "$1" -out "$2" >"$out/sign.log" 2>&1 || { cat "$out/sign.log"; fail "osslsigncode could not sign $1"; }
}

# package NAME HASH [FILE...]: a row with the INF and PE, its catalog over
# the files given (default: both), signed.
package() {
  local name=$1 hash=$2 dir=$out/$1
  shift 2
  mkdir -p "$dir"
  cp "$src/tests/catalog/tavrin_catalog_test.inf" "$dir/pkg.inf"
  cp "$pe" "$dir/tavrincat.sys"
  local files=("$@")
  [ ${#files[@]} -gt 0 ] || files=(pkg.inf tavrincat.sys)
  (cd "$dir" && python3 "$tool" --hash "$hash" --out unsigned.cat "${files[@]}") || fail "$name: make_catalog.py failed"
  sign "$dir/unsigned.cat" "$dir/pkg.cat"
  rm -f "$dir/unsigned.cat"
}

# Replaces the bytes FROM by TO (same length) in FILE, once; fails if absent.
patch_bytes() { # file from to
  python3 - "$@" <<'PY' || fail "cannot patch $1"
import sys
path, old, new = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
data = open(path, "rb").read()
assert data.count(old) == 1 and len(old) == len(new), (path, old)
open(path, "wb").write(data.replace(old, new))
PY
}

package good-sha1 sha1
package good-sha256 sha256
package inf-edited sha256
printf '; a comment added after signing\r\n' >>"$out/inf-edited/pkg.inf"
package pe-replaced sha256
cp "$pe_other" "$out/pe-replaced/tavrincat.sys"
package not-in-catalog sha256 pkg.inf
package pe-signed-later sha256
sign "$out/pe-signed-later/tavrincat.sys" "$out/pe-signed-later/signed.sys"
mv "$out/pe-signed-later/signed.sys" "$out/pe-signed-later/tavrincat.sys"
package junk sha256
printf 'This is not a catalog, only 41 bytes.\r\n\r\n' >"$out/junk/pkg.cat"
package unsigned sha256
(cd "$out/unsigned" && python3 "$tool" --hash sha256 --out pkg.cat pkg.inf tavrincat.sys) || fail "unsigned: make_catalog.py failed"
package body-changed sha256
patch_bytes "$out/body-changed/pkg.cat" "tavrin-test-cat!" "tavrin-test-cat?"
# The signer's signature is the catalog's last bytes (no timestamp follows).
package signature-changed sha256
python3 -c 'import sys; p=sys.argv[1]; d=bytearray(open(p,"rb").read()); d[-1]^=1; open(p,"wb").write(d)' \
  "$out/signature-changed/pkg.cat" || fail "cannot change the signature"

# The real signed packages, beside the rows.
cp -r "$src/tests/catalog/real" "$out/real" || fail "cannot copy the real packages"

# osslsigncode checks the PE file against the catalog on its own.
for row in good-sha1 good-sha256 pe-signed-later; do
  osslsigncode verify -catalog "$out/$row/pkg.cat" -in "$out/$row/tavrincat.sys" -CAfile "$out/cert/signer.pem" \
    >"$out/verify.log" 2>&1 || { cat "$out/verify.log"; fail "$row: osslsigncode does not find the PE file in the catalog"; }
done
osslsigncode verify -catalog "$out/pe-replaced/pkg.cat" -in "$out/pe-replaced/tavrincat.sys" \
  -CAfile "$out/cert/signer.pem" >"$out/verify.log" 2>&1 && fail "pe-replaced: osslsigncode finds the other PE file"

[ "$failures" -eq 0 ] && echo "catalog rows made in $out"
exit $((failures > 0))
