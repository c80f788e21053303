#!/usr/bin/env bash
# Installs what is missing, builds the client and starts it. Arguments go to zumi.
# Where no Zumi service is configured (no -webapiBaseUrl argument, no install value
# "WebApiBaseUrl" in /etc/xdg/zumi/registry.json or the user's registry.json), the client starts
# on the embedded default instead: the local stand-in service with its demo accounts, signed in
# as demo, exactly as scripts/try-local.sh runs it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

configured=""
for arg in "$@"; do
  case "${arg,,}" in -webapibaseurl | --webapibaseurl) configured=1 ;; esac
done
for hive in /etc/xdg/zumi/registry.json "${XDG_CONFIG_HOME:-$HOME/.config}/zumi/registry.json"; do
  [ -n "$configured" ] || [ ! -r "$hive" ] && continue
  if /usr/bin/python3 - "$hive" <<'PY'
import json, sys
try:
    with open(sys.argv[1]) as f:
        hive = json.load(f)
except (OSError, ValueError):
    sys.exit(1)
for key, values in hive.items():
    if key.lower() != "software\\zumi\\client" or not isinstance(values, dict):
        continue
    for name, value in values.items():
        if name.lower() == "webapibaseurl" and isinstance(value, dict) and value.get("data"):
            sys.exit(0)
sys.exit(1)
PY
  then configured=1; fi
done
if [ -z "$configured" ]; then
  echo "No Zumi service is configured: starting on the embedded default, the local stand-in service and its demo accounts (scripts/try-local.sh)."
  ZUMI_TRY_SIGN_IN=1 exec bash "$root/scripts/try-local.sh" "$@"
fi

bash scripts/setup-deps.sh

build="$root/build/release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUMI_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target zumi
exec "$build/ApplicationLayer/zumi" "$@"
