# The system test's host side, sourced by scripts/system-test.sh: the test
# service on 127.0.0.1, a throwaway release key, and two releases of the
# package built by scripts/build-package.sh with the service's trust pin (the
# one to install, and a newer one the service publishes as an update).

api_port=27851
connect_port=27852
api="https://127.0.0.1:$api_port"
connect="https://127.0.0.1:$connect_port"
work="$build/run"
share="$work/share"   # seen read-only inside the container as $share_inside
share_inside=/srv/vqx-system-test

service_pid=
testservice=

start_service() {
  mkfifo "$work/service.out"
  "$testservice" serve --data "$work/service" --api-port "$api_port" --connect-port "$connect_port" \
    >"$work/service.out" 2>"$work/service.log" &
  service_pid=$!
  local line
  exec 3<"$work/service.out"
  read -r -t 60 line <&3 || { cat "$work/service.log" >&2; return 1; }
  [ "$line" = "api-origin=$api" ] || { echo "unexpected service origin: $line" >&2; return 1; }
  read -r -t 60 line <&3
}

stop_service() {
  [ -n "$service_pid" ] || return 0
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}

service() { "$testservice" "$@" --data "$work/service"; }

# A change of the test service's fault switches, as a JSON object.
set_service_faults() {
  curl -fsS --max-time 20 --cacert "$work/service/ca.pem" -H 'Content-Type: application/json' \
    -d "$1" "$api/admin/faults" >/dev/null
}

# The two releases. The update is the project's version as a release
# (0.4.12 for 0.4.12-beta.1): the newest the test service's policy accepts.
# The installed package is the patch before it, as the engine takes only an
# update whose version core is newer than its own.
project_version="$(sed -n 's/^set(VQX_AGENT_VERSION "\([^"]*\)".*/\1/p' "$root/CMakeLists.txt")"
next_version="${project_version%%[-+]*}"
current_version="${next_version%.*}.$((${next_version##*.} - 1))"

# The installed programs talk to the test service and take its releases.
# The package build uses the test build's optimisation (scripts/test.sh) and
# sits beside the build directory, at the depth of the test build, so its
# compiler commands are the test build's: with the compiler cache keyed by
# paths relative to the repository (CCACHE_BASEDIR, CCACHE_NOHASHDIR, as
# .ci/run sets them) the cache serves both. CPack strips the programs all
# the same.
release_settings=(
  -DVQX_DEFAULT_API_ORIGIN="$api" -DVQX_DEFAULT_CONNECT_ORIGIN="$connect" -DVQX_RELEASE_HOST=127.0.0.1
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
)
if command -v ccache >/dev/null; then
  release_settings+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The package builds' parallel jobs: CMAKE_BUILD_PARALLEL_LEVEL, else one a core.
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

# build_release BUILD_DIR OUT_DIR [CMake arguments]: every package the build makes.
build_release() {
  local build_dir=$1 out=$2
  shift 2
  mkdir -p "$out"
  CMAKE_BUILD_PARALLEL_LEVEL="$jobs" nice -n 10 bash "$root/scripts/build-package.sh" --gnupg-home "$build/release-key/gnupg" \
    --key "$(cat "$build/release-key/key-id")" --trust-pin "$work/service/trust-v1.json" \
    --build-dir "$build_dir" --out "$out" -- "${release_settings[@]}" "$@" >"$out.log" 2>&1 ||
    { tail -n 30 "$out.log" >&2; return 1; }
}

# The package named $2 (vqx-agent by default) among the .deb files of a folder.
agent_package() {
  local deb
  for deb in "$1"/*.deb; do
    if [ "$(dpkg-deb -f "$deb" Package)" = "${2:-vqx-agent}" ]; then
      echo "$deb"
      return 0
    fi
  done
  return 1
}

prepare_run() {
  rm -rf "$work"
  mkdir -p "$work" "$share"
  if [ ! -s "$build/release-key/key-id" ]; then
    rm -rf "$build/release-key"
    bash "$root/scripts/make-release-key.sh" "$build/release-key" >/dev/null
  fi
  # The test service comes from the Release build that makes the package,
  # configured as scripts/build-package.sh configures it.
  echo "System test: building the test service and the package"
  cmake -S "$root" -B "$build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQX_BUILD_TESTS=OFF \
    -DVQX_PACKAGE_SIGNING_KEY="$(cat "$build/release-key/key-id")" "${release_settings[@]}" \
    -DVQX_AGENT_VERSION="$current_version" >/dev/null
  nice -n 10 cmake --build "$build-release" -j "$jobs" --target vqx-testservice >"$work/testservice-build.log" 2>&1 ||
    { tail -n 30 "$work/testservice-build.log" >&2; return 1; }
  testservice="$build-release/src/testservice/vqx-testservice"
  trap 'stop_container; stop_service' EXIT
  start_service
  cp "$work/service/ca.pem" "$share/ca.pem"

  build_release "$build-release" "$share/current" -DVQX_AGENT_VERSION="$current_version"
  case "${VQX_SYSTEM_TEST_STEPS:-update}" in
    *update*)
      echo "System test: building the newer package $next_version"
      # The same build with another version: only what reads the version is
      # compiled again.
      build_release "$build-release" "$work/next" -DVQX_AGENT_VERSION="$next_version"
      next_package="$(agent_package "$work/next")"
      next_app_package="$(agent_package "$work/next" vqx-agent-app)" ;;
  esac
}
