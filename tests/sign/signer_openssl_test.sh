#!/usr/bin/env bash
# openssl judges the signers (signer_probe under Wine makes them): the
# package's own certificate as openssl reads it (version 3, a positive
# serial, the names, code signing only, cA false, a 3072-bit key, SHA-256
# with RSA, ten years), trusted as its own root by a strict verify, and a
# signature of a digest in each algorithm verified against it; the PFX
# files of each kind openssl writes (pfx_files fixture) opened with the
# password from an environment variable or standard input, their
# certificate handed on byte for byte and their signatures verified with
# the key openssl made; the refusals in words, none holding the password.
# Usage: signer_openssl_test.sh SRC WORK PFX_FILES PROBE
set -uo pipefail
src=$1 work=$2 files=$3 probe=$4
wine_run=$src/scripts/wine-test-run
password='s3cret pfx words'
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
rm -rf "$work"
mkdir -p "$work"
win() { echo "Z:${1//\//\\}"; }

printf 'the signed attributes of a catalog\n' >"$work/data"
for alg in sha1 sha256 sha384 sha512; do
  openssl dgst -"$alg" -binary "$work/data" >"$work/$alg.digest"
done

# probe ARGS...: runs signer_probe, its output in $work/probe.out.
probe() {
  "$wine_run" "$probe" "$@" >"$work/probe.out" 2>&1
}

# --- the package's own signer ---
for alg in sha1 sha256 sha384 sha512; do
  if ! probe self "$alg" "$(win "$work/self-$alg.cer")" "$(win "$work/$alg.digest")" "$(win "$work/self-$alg.sig")"; then
    fail "self $alg: $(cat "$work/probe.out")"
    continue
  fi
  cert=$work/self-$alg.cer
  openssl x509 -inform DER -in "$cert" -out "$work/self-$alg.pem" || fail "self $alg: openssl cannot read the certificate"
  openssl pkeyutl -verify -certin -inkey "$work/self-$alg.pem" -in "$work/$alg.digest" -sigfile "$work/self-$alg.sig" \
    -pkeyopt "digest:$alg" >"$work/verify.out" 2>&1 || fail "self $alg: the signature does not verify: $(cat "$work/verify.out")"
  printf 'other data\n' | openssl dgst -"$alg" -binary >"$work/other.digest"
  openssl pkeyutl -verify -certin -inkey "$work/self-$alg.pem" -in "$work/other.digest" -sigfile "$work/self-$alg.sig" \
    -pkeyopt "digest:$alg" >/dev/null 2>&1 && fail "self $alg: the signature verifies another digest"
done

cert=$work/self-sha256.cer pem=$work/self-sha256.pem
if [ -s "$pem" ]; then
  text=$(openssl x509 -in "$pem" -text -noout)
  expect() { grep -qF -- "$1" <<<"$text" || fail "the certificate lacks \"$1\""; }
  expect "Version: 3 (0x2)"
  expect "Signature Algorithm: sha256WithRSAEncryption"
  expect "Public-Key: (3072 bit)"
  expect "X509v3 Basic Constraints: critical"
  expect "CA:FALSE"
  expect "X509v3 Key Usage: critical"
  expect "Digital Signature"
  expect "X509v3 Extended Key Usage:"
  expect "Code Signing"
  expect "X509v3 Subject Key Identifier:"
  grep -q "Negative" <<<"$text" && fail "the serial is negative"
  serial=$(openssl x509 -in "$pem" -serial -noout)
  # 16 bytes, the first 01 to 7F: positive, and none left out of its DER.
  [[ $serial =~ ^serial=(0[1-9A-F]|[1-7][0-9A-F])[0-9A-F]{30}$ ]] ||
    fail "the serial is not 16 positive bytes with a non-zero first: $serial"
  subject=$(openssl x509 -in "$pem" -subject -noout -nameopt utf8,sep_comma_plus_space)
  [ "$subject" = "subject=O=Tavrin Tests, OU=signs only the package widget.cat, CN=Tavrin Tests Widget ü driver package" ] ||
    fail "subject: $subject"
  issuer=$(openssl x509 -in "$pem" -issuer -noout -nameopt utf8,sep_comma_plus_space)
  [ "${issuer#issuer=}" = "${subject#subject=}" ] || fail "issuer and subject differ: $issuer"
  days=$(( ($(date -d "$(openssl x509 -in "$pem" -enddate -noout | cut -d= -f2)" +%s) -
            $(date -d "$(openssl x509 -in "$pem" -startdate -noout | cut -d= -f2)" +%s)) / 86400 ))
  [ "$days" = 3653 ] || fail "valid for $days days, not 3653"
  started=$(date -d "$(openssl x509 -in "$pem" -startdate -noout | cut -d= -f2)" +%s)
  ago=$(( $(date +%s) - started ))
  [ "$ago" -ge 86000 ] && [ "$ago" -le 87400 ] || fail "valid from $ago seconds ago, not a day"
  # Its own root, under RFC 5280's rules as openssl holds them strictly.
  openssl verify -x509_strict -CAfile "$pem" "$pem" >"$work/verify.out" 2>&1 ||
    fail "openssl does not take it as its own root: $(cat "$work/verify.out")"
  # Each signer a serial and key of its own.
  [ "$(openssl x509 -in "$work/self-sha1.pem" -serial -noout)" != "$serial" ] || fail "two signers, one serial"
  [ "$(openssl x509 -in "$work/self-sha1.pem" -pubkey -noout)" != "$(openssl x509 -in "$pem" -pubkey -noout)" ] ||
    fail "two signers, one key"
fi

# --- PFX files ---
export TAVRIN_TEST_PFX_PASSWORD=$password
printf '%s\r\n' "$password" >"$work/password.txt"
for kind in modern legacy; do
  for from in env stdin; do
    source_args=(env TAVRIN_TEST_PFX_PASSWORD)
    [ $from = stdin ] && source_args=(stdin "$(win "$work/password.txt")")
    for alg in sha1 sha256; do
      name=$kind-$from-$alg
      if ! probe pfx "$(win "$files/$kind.pfx")" "${source_args[@]}" "$alg" "$(win "$work/$name.cer")" \
        "$(win "$work/$alg.digest")" "$(win "$work/$name.sig")"; then
        fail "$name: $(cat "$work/probe.out")"
        continue
      fi
      grep -qF "$password" "$work/probe.out" && fail "$name: the password is in the output"
      cmp -s "$work/$name.cer" "$files/signer.cer" || fail "$name: not the PFX's certificate"
      openssl pkeyutl -verify -pubin -inkey "$files/signer.pub.pem" -in "$work/$alg.digest" -sigfile "$work/$name.sig" \
        -pkeyopt "digest:$alg" >"$work/verify.out" 2>&1 || fail "$name: the signature does not verify: $(cat "$work/verify.out")"
    done
  done
done
printf '\n' >"$work/empty-line.txt"
probe pfx "$(win "$files/no-password.pfx")" stdin "$(win "$work/empty-line.txt")" sha256 "$(win "$work/np.cer")" \
  "$(win "$work/sha256.digest")" "$(win "$work/np.sig")" || fail "no-password.pfx with an empty line: $(cat "$work/probe.out")"

# --- refusals: in words, never with the password ---
export TAVRIN_TEST_WRONG="wrong $password"
printf 'wrong %s\n' "$password" >"$work/wrong.txt"
refused() { # expected-text probe-args...
  local expected=$1
  shift
  if probe "$@"; then
    fail "refusal \"$expected\": it signed"
  else
    grep -qF -- "$expected" "$work/probe.out" || fail "refusal \"$expected\": said $(cat "$work/probe.out")"
  fi
  grep -qF "$password" "$work/probe.out" && fail "refusal \"$expected\": the password is in the output"
}
tail=(sha256 "$(win "$work/r.cer")" "$(win "$work/sha256.digest")" "$(win "$work/r.sig")")
refused "the password does not open" pfx "$(win "$files/modern.pfx")" env TAVRIN_TEST_WRONG "${tail[@]}"
refused "the password does not open" pfx "$(win "$files/legacy.pfx")" stdin "$(win "$work/wrong.txt")" "${tail[@]}"
refused "the environment variable TAVRIN_TEST_UNSET (--password-env) is not set" \
  pfx "$(win "$files/modern.pfx")" env TAVRIN_TEST_UNSET "${tail[@]}"
refused "cannot read" pfx "$(win "$files/missing.pfx")" env TAVRIN_TEST_PFX_PASSWORD "${tail[@]}"
refused "private key" pfx "$(win "$files/no-key.pfx")" env TAVRIN_TEST_PFX_PASSWORD "${tail[@]}"
refused "cannot sign code: its extended key usage leaves out code signing" \
  pfx "$(win "$files/server-only.pfx")" env TAVRIN_TEST_PFX_PASSWORD "${tail[@]}"
[ -e "$work/r.cer" ] && fail "a refused signer wrote a certificate"

[ $failures = 0 ] && echo "openssl takes every certificate and signature"
exit $((failures > 0))
