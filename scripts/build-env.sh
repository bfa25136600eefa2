# Sourced by the build scripts (from the checkout's top folder): compiles
# through ccache when it is there, so that a second build of the same
# sources (another build folder, another clone, a rebuild after a pull)
# takes seconds instead of minutes. Paths inside the checkout are hashed
# relative to it, so clones in other folders share the cache. The compiler's
# output is the same either way.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
