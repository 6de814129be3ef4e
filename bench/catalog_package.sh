#!/usr/bin/env bash
# Makes the catalog benchmark's package in OUT: an INF that copies 199
# files, 100 of them PE files of 512 KiB each (a built DLL with data
# appended, 50 MiB together) and 99 data files of 4 KiB, and its catalog of
# all 200 (SHA-256 member hashes, signed with a throwaway certificate).
#
#   catalog_package.sh SRC OUT PE
set -euo pipefail
src=$1 out=$(realpath -m "$2") pe=$(realpath "$3")
rm -rf "$out"
mkdir -p "$out/package" "$out/cert"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tavrin catalog bench signer" \
  -keyout "$out/cert/key.pem" -out "$out/cert/cert.pem" >/dev/null 2>&1
cd "$out/package"
files=()
for i in $(seq -w 1 100); do
  { cat "$pe"; head -c $((512 * 1024 - $(stat -c %s "$pe"))) /dev/urandom; } >"drv$i.sys"
  files+=("drv$i.sys")
done
for i in $(seq -w 1 99); do
  head -c 4096 /dev/urandom >"data$i.bin"
  files+=("data$i.bin")
done
{
  printf '[Version]\r\nSignature = "$Windows NT$"\r\nClass = USBDevice\r\n'
  printf 'ClassGuid = {88BAE032-5A81-49f0-BC3D-A4FF138216D6}\r\nProvider = %%P%%\r\n'
  printf 'CatalogFile = bench.cat\r\nDriverVer = 12/20/2026,1.0.0.0\r\nPnpLockdown = 1\r\n\r\n'
  printf '[Manufacturer]\r\n%%P%% = Bench, NTamd64\r\n\r\n[Bench.NTamd64]\r\n%%D%% = Bench_Install, USB\\VID_1209&PID_0003\r\n\r\n'
  printf '[SourceDisksNames]\r\n1 = %%D%%\r\n\r\n[SourceDisksFiles]\r\n'
  for f in "${files[@]}"; do printf '%s = 1\r\n' "$f"; done
  printf '\r\n[DestinationDirs]\r\nDefaultDestDir = 13\r\n\r\n[Bench_Install.NT]\r\nCopyFiles = Bench_Files\r\n\r\n[Bench_Files]\r\n'
  for f in "${files[@]}"; do printf '%s\r\n' "$f"; done
  printf '\r\n[Bench_Install.NT.Services]\r\nAddService = benchdrv, 0x00000002, Bench_Service\r\n\r\n'
  printf '[Bench_Service]\r\nServiceType = 1\r\nStartType = 3\r\nErrorControl = 1\r\nServiceBinary = %%13%%\\drv001.sys\r\n\r\n'
  printf '[Strings]\r\nP = "Tavrin"\r\nD = "Tavrin Catalog Bench Device"\r\n'
} >bench.inf
python3 "$src/tests/catalog/make_catalog.py" --hash sha256 --out "$out/unsigned.cat" bench.inf "${files[@]}"
osslsigncode sign -certs "$out/cert/cert.pem" -key "$out/cert/key.pem" -h sha256 -in "$out/unsigned.cat" \
  -out bench.cat >/dev/null
