#!/usr/bin/env bash
# The peak memory of posekit-findfaces and posekit-trackmovie on a movie of 4000 x 3000
# frames (10 of them), as /usr/bin/time measures it (the largest resident set of the
# process): under 600 MiB for findfaces, for trackmovie's tracking (--no-display) and for
# trackmovie with its recorded display (its default, where the window's picture, the writer's
# frame and the encoder's pictures come on top of the tracking), every frame in their outputs.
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
# measure NAME OUTPUT LINES PROGRAM ARGUMENTS...: runs it, prints its peak beside the
# budget, and checks the peak against it and that OUTPUT has LINES lines.
measure() {
  local name=$1 output=$2 lines=$3
  shift 3
  if ! /usr/bin/time -f %M -o "$folder/$name.peak-kib" "$@" >"$folder/$name.out" 2>"$folder/$name.err"; then
    echo "$name failed:"
    cat "$folder/$name.err"
    failed=1
    return
  fi
  local kib
  kib=$(tail -n 1 "$folder/$name.peak-kib")
  echo "$name: peak $((kib / 1024)) MiB (budget $budget_mib MiB)"
  [ "$kib" -lt $((budget_mib * 1024)) ] || failed=1
  local found
  found=$(wc -l <"$output")
  if [ "$found" -ne "$lines" ]; then
    echo "$name: $output has $found lines, not $lines"
    failed=1
  fi
}

measure posekit-findfaces "$folder/findfaces/frames.txt" $((frames + 1)) \
  "$findfaces" "$movie" --out "$folder/findfaces"
measure "posekit-trackmovie --no-display" "$folder/tracking/pose.csv" $((frames + 1)) \
  "$trackmovie" "$movie" --out "$folder/tracking" --no-display
measure "posekit-trackmovie (recorded display)" "$folder/recorded/pose.csv" $((frames + 1)) \
  "$trackmovie" "$movie" --out "$folder/recorded"
rm -f "$movie" "$folder"/recorded/*.wmv
exit $failed
