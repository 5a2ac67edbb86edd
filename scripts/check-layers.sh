#!/usr/bin/env bash
# Checks that no layer of the device library includes a layer above it, and that the library
# includes no window header. Prints each offending include; exits 1 if there is one.
set -uo pipefail
cd "$(dirname "$0")/../KQLib"

# What each layer may include besides itself (and platform/).
declare -A allowed=(
  [records]=""
  [log]="records"
  [settings]="records log"
  [transport]="records log"
  [images]="records log settings"
  [access]="records log settings transport images"
  [procedures]="records log settings transport images access"
  [run]="records log settings transport images access procedures"
  [results]="records log settings transport images access procedures run"
  [forms]="records log settings transport images access procedures run results"
)

# The folder an include names: the last quoted "KQLib/<layer>", "Fenmora/...", ... on the line.
# Matched in the shell: a process per include line made this check take minutes.
include_re='^(.*)"(KQLib|Fenmora|rewrite|drivesim)/([^/"]+)'

status=0
for layer in */; do
  layer=${layer%/}
  if [[ ! -v allowed[$layer] ]]; then
    echo "KQLib/$layer: a folder that is not a known layer"
    status=1
    continue
  fi
  while IFS=: read -r file _ inc; do
    target=$inc
    [[ $inc =~ $include_re ]] && target=${BASH_REMATCH[2]}/${BASH_REMATCH[3]}
    case $target in
      KQLib/*)
        t=${target#KQLib/}
        [[ $t == "$layer" || " ${allowed[$layer]} " == *" $t "* ]] && continue ;;
    esac
    echo "$file: $inc"
    status=1
  done < <(grep -rnE '#include ["<](KQLib|Fenmora|rewrite|drivesim)/|#include <Q' "$layer" --include=*.h --include=*.cpp)
done
exit $status
