#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: unit and
# end-to-end tests, the unit tests again under ASan+UBSan, then the fuzzers.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
. scripts/deps.sh
ensure_packages "${PROGRAM_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
# Found once clang is there (and apt's lists are fresh when it was installed).
rt="$(clang_rt_package)"
if [ -n "$rt" ]; then ensure_packages "$rt"; else echo "No compiler-rt package found for clang: the fuzzers may not link" >&2; fi
jobs="$(nproc)"

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DHALVERIN_SANITIZE=ON -DHALVERIN_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE e2e --timeout 600

if command -v clang++ >/dev/null; then
    echo "== fuzzers"
    cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
        -DHALVERIN_FUZZ=ON -DHALVERIN_TESTS=OFF -DHALVERIN_BENCH=OFF >/dev/null
    cmake --build build-fuzz -j"$jobs"
    ctest --test-dir build-fuzz --output-on-failure -j"$jobs" -L fuzz
else
    echo "== fuzzers skipped: clang++ not found"
fi
echo "== all tests passed"
