#!/usr/bin/env bash
# PFX files of each kind openssl writes, for the PFX signer's tests: the
# openssl 3 default (AES-256-CBC, PBKDF2) and -legacy (3DES, RC2), one
# without a password, one without its private key, one whose certificate
# is for TLS servers only, an expired one and one with an EC key. Beside
# each its certificate (DER) and the RSA public key (PEM), for openssl to
# verify what the signer signs. Usage: make_pfx_files.sh OUT
set -euo pipefail
out=$1
rm -rf "$out"
mkdir -p "$out/work"
w=$out/work
password='s3cret pfx words'
fail() { echo "FAIL: $*"; exit 1; }

cert() { # name subject extra-openssl-args...
  local name=$1 subject=$2
  shift 2
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "$subject" -keyout "$w/$name.key" -out "$w/$name.pem" \
    "$@" >/dev/null 2>&1 || fail "openssl cannot make the certificate $name"
}
pfx() { # name key cert pass extra...
  local name=$1 key=$2 pem=$3 pass=$4
  shift 4
  openssl pkcs12 -export -inkey "$key" -in "$pem" -passout "pass:$pass" -out "$out/$name.pfx" "$@" \
    >/dev/null 2>&1 || fail "openssl cannot write $name.pfx"
}
keep() { # name pem
  openssl x509 -in "$2" -outform DER -out "$out/$1.cer"
  openssl x509 -in "$2" -pubkey -noout >"$out/$1.pub.pem"
}

code_signing=(-addext "extendedKeyUsage=codeSigning" -addext "keyUsage=critical,digitalSignature")
cert signer "/CN=Tavrin PFX test signer/O=Tavrin tests" "${code_signing[@]}"
keep signer "$w/signer.pem"
pfx modern "$w/signer.key" "$w/signer.pem" "$password"
pfx legacy "$w/signer.key" "$w/signer.pem" "$password" -legacy
pfx no-password "$w/signer.key" "$w/signer.pem" ""
openssl pkcs12 -export -nokeys -in "$w/signer.pem" -passout "pass:$password" -out "$out/no-key.pfx" \
  >/dev/null 2>&1 || fail "openssl cannot write no-key.pfx"

cert server "/CN=Tavrin TLS server" -addext "extendedKeyUsage=serverAuth"
pfx server-only "$w/server.key" "$w/server.pem" "$password"

# Expired: openssl ca backdates where req cannot.
mkdir -p "$w/ca"
: >"$w/ca/index.txt"
echo 01 >"$w/ca/serial"
cat >"$w/ca.cnf" <<CNF
[ca]
default_ca = old
[old]
database = $w/ca/index.txt
serial = $w/ca/serial
new_certs_dir = $w/ca
default_md = sha256
policy = any
x509_extensions = code
[any]
commonName = supplied
[code]
extendedKeyUsage = codeSigning
keyUsage = critical,digitalSignature
CNF
openssl req -new -newkey rsa:2048 -nodes -subj "/CN=Tavrin expired signer" -keyout "$w/expired.key" \
  -out "$w/expired.csr" >/dev/null 2>&1 || fail "openssl cannot make a request"
openssl ca -batch -config "$w/ca.cnf" -selfsign -keyfile "$w/expired.key" -in "$w/expired.csr" \
  -startdate 20200101000000Z -enddate 20210101000000Z -out "$w/expired.pem" >/dev/null 2>&1 ||
  fail "openssl cannot make the expired certificate"
pfx expired "$w/expired.key" "$w/expired.pem" "$password"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj "/CN=Tavrin EC signer" \
  "${code_signing[@]}" -keyout "$w/ec.key" -out "$w/ec.pem" >/dev/null 2>&1 || fail "openssl cannot make an EC key"
pfx ec "$w/ec.key" "$w/ec.pem" "$password"

printf 'not a PFX file\n' >"$out/not-pfx.pfx"
rm -rf "$w"
echo "PFX files in $out"
