#!/bin/bash
# The manual page and --help (written from the option table) list the same
# options: those that start a line of --help (and follow a comma there), and
# those the page's OPTIONS items and SYNOPSIS name; and the same options
# taken and ignored, in --help's paragraph and the page's. A new option goes
# into the page too. Also: man reads the page without a warning.
# Usage: manual_page_test.sh <brisalto program> <manual page>
set -u

program=$1
page=$2
fail() {
  echo "manual-page-test: FAIL: $*" >&2
  exit 1
}

options() { grep -oE -- '-{1,2}[a-z][a-z0-9-]*' | sed 's/^-*//' | sort -u; }
# The X toolkit's names: --selectionTimeout, +rv.
taken() { grep -oE -- '(--|\+)[a-zA-Z][a-zA-Z0-9-]*' | sort -u; }

help=$("$program" --help) || fail "$program --help failed"
from_help=$(printf '%s\n' "$help" | grep -oE '^ +-{1,2}[a-z][a-z0-9-]*(, +-{1,2}[a-z][a-z0-9-]*)*' | options)
# roff writes a hyphen as \-.
roff=$(sed 's/\\-/-/g' "$page")
from_items=$(printf '%s\n' "$roff" | sed -n '/^\.SH OPTIONS/,/^\.SH /p' | grep -A1 '^\.TP' |
  grep -E '^\.B ' | sed -E 's/^\.B +(-{1,2}[a-z][a-z0-9-]*).*/\1/' | options)
from_synopsis=$(printf '%s\n' "$roff" | sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' | options)

help_taken=$(printf '%s\n' "$help" | sed -n '/^Taken as/,/^$/p' | taken)
page_taken=$(printf '%s\n' "$roff" | sed -n '/^It also takes, and ignores/,/^\./p' | taken)

[ -n "$from_help" ] || fail "no options found in --help"
[ -n "$help_taken" ] || fail "no options taken and ignored found in --help"
diff <(echo "$from_help") <(echo "$from_items") >&2 ||
  fail "--help (<) and the page's OPTIONS (>) list different options"
diff <(echo "$from_help") <(echo "$from_synopsis") >&2 ||
  fail "--help (<) and the page's SYNOPSIS (>) list different options"
diff <(echo "$help_taken") <(echo "$page_taken") >&2 ||
  fail "--help (<) and the page (>) take and ignore different options"

LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null |
  grep . >&2 && fail "man warns about the page"
echo "manual-page-test: $(echo "$from_help" | wc -l) options and $(echo "$help_taken" | wc -l) taken and ignored in both"
exit 0
