#!/usr/bin/env bash
# The catalog writer's test signer and packages, and osslsigncode's verdict
# on the catalogs it makes:
#
#   catalog_writer_test.sh make SRC OUT PE
#       (a CTest fixture) a throwaway RSA key and code-signing certificate
#       made by openssl in OUT/signer/ (signer.der: the key as PKCS #1 DER;
#       signer.cer, signer.pem); tests/catalog/real-packages/ and the
#       sparkfun package copied to OUT/real/; the test INF and PE (as
#       tavrinw.sys) in OUT;
#   catalog_writer_test.sh verify SRC OUT TOOL COMMAND
#       for SHA-256 and SHA-1: a package of tests/catalog/tavrin_writer_test.inf
#       with the PE as its driver and a data file, its catalog made by TOOL
#       (tests/catalog/catalog_tool.cpp) under Wine, then its signature and
#       its PE member verified by osslsigncode with the certificate as the
#       only trusted one; a changed PE file and a changed catalog must fail;
#       then the same package's catalog made by COMMAND (tavrin-install
#       --make-catalog [--sha1]) verified against the .cer it wrote, and
#       made again with --signer pfx:FILE (the test key's PFX, its password
#       from the environment) and verified against that certificate.
set -uo pipefail
mode=$1 src=$2 out=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

case $mode in
make)
  pe=$4
  rm -rf "$out"
  mkdir -p "$out/signer"
  s=$out/signer
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tavrin catalog writer test signer" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -addext "basicConstraints=critical,CA:FALSE" \
    -keyout "$s/signer.key" -out "$s/signer.pem" >/dev/null 2>&1 || { echo "FAIL: openssl req"; exit 1; }
  openssl rsa -in "$s/signer.key" -traditional -outform DER -out "$s/signer.der" >/dev/null 2>&1 ||
    fail "openssl cannot write the key as PKCS #1 DER"
  openssl x509 -in "$s/signer.pem" -outform DER -out "$s/signer.cer" || fail "openssl cannot write the certificate as DER"
  printf 'tavrin writer test\n' >"$s/password"
  openssl pkcs12 -export -in "$s/signer.pem" -inkey "$s/signer.key" -out "$s/signer.pfx" \
    -passout "file:$s/password" >/dev/null 2>&1 || fail "openssl cannot write the PFX"
  cp -r "$src/tests/catalog/real-packages" "$out/real" && cp -r "$src/tests/catalog/real/sparkfun-samd" "$out/real/" &&
    cp "$src/tests/catalog/tavrin_writer_test.inf" "$out/tavrin_writer_test.inf" && cp "$pe" "$out/tavrinw.sys" ||
    fail "cannot copy the packages' files"
  ;;
verify)
  tool=$4 command=$5 pe=$out/tavrinw.sys
  s=$out/signer
  for hash in sha256 sha1; do
    dir=$out/verify-$hash
    rm -rf "$dir"
    mkdir -p "$dir/data"
    cp "$src/tests/catalog/tavrin_writer_test.inf" "$dir/pkg.inf"
    cp "$pe" "$dir/tavrinw.sys"
    printf 'tavrin catalog writer test data (%s)\r\n' "$hash" >"$dir/data/tavrinw.dat"
    flag=()
    [ "$hash" = sha1 ] && flag=(--sha1)
    made=$(cd "$dir" && "$src/scripts/wine-test-run" "$tool" 'Z:'"$(echo "$s/signer.der" | tr / '\\')" \
      'Z:'"$(echo "$s/signer.cer" | tr / '\\')" pkg.inf "${flag[@]}" 2>&1 | tr -d '\r')
    case $made in
    *writer.cat) ;;
    *) fail "$hash: the catalog was not made: $made"; continue ;;
    esac
    # The catalog's own signature, then the PE member against it
    # (osslsigncode looks up PE, CAB and MSI files in a catalog, not flat
    # ones: the flat members are the catalog writer test's).
    if ! osslsigncode verify -CAfile "$s/signer.pem" -in "$dir/writer.cat" >"$dir/verify.log" 2>&1; then
      cat "$dir/verify.log"
      fail "$hash: osslsigncode does not verify the catalog's signature"
    fi
    if ! osslsigncode verify -CAfile "$s/signer.pem" -catalog "$dir/writer.cat" -in "$dir/tavrinw.sys" \
      >"$dir/verify.log" 2>&1; then
      cat "$dir/verify.log"
      fail "$hash: osslsigncode does not find tavrinw.sys in the catalog"
    fi
    # The verdicts mean something: a PE file changed after signing is not
    # found, and a catalog changed after signing does not verify.
    cp "$dir/tavrinw.sys" "$dir/changed.sys"
    printf 'changed' | dd of="$dir/changed.sys" bs=1 seek=1024 conv=notrunc status=none
    osslsigncode verify -CAfile "$s/signer.pem" -catalog "$dir/writer.cat" -in "$dir/changed.sys" \
      >"$dir/verify.log" 2>&1 && fail "$hash: osslsigncode finds a changed PE file in the catalog"
    cp "$dir/writer.cat" "$dir/changed.cat"
    size=$(stat -c %s "$dir/changed.cat")
    printf 'X' | dd of="$dir/changed.cat" bs=1 seek=$((size / 3)) conv=notrunc status=none
    osslsigncode verify -CAfile "$s/signer.pem" -in "$dir/changed.cat" >"$dir/verify.log" 2>&1 &&
      fail "$hash: osslsigncode verifies a catalog changed after signing"

    # The command, with the package's own signer: its .cer is the one trust.
    rm -f "$dir/writer.cat" "$dir/changed.sys" "$dir/changed.cat"
    made=$(cd "$dir" && "$src/scripts/wine-test-run" "$command" --make-catalog pkg.inf "${flag[@]}" 2>&1 | tr -d '\r')
    if [ ! -f "$dir/writer.cat" ] || [ ! -f "$dir/writer.cer" ]; then
      fail "$hash: tavrin-install --make-catalog wrote no catalog and certificate: $made"
      continue
    fi
    case $made in
    *"found 0 errors and 0 warnings"*) ;;
    *) fail "$hash: the command's check of its catalog is not clean: $made" ;;
    esac
    openssl x509 -inform DER -in "$dir/writer.cer" -out "$dir/writer.pem" || fail "$hash: the .cer is no certificate"
    for args in "-in $dir/writer.cat" "-catalog $dir/writer.cat -in $dir/tavrinw.sys"; do
      # shellcheck disable=SC2086
      if ! osslsigncode verify -CAfile "$dir/writer.pem" $args >"$dir/verify.log" 2>&1; then
        cat "$dir/verify.log"
        fail "$hash: osslsigncode does not verify the command's catalog ($args)"
      fi
    done

    rm -f "$dir/writer.cat" "$dir/writer.cer"
    pfx='Z:'$(echo "$s/signer.pfx" | tr / '\\')
    made=$(cd "$dir" && TAVRIN_TEST_PFX_PASSWORD="tavrin writer test" "$src/scripts/wine-test-run" "$command" \
      --make-catalog pkg.inf "${flag[@]}" --signer "pfx:$pfx" --password-env TAVRIN_TEST_PFX_PASSWORD 2>&1 | tr -d '\r')
    [ -f "$dir/writer.cat" ] || { fail "$hash: --signer pfx: made no catalog: $made"; continue; }
    [ -f "$dir/writer.cer" ] && fail "$hash: a .cer was written for a PFX signer"
    case $made in
    *"tavrin writer test"*) fail "$hash: the output shows the password" ;;
    esac
    if ! osslsigncode verify -CAfile "$s/signer.pem" -catalog "$dir/writer.cat" -in "$dir/tavrinw.sys" \
      >"$dir/verify.log" 2>&1; then
      cat "$dir/verify.log"
      fail "$hash: osslsigncode does not verify the PFX-signed catalog"
    fi
  done
  ;;
*)
  echo "usage: catalog_writer_test.sh make|verify SRC OUT ..." >&2
  exit 2
  ;;
esac
[ "$failures" -eq 0 ] && echo "catalog writer: all passed"
[ "$failures" -eq 0 ]
