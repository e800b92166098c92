# shellcheck shell=bash
# Sourced by scripts/ostrevane, scripts/test and bench/run.sh: the checks
# and the configure and build steps they share. Expects $root, the
# project's root, to be set by the script that sources it.
# shellcheck disable=SC2154

# Says plainly what to install when CMake or a C++ compiler is missing.
require_build_tools() {  # SCRIPT_NAME
  local missing=()
  command -v cmake >/dev/null || missing+=(cmake)
  if [[ -z "${CXX:-}" ]] && ! command -v c++ >/dev/null && ! command -v g++ >/dev/null &&
     ! command -v clang++ >/dev/null; then
    missing+=(g++)
  fi
  if ((${#missing[@]})); then
    echo "$1: ${missing[*]} not found: the build needs CMake 3.20 or newer and a C++20 compiler" \
         "(Debian: sudo apt-get install cmake g++)"
    exit 1
  fi
}

# Written once a configure has finished, so a configure that failed or was
# cut short (which leaves a CMakeCache.txt but no build files) is redone.
configure_stamp() { echo "$1/CMakeFiles/configured-by-scripts"; }

forget_configure() {  # BUILD_DIR
  rm -f "$(configure_stamp "$1")"
}

configure() {  # BUILD_DIR CMAKE_ARGS...
  local build="$1"; shift
  forget_configure "$build"
  cmake -S "$root" -B "$build" "$@" && touch "$(configure_stamp "$build")"
}

configure_if_needed() {  # BUILD_DIR CMAKE_ARGS...
  if [[ -f "$(configure_stamp "$1")" && -f "$1/CMakeCache.txt" ]]; then return 0; fi
  configure "$@"
}

# Builds the named targets (all without one). CMAKE_BUILD_PARALLEL_LEVEL
# caps the jobs on a shared machine.
build_targets() {  # BUILD_DIR [TARGET...]
  local build="$1"; shift
  local targets=()
  (($#)) && targets=(--target "$@")
  cmake --build "$build" "${targets[@]}" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
}
