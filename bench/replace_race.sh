#!/bin/sh
# How often a writer that another program lets loose at the worst moment
# still loses to an in-place run: a watcher on the folder (inotify) sees the
# spool take its hidden name, the step before the last check and the
# replacement, and at once either appends a record to the world (open,
# append, close, as a logger does) or swaps another file in under its name.
# Afterwards the record must be in the world, or the swapped-in file must
# still be there.
#
#   bench/replace_race.sh [--busy] BINARY [RUNS]   (Linux; needs a C compiler)
#
# --busy keeps every core busy meanwhile with a loop of the shell's, as a
# loaded machine is, where the run is put off at any step, and the race is
# lost far more often than on an idle one. Prints, for each kind of writer,
# in how many runs it lost.
set -eu
busy=false
if [ "${1:-}" = --busy ]; then
  busy=true
  shift
fi
binary=$(realpath "$1")
runs=${2:-100}
work=$(mktemp -d)
hogs=""
trap '[ -z "$hogs" ] || kill $hogs; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

cat > "$work/watch.c" <<'EOF'
/* watch FOLDER append|swap: waits for a hidden spool name to appear in
   FOLDER, then appends a record to FOLDER/w.wrl or renames FOLDER/other
   over it, and exits. Prints "ready" once it watches. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

int main(int argc, char** argv) {
  char buffer[4096], world[4096], other[4096];
  int watch = inotify_init();
  if (argc < 3 || watch < 0 || inotify_add_watch(watch, argv[1], IN_CREATE) < 0) return 2;
  snprintf(world, sizeof world, "%s/w.wrl", argv[1]);
  snprintf(other, sizeof other, "%s/other", argv[1]);
  alarm(5); /* a run that names no spool lets it go */
  puts("ready");
  fflush(stdout);
  for (;;) {
    ssize_t got = read(watch, buffer, sizeof buffer);
    if (got <= 0) return 2;
    for (char* at = buffer; at < buffer + got;) {
      struct inotify_event* event = (struct inotify_event*)at;
      if (event->len > 0 && strncmp(event->name, ".vrml-finalize-", 15) == 0) {
        if (strcmp(argv[2], "swap") == 0) return rename(other, world) == 0 ? 0 : 1;
        int fd = open(world, O_WRONLY | O_APPEND);
        if (fd < 0 || write(fd, "# record\n", 9) != 9) return 1;
        return close(fd) == 0 ? 0 : 1;
      }
      at += sizeof *event + event->len;
    }
  }
}
EOF
cc -O2 -o "$work/watch" "$work/watch.c"

# A draft world of some 200 kB, so that a run takes a few milliseconds.
{
  echo '#VRML Draft #2 V2.0 utf8'
  i=0
  while [ $i -lt 2500 ]; do
    echo "DEF K$i ScalarInterpolator { keys [ 0 1 ] values [ 0 1 ] }"
    i=$((i + 1))
  done
} > "$work/world"

if $busy; then
  for _ in $(seq "$(nproc)"); do
    sh -c 'while :; do :; done' &
    hogs="$hogs $!"
  done
fi

for kind in append swap; do
  lost=0
  run=0
  while [ $run -lt "$runs" ]; do
    run=$((run + 1))
    rm -rf "$work/tree"
    mkdir "$work/tree"
    cp "$work/world" "$work/tree/w.wrl"
    echo "# swapped in" > "$work/tree/other"
    mkfifo "$work/ready"
    "$work/watch" "$work/tree" "$kind" > "$work/ready" &
    watcher=$!
    read -r _ < "$work/ready"
    rm -f "$work/ready"
    "$binary" -i -j 1 "$work/tree/w.wrl" 2> /dev/null || true
    wait "$watcher" || true
    if [ "$kind" = append ]; then
      tail -n 1 "$work/tree/w.wrl" | grep -q '^# record$' || lost=$((lost + 1))
    else
      grep -q '^# swapped in$' "$work/tree/w.wrl" || lost=$((lost + 1))
    fi
  done
  echo "$kind: lost in $lost of $runs runs"
done
