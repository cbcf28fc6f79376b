#!/usr/bin/env bash
# Fuzzes the stub core, the text-file reader and the encoder/decoder round
# trip with libFuzzer under ASan and UBSan, SECONDS_PER_TARGET each (default
# 60), side by side when there are four cores or more:
#
#     scripts/fuzz.sh [SECONDS_PER_TARGET]
#
# Installs clang and its libFuzzer runtime when they are missing (Debian
# packages), builds the targets in build-fuzz/, makes the seed corpus (bare
# containers by `qrx create` of samples/ and of some sources at every level,
# plus the hand-made corner cases of tests/fuzz/seeds.cpp) and runs each
# target over build-fuzz/corpus/TARGET, which keeps what it found new from
# one run to the next. Exits non-zero on any finding; the input that failed
# is left in build-fuzz/findings/TARGET/ (make it a fixture under
# tests/robustness/regressions/, named TARGET-WHAT, once it is understood).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET]" >&2; exit 2; }

scripts/setup.sh
have_libfuzzer() {
  command -v clang++ >/dev/null &&
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
      clang++ -x c++ -fsanitize=fuzzer,address,undefined -o /dev/null - 2>/dev/null
}
if ! have_libfuzzer; then
  echo "fuzz: installing clang and libclang-rt-14-dev"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    clang libclang-rt-14-dev >/dev/null
  have_libfuzzer || { echo "fuzz: clang cannot build a libFuzzer target" >&2; exit 1; }
fi

build=build-fuzz
targets=(fuzz_stub fuzz_text_file fuzz_round_trip make_seeds)
# The seeds' containers come from the archiver of the ordinary build when
# there is one, else from one built here.
qrx=build/bin/qrx
[[ -x $qrx ]] || { qrx=$build/bin/qrx; targets+=(qrx); }
CXX=clang++ cmake -S . -B "$build" -DQRX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds/containers"
for level in fast normal best; do
  "$qrx" create --container --level "$level" -o "$seeds/containers/samples-$level.qrx" samples/* >/dev/null
  "$qrx" create --container --level "$level" -o "$seeds/containers/sources-$level.qrx" \
    README.md src/decode/window_decoder.cpp src/control/startup.cpp src/platform/platform.h >/dev/null
done
"$build/bin/make_seeds" "$seeds" "$seeds"/containers/*.qrx

declare -A max_len=([stub]=16384 [text_file]=4096 [round_trip]=8192)
# Runs one target; its verdict goes to $build/fuzz-TARGET.result.
fuzz() {
  local target=$1 corpus=$build/corpus/$1 findings=$build/findings/$1 log=$build/fuzz-$1.log
  mkdir -p "$corpus" "$findings"
  if "$build/bin/fuzz_$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10 \
       -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds/$target" \
       >"$log" 2>&1; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target: ${runs:-?} inputs in ${seconds} s, no finding (corpus $(ls "$corpus" | wc -l) inputs)" \
      >"$build/fuzz-$target.result"
  else
    { echo "fuzz: $target: FINDING (log $log, input in $findings/):"
      grep -m1 -E 'check failed|ERROR|SUMMARY|deadly signal|timeout' "$log" || tail -n 20 "$log"; } \
      >"$build/fuzz-$target.result"
    return 1
  fi
}

# With cores to spare the targets run side by side, else one after another.
status=0
if (($(nproc) >= 4)); then
  pids=()
  for target in stub text_file round_trip; do fuzz "$target" & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
else
  for target in stub text_file round_trip; do fuzz "$target" || status=1; done
fi
cat "$build"/fuzz-{stub,text_file,round_trip}.result
exit "$status"
