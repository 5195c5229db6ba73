#!/usr/bin/env bash
# Runs one test process with its own HOME, XDG_CONFIG_HOME and TMPDIR.
base=${VEK_TEST_RUN_DIR:-${TMPDIR:-/tmp}}
dir=$(mktemp -d "$base/t-XXXXXX")
export HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config TMPDIR=$dir/tmp
unset TEMP TMP
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
"$@"
rc=$?
rm -rf "$dir"
exit $rc
