# shellcheck shell=bash
# Sourced by the scripts that build the tree (scripts/test, scripts/run,
# .ci/run): one way to configure a build folder.
#
#   configure_build DIR [CMAKE ARGS...]     configures DIR from the checkout
#
# A new folder gets Ninja. When ccache is installed (scripts/setup installs
# it) every compile goes through it: the release and the test configuration
# compile the same sources with the same flags but for a file or two, so
# whichever is built second takes nearly all of its objects from the cache,
# and a rebuild after switching branches is quick. Paths inside the checkout
# are hashed relative to it, so folders side by side share the cache.

build_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

configure_build() {
  local dir=$1
  shift
  local args=(cmake -S "$build_root" -B "$dir" "$@")
  [[ -f $dir/CMakeCache.txt ]] || args+=(-G Ninja)
  if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=$build_root CCACHE_NOHASHDIR=1
    args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  "${args[@]}"
}

# build_tree DIR [TARGETS...]: builds DIR (the given targets, else all).
build_tree() {
  local dir=$1
  shift
  if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=$build_root CCACHE_NOHASHDIR=1
  fi
  if (($# > 0)); then
    cmake --build "$dir" --target "$@"
  else
    cmake --build "$dir"
  fi
}
