#!/usr/bin/env bash
# Builds HALVERIN and starts it in its program directory (default ./halverin-dir),
# which holds halverin, xhal, the demo board and the data files. Arguments go to halverin.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
. "$top/scripts/deps.sh"
ensure_packages "${PROGRAM_PACKAGES[@]}"
# A build directory of its own; ./build stays the one the tests use.
build="$top/build-run"
configure_program_build "$top" "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target halverin xhal demoboard
dir="${HALVERIN_DIR:-$top/halverin-dir}"
mkdir -p "$dir"
install -m 755 "$build/halverin" "$build/xhal" "$build/demoboard" "$dir/"
for f in "$top"/data/*; do
    [ -e "$f" ] || continue
    [ -e "$dir/$(basename "$f")" ] || cp "$f" "$dir/"
done
cd "$dir"
exec ./halverin "$@"
