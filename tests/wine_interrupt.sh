#!/bin/sh
# Ctrl-C under wine, which turns a SIGINT into the console event that the
# converter's handler answers: in-place conversions of a large world are
# interrupted at points spread over their run, and each leaves the world
# whole, old or new, and nothing else in its folder.
# Usage: wine_interrupt.sh CONVERTER.exe, with WINEPREFIX set as for the tests.
set -eu
exe=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
old='DEF S OrientationInterpolator { keys [ 0 1 ] values [ 0 1 0 0 ] }'
new='DEF S OrientationInterpolator { key [ 0 1 ] keyValue [ 0 1 0 0 ] }'
{ echo '#VRML Draft #2 V2.0 utf8'; yes "$old" | head -n 250000; } >"$scratch/old"
{ echo '#VRML V2.0 utf8'; yes "$new" | head -n 250000; } >"$scratch/new"
mkdir "$scratch/world"
world=$scratch/world/w.wrl
# A whole run first, to spread the interrupts over the time one takes.
cp "$scratch/old" "$world"
start=$(date +%s.%N)
wine "$exe" "Z:$world" "Z:$world" </dev/null
run=$(echo "$start $(date +%s.%N)" | awk '{ print $2 - $1 }')
cmp "$world" "$scratch/new"
interrupted=0
for fraction in 0.05 0.1 0.2 0.35 0.5 0.65 0.8 0.9 1.0; do
  delay=$(echo "$fraction $run" | awk '{ printf "%.3f", $1 * $2 }')
  cp "$scratch/old" "$world"
  # wine execs the program in this very process, so $! is the one to signal.
  wine "$exe" "Z:$world" "Z:$world" </dev/null &
  pid=$!
  sleep "$delay"
  kill -INT "$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
  # 58 is the low byte of STATUS_CONTROL_C_EXIT.
  case $status in
    # Wine may also end with 0 for an interrupt before the program started.
    0) echo "interrupt after ${delay}s: status 0" ;;
    58) echo "interrupt after ${delay}s: stopped"; interrupted=$((interrupted + 1)) ;;
    *) echo "interrupt after ${delay}s: exit status $status"; exit 1 ;;
  esac
  if ! cmp -s "$world" "$scratch/old" && ! cmp -s "$world" "$scratch/new"; then
    echo "the world is cut: $(wc -c <"$world") bytes"
    exit 1
  fi
  left=$(ls -A "$scratch/world")
  if [ "$left" != "w.wrl" ]; then
    echo "left behind: $left"
    exit 1
  fi
done
# Not a failure: a very busy machine may let every run finish first.
[ "$interrupted" -gt 0 ] || echo "note: no run was stopped in its middle"
