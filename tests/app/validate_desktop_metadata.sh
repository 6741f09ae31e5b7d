#!/bin/bash
# Runs the freedesktop.org and AppStream validators on the desktop entry (as installation writes it) and on the
# AppStream metadata, and that the metadata's screenshots are kept beside it; any error or warning fails, with
# the validator's own words.
# Usage: validate_desktop_metadata.sh DESKTOP_ENTRY METAINFO SCRATCH_FOLDER
set -u
desktop_entry=$1
metainfo=$2
scratch=$3

# The validators are ordinary desktop tools; keep whatever they might cache away from the real user's files.
rm -rf "$scratch" && mkdir -p "$scratch"/{home,tmp,cache,config,data} || exit 1
export HOME="$scratch/home" TMPDIR="$scratch/tmp" XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config" \
    XDG_DATA_HOME="$scratch/data"

failed=0
for tool in desktop-file-validate appstreamcli; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed (scripts/bootstrap.sh installs it)"
        failed=1
    fi
done
[ $failed = 0 ] || exit 1

# Hints are advice only and change between versions of the tool; errors and warnings are faults of the entry.
output=$(desktop-file-validate "$desktop_entry" 2>&1)
status=$?
if [ $status != 0 ] || grep -qE ': (error|warning):' <<<"$output"; then
    echo "desktop-file-validate $desktop_entry (exit status $status):"
    echo "$output"
    failed=1
fi

output=$(appstreamcli validate --no-net --explain "$metainfo" 2>&1)
status=$?
if [ $status != 0 ]; then
    echo "appstreamcli validate --no-net $metainfo (exit status $status):"
    echo "$output"
    failed=1
fi
# Each screenshot's address ends in the name of a picture kept in screenshots/ beside the metadata, so the pictures
# published at those addresses are the ones in the repository.
pictures=$(dirname "$metainfo")/screenshots
while read -r address; do
    if [ ! -f "$pictures/${address##*/}" ]; then
        echo "screenshot $address: no ${address##*/} in $pictures"
        failed=1
    fi
done < <(sed -n 's|.*<image[^>]*>\(.*\)</image>.*|\1|p' "$metainfo")
exit $failed
