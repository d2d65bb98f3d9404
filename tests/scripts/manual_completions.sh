#!/bin/bash
# The manual pages and shell completions the build makes from the tables of options, as a user
# meets them: `cmake --install` puts them where man and the shells look; man renders each page
# without a warning, and every option that --help lists is in its page; bash loads its
# completion and completes an option, a fixed value, an effect's name (in make's options and
# in an item of --settings) and a file; so do zsh and fish from theirs.
# Usage: manual_completions.sh VGASHOW BUILD_DIR
set -u
vgashow=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install: $(tail -3 "$work/install.log")"
share=$work/prefix/share
for file in man/man1/vgashow.1.gz man/man1/vgashow-make.1.gz bash-completion/completions/vgashow \
    zsh/site-functions/_vgashow fish/vendor_completions.d/vgashow.fish; do
    [ -s "$share/$file" ] || fail "not installed: share/$file"
done

# The options a --help lists: the first words of its option lines ("  -h, --help", "  --scale N").
options_of() { grep -oE '^  (-[a-z], )?--?[a-z0-9-]+' | sed 's/^ *//; s/, /\n/'; }

for page in vgashow vgashow-make; do
    if [ $page = vgashow ]; then help=$("$vgashow" --help); else help=$("$vgashow" make --help); fi
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 MANPATH="$share/man" man --warnings "$page" 2>"$work/warnings" |
        col -bx)
    [ -s "$work/warnings" ] && fail "man $page warns: $(head -3 "$work/warnings")"
    grep -q "^NAME" <<<"$text" && grep -q "^EXIT STATUS" <<<"$text" ||
        fail "man $page did not render: $(head -5 <<<"$text")"
    count=0
    while read -r option; do
        count=$((count + 1))
        # As the user types it: ASCII hyphens, on one line.
        grep -qE -- "(^|[ ,(])$option([ ,.;)]|$)" <<<"$text" || fail "man $page lacks $option"
    done < <(options_of <<<"$help")
    [ $count -gt 10 ] || fail "only $count options found in the --help for $page"
done

# bash, as a completion is run: COMP_WORDS and COMP_CWORD set, the reply in COMPREPLY.
mkdir "$work/shows" && : >"$work/shows/mine.show"
bash_reply() {
    (cd "$work/shows" && bash -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vgashow
        echo "${COMPREPLY[*]}"' bash "$share/bash-completion/completions/vgashow" "$@")
}
loaded=$(bash -c 'source "$1" && complete -p vgashow' bash "$share/bash-completion/completions/vgashow")
[ "$loaded" = "complete -F _vgashow vgashow" ] || fail "bash: complete -p vgashow gives '$loaded'"
# Each row: the words typed, the last one being completed | the reply.
cases=$(cat <<'EOF'
vgashow --prof|--profile
vgashow --profile |486 pentium 286
vgashow m|make
vgashow make --opening wh|white-flash
vgashow make --entry s|scroll-in stretch
vgashow make --prompt-row a|auto
vgashow make --export-h|
vgashow --show mi|mine.show
vgashow --screenshot-at 5 mi|mine.show
vgashow --terminal |cells pixels
vgashow --terminal --hea|--headless
vgashow make --headless --press-enter-at 5 --no-s|--no-sound
vgashow --settings white-flash,no|white-flash,none
vgashow --settings 03,s|03,scroll-in 03,stretch
EOF
)
while IFS='|' read -r typed want; do
    # shellcheck disable=SC2086  # the words typed split at blanks; a trailing blank is a new word
    read -ra words <<<"$typed"
    [ "${typed: -1}" = " " ] && words+=("")
    got=$(bash_reply "${words[@]}")
    [ "$got" = "$want" ] || fail "bash: '$typed' completes to '$got', not '$want'"
done <<<"$cases"

if command -v fish >/dev/null; then
    fish -n "$share/fish/vendor_completions.d/vgashow.fish" || fail "fish: the script does not parse"
    got=$(cd "$work/shows" && fish -c "source '$share/fish/vendor_completions.d/vgashow.fish'
        complete -C 'vgashow make --opening wh'; complete -C 'vgashow --profile p'
        complete -C 'vgashow --show mi'; complete -C 'vgashow --prof'
        complete -C 'vgashow --settings 03,st'" 2>&1 | cut -f1 | tr '\n' ' ')
    [ "$got" = "white-flash pentium mine.show --profile 03,stretch " ] || fail "fish completes '$got'"
else
    fail "fish is not installed (scripts/setup.sh installs it)"
fi
if command -v zsh >/dev/null; then
    zsh -n "$share/zsh/site-functions/_vgashow" || fail "zsh: the script does not parse"
    # An interactive zsh in a pseudo-terminal, its completion system loaded from the installed
    # folder, is sent the words and a Tab; the matches offered are caught on their way to
    # compadd.
    cat >"$work/complete.zsh" <<'END'
zmodload zsh/zpty
folder=$1 out=$3
rm -f $out
wait_for() { for i in {1..100}; do grep -q "$1" $out 2>/dev/null && return; sleep 0.1; done; }
zpty z zsh -f -i
zpty -w z "PS1=''; fpath=($folder \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z "compadd() { builtin compadd -O m \"\$@\"; print -l -- \"<m>\$^m\" >&2; builtin compadd \"\$@\" }"
zpty -w z "exec 2>$out; print '<ready>' >&2"
wait_for '<ready>'
zpty -w -n z "$2"$'\t'
zpty -w z $'\C-u'"print '<done>' >&2"
wait_for '<done>'
zpty -d z
END
    cases=$(cat <<'END'
vgashow --prof|--profile
vgashow --profile |286 486 pentium
vgashow make --opening wh|white-flash
vgashow make --entry s|scroll-in stretch
vgashow --show mi|mine.show
vgashow make --export-h|
vgashow --settings white-flash,no|none
END
    )
    while IFS='|' read -r typed want; do
        (cd "$work/shows" && zsh "$work/complete.zsh" "$share/zsh/site-functions" "$typed" \
            "$work/zsh.out")
        got=$(grep -o '^<m>.\+' "$work/zsh.out" | cut -c4- | tr ' ' '\n' | sort -u | tr '\n' ' ')
        [ "$got" = "${want:+$want }" ] || fail "zsh: '$typed' completes to '$got', not '$want'"
    done <<<"$cases"
else
    fail "zsh is not installed (scripts/setup.sh installs it)"
fi

[ $failures = 0 ] || exit 1
echo ok
