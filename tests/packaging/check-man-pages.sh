#!/bin/sh
# Each man page given renders with man's warnings on, without a warning, and has its sections.
status=0
for page in "$@"; do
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
    for section in NAME DESCRIPTION; do
        grep -q "^\.SH \"*$section" "$page" || { echo "$page: no $section section"; status=1; }
    done
done
exit $status
