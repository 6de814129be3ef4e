#!/usr/bin/env bash
# The release test, in two steps that CTest runs as two tests:
#
#   build SRC WORK VERSION
#                     makes a throwaway self-signed code-signing certificate
#                     (and an unrelated second one) in WORK/cert, checks that
#                     scripts/release refuses to sign without a usable
#                     certificate, then runs it from WORK with the
#                     certificate's files named relative to there, into
#                     WORK/out, where an earlier archive already lies with
#                     its line in SHA256SUMS (and a stale line for VERSION's
#                     archive); the staged build is packed once more with the
#                     certificate as PKCS#12 and a password file, into
#                     WORK/p12.
#                     The same build configured with TAVRIN_SIGN=OFF is
#                     packed into WORK/unsigned.
#   check SRC WORK PROBE FILES VERSION NUMERIC
#                     checks both signed archives: SHA256SUMS beside (the
#                     earlier archive's line kept, the stale one replaced) and
#                     inside, exactly the files listed in FILES, every exe
#                     and DLL signed by the throwaway certificate and by no
#                     other, VERSION in the archive's name, every binary's
#                     version resource (NUMERIC and VERSION, read by PROBE
#                     under Wine), --version, the library's version call and
#                     the package config's version; then installs the sample
#                     package under Wine with the programs where the archive
#                     was unpacked. The unsigned archive must say so in its
#                     name and hold no signature.
#
# Every failed check prints what it saw; the step fails if any did.
set -uo pipefail
step=$1 src=$2 work=$3
wine_run=$src/scripts/wine-test-run
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# osslsigncode verify prints the whole signature; keep it for failures only.
verify_signature() { # file cafile [leaf-hash]
  local args=(verify -in "$1" -CAfile "$2")
  [ -z "${3:-}" ] || args+=(-require-leaf-hash "sha256:$3")
  osslsigncode "${args[@]}" >"$work/verify.log" 2>&1
}

# An archive already in the output folder, with its line in SHA256SUMS.
earlier=tavrin-installer-1.0.0-win64-unsigned.zip

build() {
  local version=$4
  rm -rf "$work"
  mkdir -p "$work/cert"
  local c=$work/cert
  for name in signer other; do
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tavrin release test $name" \
      -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
      -addext "basicConstraints=critical,CA:FALSE" \
      -keyout "$c/$name.key" -out "$c/$name.pem" >/dev/null 2>&1 || { fail "openssl could not make a certificate"; return; }
  done
  printf 'tavrin-test-password\n' >"$c/password"
  openssl pkcs12 -export -in "$c/signer.pem" -inkey "$c/signer.key" -out "$c/signer.p12" \
    -passout "file:$c/password" >/dev/null 2>&1 || fail "openssl could not make a PKCS#12 file"

  # Refusals come before any building: each must leave no build folder.
  # what | TAVRIN_SIGN_CERT | TAVRIN_SIGN_KEY | TAVRIN_SIGN_PKCS12 | arguments | message
  local cases=(
    "no certificate at all|||||no signing certificate"
    "a certificate without its key|$c/signer.pem||||no signing certificate"
    "a key file that is not there|$c/signer.pem|$c/missing.key|||signing file not readable: $c/missing.key"
    "a PKCS#12 file that is not there|||$c/missing.p12||signing file not readable: $c/missing.p12"
    "a timestamp for an unsigned archive||||--unsigned --timestamp http://127.0.0.1:9|nothing to timestamp"
    "an unknown argument|$c/signer.pem|$c/signer.key||--sign|unknown argument: --sign"
  )
  local row what cert key p12 args expected out rc
  for row in "${cases[@]}"; do
    IFS='|' read -r what cert key p12 args expected <<<"$row"
    # shellcheck disable=SC2086 # the arguments are words on purpose
    out=$(env -u TAVRIN_SIGN_CERT -u TAVRIN_SIGN_KEY -u TAVRIN_SIGN_PKCS12 -u TAVRIN_SIGN_PASSWORD_FILE \
            ${cert:+TAVRIN_SIGN_CERT=$cert} ${key:+TAVRIN_SIGN_KEY=$key} ${p12:+TAVRIN_SIGN_PKCS12=$p12} \
            "$src/scripts/release" $args --out "$work/refused-out" --build-dir "$work/refused-build" 2>&1)
    rc=$?
    [ $rc -ne 0 ] || fail "$what: scripts/release succeeded"
    [[ $out == *"$expected"* ]] || fail "$what: expected '$expected', got: $out"
    [ ! -e "$work/refused-build" ] && [ ! -e "$work/refused-out" ] || fail "$what: something was built"
  done

  # What the folder held before: an earlier archive and its line, and a
  # line for this version's archive that no longer holds.
  mkdir -p "$work/out"
  printf 'an earlier archive\n' >"$work/out/$earlier"
  {
    (cd "$work/out" && sha256sum "$earlier")
    echo "$(printf '0%.0s' {1..64})  tavrin-installer-$version-win64.zip"
  } >"$work/out/SHA256SUMS"
  # The certificate's files as README names them: relative to where the
  # command is run.
  if ! (cd "$work" && env -u TAVRIN_SIGN_PKCS12 -u TAVRIN_SIGN_PASSWORD_FILE \
         TAVRIN_SIGN_CERT=cert/signer.pem TAVRIN_SIGN_KEY=cert/signer.key \
         "$src/scripts/release" --out "$work/out" --build-dir "$work/build") >"$work/release.log" 2>&1; then
    cat "$work/release.log"
    fail "scripts/release failed"
    return
  fi
  # The same build packed again, signed from a PKCS#12 file and a password file.
  if ! (cd "$work/build" &&
        env -u TAVRIN_SIGN_CERT -u TAVRIN_SIGN_KEY \
          TAVRIN_SIGN_PKCS12="$c/signer.p12" TAVRIN_SIGN_PASSWORD_FILE="$c/password" \
          cpack -G ZIP -B "$work/p12") >"$work/p12.log" 2>&1; then
    cat "$work/p12.log"
    fail "cpack with a PKCS#12 certificate failed"
  fi
  # Unsigned only when the build asks for it.
  if ! (cmake -DTAVRIN_SIGN=OFF "$work/build" &&
        cd "$work/build" && env -u TAVRIN_SIGN_CERT -u TAVRIN_SIGN_KEY cpack -G ZIP -B "$work/unsigned") \
        >"$work/unsigned.log" 2>&1; then
    cat "$work/unsigned.log"
    fail "cpack of an unsigned archive failed"
  fi
}

check_archive() { # folder, probe, files, version, numeric version, name suffix ("" or -unsigned), earlier archive beside
  local dir=$1 probe=$2 files=$3 version=$4 numeric=$5 suffix=$6 before=${7:-}
  local c=$work/cert
  local top=tavrin-installer-$version-win64$suffix
  local archive=$top.zip
  echo "-- $dir"

  local beside expected_beside archives
  beside=$(cd "$dir" && find . -maxdepth 1 -type f -printf '%f\n' | sort | tr '\n' ' ')
  expected_beside=$(printf '%s\n' SHA256SUMS "$archive" ${before:+"$before"} | sort | tr '\n' ' ')
  [ "$beside" = "$expected_beside" ] || fail "$dir holds '$beside', not '$expected_beside'"
  archives=$(printf '%s\n' "$archive" ${before:+"$before"} | sort)
  [ "$(cut -d' ' -f3- "$dir/SHA256SUMS")" = "$archives" ] || fail "SHA256SUMS beside the archive: $(cat "$dir/SHA256SUMS")"
  (cd "$dir" && sha256sum -c --strict SHA256SUMS) || fail "the archive does not match SHA256SUMS beside it"

  # Exactly the listed files, all inside the one top folder.
  local listed
  listed=$(unzip -Z1 "$dir/$archive" | grep -v '/$' | sort)
  local expected
  expected=$(sed "s|^|$top/|" "$files" | sort)
  [ "$listed" = "$expected" ] || fail "the archive's files differ from the list: $(diff <(echo "$expected") <(echo "$listed") | grep '^[<>]' | tr '\n' ' ')"

  rm -rf "$dir/unpacked"
  mkdir "$dir/unpacked"
  unzip -q "$dir/$archive" -d "$dir/unpacked" || { fail "unzip failed"; return; }
  local root=$dir/unpacked/$top
  (cd "$root" && sha256sum -c --strict --quiet SHA256SUMS) || fail "the files do not match SHA256SUMS inside the archive"
  local summed all
  summed=$(cut -d' ' -f3- "$root/SHA256SUMS")
  all=$(cd "$root" && find . -type f ! -path ./SHA256SUMS | sed 's|^\./||' | sort)
  [ "$summed" = "$all" ] || fail "SHA256SUMS inside does not list exactly the other files: $summed"

  local leaf
  leaf=$(openssl x509 -in "$c/signer.pem" -outform DER | sha256sum | cut -d' ' -f1)
  local binaries=() f
  while IFS= read -r f; do binaries+=("$f"); done < <(cd "$root" && find . -type f \( -name '*.exe' -o -name '*.dll' \) | sed 's|^\./||' | sort)
  [ ${#binaries[@]} -gt 0 ] || fail "no exe or DLL in the archive"
  for f in "${binaries[@]}"; do
    if [ -n "$suffix" ]; then
      ! verify_signature "$root/$f" "$c/signer.pem" || fail "$f: signed in an unsigned archive"
      continue
    fi
    verify_signature "$root/$f" "$c/signer.pem" "$leaf" || { cat "$work/verify.log"; fail "$f: signature does not verify against the test certificate"; }
    ! verify_signature "$root/$f" "$c/other.pem" || fail "$f: signature verifies against an unrelated certificate"
  done
  [ -z "$suffix" ] || return

  # Windows' own reading of each version resource: fixed versions and strings.
  local config_version=$numeric
  while [ "$(tr -cd . <<<"$numeric" | wc -c)" -lt 3 ]; do numeric=$numeric.0; done
  local probed
  probed=$(cd "$root" && "$wine_run" "$probe" "${binaries[@]}" | tr -d '\r')
  local i=0 line
  for f in "${binaries[@]}"; do
    i=$((i + 1))
    line=$(sed -n "${i}p" <<<"$probed")
    [ "$line" = "$numeric $numeric $version $version" ] || fail "$f: version resource '$line', expected '$numeric $numeric $version $version'"
  done

  local shown
  shown=$(cd "$root" && "$wine_run" bin/tavrin-install.exe --version | tr -d '\r')
  [[ " $(echo $shown) " == *" $version "* ]] || fail "tavrin-install --version shows '$shown', not $version"

  # The parent library's version call, from the unpacked DLL, and the
  # version find_package(tavrin) compares.
  local called
  called=$(cd "$root" && "$wine_run" "$probe" --library 'bin\tavrin_parent.dll' | tr -d '\r')
  [ "$called" = "$version" ] || fail "tavrin_version() of the unpacked DLL gives '$called', not $version"
  grep -qxF "set(PACKAGE_VERSION \"$config_version\")" "$root/lib/cmake/tavrin/tavrinConfigVersion.cmake" ||
    fail "the package config's version is not $config_version: $(grep -m1 PACKAGE_VERSION "$root/lib/cmake/tavrin/tavrinConfigVersion.cmake")"

  # The programs work where the archive was unpacked.
  local run rc
  run=$(cd "$root" && "$wine_run" bin/tavrin-install.exe 'samples\tavrin-sample\tavrin_sample.inf')
  rc=$?
  [ $rc -eq 0 ] || fail "the sample installation from the unpacked archive ended with $rc: $run"
}

check() {
  local probe=$4 files=$5 version=$6 numeric=$7
  [ -f "$work/out/SHA256SUMS" ] || { fail "no release in $work/out: did release_build run?"; return; }
  check_archive "$work/out" "$probe" "$files" "$version" "$numeric" "" "$earlier"
  check_archive "$work/p12" "$probe" "$files" "$version" "$numeric" ""
  check_archive "$work/unsigned" "$probe" "$files" "$version" "$numeric" -unsigned
}

case $step in
  build) build "$@" ;;
  check) check "$@" ;;
  *) echo "usage: release_test.sh build|check SRC WORK ..."; exit 2 ;;
esac
[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "release $step: all checks passed"
