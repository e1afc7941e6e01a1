# Sourced by the build scripts: when ccache is installed (scripts/setup.sh
# installs it), every build goes through it, so the package builds of the
# system test and of lintian, which compile what the test build compiles,
# take most objects from the cache instead of compiling them again.
compiler_cache=()
if command -v ccache >/dev/null; then
  compiler_cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
