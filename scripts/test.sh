#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer + UndefinedBehaviorSanitizer
# and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# Each step's seconds, so a slow step reads off the log.
step_start=$SECONDS
step_done() { echo "step time: $1 $((SECONDS - step_start)) s"; step_start=$SECONDS; }
# Free disk at each stage, so a run that fills the disk says so plainly. The three build trees
# (sanitizers, fuzz targets, ThreadSanitizer) take about 13 GB together at their peak, while the
# tests run. GCC's Release tree (2.9 GB built) comes and goes before the other two, beside the
# sanitizer tree alone.
disk_free() { echo "disk: $(df -Pk "$root" | awk 'NR == 2 { printf "%.1f", $4 / 1048576 }') GB free $1"; }
disk_free "at the start"
trap 'disk_free "where a step failed"' ERR

bash scripts/setup-deps.sh
step_done packages

jobs="$(nproc)"
build="$root/build/test"
# Batched (unity) sources and line tables only: a cold 2-core machine builds the tree in a
# fraction of the time, and sanitizer reports still name file and line. Unoptimised: the
# product's sources compile in 30 % less time than at -O1 (the whole sanitizer build 2,525 s of
# a core against 3,098 s), while the tests, whose time goes to waiting, sanitized start-ups,
# Qt, GStreamer and the codecs, took 4 % more CPU time (3,071 s against 2,959 s). The
# sanitizers check every access all the same, unoptimised code keeping none in registers.
build_flags=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O0" -DZUMI_BUILD_TESTS=ON
             -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)
# clang builds it, in 42 % less compile time than GCC (1,520 s of a core against 2,624 s, every
# step timed on the same 13 cores; cold on two cores 634 s against 1,102 s), and its tests take
# as long (the same CPU time on 13 cores, 2,233 s against 2,252 s; on two cores, side by side on
# the same machine, 1,158 s against 1,087 s).
# (Two-core runs of its tests before the playout stopped keeping the sound server at its
# shortest latency took longer, and calls timed out.) The ThreadSanitizer tree stays with GCC:
# clang 14's race checker deadlocks in the C library's name service while it symbolizes.
cmake -S . -B "$build" "${build_flags[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZUMI_SANITIZE=ON \
      -DZUMI_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
step_done sanitizer-build
disk_free "after the sanitizer build"

# Tests never touch the user's own folders.
scratch="$(mktemp -d /tmp/zumi-test.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/run" "$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
       XDG_STATE_HOME="$scratch/state" XDG_CACHE_HOME="$scratch/cache"
export QT_QPA_PLATFORM=offscreen
# Every test process has cache folders of its own, where GStreamer would otherwise scan all of
# its plugins again (a helper process loading 250 libraries, for each sanitized zumi and peer):
# they share one registry, which GStreamer writes whole and renames into place.
export GST_REGISTRY="$scratch/cache/gstreamer-registry.bin"
# intercept_tls_get_addr=0: the sanitizer runtime (GCC 12's and clang 14's alike) sizes a library's dynamic thread storage by reading
# a header it guesses sits before any block 16 bytes past a page, and glibc 2.36 keeps no such
# header: a block placed there by chance (Hunspell's, in the input box tests) gave the exit leak
# scan a bogus range that crashed its tracer. glibc takes those blocks from the intercepted
# malloc and points at them from the thread's vector, so the scan still reaches what they hold.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0:suppressions=$root/tests/asan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"

# The sanitizer tests spend much of their time waiting on servers, child processes and time-outs.
# Meanwhile the benchmarks (to keep them building), GCC's Release tree, the fuzz targets and the
# ThreadSanitizer tree build at the lowest priority, on the CPU time the tests leave: at nice 19 a
# compile gets about 1/70 of a core a test wants, so the tests see a machine no busier than their
# slots make it. Fewer compiles at once than cores on larger machines: the tests' processes need
# the memory.
fuzz="$root/build/fuzz"
tsan="$root/build/tsan"
gcc_tree="$root/build/gcc-release"
bg_jobs=$(( jobs <= 4 ? jobs : jobs / 2 ))
bg_log="$scratch/background-builds.log"
background_builds() {
  local t=$SECONDS
  # Linked to show that they still link (a failed link fails the run), then removed: never run
  # here, they would hold 2.3 GB while the other trees build.
  cmake --build "$build" -j "$bg_jobs" --target benches
  rm -f "$build"/bench/*_bench
  echo "step time: (beside the tests) benches $((SECONDS - t)) s"; t=$SECONDS
  # Every target with GCC too, Debian's default compiler and the user's build: the Release tree
  # with the tests and the benchmarks, so that code only clang accepts fails the run. Built only
  # to show that it builds (the tests run in the sanitizer tree), then removed whole before the
  # fuzz and ThreadSanitizer trees build: nothing in it is used again.
  cmake -S . -B "$gcc_tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUMI_BUILD_TESTS=ON -DZUMI_BUILD_BENCH=ON \
        -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
  cmake --build "$gcc_tree" -j "$bg_jobs"
  rm -rf "$gcc_tree"
  echo "step time: (beside the tests) gcc-build $((SECONDS - t)) s"; t=$SECONDS
  # Not batched: the fuzz libraries take only the files their targets reach, and a batch would
  # pull a file's unreached neighbours (and what those need) into the link.
  CC=clang CXX=clang++ cmake -S tests/fuzz -B "$fuzz" -G Ninja -DCMAKE_CXX_FLAGS_DEBUG="-g1" >/dev/null
  cmake --build "$fuzz" -j "$bg_jobs"
  echo "step time: (beside the tests) fuzz-build $((SECONDS - t)) s"; t=$SECONDS
  cmake -S . -B "$tsan" "${build_flags[@]}" -DZUMI_TSAN=ON >/dev/null
  cmake --build "$tsan" -j "$bg_jobs" --target tsan_suites
  echo "step time: (beside the tests) tsan-build $((SECONDS - t)) s"
}
# Its own process group (job control on for the fork), so that whatever ends the run ends
# every compiler of the background builds too.
set -m
( set -e; renice -n 19 -p "$BASHPID" >/dev/null; background_builds ) > "$bg_log" 2>&1 &
bg_pid=$!
set +m
trap 'kill -TERM -- "-$bg_pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT

# ctest's slots (resource groups, cmake/ZumiLibrary.cmake): "cpus" for the cases that compute,
# "waits", twice as many as cores, for the cases that mostly wait on servers, child processes or
# a library's own time-outs (zumi_waiting_cases in tests/CMakeLists.txt), which run beside them.
# "walks" bounds the heavy meeting walks (zumi_heavy_cases: three zumi, or two with bots) that run at
# once, each of which also holds a "cpus" or "waits" slot.
resources="$scratch/ctest-resources.json"
ctest_slots() {  # <cpus> <waits> <walks>: the resource file, and $slots for ctest's -j
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "0", "slots": %d}], "waits": [{"id": "0", "slots": %d}], "walks": [{"id": "0", "slots": %d}]}]}\n' \
         "$1" "$2" "$3" > "$resources"
  slots=$(($1 + $2))
}
# Half as many "cpus" slots again as cores: such a case keeps three quarters of a core busy on
# average (measured), the rest of its time it waits for its children and servers too.
cpus_slots=$((3 * jobs / 2)) waits_slots=$((2 * jobs))
# Memory bounds them too: each sanitized zumi holds up to 800 MB and the meeting walks start two to
# four of them with their servers, so a machine with many cores and little memory runs no more
# cases at once than one per free gigabyte (at one and a half, 33 cases filled a 15-core, 24 GB
# machine once the meeting walks came together); past that it swaps or kills, the hang
# watch's stack dumps take what is left, and every case times out together.
mem_gb=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
max_cases=$mem_gb
if [ "$max_cases" -lt 4 ]; then max_cases=4; fi
if [ $((cpus_slots + waits_slots)) -gt "$max_cases" ]; then
  cpus_slots=$(((cpus_slots * max_cases) / (cpus_slots + waits_slots)))
  if [ "$cpus_slots" -lt 1 ]; then cpus_slots=1; fi
  waits_slots=$((max_cases - cpus_slots))
  echo "test slots bounded by memory (${mem_gb} GB free): ${cpus_slots} cpus, ${waits_slots} waits"
fi
# One heavy walk at a time, on any machine: each measures what its participants hear within a second
# and see within a bound, and three at once beside the other cases (one per four cores on a 15-core
# machine) failed one to four of them a run on those bounds, a different one each time. One after
# another they take about 12 minutes there, beside the rest.
walks_slots=1
ctest_slots "$cpus_slots" "$waits_slots" "$walks_slots"
ctest --test-dir "$build" --output-on-failure -j "$slots" --resource-spec-file "$resources" --timeout 600
step_done tests

if ! wait "$bg_pid"; then
  tail -n 60 "$bg_log"
  disk_free "when the background builds failed"
  echo "background builds failed"
  exit 1
fi
disk_free "with all three trees built"
grep -E '^step time' "$bg_log" || true
step_done background-builds-after-tests

# Pack and envelope codecs, the JSON readers, the local TCP API, web links, chat text's web
# addresses, the data hub's device and request readers, ICE candidates and session
# descriptions, upload answers, room invitations' reasons, the realtime database's command
# queue, conference source information, the XMPP stanza stack and the Jingle conversions under
# libFuzzer for a bounded time, over the checked-in corpora (new inputs go to a scratch folder). A crash, an
# escaping exception, a sanitizer report or (XMPP) a stanza that takes the client more than 50 ms
# fails the run.
mkdir -p "$fuzz/artifacts" "$scratch/corpus/packs" "$scratch/corpus/envelopes" "$scratch/corpus/json" \
         "$scratch/corpus/stanzas" "$scratch/corpus/sdp" "$scratch/corpus/jingle" "$scratch/corpus/bridge" \
         "$scratch/corpus/tcpapi" "$scratch/corpus/weblinks" "$scratch/corpus/webreplies" "$scratch/corpus/datahub" \
         "$scratch/corpus/clinic_presence" "$scratch/corpus/appshare_packs" "$scratch/corpus/firebase_streams" \
         "$scratch/corpus/bridge_channel" "$scratch/corpus/chatlinks" "$scratch/corpus/candidates" \
         "$scratch/corpus/uploadreplies" "$scratch/corpus/invitereasons" "$scratch/corpus/firebase_queue" \
         "$scratch/corpus/sourceinfo" "$scratch/corpus/negotiation"
# The targets run side by side, as many at once as there are cores (each is one process, bounded
# by its own time); each one's last lines are printed in turn once all have ended.
fuzz_logs="$scratch/fuzz"
mkdir -p "$fuzz_logs"
fuzz_names=()
fuzz_start() {  # <target> <libFuzzer flags and corpus folders...>
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
  ( status=0
    "$fuzz/$1" -print_final_stats=1 -artifact_prefix="$fuzz/artifacts/" "${@:2}" > "$fuzz_logs/$1.log" 2>&1 || status=$?
    echo "$status" > "$fuzz_logs/$1.status" ) &
  fuzz_names+=("$1")
}
fuzz_start pack_reader_fuzz -max_total_time=12 -runs=400000 "$scratch/corpus/packs" tests/data/packs
fuzz_start protobuf_envelope_fuzz -max_total_time=12 -runs=400000 "$scratch/corpus/envelopes" tests/data/envelopes
fuzz_start appshare_pack_fuzz -max_total_time=10 -runs=400000 -max_len=4096 "$scratch/corpus/appshare_packs" tests/data/appshare_packs
fuzz_start json_entry_fuzz -max_total_time=15 -runs=400000 "$scratch/corpus/json" tests/data/json
fuzz_start tcp_api_fuzz -max_total_time=12 -runs=200000 -max_len=4096 "$scratch/corpus/tcpapi" tests/data/tcpapi
fuzz_start web_link_fuzz -max_total_time=8 -runs=400000 -max_len=4096 "$scratch/corpus/weblinks" tests/data/weblinks
fuzz_start firebase_stream_fuzz -max_total_time=8 -runs=400000 -max_len=4096 "$scratch/corpus/firebase_streams" \
           tests/data/firebase_streams
fuzz_start chat_link_fuzz -max_total_time=6 -runs=400000 -max_len=4096 -timeout=2 "$scratch/corpus/chatlinks" tests/data/chatlinks
fuzz_start web_query_reply_fuzz -max_total_time=8 -runs=400000 -max_len=4096 "$scratch/corpus/webreplies" tests/data/webreplies
fuzz_start xmpp_stanza_fuzz -max_total_time=15 -runs=200000 -max_len=65536 "$scratch/corpus/stanzas" tests/data/stanzas
fuzz_start bridge_json_fuzz -max_total_time=10 -runs=200000 -max_len=65536 "$scratch/corpus/bridge" tests/data/bridge
fuzz_start bridge_channel_fuzz -max_total_time=8 -runs=200000 -max_len=16384 "$scratch/corpus/bridge_channel" \
           tests/data/bridge_channel
fuzz_start datahub_fuzz -max_total_time=10 -runs=400000 -max_len=8192 "$scratch/corpus/datahub" tests/data/datahub/fuzz
fuzz_start clinic_presence_fuzz -max_total_time=8 -runs=400000 -max_len=4096 "$scratch/corpus/clinic_presence" \
           tests/data/clinic_presence
fuzz_start ice_candidate_fuzz -max_total_time=6 -runs=400000 -max_len=4096 "$scratch/corpus/candidates" tests/data/candidates
fuzz_start negotiation_fuzz -max_total_time=8 -runs=200000 -max_len=16384 "$scratch/corpus/negotiation" tests/data/negotiation \
           tests/data/sdp
fuzz_start upload_reply_fuzz -max_total_time=4 -runs=400000 -max_len=4096 "$scratch/corpus/uploadreplies" tests/data/uploadreplies
fuzz_start invite_reason_fuzz -max_total_time=4 -runs=400000 -max_len=4096 "$scratch/corpus/invitereasons" tests/data/invitereasons
fuzz_start firebase_queue_fuzz -max_total_time=8 -runs=400000 -max_len=8192 "$scratch/corpus/firebase_queue" \
           tests/data/firebase_queue
fuzz_start source_info_fuzz -max_total_time=6 -runs=400000 -max_len=8192 "$scratch/corpus/sourceinfo" tests/data/sourceinfo
fuzz_start sdp_fuzz -max_total_time=12 -runs=400000 "$scratch/corpus/sdp" tests/data/sdp
fuzz_start jingle_sdp_fuzz -max_total_time=10 -runs=200000 -max_len=65536 "$scratch/corpus/jingle" tests/data/jingle \
           tests/data/stanzas
wait
fuzz_failed=0
for name in "${fuzz_names[@]}"; do
  if [ "$(cat "$fuzz_logs/$name.status")" != 0 ]; then
    # The whole report and the input that broke it (when small), so a failure seen only here
    # can be replayed from the log alone.
    grep -v '^INFO\|^#[0-9]' "$fuzz_logs/$name.log" | tail -n 120
    for a in $(grep -o "Test unit written to [^ ]*" "$fuzz_logs/$name.log" | sed 's/.* //'); do
      [ -f "$a" ] && [ "$(stat -c %s "$a")" -le 65536 ] && echo "input $(basename "$a") (base64): $(base64 -w0 "$a")"
    done
    echo "$name failed"
    fuzz_failed=1
  else
    tail -n 12 "$fuzz_logs/$name.log"
  fi
done
[ "$fuzz_failed" = 0 ]
step_done fuzz

# The core toolkit's suites, the XMPP session's threads, the address-book model and the WebRTC
# layer's threads and peers again under ThreadSanitizer: a data race fails the run.
# Every case's process sleeps a second at its exit (the race checker's atexit_sleep_ms, so that
# what other threads still do then is checked too), and a case keeps a quarter of a core busy
# on average (measured), but timing-sensitive cases then flaked beside the waiting ones: two
# "cpus" slots a core here.
ctest_slots "$((2 * jobs))" "$((2 * jobs))" "$walks_slots"
# suppress_equal_addresses=0: the echo canceller reads the playout's audio from buffers under
# a lock ThreadSanitizer cannot see, a suppressed race on a new address with every 10 ms; the
# list of such addresses it would otherwise keep and search grows all call long, until the
# capture thread, holding that lock, stalls the playout and the capture both.
# G_SLICE=always-malloc: GLib's slice allocator passes small blocks between threads under locks
# the race checker cannot see, and GLib reads the setting before a program's main could set it.
G_SLICE=always-malloc \
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppress_equal_addresses=0:suppressions=$root/tests/tsan.supp" \
  ctest --test-dir "$tsan" --output-on-failure -j "$slots" --resource-spec-file "$resources" --timeout 600 -L tsan
step_done tsan-tests
echo "step time: total $SECONDS s"
