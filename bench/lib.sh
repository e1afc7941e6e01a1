# The setup the bench scripts share: comparison tools, Release builds, the
# local test service with an enrolled agent, and reading /usr/bin/time -v.
# Sourced by the scripts beside it: . "$(dirname "$0")/lib.sh"

# bench_install_missing COMMAND:PACKAGE...: installs with apt-get the packages
# whose command is missing (comparison tools only, never agent dependencies).
bench_install_missing() {
  local pair missing=()
  for pair in "$@"; do
    command -v "${pair%%:*}" > /dev/null || missing+=("${pair#*:}")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing comparison tools: ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# bench_release_build DIR TARGET...: a Release build of the targets in DIR.
bench_release_build() {
  local build=$1
  shift
  echo "Building $* (Release) in $build..."
  cmake -S "$bench_repo_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQX_BUILD_TESTS=OFF > /dev/null
  ninja -C "$build" "$@" > /dev/null
}

# bench_time_field FILE wall|user|sys|rss: one value of /usr/bin/time -v (wall in seconds, rss in KiB).
bench_time_field() {
  case $2 in
    wall) awk -F': ' '/Elapsed \(wall clock\)/ {
            n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$1" ;;
    user) awk -F': ' '/User time/ { print $2 }' "$1" ;;
    sys) awk -F': ' '/System time/ { print $2 }' "$1" ;;
    rss) awk -F': ' '/Maximum resident set size/ { print $2 }' "$1" ;;
  esac
}

# bench_start_service TESTSERVICE WORK: starts the test service on 127.0.0.1
# with its data in WORK/service and points HOME, XDG_DATA_HOME and the CA at
# WORK. Sets service_pid, service_data, api, connect and trust. The caller
# stops it with bench_stop_service (usually from its EXIT trap).
bench_start_service() {
  local testservice=$1 work=$2
  mkdir -p "$work/home" "$work/xdg"
  service_data=$work/service
  "$testservice" serve --data "$service_data" > "$work/service.out" 2> "$work/service.err" &
  service_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^connect-origin=' "$work/service.out" 2> /dev/null && break
    sleep 0.1
  done
  api=$(sed -n 's/^api-origin=//p' "$work/service.out")
  connect=$(sed -n 's/^connect-origin=//p' "$work/service.out")
  if [ -z "$connect" ]; then
    echo "the test service did not start" >&2
    cat "$work/service.err" >&2
    return 1
  fi
  export SSL_CERT_FILE=$service_data/ca.pem HOME=$work/home XDG_DATA_HOME=$work/xdg
  trust=$service_data/trust-v1.json
}

bench_stop_service() {
  [ -n "${service_pid:-}" ] || return 0
  kill "$service_pid" 2> /dev/null || true
  wait "$service_pid" 2> /dev/null || true
}

# bench_enroll TESTSERVICE AGENT STATE: one simulated target (its id in
# `target_id`), and an agent enrolled through an invitation that accepted the
# target's repository key.
bench_enroll() {
  local testservice=$1 agent=$2 state=$3
  target_id=$("$testservice" add-target --data "$service_data")
  "$testservice" invite --data "$service_data" |
    "$agent" enroll --invitation-stdin --api "$api" --connect "$connect" --trust "$trust" --state "$state" > /dev/null
  "$agent" accept-key --trust "$trust" --state "$state" > /dev/null
}

# bench_fresh_work TESTSERVICE AGENT WORK: WORK emptied and made private, the
# test service started there and an agent enrolled with its state in
# WORK/state (set in `state`). Stop the service with bench_stop_service.
bench_fresh_work() {
  local testservice=$1 agent=$2 work=$3
  rm -rf "$work"
  mkdir -p "$work"
  chmod 700 "$work"
  state=$work/state
  bench_start_service "$testservice" "$work"
  bench_enroll "$testservice" "$agent" "$state"
}

bench_repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
