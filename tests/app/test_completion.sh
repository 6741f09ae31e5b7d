#!/bin/bash
# The bash completion of murelo, called as bash calls it (COMP_WORDS, COMP_CWORD) against the built program, in a
# home of its own that holds one profile.
# Usage: test_completion.sh COMPLETION_SCRIPT PROGRAM_FOLDER
set -u
completion=$1
program_folder=$2
bash_completion=/usr/share/bash-completion/bash_completion
if [[ ! -r $bash_completion ]]; then
    echo "SKIP: $bash_completion is not installed"
    exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/test_completion.XXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home TMPDIR=$scratch/tmp
export XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache
export XDG_STATE_HOME=$scratch/state XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$HOME" "$TMPDIR" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export PATH=$program_folder:$PATH QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY

added=$(murelo profile add --source "$scratch/music" --destination "$scratch/copies" --create 2>&1)
id=${added#Added profile }
if [[ $added != "Added profile "* || -z $id ]]; then
    echo "FAIL: the profile could not be added: $added"
    exit 1
fi

# Folders and a file for the folder cases, in the folder the completion runs in.
mkdir -p "$scratch/work/music lib" "$scratch/work/mixes"
touch "$scratch/work/notes.txt"
cd "$scratch/work" || exit 2

# shellcheck source=/dev/null
source "$bash_completion"
# shellcheck source=/dev/null
source "$completion"

# The names the usage text gives, so a mode or a profile option added there and not here shows.
usage=$(murelo --help)
usage_modes=$(sed -n '/^Modes:/,/^Options:/p' <<<"$usage" | grep -oE '^  (--[a-z-]+|[a-z]+)' | sed 's/^ *//' |
    sort -u | tr '\n' ' ')
usage_anywhere=$(sed -n '/^Options:/,/^Profile options:/p' <<<"$usage" | grep -oE '^  [-/][a-z-]+' |
    sed 's/^ *//' | tr '\n' ' ')
usage_profile_options=$(sed -n '/^Profile options:/,$p' <<<"$usage" | grep -oE -- '--[a-z-]+' | sort -u |
    tr '\n' ' ')
if [[ -z $usage_modes || -z $usage_anywhere || -z $usage_profile_options ]]; then
    echo "FAIL: the usage text has no modes, options or profile options"
    exit 1
fi

# A DSP of the converter in use, when it has any.
dsp=$(murelo dsp list | sed -n 's/^\([^:]*\):.*/\1/p' | head -n 1)

# A stand-in murelo, called by path, for a converter whose DSP names hold blanks and ":"; it answers as murelo does.
stub=$scratch/stub/murelo
mkdir -p "${stub%/*}"
cat >"$stub" <<'STUB'
#!/bin/bash
case "$*" in
    "profile add --dsp ") echo "Unknown DSP ''. The DSPs are: Volume, Band pass: low" >&2; exit 1 ;;
    "dsp list") printf '%s\n' "Volume:gain=1.5" "Band pass: low:width=3" ;;
esac
STUB
chmod +x "$stub"

# NAME<TAB>WORDS<TAB>EXPECTED: WORDS as shell words (the last one is completed); EXPECTED as shell words, each one
# that must be offered, or !WORD for one that must not be; "-" for nothing offered at all.
cases=(
    $'modes and anywhere options\tmurelo ""\t'"$usage_modes $usage_anywhere"
    $'modes by prefix\tmurelo --he\t--headless --help !--version !profile'
    $'profile commands\tmurelo profile ""\tlist show add set remove !--source'
    $'profile commands after the settings profile\tmurelo /profile other --verbose profile s\tshow set !list'
    $'dsp command\tmurelo dsp ""\tlist'
    $'profile ID after show\tmurelo profile show ""\t'"$id"
    $'profile ID after remove\tmurelo profile remove ""\t'"$id"
    $'profile ID after set\tmurelo profile set ""\t'"$id"' !--source'
    $'no profile ID in another settings profile\tmurelo /profile other profile show ""\t-'
    $'nothing after show ID\tmurelo profile show 1 ""\t-'
    $'profile options after set ID\tmurelo profile set 1 --\t'"$usage_profile_options"
    $'profile options after add and a value\tmurelo profile add --source /x --en\t--encoder !--source'
    $'encoder escaped\tmurelo profile add --encoder mp3\t"mp3\\\\ \\\\(Lame\\\\)"'
    $'encoder in another case, as murelo takes it\tmurelo profile add --encoder fl\tFlac'
    $'encoder after a double quote\tmurelo profile set 1 --encoder \'"ogg\'\t"ogg vorbis"'
    $'encoder after a single quote\tmurelo profile add --encoder "\'mp3 ("\t"mp3 (Lame)"'
    $'folders after --source\tmurelo profile add --source ""\t"music lib" mixes !notes.txt'
    $'folders after --destination\tmurelo profile set 1 --source /x --destination m\t"music lib" mixes'
    $'free settings profile name\tmurelo /profile ""\t-'
    $'no value offered for --settings\tmurelo profile add --settings ""\t-'
    $'the usual limits for copies\tmurelo profile set 1 --max-sample-rate 4\t44100 48000 !0 !--source'
    $'bit depth limits for copies\tmurelo profile add --max-bit-depth ""\t0 16 24 !--source'
    $'DSP names with blanks and a colon\t'"$stub"$' profile add --dsp ""\tVolume "Band\\\\ pass:\\\\ low"'
    $'DSP settings after NAME:\t'"$stub"$' profile set 1 --dsp Volume:\tgain=1.5 !width=3'
)
if [[ -n $dsp ]]; then
    cases+=($'DSP names\tmurelo profile add --dsp ""\t'"$(printf '%q' "$(printf '%q' "$dsp")")")
else
    echo "note: the converter in use has no DSPs; the DSP case is left out"
fi

passed=0 failed=0
for case in "${cases[@]}"; do
    IFS=$'\t' read -r name line expected <<<"$case"
    eval "COMP_WORDS=($line)"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}" COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _murelo murelo "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    offered=$(printf '[%s] ' "${COMPREPLY[@]}")
    wanted=()
    eval "wanted=($expected)"
    problems=()
    for want in "${wanted[@]}"; do
        if [[ $want == - ]]; then
            ((${#COMPREPLY[@]} == 0)) || problems+=("expected nothing")
            continue
        fi
        found=0
        for reply in "${COMPREPLY[@]}"; do
            [[ $reply == "${want#!}" ]] && found=1
        done
        if [[ $want == !* ]]; then
            ((found == 0)) || problems+=("offered ${want#!}")
        else
            ((found == 1)) || problems+=("missing $want")
        fi
    done
    if ((${#problems[@]} == 0)); then
        ((passed++))
    else
        ((failed++))
        echo "FAIL: $name ($line): ${problems[*]}; offered: ${offered% }"
    fi
done
echo "$passed passed, $failed failed"
((failed == 0))
