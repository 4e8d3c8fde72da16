#!/usr/bin/env bash
# One entry point for the README's commands. It installs what the command needs
# and is missing (Debian packages with apt-get, the Node peers with npm ci),
# builds with CMake and Ninja only what it runs, and then runs it:
#   ./run.sh demo [advanced]   build the two programs, start the local paid-tool server and run callvane against it
#   ./run.sh test              build and run every test (GCC, Release), then build examples/consumer against an install
#   ./run.sh test --sanitize   the same under AddressSanitizer + UndefinedBehaviorSanitizer (clang)
#   ./run.sh bench             release build, benchmarks and comparisons with the Node peers
#   ./run.sh fuzz [SECONDS]    build the libFuzzer harnesses with clang and run each for SECONDS (default 60)
#   ./run.sh tsan              the library's concurrency tests under ThreadSanitizer (GCC)
#   ./run.sh format [--check]  format every C++ file with clang-format-19 (.clang-format), or only check
# Set by CI (.ci/run), off by default:
#   VANE_WERROR=ON        a compiler warning fails the build
#   VANE_BUILD_BENCH=ON   `test` also builds the benchmarks (it does not run them)
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=$(nproc)
WERROR=${VANE_WERROR:-OFF}
TEST_BENCH=${VANE_BUILD_BENCH:-OFF}

# Debian packages by use; each command installs the groups it needs.
BASE=(g++ cmake ninja-build pkg-config ca-certificates
  libsecp256k1-dev libcrypto++-dev libgmp-dev nlohmann-json3-dev libcurl4-openssl-dev)
NODE=(nodejs npm)
GTEST=(libgtest-dev libgmock-dev)
BENCH=(libbenchmark-dev)
CLANG=(clang-19 libclang-rt-19-dev)
FORMAT=(clang-format-19)

log() { printf '==> %s\n' "$*" >&2; }

install_packages() { # install_packages PACKAGE...
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # A machine may bring its own Node: then the Debian one is not needed.
  if command -v node >/dev/null && command -v npm >/dev/null; then
    local kept=()
    for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || kept+=("$p"); done
    missing=("${kept[@]}")
  fi
  if ((${#missing[@]})); then
    log "installing Debian packages: ${missing[*]}"
    local sudo=""; [[ $(id -u) == 0 ]] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

install_peers() {
  local stamp=tests/peer/node_modules/.vane-lock
  if [[ ! -f $stamp ]] || ! cmp -s tests/peer/package-lock.json "$stamp"; then
    log "installing the Node peers (npm ci)"
    (cd tests/peer && npm ci --no-audit --no-fund --loglevel=error)
    cp tests/peer/package-lock.json "$stamp"
  fi
}

configure() { # configure DIR [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVANE_WERROR="$WERROR" "$@" >/dev/null
}

build() { # build DIR [cmake args...]: configure, then build every target it configured
  configure "$@"
  cmake --build "$1" -j "$JOBS"
}

run_tests() { # run_tests DIR
  ctest --test-dir "$1" --output-on-failure -j "$JOBS"
}

check_install() { # check_install BUILD: install it, then build and run examples/consumer against the install alone
  local prefix=$ROOT/$1/install
  rm -rf "$prefix" "$1/consumer"
  cmake --install "$1" --prefix "$prefix" >/dev/null
  cmake -S examples/consumer -B "$1/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$(awk -F= '/^CMAKE_CXX_COMPILER:/ {print $2}' "$1/CMakeCache.txt")" >/dev/null
  cmake --build "$1/consumer"
  log "the library used from its install (examples/consumer):"
  "$1/consumer/pay_demand"
}

cmd=${1:-test}
shift || true
case $cmd in
  test)
    packages=("${BASE[@]}" "${NODE[@]}" "${GTEST[@]}" tmux)
    if [[ $TEST_BENCH == ON ]]; then packages+=("${BENCH[@]}"); fi
    if [[ ${1:-} == --sanitize ]]; then
      install_packages "${packages[@]}" "${CLANG[@]}"; install_peers
      build build-asan -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=Debug -DVANE_SANITIZE=ON \
        -DVANE_BUILD_TESTS=ON -DVANE_BUILD_BENCH="$TEST_BENCH"
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_tests build-asan
    else
      install_packages "${packages[@]}"; install_peers
      # Release (-O3), as `bench` and most users build: GCC 12 warns at -O3 of
      # code that -O2 lets pass (-Wrestrict after deeper inlining), so the
      # warning gate sees what users compile. Without -g it also builds faster.
      build build -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release \
        -DVANE_BUILD_TESTS=ON -DVANE_BUILD_BENCH="$TEST_BENCH"
      run_tests build
      check_install build
    fi
    ;;
  demo)
    install_packages "${BASE[@]}" "${NODE[@]}"; install_peers
    # The library and the two programs only: no tests, no benchmarks. Built as
    # `test` builds, so that either reuses what the other built.
    build build -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release \
      -DVANE_BUILD_TESTS=OFF -DVANE_BUILD_BENCH=OFF
    exec "$ROOT/examples/clients/callvane/demo.sh" "$ROOT/build" "$@"
    ;;
  bench)
    install_packages "${BASE[@]}" "${NODE[@]}" "${BENCH[@]}" time; install_peers
    build build-release -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release \
      -DVANE_BUILD_TESTS=OFF -DVANE_BUILD_BENCH=ON
    exec "$ROOT/bench/compare.sh" "$ROOT/build-release" "$@"
    ;;
  fuzz)
    install_packages "${BASE[@]}" "${CLANG[@]}"
    seconds=${1:-60}
    build build-fuzz -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANE_FUZZ=ON \
      -DVANE_BUILD_TESTS=OFF -DVANE_BUILD_BENCH=OFF
    for harness in build-fuzz/fuzz/*_fuzz; do
      name=$(basename "$harness" _fuzz)
      work=$(mktemp -d)
      log "fuzzing $name for ${seconds}s (log: build-fuzz/$name.log)"
      # New inputs go to a scratch folder; the committed seeds stay as they are.
      status=0
      "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/$name-" "$work" "fuzz/corpus/$name" >"build-fuzz/$name.log" 2>&1 || status=$?
      rm -rf "$work"
      grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|Done)" "build-fuzz/$name.log" || true
      failing=$(ls build-fuzz/"$name"-{crash,leak,timeout,oom}-* 2>/dev/null || true)
      if ((status != 0)) || [[ -n $failing ]]; then
        tail -n 60 "build-fuzz/$name.log" >&2
        log "fuzzer $name failed (exit $status); failing inputs: ${failing:-none}"; exit 1
      fi
    done
    ;;
  tsan)
    install_packages "${BASE[@]}" "${NODE[@]}" "${GTEST[@]}"; install_peers
    configure build-tsan -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DVANE_BUILD_TESTS=ON -DVANE_BUILD_BENCH=OFF \
      -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
    cmake --build build-tsan -j "$JOBS" --target ruvo_test ruvo_concurrency_test
    # On some kernels ThreadSanitizer finds memory mapped where it cannot work
    # ("unexpected memory mapping"); without address randomisation it can.
    norandom=()
    if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
    for t in build-tsan/tests/ruvo/ruvo_test build-tsan/tests/ruvo/ruvo_concurrency_test; do
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "${norandom[@]}" "$t" --gtest_filter='*Concurren*'
    done
    ;;
  format)
    install_packages "${FORMAT[@]}"
    mapfile -t files < <(find ruvo vane examples tests bench fuzz -path tests/peer -prune -o \
      -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort)
    if [[ ${1:-} == --check ]]; then
      clang-format-19 --dry-run -Werror "${files[@]}"
      log "${#files[@]} files formatted as .clang-format says"
    else
      clang-format-19 -i "${files[@]}"
    fi
    ;;
  *)
    echo "usage: $0 {demo [advanced]|test [--sanitize]|bench|fuzz [SECONDS]|tsan|format [--check]}" >&2
    exit 2
    ;;
esac
