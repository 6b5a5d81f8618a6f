#!/usr/bin/env bash
# Fails unless a test library exports every defined dynamic symbol of the shipped library, of
# the same kind, and nothing else but its test entry points (names matching one of the given
# regexes), the standard library's process-unique objects and a sanitizer's companions.
# Usage: check_test_library.sh NM SHIPPED_LIBRARY TEST_LIBRARY TEST_REGEX...
set -euo pipefail
if [ $# -lt 4 ]; then
  echo "usage: $0 NM SHIPPED_LIBRARY TEST_LIBRARY TEST_REGEX..." >&2
  exit 2
fi
nm=$1 shipped=$2 test_library=$3
shift 3
test_re="^($(
  IFS='|'
  echo "$*"
))"

# "type name" of every defined dynamic symbol, without its version.
exports() {
  "$nm" -D --defined-only "$1" | awk '{ sub(/@.*/, "", $3); print $2, $3 }' | sort -u
}
declare -A in_test=() in_shipped=()
mapfile -t shipped_symbols < <(exports "$shipped")
mapfile -t test_symbols < <(exports "$test_library")
[ ${#shipped_symbols[@]} -gt 0 ] || { echo "no defined dynamic symbols read from $shipped" >&2; exit 1; }
for s in "${test_symbols[@]}"; do in_test[$s]=1; done
for s in "${shipped_symbols[@]}"; do in_shipped[$s]=1; done

status=0
missing=()
for s in "${shipped_symbols[@]}"; do
  [ -n "${in_test[$s]:-}" ] || missing+=("$s")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "$test_library lacks ${#missing[@]} entry point(s) of $shipped:"
  printf '  %s\n' "${missing[@]}"
  status=1
fi

extra=()
test_entries=0
for s in "${test_symbols[@]}"; do
  [ -z "${in_shipped[$s]:-}" ] || continue
  read -r type name <<<"$s"
  if [[ $name =~ $test_re ]]; then
    test_entries=$((test_entries + 1))
  elif [ "$type" = u ] || [[ $name == __odr_asan.* ]]; then
    :
  else
    extra+=("$type $name")
  fi
done
if [ ${#extra[@]} -gt 0 ]; then
  echo "$test_library exports ${#extra[@]} symbol(s) that are neither the shipped library's nor test entry points:"
  printf '  %s\n' "${extra[@]}"
  status=1
fi
if [ "$test_entries" -eq 0 ]; then
  echo "$test_library exports no test entry point matching $test_re"
  status=1
fi
[ $status -ne 0 ] ||
  echo "$test_library: the ${#shipped_symbols[@]} entry points of $shipped, and $test_entries test entry point(s)"
exit $status
