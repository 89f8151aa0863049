#!/usr/bin/env bash
# ./run when the port its sample server needs is taken: it stops before building anything, with one
# sentence that names the port, what holds it, and how to choose another (LUMAVO_DEMO_PORT, with a port
# that is free); a LUMAVO_DEMO_PORT that is no port is refused by name. ./run runs from a copy of itself
# and the setup script (no sources: whatever it wrongly went on to do would fail at once).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)"
fail() { printf 'run_port_taken: FAIL: %s\n' "$*" >&2; exit 1; }

work="$(mktemp -d)"
holder=""
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/copy/tools"
cp "$root/run" "$work/copy/"
cp "$root/tools/setup.sh" "$work/copy/tools/"

# Listens on a port the system chooses on address $1, writes the port to $2, and stays until killed.
hold_port() {
  python3 -c 'import socket, sys, time
s = socket.socket()
s.bind((sys.argv[1], 0))
s.listen()
open(sys.argv[2], "w").write(str(s.getsockname()[1]))
time.sleep(600)' "$1" "$2" &
  holder=$!
  for _ in $(seq 50); do [ -s "$2" ] && return 0; sleep 0.1; done
  fail "no listener on $1"
}
port_free() { python3 -c 'import socket, sys; socket.socket().bind(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null; }

# address held | what ./run must say
for address in 127.0.0.1 0.0.0.0; do
  rm -f "$work/port"
  hold_port "$address" "$work/port"
  port="$(cat "$work/port")"
  status=0
  LUMAVO_DEMO_PORT="$port" timeout 120 "$work/copy/run" </dev/null >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 1 ] || { cat "$work/out" "$work/err" >&2; fail "./run with port $port held on $address ended with status $status, not 1"; }
  [ "$(wc -l <"$work/err")" -eq 1 ] || { cat "$work/err" >&2; fail "./run said more than one line on standard error"; }
  sentence="$(cat "$work/err")"
  printf 'run_port_taken: held on %s: %s\n' "$address" "$sentence"
  grep -q "port $port " <<<"$sentence" || fail "the sentence does not name port $port"
  grep -q "by python3 (pid $holder)" <<<"$sentence" || fail "the sentence does not name python3 (pid $holder) as the holder"
  other="$(sed -n 's/.*LUMAVO_DEMO_PORT=\([0-9]*\) \.\/run$/\1/p' <<<"$sentence")"
  [ -n "$other" ] || fail "the sentence does not say how to choose another port (LUMAVO_DEMO_PORT=N ./run)"
  [ "$other" != "$port" ] && port_free "$other" || fail "the port it suggests, $other, is not free"
  [ ! -e "$work/copy/build-demo" ] || fail "./run went on to build after naming the port"
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  holder=""
done

for value in abc 0 65536 "8843 x"; do
  status=0
  LUMAVO_DEMO_PORT="$value" timeout 120 "$work/copy/run" </dev/null >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 2 ] && grep -q "LUMAVO_DEMO_PORT is \"$value\"" "$work/err" ||
    { cat "$work/out" "$work/err" >&2; fail "LUMAVO_DEMO_PORT=\"$value\": status $status, not a refusal by name"; }
done
printf 'run_port_taken: passed\n'
