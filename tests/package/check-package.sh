#!/usr/bin/env bash
# Checks a built Debian package from the outside: unpacked into a scratch folder, the program and the suite run
# from there with nothing of the build tree in reach, the files land where Debian puts them, and lintian, the
# desktop entry's and the metainfo's validators accept them. Prints "N passed, N failed" last; exits 1 on a failure.
#   bash tests/package/check-package.sh build/package/quilvane-murelo_*.deb
set -uo pipefail

deb=$(realpath "${1:?usage: check-package.sh <package.deb>}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
passed=0
failed=0

check() { # check NAME COMMAND...: one result line per check, the command's output shown only when it fails
    local name=$1 output
    shift
    if output=$("$@" 2>&1); then
        passed=$((passed + 1))
        echo "PASS $name"
    else
        failed=$((failed + 1))
        echo "FAIL $name"
        printf '%s\n' "$output" | sed 's/^/    /'
    fi
}

# The unpacked program runs as a user's would: its own scratch home and folders, the system's PATH and libraries.
run() {
    env -i HOME="$scratch/home" TMPDIR="$scratch/tmp" XDG_CONFIG_HOME="$scratch/home/.config" \
        XDG_CACHE_HOME="$scratch/home/.cache" XDG_DATA_HOME="$scratch/home/.local/share" \
        XDG_STATE_HOME="$scratch/home/.local/state" XDG_RUNTIME_DIR="$scratch/runtime" \
        PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen "$@"
}
mkdir -p "$scratch/home" "$scratch/tmp" "$scratch/source" "$scratch/copy"
mkdir -m 700 "$scratch/runtime"

check "dpkg-deb -x unpacks the package" dpkg-deb -x "$deb" "$root"

# Each line's path, spaces in names kept: everything after the five columns before it, a link's target left off.
contents=$(dpkg-deb -c "$deb" | sed -E 's|^([^ ]+ +){5}\./|/|; s| -> .*$||')
has_files() {
    local missing=0 path
    for path in "$@"; do
        grep -qxF -- "$path" <<<"$contents" || { echo "missing: $path"; missing=1; }
    done
    return $missing
}
check "the package holds every installed file where Debian puts it" has_files \
    /usr/bin/murelo /usr/lib/quilvane-murelo/murelo /usr/lib/quilvane-murelo/libbasstessaro.so \
    /usr/lib/sondexa/blandro /usr/lib/sondexa/libtessaro.so \
    /usr/share/applications/quilvane-murelo.desktop /usr/share/icons/hicolor/scalable/apps/quilvane-murelo.svg \
    /usr/lib/systemd/user/quilvane-murelo.service /usr/share/man/man1/murelo.1.gz /usr/share/man/man1/blandro.1.gz \
    /usr/share/metainfo/com.quilvane.murelo.metainfo.xml /usr/share/bash-completion/completions/murelo \
    /usr/share/doc/quilvane-murelo/copyright /usr/share/doc/quilvane-murelo/changelog.Debian.gz
plugins() { # each plug-in folder of the suite holds at least one module
    local folder
    for folder in decoder encoder DSPs; do
        grep -q "^/usr/lib/sondexa/$folder/.*\.so$" <<<"$contents" || { echo "no plug-in in $folder/"; return 1; }
    done
}
check "the suite's plug-ins are packaged" plugins

murelo=$root/usr/bin/murelo
version() { # the unpacked program finds the suite unpacked with it, unregistered
    local text
    text=$(run "$murelo" --version) || return 1
    printf '%s\n' "$text"
    grep -qF "$root/usr/lib/sondexa" <<<"$text"
}
check "murelo --version names the suite unpacked beside it" version

# A second of a tone as a FLAC file, made here: WAVE written by python3, encoded by the flac command.
python3 - "$scratch/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(b"".join(struct.pack("<hh", v, v) for v in
                           (int(8000 * math.sin(2 * math.pi * 440 * i / 44100)) for i in range(44100))))
PY
flac -s -o "$scratch/source/tone.flac" "$scratch/tone.wav"
once() {
    run "$murelo" profile add --source "$scratch/source" --destination "$scratch/copy" || return 1
    run "$murelo" --once || return 1
    find "$scratch/copy" -type f -name 'tone.*' -size +1k | grep -q . || { echo "no copy in $scratch/copy"; return 1; }
}
check "murelo --once converts a folder through the unpacked program" once

blandro_usage() { # without arguments blandro prints its usage and exits 3
    local status=0
    run "$root/usr/lib/sondexa/blandro" || status=$?
    [ "$status" = 3 ] || { echo "exit status $status"; return 1; }
}
check "the unpacked blandro runs" blandro_usage

lint() {
    local options=(--fail-on error)
    [ "$(id -u)" = 0 ] && options+=(--allow-root)
    lintian "${options[@]}" "$deb"
}
check "lintian reports no errors" lint
check "desktop-file-validate accepts the desktop entry" \
    desktop-file-validate "$root/usr/share/applications/quilvane-murelo.desktop"
check "appstreamcli accepts the metainfo" \
    appstreamcli validate --no-net "$root/usr/share/metainfo/com.quilvane.murelo.metainfo.xml"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
