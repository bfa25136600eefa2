# Sourced by the build scripts: compiles through ccache when it is there, so
# that a second build of the same sources (another build folder, a sanitizer
# build's unchanged flags, a rebuild after a pull) takes seconds instead of
# minutes. The compiler's output is the same either way.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
fi
