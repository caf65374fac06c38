# The checks of a Debian package of tidyhand made on this machine, by this release's own tools:
# sourced by scripts/arm64.sh and tests/scripts/newcomer.sh. Needs lintian, devscripts
# (hardening-check), binutils and file.
#
#   check_package DEB ARCHITECTURE
# fails (1), saying why, unless the package is of ARCHITECTURE (dpkg's name), depends on the C and
# C++ libraries and OpenSSL's, lintian shows no tag down to the informational ones, and
# hardening-check says "no" of no ELF file in it: but for its control-flow line (no C library's
# start files carry the x86 marking) and, on other processors than arm64, the branch protection
# line (the arm64 marking, which Debian 13's hardening-check reads).
check_package() {
  local deb="$1" expected="$2" bad=0 arch depends files file report
  arch="$(dpkg-deb -f "$deb" Architecture)"
  depends="$(dpkg-deb -f "$deb" Depends)"
  if [ "$arch" != "$expected" ]; then
    echo "!! $(basename "$deb"): Architecture: $arch, not $expected"
    bad=1
  fi
  for library in libc6 libssl3 libstdc++6; do
    tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ :].*//' | grep -Fqx -e "$library" -e "${library}t64" ||
      { echo "!! $(basename "$deb"): no dependency on $library: $depends"; bad=1; }
  done
  if ! lintian -I --fail-on error,warning,info "$deb" 2> >(grep -v "running with root privileges" >&2); then
    echo "!! $(basename "$deb"): lintian shows tags"
    bad=1
  fi
  files="$(mktemp -d)"
  dpkg-deb -x "$deb" "$files"
  while IFS= read -r file; do
    file -b "$file" | grep -q "^ELF" || continue
    # (Its disassembly of another processor's code, for the stack-clash line, says "unknown".)
    # Its exit code says whether every line passed: the lines are read here instead, so it is not
    # what ends a caller that runs under set -e.
    report="$(hardening-check "$file" 2>/dev/null || true)"
    if ! grep -q "Stack protected:" <<<"$report" ||
      grep ": no" <<<"$report" | grep -v "(ignored)" | grep -v "Control flow integrity" |
      { if [ "$arch" = arm64 ]; then cat; else grep -v "Branch Protection"; fi; } | grep -q .; then
      echo "!! hardening-check of ${file#"$files"}:"
      echo "$report"
      bad=1
    fi
  done < <(find "$files" -type f)
  rm -rf "$files"
  [ $bad -eq 0 ] && echo "-- $(basename "$deb"): Architecture: $arch; Depends: $depends; lintian: no tag; hardening-check ($(dpkg-query -W -f='${Version}' devscripts)): every line passed"
  return $bad
}
