#!/usr/bin/env bash
# shellcheck disable=SC2015 # "[ A ] && [ B ] || fail" fails when either test does
# Installs the build into a scratch prefix and checks what a user of the library gets: the
# library under its SONAME with the development link, the public headers, and a quenvex.pc
# that pkg-config resolves to that prefix; then builds and runs a small program against it.
# Usage: check_install.sh CMAKE BUILD_DIR PREFIX LIBDIR SOURCE_INCLUDE_DIR VERSION SONAME
#                         READELF PKG_CONFIG CXX SANITIZE [EMULATOR...]
set -euo pipefail
if [ $# -lt 11 ]; then
  echo "usage: $0 CMAKE BUILD_DIR PREFIX LIBDIR SOURCE_INCLUDE_DIR VERSION SONAME READELF PKG_CONFIG CXX SANITIZE [EMULATOR...]" >&2
  exit 2
fi
cmake=$1 build=$2 prefix=$3 libdir=$4 src_include=$5 version=$6 soname=$7
readelf=$8 pkg_config=$9 cxx=${10} sanitize=${11}
shift 11
emulator=("$@")

fail() {
  echo "install check: $*" >&2
  exit 1
}

rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
lib="$prefix/$libdir"

# The real file, the runtime name (SONAME) and the development link.
real="$lib/libquenvex.so.$version"
[ -f "$real" ] && [ ! -L "$real" ] || fail "missing $real"
[ -L "$lib/$soname" ] && [ "$(readlink "$lib/$soname")" = "libquenvex.so.$version" ] ||
  fail "$lib/$soname is not a link to libquenvex.so.$version"
[ -L "$lib/libquenvex.so" ] && [ "$(readlink "$lib/libquenvex.so")" = "$soname" ] ||
  fail "$lib/libquenvex.so is not a link to $soname"
actual=$("$readelf" -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[ "$actual" = "$soname" ] || fail "SONAME of $real is '$actual', expected '$soname'"

# Every public header, unchanged.
# (A clone has no include/quenvex/ until it holds a header: git keeps no empty directory.)
headers=()
if [ -d "$src_include" ]; then
  while IFS= read -r -d '' h; do
    rel=${h#"$src_include"/}
    cmp -s "$h" "$prefix/include/quenvex/$rel" || fail "header quenvex/$rel not installed as it is"
    headers+=("$rel")
  done < <(find "$src_include" -type f -print0 | sort -z)
fi

# Nothing else is installed (test libraries, static archives, ...).
while IFS= read -r f; do
  rel=${f#"$prefix"/}
  case $rel in
    "$libdir"/libquenvex.so | "$libdir"/libquenvex.so.* | "$libdir"/pkgconfig/quenvex.pc) ;;
    include/quenvex/*) ;;
    *) fail "unexpected file installed: $rel" ;;
  esac
done < <(find "$prefix" \( -type f -o -type l \))

# pkg-config, with only this prefix to look in.
pc="$lib/pkgconfig/quenvex.pc"
[ -f "$pc" ] || fail "missing $pc"
export PKG_CONFIG_PATH="$lib/pkgconfig" PKG_CONFIG_LIBDIR="$lib/pkgconfig"
unset PKG_CONFIG_SYSROOT_DIR
flags=$("$pkg_config" --cflags --libs quenvex) || fail "pkg-config cannot read $pc"
echo "pkg-config --cflags --libs quenvex: $flags"
modversion=$("$pkg_config" --modversion quenvex)
[ "$modversion" = "$version" ] || fail "quenvex.pc says version $modversion, expected $version"
for want in "-I$prefix/include" "-L$lib" "-lquenvex"; do
  [[ " $flags " == *" $want "* ]] || fail "pkg-config flags lack $want"
done

# A program built with nothing but those flags, including every public header, links and runs.
work="$prefix/consumer"
mkdir -p "$work"
{
  for h in "${headers[@]}"; do
    case $h in *.h | *.hpp) echo "#include <quenvex/$h>" ;; esac
  done
  echo '#include <cstdint>'
  echo 'extern "C" uint32_t universalDebugFlag;'
  echo 'int main() { return universalDebugFlag == 0 ? 0 : 1; }'
} >"$work/consumer.cpp"
san=()
[ -z "$sanitize" ] || san=("-fsanitize=$sanitize")
# shellcheck disable=SC2086 # pkg-config's output is a list of flags
"$cxx" -std=c++17 -Wall -Wextra -Werror "${san[@]}" "$work/consumer.cpp" -o "$work/consumer" \
  $flags "-Wl,-rpath,$lib" || fail "cannot build a program with pkg-config's flags"
"$readelf" -d "$work/consumer" | grep -q "(NEEDED).*\[$soname\]" ||
  fail "a program linked with -lquenvex does not need $soname"
"${emulator[@]}" "$work/consumer" || fail "the program linked against the installed library failed"
rm -rf "$work"

echo "install check: $real, $soname, libquenvex.so, ${#headers[@]} header(s), quenvex.pc: all good"
