#!/bin/sh
# check-man-pages.sh PAGE[=PROGRAM] ...
# Each man page renders with man's warnings on, without a warning, and has the sections a reader
# looks for: NAME, SYNOPSIS, DESCRIPTION, OPTIONS or COMMANDS, EXIT STATUS. With a program, every
# option (--word) and command word that its --help lists is in the page, so that the page follows
# the program as it grows.
status=0
for item in "$@"; do
    page=${item%%=*}
    program=
    [ "$page" = "$item" ] || program=${item#*=}
    if [ ! -s "$page" ]; then
        echo "$page: missing or empty"
        status=1
        continue
    fi
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "$page: $warnings"
        status=1
    fi
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS"; do
        grep -q "^\.SH \"*$section\"*\$" "$page" || { echo "$page: no $section section"; status=1; }
    done
    grep -Eq '^\.SH "*(OPTIONS|COMMANDS)"*$' "$page" || { echo "$page: no OPTIONS or COMMANDS section"; status=1; }
    [ -n "$program" ] || continue

    # The page as text on long lines, without hyphenation; every run of white space one blank.
    text=" $(groff -man -Tascii -rHY=0 -rLL=300n -P-cbou "$page" 2>/dev/null | tr -s ' \n' '  ') "
    help=$(QT_QPA_PLATFORM=offscreen "$program" --help 2>&1)
    options=$(printf '%s\n' "$help" | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)
    # Command words: the first word of a line indented by two blanks ("  fw-info N", "  drop|short N").
    commands=$(printf '%s\n' "$help" | sed -n 's/^  \([a-z][a-z0-9|-]*\).*/\1/p' | tr '|' '\n' | sort -u)
    for word in $options $commands; do
        case $text in
        *[!a-z0-9-]"$word"[!a-z0-9-]*) ;;
        *)
            echo "$page: \"$word\" of $(basename "$program") --help is not in the page"
            status=1
            ;;
        esac
    done
done
exit $status
