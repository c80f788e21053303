#!/usr/bin/env bash
# Installs what is missing, builds the client and a local stand-in for the Zumi web
# service and its XMPP server (a private Prosody with a demo account and its echo contact),
# starts both on 127.0.0.1 and the client against them. The demo account's name and password
# are printed at start. The stand-in keeps its passwords, its addresses and its server's data in
# build/local-home/service, so a later run signs in to the same account and finds its chats;
# remove that folder for a new start. Settings and logs stay in build/local-home. Arguments go
# to zumi (e.g. -login demo <password>).
# --meeting (first argument): also the conference rig (tests/conference-rig: a stand-in focus and
# forwarding bridge, with two bots that join every conference the focus opens), a second
# account "demo2" (demo's contact) and a second client signed in as demo2, for trying meetings.
# Both clients put every call on the stand-in's bridge at once ("-use_media_server always"), so a
# call from demo to demo2 is a meeting that the two bots join: four people meet. Unless the
# arguments sign in (-login) or name a link (-uri), demo signs in through the stand-in's link, whose
# commands also turn the meeting window on, as a meeting service's page does: its More menu's
# Participants entry makes and joins breakout rooms. The clinic's visit is inside a meeting, and the
# waiting patient's client (ZUMI_TRY_PATIENT=1) takes the clinician's calls by itself
# (-auto_accept), so a clinician in a meeting calls the patient into it.
# ZUMI_TRY_BUILD=<build folder>: take zumi and the local service from that folder as they are
# (nothing is configured or built there). ZUMI_TRY_SIGN_IN=1: the client signs in as demo at
# start (scripts/run.sh sets it when no service is configured), unless the arguments sign in.
# ZUMI_TRY_PATIENT=1: also the clinic's waiting patient's client, signed in, with its own folders
# in build/local-home/patient.
# The client runs with build/local-home as its home: the embedded browser trusts the stand-in's
# certificates through a private NSS database there (build/local-home/.pki/nssdb).
set -euo pipefail
meeting=""
meetingargs=()
if [ "${1:-}" = "--meeting" ]; then
  meeting="--meeting"
  shift
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

if [ -n "${ZUMI_TRY_BUILD:-}" ]; then
  build="$(cd "$ZUMI_TRY_BUILD" && pwd)"
  for binary in ApplicationLayer/zumi tests/service/zumi_local_service; do
    [ -x "$build/$binary" ] || { echo "ZUMI_TRY_BUILD: $build/$binary is missing" >&2; exit 1; }
  done
else
  build="$root/build/release"
  if [ ! -x "$build/ApplicationLayer/zumi" ]; then
    echo "First run: building zumi and the local service in $build; this takes several minutes."
  fi

  bash scripts/setup-deps.sh

  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUMI_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target zumi zumi_local_service
fi

home="$root/build/local-home"
mkdir -p "$home"
chmod 700 "$home"
export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state"
export ZUMI_CA_BUNDLE="$home/local-service-ca.pem"

# Sets the client's install value $1 to $2 in the try-out's own registry.json.
install_value() {
  mkdir -p -m 700 "$XDG_CONFIG_HOME/zumi"
  /usr/bin/python3 - "$XDG_CONFIG_HOME/zumi/registry.json" "$1" "$2" <<'PY'
import json, os, sys
path, name, value = sys.argv[1], sys.argv[2], sys.argv[3]
try:
    with open(path) as f:
        hive = json.load(f)
except (OSError, ValueError):
    hive = {}
hive.setdefault("Software\\Zumi\\Client", {})[name] = {"type": "string", "data": value}
fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
with os.fdopen(fd, "w") as f:
    json.dump(hive, f)
PY
}

out="$home/service.out"
"$build/tests/service/zumi_local_service" $meeting "$ZUMI_CA_BUNDLE" "$home/service" >"$out" &
service=$!
others=()
trap 'kill "$service" "${others[@]}" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 1 300); do
  grep -q '^ready ' "$out" 2>/dev/null && break
  kill -0 "$service" 2>/dev/null || { echo "the local service did not start" >&2; exit 1; }
  sleep 0.1
done
url="$(sed -n 's/^ready //p' "$out")"
xmpp="$(sed -n 's/^xmpp //p' "$out")"
[ -n "$url" ] && [ -n "$xmpp" ] || { echo "the local service did not report its addresses" >&2; exit 1; }
echo "local service at $url, XMPP server at $xmpp"
account="$(sed -n 's/^account //p' "$out")"
echo "sign in as: $account"
echo "or sign in at start: bash scripts/try-local.sh -login $account"
# The stand-in's web-service key is the client's install value, so the link it printed
# (queued: sign in as demo, then start) works: bash scripts/try-local.sh -uri '<link>'.
servicekey="$(sed -n 's/^web-service-key //p' "$out")"
link="$(sed -n 's/^link //p' "$out")"
if [ -n "$servicekey" ] && [ -n "$link" ]; then
  install_value WebServiceKey "$servicekey"
  echo "or let a web link sign in and start: bash scripts/try-local.sh -uri '$link'"
fi
# The signed links of the stand-in's portal ("Invite or Import Contacts") carry its site token.
sitetoken="$(sed -n 's/^site-token //p' "$out")"
[ -z "$sitetoken" ] || install_value SiteToken "$sitetoken"
# The embedded browser (sign-in pages of the "oidc.example" organisations, the clinic's pages)
# checks certificates through NSS, not the bundle: the stand-in's authorities go into a private
# database in the try-out's home, made anew each run as the stand-in's certificates are.
nssdb="$home/.pki/nssdb"
if command -v certutil >/dev/null && [ -r "$ZUMI_CA_BUNDLE" ]; then
  rm -rf "$nssdb"
  mkdir -p -m 700 "$nssdb"
  certutil -N -d "sql:$nssdb" --empty-password
  n=0
  pem=""
  while IFS= read -r line; do
    pem+="$line"$'\n'
    [ "$line" = "-----END CERTIFICATE-----" ] || continue
    printf '%s' "$pem" >"$nssdb/ca.pem"
    certutil -A -d "sql:$nssdb" -n "zumi-local-ca-$n" -t C,, -i "$nssdb/ca.pem"
    n=$((n + 1))
    pem=""
  done <"$ZUMI_CA_BUNDLE"
  rm -f "$nssdb/ca.pem"
elif ! command -v certutil >/dev/null; then
  echo "certutil is missing (package libnss3-tools): the embedded browser will refuse the stand-in's pages" >&2
fi
# The data hub: a recorded PC303 (the hub's test recording) plays on a pseudo-terminal that the
# install value names, and the hub serves it on https://127.0.0.1:4433/vitals with a certificate
# of a throwaway authority, which the embedded browser trusts like the stand-in's.
hub="$home/datahub"
mkdir -p -m 700 "$hub"
if openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=zumi try-out data hub CA" \
     -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
     -keyout "$hub/ca-key.pem" -out "$hub/ca.pem" 2>/dev/null &&
   openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$hub/key.pem" -out "$hub/cert.csr" 2>/dev/null &&
   openssl x509 -req -in "$hub/cert.csr" -CA "$hub/ca.pem" -CAkey "$hub/ca-key.pem" -CAcreateserial -days 30 \
     -extfile <(printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n') \
     -out "$hub/cert.pem" 2>/dev/null; then
  [ ! -d "$nssdb" ] || certutil -A -d "sql:$nssdb" -n zumi-local-datahub -t C,, -i "$hub/ca.pem"
  install_value DataHubCertificateFolder "$hub"
  install_value DataHubSerialPorts "$hub/pc303"
  /usr/bin/python3 scripts/play-pc303.py tests/data/datahub/pc303_stream.bin "$hub/pc303" &
  others+=($!)
  echo "a recorded PC303 plays on $hub/pc303; its live vitals: curl --cacert $hub/ca.pem https://127.0.0.1:4433/vitals"
else
  echo "openssl could not make the data hub's certificate: no vitals in this run" >&2
fi
export HOME="$home"
contact="$(sed -n 's/^contact //p' "$out")"
[ -z "$contact" ] || echo "your contact \"$contact\" answers every chat message with the same text, and every call with your own picture and sound"
if [ -n "$meeting" ]; then
  read -r component secret xmppca < <(sed -n 's/^meeting //p' "$out")
  read -r _ account2 password2 < <(grep '^account2 ' "$out")
  bots="$(sed -n 's/^bots //p' "$out" | tr ' ' ',')"
  /usr/bin/python3 tests/conference-rig/conference_standin.py --port "$component" --secret "$secret" \
    --bots "$bots" --c2s-port "${xmpp##*:}" --ca "$xmppca" --record "$home/conference.jsonl" \
    >"$home/conference.out" 2>&1 &
  others+=($!)
  echo "conference stand-in: record $home/conference.jsonl; bots $(echo "$bots" | sed 's/:[^,]*//g') join every conference"
  home2="$home/second"
  mkdir -p "$home2"
  chmod 700 "$home2"
  mkdir -p -m 700 "$home2/run"
  XDG_DATA_HOME="$home2/data" XDG_CONFIG_HOME="$home2/config" XDG_STATE_HOME="$home2/state" XDG_RUNTIME_DIR="$home2/run" \
    "$build/ApplicationLayer/zumi" -debug_file "$home2/zumi.log" -webapiBaseUrl "$url" -xmpp_server_address "$xmpp" \
    -use_media_server always -login "$account2" "$password2" &
  others+=($!)
  echo "second client signed in as $account2 (log: $home2/zumi.log)"
  echo "call $account2 from your main window (the video button of its chat) and answer in its window: the bots join the meeting"
  meetingargs=(-use_media_server always)
fi
presence="$(sed -n 's/^clinic-presence //p' "$out")"
if [ -n "$presence" ]; then
  # The clinic presence server is the stand-in's: the install value names it.
  install_value ClinicPresenceHost "$presence"
  read -r _ patient patientpw < <(grep '^clinic-patient ' "$out")
  echo "clinic platform \"clinic\": your waiting patient $patient (password $patientpw) is listed and shows as available"
  echo "a click on the patient on the Clinic page opens the visit, whose page shows the data hub's live vitals"
  patientargs=()
  if [ -n "$meeting" ]; then
    echo "the patient's visit is inside a meeting: in a meeting (call $account2), the visit's Call on the Clinic page brings the patient into yours"
    # A patient's client that takes no calls by itself refuses the clinician's move.
    patientargs=(-auto_accept)
  fi
  if [ -n "${ZUMI_TRY_PATIENT:-}" ]; then
    # The patient's client: folders of its own (a client started plainly beside the first one
    # meets the first one's lock and ends at once), the stand-in's certificates as the first's.
    home3="$home/patient"
    mkdir -p -m 700 "$home3" "$home3/run"
    XDG_DATA_HOME="$home3/data" XDG_CONFIG_HOME="$home3/config" XDG_STATE_HOME="$home3/state" XDG_RUNTIME_DIR="$home3/run" \
      "$build/ApplicationLayer/zumi" -debug_file "$home3/zumi.log" -webapiBaseUrl "$url" -xmpp_server_address "$xmpp" \
      "${meetingargs[@]}" "${patientargs[@]}" -login "$patient" "$patientpw" &
    others+=($!)
    echo "the waiting patient's client signed in as $patient (log: $home3/zumi.log)"
  else
    echo "ZUMI_TRY_PATIENT=1 bash scripts/try-local.sh also starts the patient's client, signed in"
  fi
fi
signin=()
if [ -n "$meeting" ] && [ -n "$link" ] && [ -n "$servicekey" ]; then
  signin=(-uri "$link")
  for arg in "$@"; do
    case "${arg,,}" in -login | --login | -uri | --uri) signin=() ;; esac
  done
  if [ ${#signin[@]} -gt 0 ]; then
    echo "signing in as demo through the stand-in's link, which turns the meeting window on: in a meeting, its More menu's Participants makes and joins breakout rooms"
  else
    echo "signed in by the arguments, the meeting window stays off (no breakout rooms); without them the stand-in's link turns it on"
  fi
elif [ -n "${ZUMI_TRY_SIGN_IN:-}" ]; then
  signin=(-login ${account})
  for arg in "$@"; do
    case "${arg,,}" in -login | --login) signin=() ;; esac
  done
  [ ${#signin[@]} -eq 0 ] || echo "signing in as ${account%% *}"
fi
echo "log: $home/zumi.log"
"$build/ApplicationLayer/zumi" -debug_file "$home/zumi.log" -webapiBaseUrl "$url" -xmpp_server_address "$xmpp" \
  "${meetingargs[@]}" "${signin[@]}" "$@"
