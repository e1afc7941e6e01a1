# The system test's steps, sourced by scripts/system-test.sh once the
# container runs: the package's real units under the container's systemd,
# driven as root and as a user with lingering enabled.

user=alice
uid=1000
home=/home/$user
restart_marker=/run/vqx-agent-restart-required
restart_status=/run/vqx-agent-restart-status.json

step() { echo "System test: $*"; }

# A command as the user, with the user's own service manager and bus.
as_user() {
  inside runuser -u "$user" -- /usr/bin/env HOME="$home" XDG_RUNTIME_DIR="/run/user/$uid" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$uid/bus" "$@"
}
user_systemctl() { inside systemctl --user --machine="$user@" "$@"; }
user_unit_active() { [ "$(user_systemctl is-active "$1" 2>/dev/null)" = active ]; }
main_pid() { inside systemctl show --property=MainPID --value "$1"; }
user_main_pid() { user_systemctl show --property=MainPID --value "$1"; }
process_alive() { inside kill -0 "$1" 2>/dev/null; }

# The user's engine state, as the daemon keeps it.
state_dir=
agent_state() { inside cat "$state_dir/$1"; }
runtime_status() { agent_state status.json 2>/dev/null | jq -r "$1" 2>/dev/null; }
recovery_ready_after() {
  [ "$(runtime_status .active)" = false ] &&
    runtime_status .message | grep -q 'Recovery Ready' &&
    [ "$(runtime_status '.lastBackupAt // ""')" != "$1" ] && [ -n "$(runtime_status '.lastBackupAt // ""')" ]
}

# Fleet commands from the simulated target, through the test service.
target=
agent_id=
order() {
  service fleet-command --target "$target" --agent "$agent_id" --action "$1" | jq -r .commandId
}
result_with() {
  service fleet-results --target "$target" --agent "$agent_id" |
    jq -e -c --arg id "$1" --arg status "$2" 'select(.commandId == $id and .status == $status)'
}
answered() {
  service fleet-results --target "$target" --agent "$agent_id" | jq -e -c --arg id "$1" 'select(.commandId == $id)'
}

restart_status_is() { inside cat "$restart_status" 2>/dev/null | jq -e --arg s "$1" '.status == $s' >/dev/null; }
coordinator_failures() {
  inside journalctl --no-pager -o cat -u vqx-agent-restart.service | grep -c '^VQX updater restart coordinator: ' ||
    true
}
installed_version() { inside dpkg-query -W -f '${Version}' vqx-agent; }
debian_version() { echo "${1//-/\~}"; }

# The engine's package of a folder of the share, as the container sees it.
# The container is a server, with nobody at a desktop: it gets the engine's
# package alone, as a headless install does (the application's package is
# checked by the package tests and lintian).
packages_in() {
  local deb
  deb="$(agent_package "$share/$1")" || fail "no vqx-agent package in $1"
  echo "$share_inside/$1/$(basename "$deb")"
}

install_package() {
  step "apt-get install of the package"
  # The installed programs trust the test service's authority, as the system's.
  inside sh -c 'mkdir -p /etc/ssl/certs && cat "$1" >/etc/ssl/certs/ca-certificates.crt' sh "$share_inside/ca.pem"
  inside useradd --create-home --uid "$uid" --shell /bin/bash "$user"
  # shellcheck disable=SC2046
  inside apt-get install -y --no-install-recommends $(packages_in current) >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "apt-get install of the package failed"; }
  local unit
  for unit in vqx-agent-updater.service vqx-agent-restart.path; do
    [ "$(inside systemctl is-enabled "$unit")" = enabled ] || fail "$unit is not enabled"
    wait_until 20 inside systemctl -q is-active "$unit" || fail "$unit is not active"
  done
  [ "$(inside systemctl --global is-enabled vqx-agent.service)" = enabled ] ||
    fail "vqx-agent.service is not enabled for the users"
  installed_as_packaged
}

# What the installed package is besides its units: headless (the engine's
# package pulls no Qt), documented (its manual pages open with man) and its
# root updater sandboxed (systemd's exposure score at most 5, "MEDIUM").
installed_as_packaged() {
  local qt
  qt="$(inside dpkg -l | grep -i qt6 || true)"
  [ -z "$qt" ] || fail "installing vqx-agent pulled in Qt: $qt"
  local page shown
  for page in "1 vqx-agent" "8 vqx-agent-updater"; do
    # shellcheck disable=SC2086
    shown="$(inside env MANPAGER=cat MANWIDTH=80 man $page 2>&1 || true)"
    grep -q "^NAME" <<<"$shown" || fail "man $page does not show the manual page: $(head -n 3 <<<"$shown")"
  done
  local exposure
  exposure="$(inside systemd-analyze security --no-pager vqx-agent-updater.service 2>&1 |
    sed -n 's/.*Overall exposure level for vqx-agent-updater.service: \([0-9.]*\).*/\1/p')"
  [ -n "$exposure" ] || fail "systemd-analyze security gave no exposure level for the updater"
  awk -v e="$exposure" 'BEGIN { exit !(e <= 5.0) }' ||
    fail "the updater's unit is exposed $exposure (systemd-analyze security), more than 5"
  step "installed headless (no Qt), man vqx-agent works, the updater's exposure is $exposure"
}

start_user_daemon() {
  step "a user with lingering enabled gets vqx-agent.service"
  inside loginctl enable-linger "$user"
  wait_until 60 user_unit_active vqx-agent.service || fail "the user's vqx-agent.service is not running"
  local pid owner
  pid="$(user_main_pid vqx-agent.service)"
  owner="$(inside ps -o user= -p "$pid")"
  [ "$owner" = "$user" ] || fail "vqx-agent.service runs as \"$owner\", not as $user"
  state_dir="$home/.local/state/$(sed -n 's/^inline constexpr std::string_view kAgentIdentifier = "\(.*\)";$/\1/p' \
    "$build-release/generated/product/build_config.h")"
}

enroll_and_back_up() {
  step "enrollment, and the daemon's first backup to Recovery Ready"
  target="$(service add-target)"
  service invite | as_user vqx-agent enroll --invitation-stdin --api "$api" --connect "$connect" >/dev/null ||
    fail "enrollment failed"
  as_user vqx-agent accept-key >/dev/null || fail "the repository key was not received"
  as_user sh -c 'mkdir -p "$HOME/Documents" && for i in 1 2 3 4; do head -c 300000 /dev/urandom >"$HOME/Documents/f$i"; done'
  printf '{"schema":"vqx.agent-settings.v1","enabled":true,"intervalMinutes":240,"sources":["%s"]}' "$home/Documents" |
    as_user vqx-agent configure --json-stdin >/dev/null || fail "the folder could not be configured"
  agent_id="$(agent_state config.json | jq -r .deviceId)"
  # Nobody asks for this backup: the daemon finds it due and starts its worker.
  wait_until 120 recovery_ready_after "" || fail "the daemon's backup did not reach Recovery Ready"
}

restart_during_backup() {
  step "systemctl --user restart during a backup leaves the worker running"
  local before worker daemon command
  before="$(runtime_status .lastBackupAt)"
  # The target holds the recovery point back, so the backup waits for it.
  set_service_faults '{"relay-pending-polls":"100000"}'
  command="$(order start-backup)"
  wait_until 60 inside pgrep -u "$uid" -f 'vqx-agent backup-all .*--fleet-managed' >/dev/null ||
    fail "the fleet-ordered backup did not start its worker"
  worker="$(inside pgrep -u "$uid" -f 'vqx-agent backup-all .*--fleet-managed')"
  daemon="$(user_main_pid vqx-agent.service)"
  user_systemctl restart vqx-agent.service
  wait_until 30 user_unit_active vqx-agent.service || fail "vqx-agent.service did not come back"
  [ "$(user_main_pid vqx-agent.service)" != "$daemon" ] || fail "the daemon was not restarted"
  process_alive "$worker" || fail "restarting vqx-agent.service ended the backup worker"
  set_service_faults '{}'
  wait_until 120 recovery_ready_after "$before" || fail "the backup did not complete after the restart"
  result_with "$command" accepted >/dev/null || fail "the start-backup command was not accepted"
  # The command waited in the old daemon's memory; the new daemon never knew
  # it. Once a command ordered after the backup ended is answered, the new
  # daemon has had its turn to answer the old one, so its silence shows.
  local validate
  validate="$(order validate-agent)"
  wait_until 60 answered "$validate" >/dev/null || fail "the restarted daemon did not answer a validate-agent"
  if result_with "$command" completed >/dev/null || result_with "$command" failed >/dev/null; then
    fail "a start-backup the restarted daemon never knew was given a final answer"
  fi
}

# Without anybody at the console the coordinator cannot restart the user's
# programs: it fails once and waits for the next marker.
coordinator_without_console_user() {
  step "with no console user the coordinator fails once and is not started again"
  inside sh -c 'umask 077 && printf "restart-required\n" >"$1.new" && mv -f "$1.new" "$1"' sh "$restart_marker"
  wait_until 120 restart_status_is failed || fail "the coordinator did not record its failure"
  local updater
  updater="$(main_pid vqx-agent-updater.service)"
  # A coordinator started again would restart the updater within 15 seconds.
  sleep 30
  [ "$(coordinator_failures)" = 1 ] || fail "the coordinator ran $(coordinator_failures) times for one marker"
  [ "$(main_pid vqx-agent-updater.service)" = "$updater" ] || fail "the updater was restarted again"
  inside cat "$restart_status" | jq -e '.message | test("No .* is available for the protected restart")' \
    >/dev/null || fail "the coordinator failed for another reason: $(inside cat "$restart_status")"
  inside test -e "$restart_marker" || fail "the failed coordinator removed the marker"
}

# A session of the user on seat0, as a login at the console makes it (its
# own PAM service: the container may not set a login uid); the coordinator
# replaces the application there (offscreen: the container has no display).
open_console_session() {
  printf '%s\n' 'account required pam_permit.so' 'session required pam_unix.so' \
    'session required pam_systemd.so' | inside sh -c 'cat >/etc/pam.d/vqx-console'
  inside systemd-run --quiet --unit=vqx-console-session --property=PAMName=vqx-console --property=User="$user" \
    --setenv=XDG_SEAT=seat0 --setenv=XDG_SESSION_CLASS=user /bin/sleep infinity
  wait_until 30 console_session_open || fail "no session of $user became active on seat0"
  user_systemctl set-environment QT_QPA_PLATFORM=offscreen
}
console_session_open() {
  local session
  session="$(inside loginctl show-seat seat0 --property=ActiveSession --value 2>/dev/null)"
  [ -n "$session" ] && [ "$(inside loginctl show-session "$session" --property=Name --value)" = "$user" ]
}

# wait_for_restart VERSION UPDATER DAEMON: the coordinator completed with
# VERSION installed and replaced the updater and the user's daemon.
wait_for_restart() {
  wait_until 180 restart_status_is completed ||
    fail "the coordinator did not complete: $(inside cat "$restart_status" 2>&1)"
  [ "$(installed_version)" = "$(debian_version "$1")" ] || fail "vqx-agent $(installed_version) is installed, not $1"
  wait_until 30 inside systemctl -q is-active vqx-agent-updater.service || fail "the updater is not running"
  [ "$(main_pid vqx-agent-updater.service)" != "$2" ] || fail "the coordinator did not restart the updater"
  wait_until 30 user_unit_active vqx-agent.service || fail "the user's daemon is not running"
  [ "$(user_main_pid vqx-agent.service)" != "$3" ] || fail "the coordinator did not restart the user's daemon"
  inside test ! -e "$restart_marker" || fail "the coordinator left the marker"
}

autonomous_update() {
  step "autonomous-update installs the published $next_version"
  open_console_session
  # The desktop release comes with it, as the service publishes releases; this
  # server has no application installed, so the engine fetches the engine's
  # package alone and the updater installs it alone.
  service publish-release --package "$next_package" --version "$next_version" --minimum 0.0.1 \
    --application "$next_app_package" ||
    fail "the newer package could not be published"
  local updater daemon
  updater="$(main_pid vqx-agent-updater.service)"
  daemon="$(user_main_pid vqx-agent.service)"
  inside rm -f "$restart_status"
  as_user vqx-agent autonomous-update >"$work/autonomous-update.log" 2>&1 ||
    { cat "$work/autonomous-update.log" >&2; fail "autonomous-update failed"; }
  wait_for_restart "$next_version" "$updater" "$daemon"
}

downgrade() {
  step "apt-get install of $current_version again"
  local updater daemon
  updater="$(main_pid vqx-agent-updater.service)"
  daemon="$(user_main_pid vqx-agent.service)"
  inside rm -f "$restart_status"
  # shellcheck disable=SC2046
  inside apt-get install -y --allow-downgrades --no-install-recommends $(packages_in current) \
    >"$work/downgrade.log" 2>&1 || { cat "$work/downgrade.log" >&2; fail "the downgrade failed"; }
  wait_for_restart "$current_version" "$updater" "$daemon"
}

fleet_update() {
  step "a fleet install-update installs $next_version"
  local updater daemon command
  updater="$(main_pid vqx-agent-updater.service)"
  daemon="$(user_main_pid vqx-agent.service)"
  inside rm -f "$restart_status"
  command="$(order install-update)"
  wait_for_restart "$next_version" "$updater" "$daemon"
  wait_until 90 result_with "$command" completed >/dev/null ||
    fail "the install-update command was not answered \"completed\""
  result_with "$command" completed | jq -e --arg v "$next_version" '.currentVersion == $v' >/dev/null ||
    fail "the fleet result names another version: $(result_with "$command" completed)"
}

remove_and_purge() {
  step "apt-get remove and purge"
  local names=vqx-agent
  # shellcheck disable=SC2086
  inside apt-get remove -y $names >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "apt-get remove failed"; }
  local unit
  for unit in vqx-agent-updater.service vqx-agent-restart.path; do
    ! inside systemctl -q is-active "$unit" || fail "$unit still runs after apt-get remove"
    ! inside systemctl -q is-enabled "$unit" 2>/dev/null || fail "$unit is still enabled after apt-get remove"
  done
  wait_until 30 eval '! user_unit_active vqx-agent.service' || fail "the user's vqx-agent.service still runs"
  ! inside systemctl -q --global is-enabled vqx-agent.service 2>/dev/null || fail "vqx-agent.service is still enabled"
  # shellcheck disable=SC2086
  inside apt-get purge -y $names >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
  local left
  left="$(inside sh -c 'ls -d /etc/vqx-agent /usr/lib/vqx-agent /run/vqx-agent-* /etc/systemd/system/*/vqx-agent* \
    /etc/systemd/user/*/vqx-agent* 2>/dev/null' || true)"
  [ -z "$left" ] || fail "purge left $left"
  inside test -s "$state_dir/config.json" || fail "purge removed the user's own state"
}

all_steps=(
  install_package start_user_daemon enroll_and_back_up restart_during_backup coordinator_without_console_user
  autonomous_update downgrade fleet_update remove_and_purge
)

# Every step in order, or the steps VQX_SYSTEM_TEST_STEPS names (each needs
# the steps before it that set up what it uses).
run_scenario() {
  local steps=("${all_steps[@]}") s
  [ -z "${VQX_SYSTEM_TEST_STEPS:-}" ] || read -r -a steps <<<"$VQX_SYSTEM_TEST_STEPS"
  for s in "${steps[@]}"; do
    [[ " ${all_steps[*]} " == *" $s "* ]] || fail "no step $s"
    "$s"
  done
}
