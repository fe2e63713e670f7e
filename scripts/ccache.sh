# Sourced by the build scripts: compile through ccache, shared by every clone
# on this machine. Paths under the clone are hashed relative to it, and the
# build folder's own path is left out, so a second clone hits the cache. The
# settings travel with the launcher, so a later `cmake --build` by hand keeps
# them. Sets cmake_launcher to the cmake arguments that turn it on.
cmake_launcher=()
if command -v ccache >/dev/null; then
  launcher="env;CCACHE_BASEDIR=$root;CCACHE_NOHASHDIR=true;ccache"
  cmake_launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher")
fi
