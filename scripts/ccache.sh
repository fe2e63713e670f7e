# Sourced by the build scripts: compile through ccache, shared by every clone
# on this machine. Paths under the clone are hashed relative to it, and the
# build folder's own path is left out, so a second clone hits the cache.
# Sets cmake_launcher to the cmake arguments that turn it on.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
cmake_launcher=()
if command -v ccache >/dev/null; then
  cmake_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
