#!/usr/bin/env bash
# scripts/format-check in a repository of its own: a branch off main whose
# changed lines are as the formatter writes them passes, however the lines
# nobody touched look; a change with a 130-column line fails, naming its file
# and showing the formatter's lines; a BASE given by name is taken. Then
# scripts/test's check, which runs it against a fixed base: the 130-column
# line fails the run, named at once and again at its end, and the formatter's
# lines pass; and the tree itself passes it.
# Usage: FormatCheckTest.sh <top of the tree>   (exit 77: no formatter, skipped)
set -euo pipefail
top=$1
if ! command -v clang-format-14 >/dev/null || ! command -v git-clang-format-14 >/dev/null; then
  echo "skipped: clang-format-14 is not installed (bash scripts/setup installs it)"
  exit 77
fi

repo=$(mktemp -d)
trap 'rm -rf "$repo"' EXIT
mkdir "$repo/scripts"
cp "$top/scripts/format-check" "$top/scripts/test" "$repo/scripts/"
cp "$top/.clang-format" "$repo/"
cd "$repo"
git init -q -b main
commit() { git -c user.name=test -c user.email=test@localhost commit -q -m "$1"; }
fail() {
  echo "FAIL: $1"
  exit 1
}

# main: a line the formatter would write otherwise, which nobody touches later.
printf 'int  Old( ){return 1;}\n' >old.cpp
git add -A && commit "base"
git checkout -q -b change

# A clean change: every changed line as the formatter writes it.
printf 'int Clean(int value) { return value + 1; }\n' >clean.cpp
git add clean.cpp && commit "clean"
out=$(bash scripts/format-check 2>&1) || fail "a clean change failed: $out"
grep -q "every line changed since" <<<"$out" || fail "a clean change passed without saying so: $out"

# A 130-column line: the file is named and the formatter's lines shown.
wide='int Wide(int first_argument_of_a_long_list, int second_argument_of_a_long_list, int third_argument) { return third_argument + 1; }'
[ ${#wide} -eq 130 ] || fail "the wide line has ${#wide} columns, not 130"
printf '%s\n' "$wide" >wide.cpp
git add wide.cpp && commit "wide"
status=0
out=$(bash scripts/format-check 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "a 130-column line gave status $status: $out"
grep -q "^format-check: 1 file(s) have lines changed since" <<<"$out" || fail "the count is not one file: $out"
grep -q "^  wide.cpp$" <<<"$out" || fail "wide.cpp is not named: $out"
grep -q "^-$wide$" <<<"$out" || fail "the diff does not show the wide line: $out"
grep -q "^+int Wide(int first_argument_of_a_long_list, int second_argument_of_a_long_list, int third_argument) {$" <<<"$out" ||
  fail "the diff does not show the formatter's lines: $out"
grep -q "old.cpp" <<<"$out" && fail "a line nobody touched was looked at: $out"

# Not committed yet counts too: the formatter's lines taken, the check passes.
git clang-format-14 --binary clang-format-14 -q "$(git merge-base HEAD main)" >/dev/null || true
out=$(bash scripts/format-check 2>&1) || fail "the formatter's own lines failed: $out"

# BASE by name: from the wide commit on, only what came after it is looked at.
git checkout -q -- wide.cpp
out=$(bash scripts/format-check HEAD 2>&1) || fail "nothing changed since HEAD, yet it failed: $out"
status=0
out=$(bash scripts/format-check HEAD~1 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "the wide commit since HEAD~1 gave status $status"
status=0
out=$(bash scripts/format-check no-such-commit 2>&1) || status=$?
[ "$status" -eq 2 ] || fail "a BASE that is no commit gave status $status: $out"

# scripts/test's check, against main as its base: the wide commit fails it.
status=0
out=$(VISTREL_FORMAT_BASE=main bash scripts/test --checks-only 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "scripts/test passed a 130-column line (status $status): $out"
grep -q "^scripts/test: format-check: 1 file(s) have lines changed since" <<<"$out" ||
  fail "scripts/test did not say at once which check failed: $out"
grep -q "^scripts/test:   wide.cpp$" <<<"$out" || fail "scripts/test did not name wide.cpp at once: $out"
[ "$(tail -n 1 <<<"$out")" = "scripts/test: FAILED the formatter check since main (status 1), above" ] ||
  fail "scripts/test's last line is not the check's failure: $out"
grep -q "^-$wide$" <<<"$out" || fail "scripts/test did not show the formatter's diff: $out"
# With the formatter's lines taken, it passes and says nothing of them.
git clang-format-14 --binary clang-format-14 -q main >/dev/null || true
out=$(VISTREL_FORMAT_BASE=main bash scripts/test --checks-only 2>&1) || fail "the formatter's lines failed scripts/test: $out"
grep -q "format" <<<"$out" && fail "a passing check printed: $out"
git checkout -q -- wide.cpp

# The tree as it stands, against scripts/test's own base.
out=$(bash "$top/scripts/test" --checks-only 2>&1) || fail "the tree fails scripts/test's checks: $out"
echo "format-check test: passed"
