#!/usr/bin/env bash
# setup.exe is reproducible: the same sources built in two build folders of different names and
# depths give the same bytes. Prints the SHA-256 of both.
#   reproducible_setup.sh SOURCE_DIR TOOLCHAIN_FILE WORK_DIR
set -euo pipefail
source=$1 toolchain=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
builds=("$work/first" "$work/second/deeper/build")
for dir in "${builds[@]}"; do
  mkdir -p "$dir"
  log=$dir.log
  cmake -S "$source" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DUPDATER_BUILD_TESTS=OFF -DUPDATER_BUILD_BENCHMARKS=OFF >"$log" 2>&1 || { cat "$log"; exit 1; }
  cmake --build "$dir" -j 2 --target setup >>"$log" 2>&1 || { tail -30 "$log"; exit 1; }
done
sha256sum "${builds[0]}/entry/setup.exe" "${builds[1]}/entry/setup.exe"
if ! cmp "${builds[0]}/entry/setup.exe" "${builds[1]}/entry/setup.exe"; then
  cmp -l "${builds[0]}/entry/setup.exe" "${builds[1]}/entry/setup.exe" | head -20
  echo "setup.exe differs between the two builds"
  exit 1
fi
rm -rf "$work"
echo "setup.exe is the same in both builds"
