#!/usr/bin/env bash
# The program as a user gets it: the man page read by man with its warnings on and set beside
# --help; the tree `cmake --install` makes under a prefix; the Debian package built by CPack,
# its control fields, and its files unpacked with dpkg -x. Each installed program runs
# --version, --help and a short command file from where it lies.
#
#   install_check.sh man PAGE PROGRAM
#   install_check.sh prefix BUILD_DIR PREFIX VERSION SOURCE_DIR
#   install_check.sh deb-build BUILD_DIR OUT_DIR
#   install_check.sh deb-run OUT_DIR VERSION SOURCE_DIR
set -euo pipefail

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
finish() {
  if [ "$failures" -ne 0 ]; then exit 1; fi
  echo "ok"
}

# The --name options a text mentions, one a line, sorted.
options_in() { grep -oE -- '--[a-z][a-z-]*[a-z]' | sort -u; }

check_man() {
  local page="$1" program="$2" warnings
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)" ||
    fail "man could not format $page"
  [ -z "$warnings" ] || fail "man warns about $page:"$'\n'"$warnings"
  # The page and --help name the same options: one cannot gain an option the other lacks.
  local in_page in_help
  in_page="$(sed 's/\\-/-/g; s/\\f[BIRP]//g' "$page" | options_in)"
  in_help="$("$program" --help | options_in)"
  [ "$in_page" = "$in_help" ] ||
    fail "options of the man page and of --help differ:"$'\n'"$(diff <(echo "$in_page") <(echo "$in_help") || true)"
}

# The files under a root, as ./relative/path, sorted.
files_under() { (cd "$1" && find . \( -type f -o -type l \) | sort); }

# What an install of this tree holds under PREFIX (relative to the root given).
expected_files() {
  local prefix="$1" source_dir="$2"
  {
    echo "./$prefix/bin/quorlink"
    echo "./$prefix/share/man/man1/quorlink.1"
    [ ! -f "$source_dir/QUORLINK.DOC" ] || echo "./$prefix/share/doc/quorlink/QUORLINK.DOC"
  } | sed 's|^\./\./|./|; s|//*|/|g' | sort
}

# An installed program: its version, the manual --help names, and a command file that lists
# the start directory and quits, run without a keyboard.
check_copy() {
  local program="$1" version="$2" manual="$3" work out status
  [ -x "$program" ] || { fail "$program is not there"; return; }
  out="$("$program" --version)" || fail "$program --version failed"
  [ "$out" = "QUORLINK $version" ] || fail "$program --version says '$out', not 'QUORLINK $version'"
  "$program" --help | grep -qxF "The manual: $manual (and man quorlink)" ||
    fail "$program --help does not name the manual as $manual"
  work="$(mktemp -d)"
  mkdir "$work/a"
  printf 'hello' >"$work/a/HELLO.TXT"
  printf 'l\r|s' >"$work/a/RUN.CMD"
  status=0
  (cd "$work/a" && timeout 60 "$program" run.cmd </dev/null >"$work/out" 2>"$work/err") ||
    status=$?
  [ "$status" -eq 0 ] || fail "$program run.cmd ended with status $status: $(cat "$work/err")"
  grep -q 'HELLO    TXT' "$work/out" || fail "$program run.cmd did not list HELLO.TXT"
  grep -qE ' 3 Files' "$work/out" || fail "$program run.cmd did not list its start directory"
  [ "$(stat -c %s "$work/a/QUORLINK.DAT" 2>/dev/null)" = 1030 ] ||
    fail "$program run.cmd left no settings file in its start directory"
  [ ! -s "$work/err" ] || fail "$program run.cmd wrote to standard error: $(cat "$work/err")"
  rm -rf "$work"
}

case "${1:-}" in
  man)
    check_man "$2" "$3"
    ;;
  prefix)
    build="$2" prefix="$3" version="$4" source_dir="$5"
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    [ "$(files_under "$prefix")" = "$(expected_files . "$source_dir")" ] ||
      fail "cmake --install put these files:"$'\n'"$(files_under "$prefix")"
    check_copy "$prefix/bin/quorlink" "$version" "$prefix/share/doc/quorlink/QUORLINK.DOC"
    ;;
  deb-build)
    build="$2" out="$3"
    rm -rf "$out"
    mkdir -p "$out"
    (cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) ||
      { cat "$out/cpack.log" >&2; fail "cpack -G DEB failed"; }
    ;;
  deb-run)
    out="$2" version="$3" source_dir="$4"
    arch="$(dpkg --print-architecture)"
    deb="$out/quorlink_${version}_${arch}.deb"
    [ -f "$deb" ] || { fail "no $deb: $(ls "$out")"; finish; }
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = quorlink ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
    [ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
    [ "$(field Section)" = comm ] || fail "Section: $(field Section)"
    [ -n "$(field Maintainer)" ] || fail "no Maintainer"
    [ -n "$(field Description)" ] || fail "no Description"
    # Every shared library the program needs comes from a package it declares.
    depends="$(field Depends)"
    root="$out/root"
    rm -rf "$root"
    dpkg -x "$deb" "$root"
    needed="$(readelf -d "$root/usr/bin/quorlink" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
    grep -q '^libc\.so' <<<"$needed" || fail "readelf found no libc among: $needed"
    linked="$(ldd "$root/usr/bin/quorlink")"
    for library in $needed; do
      # The file the loader takes, asked of dpkg under both its names on a merged /usr.
      path="$(awk -v name="$library" '$1 == name && $2 == "=>" { print $3 }' <<<"$linked")"
      owner=""
      for candidate in "$path" "/usr$path" "${path#/usr}"; do
        [ -z "$path" ] || owner="$(dpkg -S "$candidate" 2>/dev/null | sed -n '1s/[:,].*//p' || true)"
        [ -z "$owner" ] || break
      done
      [ -n "$owner" ] || { fail "no installed package holds $library ($path)"; continue; }
      tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ :].*//' | grep -qxF "$owner" ||
        fail "$library comes from $owner, which Depends lacks: $depends"
    done
    [ "$(files_under "$root")" = "$(expected_files usr "$source_dir")" ] ||
      fail "the package holds these files:"$'\n'"$(files_under "$root")"
    check_copy "$root/usr/bin/quorlink" "$version" "$root/usr/share/doc/quorlink/QUORLINK.DOC"
    ;;
  *)
    echo "usage: $0 man|prefix|deb-build|deb-run ..." >&2
    exit 2
    ;;
esac
finish
