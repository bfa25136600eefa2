#!/bin/bash
# Screenshots of two builds of the viewer after the same live graphs, and
# whether they are the same pixels: each runs in turn on a fresh profile
# under Xvfb and icewm (a private mount namespace: a tmpfs on /dev/shm, so
# the real shared block is never touched), fed through the shared block with
# the same stretch of a real record by merisca_feed, item by item in step
# with the viewer (at the monitor's pace an item the viewer is late for is
# overwritten, and a busy machine would make the runs differ). The window is
# taken from the X server (import -window), so what the window scrolled in
# its backing store is compared, not a fresh paint. A check for the eye and
# for a change of the drawing code, not a test: it takes a minute.
# Usage: merisca_screens.sh RUNTIME_DIR OTHER_MERISCA OUT_DIR [SECONDS=25] [RECORD]
# (merisca_feed is taken from RUNTIME_DIR/../benchmarks, or FEED=PROGRAM)
# Writes OUT_DIR/this.png, OUT_DIR/other.png and OUT_DIR/difference.png;
# exit 0 when every pixel is the same, 1 when not. The caption below the
# graphs changes with the time since start and is masked out of the
# comparison (both pictures keep it).
set -u
runtime=$(cd "$1" && pwd) other=$(realpath "$2") out=$(mkdir -p "$3" && cd "$3" && pwd)
seconds=${4:-25}
here=$(cd "$(dirname "$0")" && pwd)
record=${5:-$here/../../data/jma/AA06EA01.csv}
. "$here/../../tests/monitor/e2e/private_x_session.sh"
private_x_session merisca_screens 40 "$@"
for tool in import compare xdotool; do command -v $tool >/dev/null || exit 77; done

feed=${FEED:-$runtime/../benchmarks/merisca_feed}

shoot() {  # PROGRAM NAME
  rm -f /dev/shm/TRV_GAL_READ_MEM_110 "$T/cfg/Halvenor/Merisca.ini"
  # The viewer first (it makes the block), then the feed: frames 10000 on
  # of the record (the strong motion), SECONDS long.
  "$1" > "$T/$2.log" 2>&1 & local viewer=$!
  local w
  w=$(trevalo_window Merisca --pid $viewer) || { echo "no viewer window"; exit 1; }
  sleep 1
  "$feed" "$record" 10000 $((100 * seconds)) || { echo "the feed failed"; exit 1; }
  sleep 1
  import -window "$w" "$out/$2.png"
  kill -TERM $viewer; wait $viewer 2>/dev/null
}
shoot "$runtime/merisca" this
shoot "$other" other

# The caption (150,238 246x15 on the client) is masked in both.
mask=(-fill black -draw "rectangle 150,238 395,252")
convert "$out/this.png" "${mask[@]}" "$T/a.png"
convert "$out/other.png" "${mask[@]}" "$T/b.png"
differing=$(compare -metric AE "$T/a.png" "$T/b.png" "$out/difference.png" 2>&1)
echo "pixels that differ (caption masked): $differing"
[ "$differing" = 0 ]
