#!/usr/bin/env bash
# Builds HALVERIN and starts it in its program directory (default ./halverin-dir),
# which holds halverin, xhal and the data files. Arguments go to halverin.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
. "$top/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target halverin xhal
dir="${HALVERIN_DIR:-$top/halverin-dir}"
mkdir -p "$dir"
install -m 755 "$top/build/halverin" "$top/build/xhal" "$dir/"
for f in "$top"/data/*; do
    [ -e "$f" ] || continue
    [ -e "$dir/$(basename "$f")" ] || cp "$f" "$dir/"
done
cd "$dir"
exec ./halverin "$@"
