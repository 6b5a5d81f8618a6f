#!/usr/bin/env bash
# Fails unless every defined dynamic symbol of a shared library matches the allowed set, it
# imports no weak reference of its own and nothing of the environment, and it carries the
# expected SONAME.
# Usage: check_symbols.sh NM READELF LIBRARY ALLOWED_FILE SONAME
set -euo pipefail
if [ $# -ne 5 ]; then
  echo "usage: $0 NM READELF LIBRARY ALLOWED_FILE SONAME" >&2
  exit 2
fi
nm=$1 readelf=$2 lib=$3 allowed=$4 soname=$5

c_rules=() cxx_rules=() unique_rules=()
lineno=0
while IFS= read -r line || [ -n "$line" ]; do
  lineno=$((lineno + 1))
  read -r kind rule <<<"$line" || true
  case ${kind:-} in
    '' | '#'*) ;;
    c) c_rules+=("$rule") ;;
    c++) cxx_rules+=("$rule") ;;
    c++unique) unique_rules+=("$rule") ;;
    *)
      echo "$allowed:$lineno: expected \"c REGEX\", \"c++ REGEX\" or \"c++unique REGEX\", found: $line" >&2
      exit 2
      ;;
  esac
done <"$allowed"

joined() {
  local IFS='|'
  echo "^($*)\$"
}
c_re=$(joined "${c_rules[@]}")
cxx_re=$(joined "${cxx_rules[@]}")
unique_re=$(joined "${unique_rules[@]}")

# The same table twice, in table order (-p), so line i of one is line i of the other.
mapfile -t raw < <("$nm" -D --defined-only -p "$lib")
mapfile -t demangled < <("$nm" -D --defined-only -p -C "$lib")
if [ ${#raw[@]} -eq 0 ]; then
  echo "no defined dynamic symbols read from $lib" >&2
  exit 1
fi
if [ ${#raw[@]} -ne ${#demangled[@]} ]; then
  echo "nm listed ${#raw[@]} symbols, but ${#demangled[@]} demangled" >&2
  exit 1
fi

offenders=()
declare -A allowed_name=()
odr_indicators=()
for i in "${!raw[@]}"; do
  read -r _ type name <<<"${raw[i]}"
  read -r _ _ pretty <<<"${demangled[i]}"
  name=${name%%@*}
  pretty=${pretty%%@*}
  if [[ $name == __odr_asan.* ]]; then
    odr_indicators+=("$type $name")
  elif [[ $name == _Z* ]]; then
    if [[ $pretty =~ $cxx_re ]] || { [ "$type" = u ] && [[ $pretty =~ $unique_re ]]; }; then
      allowed_name[$name]=1
    else
      offenders+=("$type $pretty   [$name]")
    fi
  elif [[ $name =~ $c_re ]]; then
    allowed_name[$name]=1
  else
    offenders+=("$type $name")
  fi
done
# AddressSanitizer gives every exported global X an exported companion __odr_asan.X: it is
# allowed exactly when X is.
for entry in "${odr_indicators[@]}"; do
  inner=${entry#* __odr_asan.}
  [ -n "${allowed_name[$inner]:-}" ] || offenders+=("$entry")
done

status=0
if [ ${#offenders[@]} -gt 0 ]; then
  echo "$lib exports ${#offenders[@]} symbol(s) outside $allowed:"
  printf '  %s\n' "${offenders[@]}"
  status=1
else
  echo "$lib: all ${#raw[@]} exported symbols are allowed"
fi

# What it asks of the loader: no weak reference but the C runtime's and the toolchain's (nothing
# another object could supply to change what it does), and nothing of the environment.
loader=()
while read -r type name; do
  name=${name%%@*}
  case $name in
    getenv | secure_getenv | __secure_getenv | environ | __environ | setenv | putenv | unsetenv | clearenv)
      loader+=("$type $name (the environment)")
      continue
      ;;
  esac
  if [ "$type" = w ] || [ "$type" = v ]; then
    case $name in
      _ITM_deregisterTMCloneTable | _ITM_registerTMCloneTable | __cxa_finalize | __gmon_start__ | __cxa_pure_virtual) ;;
      *) loader+=("$type $name (a weak reference)") ;;
    esac
  fi
done < <("$nm" -D --undefined-only "$lib")
if [ ${#loader[@]} -gt 0 ]; then
  echo "$lib imports ${#loader[@]} symbol(s) it must not:"
  printf '  %s\n' "${loader[@]}"
  status=1
fi

actual=$("$readelf" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
if [ "$actual" != "$soname" ]; then
  echo "$lib: SONAME is '${actual}', expected '$soname'"
  status=1
else
  echo "$lib: SONAME $actual"
fi
exit $status
