#!/bin/sh
# Runs one fuzz target of the "fuzz" preset (docs/fuzzing.md):
#   tests/fuzz/run.sh TARGET [SECONDS] [EXTRA LIBFUZZER OPTIONS...]
# New inputs go to build-fuzz/work/TARGET/ (the seed corpus in tests/fuzz/corpus/TARGET/ is only
# read), crashing inputs to build-fuzz/work/TARGET-crash-*, the log to build-fuzz/work/TARGET.log.
# The run is niced: the fuzzers share the machine with builds.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 TARGET [SECONDS] [LIBFUZZER OPTIONS...]" >&2; exit 2; }
Target=$1
Seconds=${2:-600}
[ $# -ge 2 ] && shift 2 || shift 1
Root=$(cd "$(dirname "$0")/../.." && pwd)
Binary=$Root/build-fuzz/tests/fuzz/$Target
[ -x "$Binary" ] || { echo "$Binary is not built: cmake --preset fuzz && cmake --build --preset fuzz" >&2; exit 2; }
Work=$Root/build-fuzz/work
mkdir -p "$Work/$Target"
Dict=
[ -f "$Root/tests/fuzz/$Target.dict" ] && Dict="-dict=$Root/tests/fuzz/$Target.dict"
Seeds=$Root/tests/fuzz/corpus/$Target
# A collection file seed too large to keep in the tree is made on the first run.
if [ "$Target" = fuzz_collection_file ] && [ -x "$Root/tests/fuzz/make_collection_seed.sh" ]; then
  "$Root/tests/fuzz/make_collection_seed.sh" "$Work/$Target-seeds" >/dev/null
  Seeds="$Seeds $Work/$Target-seeds"
fi
Status=0
# shellcheck disable=SC2086
nice -n 10 "$Binary" -max_total_time="$Seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$Work/$Target-" $Dict "$@" "$Work/$Target" $Seeds >"$Work/$Target.log" 2>&1 || Status=$?
tail -n 25 "$Work/$Target.log"
exit $Status
