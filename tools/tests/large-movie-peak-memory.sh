#!/usr/bin/env bash
# The peak memory of posekit-trackmovie and posekit-findfaces on a movie of 4000 x 3000
# frames (10 of them), each run as a user runs it: under 600 MiB each, as /usr/bin/time
# measures it (the largest resident set of the process).
#   large-movie-peak-memory.sh WRITER TRACKMOVIE FINDFACES FOLDER
# WRITER is pk-write-test-movie; FOLDER is emptied and receives the movie and the outputs.
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 WRITER TRACKMOVIE FINDFACES FOLDER" >&2
  exit 2
fi
writer=$1 trackmovie=$2 findfaces=$3 folder=$4
budget_mib=600

rm -rf "$folder"
mkdir -p "$folder"
movie=$folder/large.avi
"$writer" "$movie" 4000 3000 10

failed=0
# measure NAME PROGRAM ARGUMENTS...: runs it, prints its peak beside the budget.
measure() {
  local name=$1
  shift
  if ! /usr/bin/time -f %M -o "$folder/$name.peak-kib" "$@" >"$folder/$name.out" 2>"$folder/$name.err"; then
    echo "$name failed:"
    cat "$folder/$name.err"
    failed=1
    return
  fi
  local kib
  kib=$(tail -n 1 "$folder/$name.peak-kib")
  echo "$name: peak $((kib / 1024)) MiB (budget $budget_mib MiB)"
  if [ "$kib" -ge $((budget_mib * 1024)) ]; then
    failed=1
  fi
}

measure posekit-trackmovie "$trackmovie" "$movie" --out "$folder/trackmovie"
measure posekit-findfaces "$findfaces" "$movie" --out "$folder/findfaces"
rm -f "$movie"
exit $failed
