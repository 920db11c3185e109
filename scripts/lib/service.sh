# The test service for scripts that run vesko against it (scripts/demo.sh, bench/*.sh).
# Source it from bash:
#
#   at_exit 'COMMAND'
#       runs COMMAND when the script ends, also on Ctrl-C or SIGTERM; the last one added
#       runs first.
#   start_test_service SERVICE_BIN DIR [--store DIR] [--port N] [--host HOST]
#       starts the test service (build/test/service/vesko-test-service) in the background,
#       its stdout in DIR/service.out and its stderr in DIR/service.log, and waits until it
#       prints "port=N". Exports TEST_SERVICE_PORT, TEST_SERVICE_URL and TEST_SERVICE_PID.
#       The service stops when the script ends.
#   stop_test_service
#       stops it earlier.

_vesko_at_exit=()

_vesko_run_at_exit() {
  local i
  for ((i = ${#_vesko_at_exit[@]} - 1; i >= 0; i--)); do
    eval "${_vesko_at_exit[i]}" || true
  done
  _vesko_at_exit=()
}

at_exit() {
  if [[ ${#_vesko_at_exit[@]} -eq 0 ]]; then
    trap _vesko_run_at_exit EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
  fi
  _vesko_at_exit+=("$1")
}

start_test_service() {
  local bin=$1 dir=$2
  shift 2
  local host=127.0.0.1 args=("$@") i me=${0##*/}
  me=${me%.sh}
  for ((i = 0; i + 1 < ${#args[@]}; i++)); do
    [[ ${args[i]} == --host ]] && host=${args[i + 1]}
  done
  if [[ ! -x $bin ]]; then
    echo "$me: $bin is not built" >&2
    return 1
  fi
  mkdir -p "$dir"
  : >"$dir/service.out"
  "$bin" "$@" >"$dir/service.out" 2>"$dir/service.log" &
  TEST_SERVICE_PID=$!
  at_exit stop_test_service

  # It prints "port=N" once it listens; the wait ends as soon as it does.
  local port=
  for ((i = 0; i < 300; i++)); do
    port=$(sed -n 's/^port=//p' "$dir/service.out")
    [[ -n $port ]] && break
    if ! kill -0 "$TEST_SERVICE_PID" 2>/dev/null; then
      echo "$me: the test service did not start:" >&2
      tail -n 20 "$dir/service.log" >&2
      TEST_SERVICE_PID=
      return 1
    fi
    sleep 0.1
  done
  if [[ -z $port ]]; then
    echo "$me: the test service did not report its port" >&2
    return 1
  fi
  export TEST_SERVICE_PID TEST_SERVICE_PORT=$port TEST_SERVICE_URL=http://$host:$port
}

stop_test_service() {
  [[ -n ${TEST_SERVICE_PID:-} ]] || return 0
  kill -TERM "$TEST_SERVICE_PID" 2>/dev/null || true
  wait "$TEST_SERVICE_PID" 2>/dev/null || true
  TEST_SERVICE_PID=
}
