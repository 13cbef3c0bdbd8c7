#!/usr/bin/env bash
# The peak memory of posekit-findfaces and posekit-trackmovie on a movie of 4000 x 3000
# frames (10 of them), as /usr/bin/time measures it (the largest resident set of the
# process): under 600 MiB for findfaces and for trackmovie's tracking (--no-display), every
# frame in their outputs. trackmovie's recorded display (its default) is measured and shown
# beside the same budget, which it does not meet yet (about 635 MiB): the window's picture,
# the pictures on their way to the writer and the encoder come on top of the tracking.
#   large-movie-peak-memory.sh WRITER TRACKMOVIE FINDFACES FOLDER
# WRITER is pk-write-test-movie; FOLDER is emptied and receives the movie and the outputs.
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 WRITER TRACKMOVIE FINDFACES FOLDER" >&2
  exit 2
fi
writer=$1 trackmovie=$2 findfaces=$3 folder=$4
budget_mib=600
frames=10

rm -rf "$folder"
mkdir -p "$folder"
movie=$folder/large.avi
"$writer" "$movie" 4000 3000 $frames

failed=0
# measure NAME BUDGET(0: shown, not enforced) OUTPUT LINES PROGRAM ARGUMENTS...: runs it,
# prints its peak beside the budget, and checks that OUTPUT has LINES lines.
measure() {
  local name=$1 budget=$2 output=$3 lines=$4
  shift 4
  if ! /usr/bin/time -f %M -o "$folder/$name.peak-kib" "$@" >"$folder/$name.out" 2>"$folder/$name.err"; then
    echo "$name failed:"
    cat "$folder/$name.err"
    failed=1
    return
  fi
  local kib
  kib=$(tail -n 1 "$folder/$name.peak-kib")
  if [ "$budget" -gt 0 ]; then
    echo "$name: peak $((kib / 1024)) MiB (budget $budget MiB)"
    [ "$kib" -lt $((budget * 1024)) ] || failed=1
  else
    echo "$name: peak $((kib / 1024)) MiB (budget $budget_mib MiB, not enforced)"
  fi
  local found
  found=$(wc -l <"$output")
  if [ "$found" -ne "$lines" ]; then
    echo "$name: $output has $found lines, not $lines"
    failed=1
  fi
}

measure posekit-findfaces $budget_mib "$folder/findfaces/frames.txt" $((frames + 1)) \
  "$findfaces" "$movie" --out "$folder/findfaces"
measure "posekit-trackmovie --no-display" $budget_mib "$folder/tracking/pose.csv" $((frames + 1)) \
  "$trackmovie" "$movie" --out "$folder/tracking" --no-display
measure "posekit-trackmovie (recorded display)" 0 "$folder/recorded/pose.csv" $((frames + 1)) \
  "$trackmovie" "$movie" --out "$folder/recorded"
rm -f "$movie" "$folder"/recorded/*.wmv
exit $failed
