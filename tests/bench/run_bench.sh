#!/usr/bin/env bash
# The whole benchmark: the native one (updater_bench, Google Benchmark) and the Windows one
# (updater_bench_windows) under Wine, on the 32-bit build that ships where this kernel runs
# 32-bit code, else on the 64-bit build. Build trees as the test command has them
# ($UPDATER_BUILD_ROOT, default build/ in the source tree); only the benchmark targets are built.
# The large cases write about 2.5 GB of temporary files (removed at exit): natively under
# $TMPDIR, under Wine in a throwaway prefix in the build tree. Arguments go to updater_bench.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
root=${UPDATER_BUILD_ROOT:-$here/build}
jobs=${UPDATER_JOBS:-2}

can_run_32bit() { /lib/ld-linux.so.2 --version >/dev/null 2>&1; }

build() {  # name, target, cmake arguments...
  local dir=$root/$1 target=$2; shift 2
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_BUILD_BENCHMARKS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$target" >/dev/null
}

echo "== CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) CPUs," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"

if can_run_32bit; then
  windows=windows-i686
  toolchain=mingw-i686
else
  echo "== this kernel runs no 32-bit code, so Wine cannot run the 32-bit setup.exe's build:"
  echo "   the Windows benchmark runs the 64-bit build instead"
  windows=windows-x86_64
  toolchain=mingw-x86_64
fi
build native updater_bench
build "$windows" updater_bench_windows -DCMAKE_TOOLCHAIN_FILE="$here/cmake/$toolchain.cmake" \
  -DUPDATER_NATIVE_TOOLS_DIR="$root/native"

echo "== native (x86-64)"
"$root/native/tests/bench/updater_bench" "$@"

echo
echo "== Windows build ($windows) under Wine"
prefix=$root/$windows/bench-wineprefix
# The prefix's Wine server lingers after the program; it is ended before the prefix goes.
remove_prefix() {
  if [ -d "$prefix" ]; then WINEPREFIX=$prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; fi
  rm -rf "$prefix" "$prefix.lock"
}
remove_prefix
trap remove_prefix EXIT
(cd "$root/$windows/tests/bench" &&
  WINEPREFIX=$prefix "$here/cmake/wine-run" ./updater_bench_windows.exe)
