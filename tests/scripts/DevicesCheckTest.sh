#!/usr/bin/env bash
# scripts/test's check of the system's devices, in a repository of its own
# (its formatter check passes there) and in a mount namespace of the test's
# own: with a regular file bound over /dev/null there, the run fails naming
# /dev/null and not /dev/zero; with the devices as the system has them it
# passes. Nothing outside the namespace sees the bind.
# Usage: DevicesCheckTest.sh <top of the tree>   (exit 77: skipped)
set -euo pipefail
top=$1
if ! command -v clang-format-14 >/dev/null || ! command -v git-clang-format-14 >/dev/null; then
  echo "skipped: clang-format-14 is not installed (bash scripts/setup installs it)"
  exit 77
fi
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "skipped: no mount namespace of its own here (needs root)"
  exit 77
fi

repo=$(mktemp -d)
trap 'rm -rf "$repo"' EXIT
mkdir "$repo/scripts"
cp "$top/scripts/format-check" "$top/scripts/test" "$repo/scripts/"
cp "$top/.clang-format" "$repo/"
cd "$repo"
git init -q -b main
printf 'int One() { return 1; }\n' >one.cpp
git add -A && git -c user.name=test -c user.email=test@localhost commit -q -m "base"
fail() {
  echo "FAIL: $1"
  exit 1
}

out=$(VISTREL_FORMAT_BASE=main bash scripts/test --checks-only 2>&1) || fail "the system's devices failed: $out"

printf 'not a device\n' >"$repo/regular"
status=0
out=$(VISTREL_FORMAT_BASE=main unshare --mount --propagation private \
  bash -c 'mount --bind "$1" /dev/null && bash scripts/test --checks-only' bash "$repo/regular" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "a regular file at /dev/null gave status $status: $out"
grep -q "^scripts/test: FAILED: /dev/null is no character device (regular file)" <<<"$out" ||
  fail "/dev/null is not named as a regular file: $out"
grep -q "/dev/zero" <<<"$out" && fail "/dev/zero, still a device, was named: $out"
[ -c /dev/null ] || fail "the bind reached the system's /dev/null"
echo "devices check test: passed"
