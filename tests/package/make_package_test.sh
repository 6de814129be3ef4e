#!/usr/bin/env bash
# tavrin-install --make-package as a user runs it, the package then judged
# by other tools: for VID 1209 / PID 0001 with its own certificate, the
# catalog verifies with osslsigncode against the .cer written beside it
# (and not against another certificate), the package check finds nothing
# with warnings as errors, and the installer stages it under Wine (no
# hardware id), where the driver store then holds the INF. The same with
# the user's PFX, its password from the environment and from standard
# input; a wrong password writes nothing.
# Usage: make_package_test.sh SRC BIN WORK
set -uo pipefail
src=$1 bin=$2 work=$3
wine_run=$src/scripts/wine-test-run
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
win() { echo "Z:$(echo "$1" | tr / '\\')"; }
# The program's own exit code: wine-test-run ends with 1 for any failure
# and names the code.
code_of() { # rc output
  [ "$1" -eq 0 ] && { echo 0; return; }
  sed -n 's/^wine-test-run: .*: exit code \([0-9-]*\).*/\1/p' <<<"$2" | tail -1
}
# The prefix CTest gave this test, as wine-test-run finds it, for the one
# run that reads standard input (wine-test-run gives its programs none).
prefix=${WINEPREFIX:-$src/build/windows/wine-prefix}
for ((i = 0; i < ${CTEST_RESOURCE_GROUP_COUNT:-0}; i++)); do
  group=CTEST_RESOURCE_GROUP_$i
  allocation=CTEST_RESOURCE_GROUP_${i}_WINE_PREFIX
  if [ "${!group:-}" = wine_prefix ] && [ -n "${!allocation:-}" ]; then
    id=${!allocation#id:}
    id=${id%%,*}
    [ "$id" = 1 ] || prefix=$prefix-$id
  fi
done

rm -rf "$work"
mkdir -p "$work"
command=$bin/tavrin-install.exe
stem=winusb_1209_0001_1_0_0_0

# The package of its own signer.
out=$("$wine_run" "$command" --make-package "$(win "$work/self")" --vid 1209 --pid 0001 \
  --device-name 'Tavrin "Sample" Device' --vendor 'Tavrin Test Vendor' 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "--make-package ended with $rc: $out"
for f in inf cat cer; do
  [ -f "$work/self/$stem.$f" ] || fail "no $stem.$f in $work/self"
done
grep -q 'until its certificate is trusted' <<<"$out" || fail "no next steps for a self-signed package: $out"

openssl x509 -inform DER -in "$work/self/$stem.cer" -out "$work/self.pem" 2>"$work/x509.log" ||
  fail "openssl does not read the .cer: $(cat "$work/x509.log")"
osslsigncode verify -in "$work/self/$stem.cat" -CAfile "$work/self.pem" >"$work/verify.log" 2>&1 ||
  fail "osslsigncode does not verify the catalog against its .cer: $(tail -5 "$work/verify.log")"
grep -q 'Signature verification: ok' "$work/verify.log" || fail "osslsigncode says: $(tail -5 "$work/verify.log")"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tavrin make-package test other" \
  -keyout "$work/other.key" -out "$work/other.pem" >/dev/null 2>&1 || fail "openssl cannot make a certificate"
osslsigncode verify -in "$work/self/$stem.cat" -CAfile "$work/other.pem" >"$work/verify-other.log" 2>&1 &&
  fail "osslsigncode verifies the catalog against another certificate"

checked=$("$wine_run" "$command" --check "$(win "$work/self/$stem.inf")" --hardware-id 'USB\VID_1209&PID_0001' \
  --warnings-as-errors 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "--check ended with $rc: $checked"
grep -q 'package check: 0 errors, 0 warnings' <<<"$checked" || fail "the check says: $checked"

# What staging leaves in the prefix goes again (Wine's SetupUninstallOEMInf
# keeps it): later runs for this hardware id would find the driver.
unstage() {
  rm -f "$prefix/drive_c/windows/inf/$stem".{inf,pnf} "$prefix/drive_c/windows/inf/$stem" \
    "$prefix"/drive_c/windows/system32/catroot/*/"$stem.cat"
}
trap unstage EXIT
staged=$("$wine_run" "$command" "$(win "$work/self/$stem.inf")" 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "staging ended with $rc: $staged"
grep -q 'staged in the driver store' <<<"$staged" || fail "not staged: $staged"
[ -f "$prefix/drive_c/windows/inf/$stem.inf" ] || fail "the driver store of $prefix has no $stem.inf after staging"

# The user's PFX: a code-signing certificate of its own.
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=tavrin make-package test signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/signer.key" -out "$work/signer.pem" >/dev/null 2>&1 || fail "openssl cannot make a certificate"
openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -passout 'pass:pfx words' \
  -out "$work/signer.pfx" >/dev/null 2>&1 || fail "openssl cannot write the PFX"
openssl x509 -in "$work/signer.pem" -outform DER -out "$work/signer.cer"

out=$(TAVRIN_TEST_PFX_PASSWORD='pfx words' "$wine_run" "$command" --make-package "$(win "$work/pfx")" \
  --vid 1209 --pid 0001 --device-name 'Tavrin Sample Device' --vendor 'Tavrin Test Vendor' \
  --signer "pfx:$(win "$work/signer.pfx")" --password-env TAVRIN_TEST_PFX_PASSWORD 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "--make-package with a PFX ended with $rc: $out"
cmp -s "$work/pfx/$stem.cer" "$work/signer.cer" || fail "the .cer beside the package is not the PFX's certificate"
grep -q 'until its certificate is trusted' <<<"$out" && fail "a PFX package told to be self-signed: $out"
osslsigncode verify -in "$work/pfx/$stem.cat" -CAfile "$work/signer.pem" >"$work/verify-pfx.log" 2>&1 ||
  fail "osslsigncode does not verify the PFX-signed catalog: $(tail -5 "$work/verify-pfx.log")"

out=$(printf 'pfx words\n' | WINEPREFIX=$prefix "$src/scripts/wine-run" "$command" --make-package "$(win "$work/stdin")" --vid 1209 --pid 0001 \
  --device-name 'Tavrin Sample Device' --vendor 'Tavrin Test Vendor' --signer "pfx:$(win "$work/signer.pfx")" \
  --password-stdin 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "--make-package with the password on standard input ended with $rc: $out"
[ -f "$work/stdin/$stem.cat" ] || fail "no catalog with the password on standard input"

out=$(TAVRIN_TEST_PFX_PASSWORD='wrong words' "$wine_run" "$command" --make-package "$(win "$work/wrong")" \
  --vid 1209 --pid 0001 --device-name 'Tavrin Sample Device' --vendor 'Tavrin Test Vendor' \
  --signer "pfx:$(win "$work/signer.pfx")" --password-env TAVRIN_TEST_PFX_PASSWORD 2>&1)
rc=$?
code=$(code_of $rc "$out")
[ "$code" = 2 ] || fail "a wrong PFX password ended with $code, not 2: $out"
grep -q 'tavrin-install: --signer: ' <<<"$out" || fail "a wrong PFX password is not told under --signer: $out"
grep -q 'wrong words' <<<"$out" && fail "the password is shown: $out"
[ -e "$work/wrong" ] && fail "a wrong PFX password left $(ls -R "$work/wrong")"

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "make-package: all checks passed"
