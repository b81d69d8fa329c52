#!/usr/bin/env bash
# The manual pages against the programs they describe: every option and subcommand that the
# help lists (the program's --help, and each subcommand's own) has an entry in the page, the page
# has no entry for an option or subcommand the program lacks, every variable of the help is in
# the page, and man reads the page without a warning.
#
#   manpages_test.sh PROGRAM PAGE [PROGRAM PAGE...]
set -uo pipefail
failed=0
complain() {
    echo "manual page test: $*" >&2
    failed=1
}

while [ $# -ge 2 ]; do
    program=$1 page=$2
    shift 2
    name=$(basename "$program")
    help=$(QT_QPA_PLATFORM=offscreen "$program" --help) || complain "$name --help failed"
    # A subcommand's line of the help: two blanks, the subcommand, blanks, what it does.
    help_commands=$(sed -nE 's/^  ([a-z][a-z0-9-]*)  +.*/\1/p' <<<"$help" | sort -u)
    for command in $help_commands; do
        help+=$'\n'$(QT_QPA_PLATFORM=offscreen "$program" "$command" --help) \
            || complain "$name $command --help failed"
    done
    # An option's own line of the help starts with two blanks ("  --listen DIRECCIÓN ...",
    # "  -h, --help"); deeper lines continue a description and may name other options.
    help_options=$(sed -nE 's/^  (-[[:alnum:]], )?--([[:alnum:]][[:alnum:]-]*).*/\2/p' <<<"$help" \
        | sort -u)
    # An entry of the page is the line after .TP: a subcommand in bold, or the options described.
    tags=$(awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' "$page" | sed 's/\\-/-/g')
    page_commands=$(sed -nE 's/^\\fB([a-z][a-z0-9-]*)\\fR.*/\1/p' <<<"$tags" | sort -u)
    page_options=$(sed -nE 's/^[^-]*(-[[:alnum:]][^-]*)?--([[:alnum:]][[:alnum:]-]*).*/\2/p' \
        <<<"$(grep -v '^\\fB[a-z]' <<<"$tags")" | sort -u)
    missing=$(comm -23 <(echo "$help_commands") <(echo "$page_commands"))
    extra=$(comm -13 <(echo "$help_commands") <(echo "$page_commands"))
    [ -z "$missing" ] || complain "$page lacks the subcommands of $name: $(echo $missing)"
    [ -z "$extra" ] || complain "$page describes subcommands $name does not have: $(echo $extra)"
    [ -n "$help_options" ] || complain "$name: no option found in its --help"
    missing=$(comm -23 <(echo "$help_options") <(echo "$page_options"))
    extra=$(comm -13 <(echo "$help_options") <(echo "$page_options"))
    [ -z "$missing" ] || complain "$page lacks the options of $name --help: $(echo $missing)"
    [ -z "$extra" ] || complain "$page describes options $name does not have: $(echo $extra)"
    for variable in $(grep -oE '\bTARVEX_[A-Z_]+\b' <<<"$help" | sort -u); do
        grep -q "$variable" "$page" || complain "$page does not mention $variable"
    done
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
        "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || complain "$page: man warns: $warnings"
done
[ $failed -eq 0 ] && echo "manual page test: passed"
exit $failed
