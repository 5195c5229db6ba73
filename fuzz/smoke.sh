#!/bin/sh
# The smoke test of one fuzz target, as ctest runs it (tests/CMakeLists.txt):
#   fuzz/smoke.sh TARGET CORPUS MUTATIONS HANG_SECONDS
# First every unit that a campaign or CI found and that was committed to the
# corpus under libFuzzer's own name (crash-*, timeout-*, slow-unit-*, oom-*,
# leak-*) runs once. Then the seeds, every other file of the corpus, are
# replayed and MUTATIONS mutations of them run from a fixed random seed.
# Nothing here depends on the machine's speed: a fixed amount of work, and a
# hang limit far above any honest unit. The findings are replayed, not
# mutated: a slow one costs its own run and no more (hunting slow units is
# the campaigns' job, scripts/fuzz with its strict -T).
set -u
target=$1 corpus=$2 mutations=$3 hang=$4

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vek-smoke-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' INT TERM
mkdir "$scratch/seeds" "$scratch/new"

set --
seeds=0
for f in "$corpus"/*; do
  [ -f "$f" ] || continue
  case ${f##*/} in
    crash-* | timeout-* | slow-unit-* | oom-* | leak-*) set -- "$@" "$f" ;;
    *) cp "$f" "$scratch/seeds/" && seeds=$((seeds + 1)) ;;
  esac
done

if [ $# -gt 0 ]; then
  "$target" -rss_limit_mb=2048 -timeout="$hang" "$@" || exit $?
fi
# -runs counts the replay too: the empty input libFuzzer tries first, then
# each seed. New inputs go to the scratch folder, never into the corpus.
"$target" -rss_limit_mb=2048 -timeout="$hang" -seed=1 -runs=$((1 + seeds + mutations)) \
  -print_final_stats=1 "$scratch/new" "$scratch/seeds"
