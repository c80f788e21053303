#!/usr/bin/env bash
# Installs what is missing, builds the client and starts it. Arguments go to zumi.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup-deps.sh

build="$root/build/release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUMI_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target zumi
exec "$build/ApplicationLayer/zumi" "$@"
