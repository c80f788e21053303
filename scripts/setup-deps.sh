#!/usr/bin/env bash
# Installs every Debian package the Zumi client needs to build, run and test.
# Idempotent: apt-get runs only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev lld  # lld: the linker of every build
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svgwidgets6 libqt6opengl6-dev
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  qt6-webengine-dev  # the embedded browser module (sign-in and clinic pages); only Windows/web_view links it
  libnss3-tools  # certutil puts a throwaway CA into the browser's private NSS database (tests, local try-out)
  libboost-all-dev libcpprest-dev libgloox-dev
  libsqlcipher-dev libsqlitecpp-dev
  libcurl4-openssl-dev libjsoncpp-dev libcrypto++-dev libssl-dev openssl
  libarchive-dev  # update packages (tar archives)
  libpacparser-dev libglib2.0-dev gsettings-desktop-schemas  # proxy configuration scripts (pacparser's JavaScript engine); the desktop's proxy settings (GSettings and its proxy schema)
  libprotobuf-dev protobuf-compiler
  libopencv-dev libyuv-dev zlib1g-dev
  opencv-data  # the frontal-face cascade of the background filter's face-based segmenter
  python3-onnx python3-skimage  # tests only: the background filter's test model and portrait
  libspeexdsp-dev  # resampling of alert and test sounds
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth prosody lua-unbound
  sqlite3  # tests only: the database files must not open in the plain sqlite3 tool; never linked
  libxss-dev libdbus-1-dev
  libdw-dev  # elfutils: unwinding and symbolising the stacks of a crash dump
  libx11-dev  # the remote-control replay; tests: typing into the welcome window on a private X server
  libx11-xcb-dev libxext-dev libxcomposite-dev libxdamage-dev libxfixes-dev  # screen and window sharing on X11
  x11-apps xdotool  # tests only: windows to share (xclock, xeyes) and moved over the shared one
  x11-xserver-utils  # tests only: xrandr splits the private X server into two screens
  libxtst-dev  # the remote-control replay (XTEST); tests: pointer moves and clicks on a private X server
  dbus-daemon  # tests only: a private session bus for the screen saver, notifications and tray
  # WebRTC over GStreamer's webrtcbin (ICE by libnice, DTLS-SRTP, SCTP data channels, VP8/Opus)
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev libnice-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  # The voice path: the sound server's client library (GStreamer's pulse elements beside it);
  # the server and pactl/parec for the tests' private sound server
  libpulse-dev gstreamer1.0-pulseaudio pulseaudio pulseaudio-utils
  coturn  # tests only: a TURN server on 127.0.0.1 for the relayed peer test
  iproute2  # tests only: the call tests' private network (a veth pair inside the namespace)
  nftables  # tests only: the loss walks drop a share of one side's media packets with it, inside the private network
  libenchant-2-dev hunspell-en-us  # spelling in the chat input box
  fonts-noto-color-emoji  # emoji grids of the chat picker
  fonts-liberation2 fonts-wqy-microhei  # the chat bubbles' two font families (metric-compatible)
  fonts-dejavu-core  # the bold monospace face of the texts drawn on a share
  stress-ng  # developers' load checks: the flaky-under-load suites run with every core busy
  chromium  # tests only: the independent peers of the interop tests, Jingle and the conference library (headless, fake camera and microphone)
  # tests only: the conference rig's focus, forwarding bridge and bot participants (Debian's python3)
  python3-slixmpp python3-gi python3-gst-1.0 python3-aiohttp gir1.2-gst-plugins-bad-1.0 gir1.2-nice-0.1
  python3-diff-match-patch  # tests only: the reference kit our text patches are checked against
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The interop tests' browser peers run on Node.js with npm (their packages, the conference
# client library and jQuery among them, come from npm's registry by tests/interop's lock file
# at build time): the machine's own, whatever packaged it, or Debian's.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "setup-deps: installing ${#missing[@]} missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
