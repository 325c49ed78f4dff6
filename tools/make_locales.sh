#!/usr/bin/env bash
# Makes the locales the locale tests run under: German (decimal comma, dot grouping), Turkish
# (dotted and dotless i) and Pashto (a decimal point of two bytes), all UTF-8.
#   tools/make_locales.sh            into the system's locale archive (as root; Debian's "locales")
#   tools/make_locales.sh FOLDER     into FOLDER, for LOCPATH (no root needed), each only when the
#                                    system lacks it
# A locale that cannot be made is reported and left out; the tests that need it then skip.
set -uo pipefail
LOCALES=(de_DE tr_TR ps_AF)
folder="${1:-}"

has_locale() { locale -a 2>/dev/null | grep -qix "$1.utf-\?8"; }

if ! command -v localedef >/dev/null; then
  echo "make_locales: localedef not found (Debian package \"locales\"); the locale tests will skip" >&2
  exit 0
fi
for name in "${LOCALES[@]}"; do
  if has_locale "$name"; then
    continue
  fi
  if [ -z "$folder" ]; then
    localedef -i "$name" -f UTF-8 "$name.UTF-8" || echo "make_locales: could not make $name.UTF-8" >&2
  elif [ ! -e "$folder/$name.UTF-8/LC_CTYPE" ]; then
    mkdir -p "$folder"
    localedef -i "$name" -f UTF-8 "$folder/$name.UTF-8" || echo "make_locales: could not make $name.UTF-8 in $folder" >&2
  fi
done
exit 0
