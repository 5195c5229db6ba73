# Shared by scripts/run and scripts/test: install the missing Debian
# packages of scripts/packages.txt and build the project with CMake + Ninja.
set -euo pipefail

VEK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VEK_BUILD=${VEK_BUILD:-$VEK_ROOT/build}
VEK_FUZZ_BUILD=${VEK_FUZZ_BUILD:-$VEK_ROOT/build-fuzz}
VEK_TSAN_BUILD=${VEK_TSAN_BUILD:-$VEK_ROOT/build-tsan}

vek_packages() { grep -v '^\s*#' "$VEK_ROOT/scripts/packages.txt" | grep -v '^\s*$'; }

vek_install_packages() {
  local missing=()
  for p in $(vek_packages); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

vek_jobs() { echo "${VEK_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

vek_build() {
  cmake -S "$VEK_ROOT" -B "$VEK_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVEK_FUZZ_BUILD_DIR="${1:-}" >/dev/null
  cmake --build "$VEK_BUILD" -j "$(vek_jobs)" ${VEK_BUILD_TARGET:+--target "$VEK_BUILD_TARGET"}
  # The default SoundFont of the program lies beside the executable.
  if [ -f /usr/share/sounds/sf2/FluidR3_GM.sf2 ]; then
    ln -sf /usr/share/sounds/sf2/FluidR3_GM.sf2 "$VEK_BUILD/FluidR3 GM.sf2"
  fi
}

# The player alone, without the tests and benchmarks (scripts/run).
vek_build_player() { VEK_BUILD_TARGET=vek-player vek_build; }

vek_build_fuzz() {
  local san="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"
  CC=clang CXX=clang++ cmake -S "$VEK_ROOT" -B "$VEK_FUZZ_BUILD" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build "$VEK_FUZZ_BUILD" -j "$(vek_jobs)"
}

# The threaded engine tests under ThreadSanitizer, in a tree of their own;
# run them with TSAN_OPTIONS="suppressions=$VEK_ROOT/scripts/tsan.supp"
# (scripts/test does). The sanitizer does not model the fences of the
# lock-free statistics, and says so at every compile: -Wno-tsan.
vek_build_tsan() {
  cmake -S "$VEK_ROOT" -B "$VEK_TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVEK_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="-fsanitize=thread -Wno-tsan" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
  cmake --build "$VEK_TSAN_BUILD" -j "$(vek_jobs)" --target test_engine_balance test_engine_dsp test_engine_fs
}
