# The container of the system test, sourced by scripts/system-test.sh: a
# throwaway copy of the kept Debian tree booted with systemd-nspawn (its own
# systemd as PID 1, the host's network), and the ways into it.

nspawn_pid=
init_pid=

# The container's PID 1, seen from here: the systemd process whose innermost
# process id is 1, below systemd-nspawn.
find_init() {
  local p
  for p in $(pgrep -x systemd); do
    if grep -q '^NSpid:.*[[:space:]]1$' "/proc/$p/status" 2>/dev/null &&
      [ "$(ps -o ppid= -p "$p" | tr -d ' ')" = "$nspawn_pid" ]; then
      echo "$p"
      return 0
    fi
  done
  return 1
}

boot_container() {
  if ! mountpoint -q /run/systemd/nspawn; then
    mkdir -p /run/systemd/nspawn
    mount -t tmpfs tmpfs /run/systemd/nspawn
  fi
  echo "System test: booting Debian 12"
  systemd-nspawn --quiet --directory="$tree" --ephemeral --register=no --keep-unit --boot \
    --machine=vqx-system-test --bind-ro="$share:$share_inside" \
    </dev/null >"$work/console.log" 2>&1 &
  nspawn_pid=$!
  wait_until 60 find_init >/dev/null || fail "the container's systemd did not start"
  init_pid="$(find_init)"
  # Until its bus is up the container's systemd cannot be asked at all.
  wait_until 180 boot_finished
  case "$system_state" in
    running) ;;
    degraded) inside systemctl --failed --no-legend >&2 || true ;;
    *) fail "the container's systemd reached \"$system_state\", not \"running\"" ;;
  esac
}

system_state=
boot_finished() {
  system_state="$(timeout 20 nsenter -t "$init_pid" -a systemctl is-system-running --wait 2>/dev/null)"
  case "$system_state" in
    running | degraded | maintenance | stopping | offline) return 0 ;;
    *) return 1 ;;
  esac
}

stop_container() {
  [ -n "$nspawn_pid" ] || return 0
  # systemd-nspawn asks the container's systemd to power off on SIGTERM.
  kill "$nspawn_pid" 2>/dev/null || true
  local i
  for i in $(seq 60); do
    kill -0 "$nspawn_pid" 2>/dev/null || break
    sleep 1
  done
  kill -KILL "$nspawn_pid" 2>/dev/null || true
  wait "$nspawn_pid" 2>/dev/null || true
  nspawn_pid=
}

# A command as root inside the container, with a clean environment.
inside() {
  nsenter -t "$init_pid" -a -- /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}

# wait_until SECONDS COMMAND...: true as soon as the command succeeds.
wait_until() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 1
  done
}

# What a failure leaves for the reader: the container's journal and console.
fail() {
  echo "System test FAILED: $*" >&2
  if [ -n "$init_pid" ] && kill -0 "$init_pid" 2>/dev/null; then
    inside journalctl --no-pager -o short-monotonic >"$work/journal.log" 2>&1 || true
    echo "The container's journal: $work/journal.log; its console: $work/console.log" >&2
    tail -n 40 "$work/journal.log" >&2 || true
  fi
  exit 1
}
