# SPDX-License-Identifier: MIT
# shellcheck shell=sh disable=SC2034
# Starting kreader-sim from a shell script and waiting for it to serve. Sourced (POSIX sh):
#   . scripts/sim-launch.sh
#
# sim_launch LOG PROGRAM [ARG...]
#   Runs PROGRAM ARG... --json in the background, stdin from /dev/null and its stdout and stderr
#   in LOG, and waits until it prints where it serves: one JSON object on a line,
#   {"pty": PATH, "link": PATH, "tcp": "HOST:PORT"} with the members of the links it opened. Then
#   sets
#     sim_pid   its process id, also added to $sim_pids: the caller stops it
#     sim_pty   the pseudo-terminal's path (with --pty or --link), else empty
#     sim_link  the link to it (with --link), else empty
#     sim_tcp   HOST:PORT it listens on (with --tcp), else empty
#     sim_port  the port of sim_tcp, else empty
#   PROGRAM is kreader-sim, or a runner followed by it (wine kreader-sim.exe). It fails, with
#   LOG on stderr, when the program exits before that line or has not printed it within
#   $SIM_LAUNCH_TIMEOUT seconds (10), in which case it is stopped. Call it in the shell that is to
#   stop the program, never in $(...) or a pipeline: the process id is taken there.

sim_pids=${sim_pids:-}

# sim_member NAME JSON: the string member NAME of the object, its escapes (\" and \\) undone.
sim_member() {
    printf '%s\n' "$2" |
        sed -n 's/.*"'"$1"'": "\([^"\\]*\(\\.[^"\\]*\)*\)".*/\1/p' | sed 's/\\\(.\)/\1/g'
}

sim_launch() {
    _sl_log=$1
    shift
    "$@" --json >"$_sl_log" 2>&1 </dev/null &
    _sl_pid=$!
    _sl_left=$((${SIM_LAUNCH_TIMEOUT:-10} * 10))
    while :; do
        # The whole line: a line still being written has no closing brace yet. Under Wine the
        # line ends in CR LF.
        _sl_line=$(tr -d '\r' <"$_sl_log" | sed -n '/^{.*}$/{p;q;}')
        [ -n "$_sl_line" ] && break
        if ! kill -0 "$_sl_pid" 2>/dev/null; then
            wait "$_sl_pid" || true
            echo "sim-launch: $* exited before serving:" >&2
            cat "$_sl_log" >&2
            return 1
        fi
        if [ "$_sl_left" -le 0 ]; then
            kill "$_sl_pid" 2>/dev/null || true
            wait "$_sl_pid" || true
            echo "sim-launch: $* said nowhere it serves within ${SIM_LAUNCH_TIMEOUT:-10} s:" >&2
            cat "$_sl_log" >&2
            return 1
        fi
        _sl_left=$((_sl_left - 1))
        sleep 0.1
    done
    sim_pid=$_sl_pid
    sim_pids="$sim_pids $sim_pid"
    sim_pty=$(sim_member pty "$_sl_line")
    sim_link=$(sim_member link "$_sl_line")
    sim_tcp=$(sim_member tcp "$_sl_line")
    sim_port=""
    [ -z "$sim_tcp" ] || sim_port=${sim_tcp##*:}
}
