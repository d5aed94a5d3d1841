# Shared by the service's test scripts; they set BUILD and fail before sourcing it.
check() {  # name, got, want
  if [ "$2" == "$3" ]; then echo "ok   $1"; else echo "FAIL $1: got [$2] want [$3]"; fail=1; show_step; fi
}
wait_for() {  # seconds, command...
  local n=$(( $1 * 10 )); shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}
# The ports belong to the whole machine: another run elsewhere may still hold them for a while.
ports_free() { ! ss -ltnH 2>/dev/null | awk '{print $4}' | grep -qE ':1000[0-4]$'; }
# The installed service's state as the manager tells it (RUNNING, STOPPED, ...).
state() { "$BUILD/wine-run" sc query "Quillex Service" 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }
# traced OUT FOLDER PROGRAM ARGUMENTS...: one step of a Windows program, run in FOLDER with its output
# in OUT; its output and Wine's trace of it stay in the build tree ($TRACES/<n>-<program>.out and
# .trace), and the first failed check after a step prints them.
TRACES="$BUILD/wine-traces/$(basename "$0" .sh)"
rm -rf "$TRACES"
mkdir -p "$TRACES"
steps=0
last_step=""
traced() {
  local out=$1 folder=$2 rc
  shift 2
  steps=$((steps + 1))
  last_step=$TRACES/$(printf '%02d' "$steps")-$(basename "$1" .exe)
  (cd "$folder" && FERRANT_WINE_TRACE="$last_step.trace" exec "$BUILD/wine-run" "$@") > "$out" 2>&1
  rc=$?
  cp "$out" "$last_step.out"
  return $rc
}
shown_step=""
show_step() {
  [ -n "$last_step" ] && [ "$last_step" != "$shown_step" ] || return 0
  shown_step=$last_step
  echo "---- the last step's output ($last_step.out):"
  tr -d '\r' < "$last_step.out"
  echo "---- Wine's trace of it ($last_step.trace, last 60 lines):"
  tail -60 "$last_step.trace"
  echo "----"
}
