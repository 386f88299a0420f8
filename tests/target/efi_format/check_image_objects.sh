#!/bin/sh
# Checks built ARM objects of the UEFI stub.
#   no-division OBJ...           no divide instruction, no call to a division routine
#   position-independent OBJ...  no GOT use, no absolute address stored anywhere
#                                outside debug information, no global constructors
# Tools: $OBJDUMP and $READELF (arm-none-eabi- ones by default).
set -eu
OBJDUMP=${OBJDUMP:-arm-none-eabi-objdump}
READELF=${READELF:-arm-none-eabi-readelf}
mode=$1
shift
status=0
for obj in "$@"; do
  if [ ! -f "$obj" ]; then
    echo "$obj: missing (build the arm_build target first)"
    status=1
    continue
  fi
  case $mode in
    no-division)
      found=$( { "$OBJDUMP" -d "$obj"; "$READELF" -rW "$obj"; } |
        grep -E '[[:space:]](u|s)div[[:alpha:]]*[[:space:]]|__aeabi_[a-z]*div|__(u)?(div|mod)[sd]i3' || true)
      ;;
    position-independent)
      found=$("$READELF" -rW "$obj" | awk '
        /^Relocation section/ { debug = ($3 ~ /debug/) }
        !debug && /R_ARM_(ABS|GOT|TARGET1|MOVW_ABS|MOVT_ABS|TLS)/ { print }')
      found="$found$("$READELF" -SW "$obj" | grep -E '\.(init_array|ctors|got)' || true)"
      ;;
    *)
      echo "unknown mode $mode"
      exit 2
      ;;
  esac
  if [ -n "$found" ]; then
    echo "$obj:"
    echo "$found"
    status=1
  fi
done
[ $status -eq 0 ] && echo "$mode: $# objects clean"
exit $status
