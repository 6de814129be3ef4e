#!/usr/bin/env bash
# The SDK as an application developer gets it: cmake --install of this
# build into a fresh prefix, the C example (examples/c-parent) configured
# against that prefix with find_package(tavrin CONFIG) and the same
# toolchain, built, and run under Wine: against the DLL and against the
# static library, each a real installation (staging) of the sample package,
# once more with a closing limit shorter than the installer's closing, and
# once cancelled as the installer is about to start; then a tiny C++ use of
# tavrin/parent.hpp (tests/install/cpp-use), built and run the same way;
# last, examples/device-to-driver against a USB device put into the prefix.
# Usage: consumer_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in bin/tavrin-installer.exe bin/tavrin-install.exe bin/tavrin_parent.dll \
         lib/libtavrin_parent.dll.a lib/libtavrin_parent.a \
         include/tavrin/parent.h include/tavrin/parent.hpp include/tavrin/protocol.h include/tavrin/version.h \
         lib/cmake/tavrin/tavrinConfig.cmake lib/cmake/tavrin/tavrinConfigVersion.cmake \
         samples/tavrin-sample/tavrin_sample.inf examples/c-parent/c_parent.c; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
# Nothing of the tests is in the package.
if find "$prefix" \( -iname '*standin*' -o -iname '*session*' -o -iname '*gtest*' -o -iname '*_tests*' \) | grep .; then
  echo "test code in the installed package"; exit 1
fi

cmake -S "$prefix/examples/c-parent" -B "$work/example" \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/configure.log"
cmake --build "$work/example" >"$work/build.log"

# The package as the application ships it: the sample beside the program.
cp -r "$prefix/samples" "$work/example/"
cd "$work/example"
for program in c_parent.exe c_parent_static.exe; do
  echo "== $program"
  # In the Wine prefix CTest gave this test (scripts/wine-test-run).
  "$source/scripts/wine-test-run" "$program" 'samples\tavrin-sample\tavrin_sample.inf' >"$work/$program.out" 2>&1 </dev/null &&
    rc=0 || rc=$?
  cat "$work/$program.out"
  [ "$rc" -eq 0 ] || { echo "$program exited with $rc"; exit 1; }
  grep -q '^tavrin [0-9]' "$work/$program.out"
  grep -q 'copied inf to' "$work/$program.out"
  grep -q '^starting the installer' "$work/$program.out"
  grep -q '^result 0 RC_SUCCESS: ' "$work/$program.out"
done
# The installer's closing pause (a second) is longer than this limit: the
# result stands, with the library's warning.
"$source/scripts/wine-test-run" c_parent.exe --closing-limit 100 'samples\tavrin-sample\tavrin_sample.inf' \
  >"$work/closing.out" 2>&1 </dev/null && rc=0 || rc=$?
cat "$work/closing.out"
[ "$rc" -eq 0 ] || { echo "c_parent.exe --closing-limit 100 exited with $rc"; exit 1; }
grep -q '^warning: the installer did not end within 100 ms of its result' "$work/closing.out"
grep -q '^result 0 RC_SUCCESS: ' "$work/closing.out"
# Cancelled through the options' event as the installer is about to start:
# no result, the cancelled problem, and no installer left running.
"$source/scripts/wine-test-run" c_parent.exe --cancel-at-start 'samples\tavrin-sample\tavrin_sample.inf' \
  >"$work/cancel.out" 2>&1 </dev/null && rc=0 || rc=$?
cat "$work/cancel.out"
# wine-test-run fails a program that exits non-zero, naming its code.
grep -q 'c_parent.exe: exit code 2$' "$work/cancel.out" ||
  { echo "c_parent.exe --cancel-at-start did not exit 2 (no result)"; exit 1; }
grep -q '^starting the installer' "$work/cancel.out"
grep -q '^no result (cancelled): ' "$work/cancel.out"
if grep -q 'copied inf to\|^result ' "$work/cancel.out"; then
  echo "the cancelled run installed"; exit 1
fi

# A tiny C++ use of tavrin/parent.hpp, built the same way: the header
# needs nothing the installed tree lacks.
cmake -S "$source/tests/install/cpp-use" -B "$work/cpp-use" \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/cpp-configure.log"
cmake --build "$work/cpp-use" >"$work/cpp-build.log"
cp -r "$prefix/samples" "$work/cpp-use/"
cd "$work/cpp-use"
"$source/scripts/wine-test-run" cpp_use.exe 'samples\tavrin-sample\tavrin_sample.inf' \
  >"$work/cpp_use.out" 2>&1 </dev/null && rc=0 || rc=$?
cat "$work/cpp_use.out"
[ "$rc" -eq 0 ] || { echo "cpp_use.exe exited with $rc"; exit 1; }
grep -q '^tavrin [0-9]' "$work/cpp_use.out"
tr -d '\r' <"$work/cpp_use.out" | grep -qx 'refusing 0'

# The way from a device to a working driver and back
# (examples/device-to-driver): a USB device put into the prefix, listed
# without a driver, a package made for it, installed with its signer
# trusted, listed with the driver, and removed with the trust.
cmake -S "$prefix/examples/device-to-driver" -B "$work/device-to-driver" \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/way-configure.log"
cmake --build "$work/device-to-driver" >"$work/way-build.log"
cd "$work/device-to-driver"
device='USB\VID_1209&PID_0001\TAVRIN0001'
"$source/scripts/wine-test-run" "$build/bin/usb_device_tool.exe" add "$device" 'USB\VID_1209&PID_0001' 'USB device' </dev/null
"$source/scripts/wine-test-run" device_to_driver.exe package >"$work/way.out" 2>&1 </dev/null && rc=0 || rc=$?
"$source/scripts/wine-test-run" "$build/bin/usb_device_tool.exe" remove "$device" </dev/null
cat "$work/way.out"
[ "$rc" -eq 0 ] || { echo "device_to_driver.exe exited with $rc"; exit 1; }
tr -d '\r' <"$work/way.out" >"$work/way.txt"
# Each line in this order, each once at least; the device's line is
# there before the installation, after it, and gone with the removal.
expected=(
  '1. the USB devices (tavrin_list_devices)'
  '  USB\VID_1209&PID_0001  USB device: no driver'
  "    that is the device: $device, driver none, problem: none"
  '2. a WinUSB package for USB\VID_1209&PID_0001 (tavrin_make_package)'
  '3. install it, trusting its signer (tavrin_install with trust_signer)'
  "is now trusted in the machine's Root store (for code signing only)"
  "is now trusted in the machine's TrustedPublisher store"
  '    driver update completed'
  '  result 0 RC_SUCCESS'
  "    that is the device: $device, driver winusb_1209_0001_1_0_0_0.inf 1.0.0.0, problem: none"
  '4. remove it, and the trust it brought (tavrin_remove_package)'
  '    driver package winusb_1209_0001_1_0_0_0.inf removed from the driver store'
  "is no longer trusted in the machine's Root store"
  "is no longer trusted in the machine's TrustedPublisher store"
  '  result 0 RC_SUCCESS'
  '  USB\VID_1209&PID_0001 is not attached'
  'done'
)
line=0
for want in "${expected[@]}"; do
  found=$(tail -n +$((line + 1)) "$work/way.txt" | grep -nF -m1 -- "$want" | cut -d: -f1) ||
    { echo "device_to_driver.exe: missing, or out of order: $want"; exit 1; }
  line=$((line + found))
done
for f in winusb_1209_0001_1_0_0_0.inf winusb_1209_0001_1_0_0_0.cat winusb_1209_0001_1_0_0_0.cer; do
  [ -f "package/$f" ] || { echo "device_to_driver.exe made no package/$f"; exit 1; }
done

echo "the example installed the sample against the installed package; the C++ header builds and runs against it;" \
  "the device example took a device to a working driver and back"
