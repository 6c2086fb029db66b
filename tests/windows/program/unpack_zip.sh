#!/usr/bin/env bash
# Makes the Windows zip from the build tree, checks that it holds what a user needs and unpacks
# it, so the program tests run mirelo.exe exactly as a user gets it.
#   unpack_zip.sh BUILD_DIR OUT_DIR
set -euo pipefail
source "$(dirname "$0")/../../../scripts/lib/windows-zip.sh"
build=$1 out=$2
rm -rf "$out"
zip=$(make_windows_zip "$build" "$out")
check_windows_zip "$zip"
unzip -q "$zip" -d "$out"
echo "unpacked $zip ($(du -h "$zip" | cut -f1))"
