#!/bin/bash
# Every status a library hands a host is named in its public headers.
#
# The statuses are taken from the library's sources as written there: status
# constants (names of the form k(Err|Erreur|Cr|Avert|War|Statut)…, CR_…,
# ERR_…, WAR_…, AVERT_…) and literals returned or assigned to a status
# variable (cr, rc, statut, resultat, usResultat…). A value counts as named
# when one of the library's public headers (or those of the libraries whose
# statuses it passes on) defines it, or defines the base of its position
# family.
# usage: check_named.sh <repository root> <library> <header>... -- <source dir>...
set -euo pipefail
root=$1; lib=$2; shift 2
headers=(); sources=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do headers+=("$root/$1"); shift; done
shift
for d in "$@"; do sources+=("$root/$d"); done

named=$(grep -hoE '^#define +[A-Z0-9_]+ +\(?0x[0-9A-Fa-f]{4}u?' "${headers[@]}" \
        | grep -oE '0x[0-9A-Fa-f]{4}' | tr 'a-f' 'A-F' | sort -u || true)

found=$(grep -rhoE --include='*.cpp' --include='*.h' \
  -e '\b(k(Err|Erreur|Cr|Avert|War|Statut)[A-Za-z0-9_]*|[A-Z0-9]*_?(CR|ERR|WAR|AVERT)_[A-Z0-9_]+) *= *(static_cast<[a-z0-9_:]+>\()?0x[0-9A-Fa-f]{4}' \
  -e '\breturn +(static_cast<[a-z0-9_:]+>\()?0x[0-9A-Fa-f]{4}' \
  -e '\b(cr|rc|statut|resultat|usResultat|usCr|usRc|status) *= *(static_cast<[a-z0-9_:]+>\()?0x[0-9A-Fa-f]{4}' \
  "${sources[@]}" | grep -oE '0x[0-9A-Fa-f]{4}$' | tr 'a-f' 'A-F' | sort -u || true)

internes=$(awk -v lib="$lib" '$1 == lib { print toupper(substr($2, 3)) }' "$(dirname "$0")/internal.txt")

missing=0
for v in $found; do
  [ "$v" = "0x0000" ] && continue
  grep -qx "${v#0x}" <<<"$internes" && continue
  grep -qx "$v" <<<"$named" && continue
  # Position families: the base names the family.
  n=$((v))
  base=""
  if   [ $n -ge $((0x9000)) ] && [ $n -le $((0x9FFF)) ]; then base=0x9000
  elif [ $n -ge $((0xA000)) ] && [ $n -le $((0xA7FF)) ]; then base=0xA000
  elif [ $n -ge $((0xA800)) ] && [ $n -le $((0xAFFF)) ]; then base=0xA800
  elif [ $n -ge $((0xB000)) ] && [ $n -le $((0xBFFF)) ]; then base=0xB000
  elif [ $n -ge $((0xE000)) ] && [ $n -le $((0xEFFF)) ]; then base=0xE000
  elif [ $n -ge $((0xF900)) ] && [ $n -le $((0xF9FF)) ]; then base=0xF900
  fi
  if [ -n "$base" ] && grep -qx "$base" <<<"$named"; then continue; fi
  echo "$lib: status $v is returned but named in no public header"
  missing=1
done
[ $missing -eq 0 ] && echo "$lib: every status returned is named"
exit $missing
