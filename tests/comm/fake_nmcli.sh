#!/bin/sh
# A stand-in for nmcli that the dial-up tests put first on PATH. It appends every call, one
# argument a line and a line "--END--" after, to $FAKE_NMCLI_DIR/calls, and plays what the test
# wrote into $FAKE_NMCLI_DIR:
#   list      the answer of "-t -f NAME,TYPE,DEVICE,STATE connection show" (and of any other
#             listing); replaced by list.up after a successful "connection up", by list.down
#             after "connection down", when those files exist
#   up        how "connection up" ends: "ok", "fail" (exit 4 with an error message) or "hang"
#   address   the answer of "-t -f IP4.ADDRESS connection show id NAME"
D="$FAKE_NMCLI_DIR"
for A in "$@"; do printf '%s\n' "$A" >> "$D/calls"; done
echo "--END--" >> "$D/calls"
case " $* " in
  *" --version "*) echo "nmcli tool, version 1.42.4"; exit 0 ;;
  *" IP4.ADDRESS "*) cat "$D/address" 2>/dev/null; exit 0 ;;
  *" connection up "*)
    case "$(cat "$D/up" 2>/dev/null)" in
      fail) echo "Error: Connection activation failed: The dialing request timed out." >&2; exit 4 ;;
      hang) exec sleep 600 ;;
    esac
    [ -f "$D/list.up" ] && cp "$D/list.up" "$D/list"
    echo "Connection successfully activated"; exit 0 ;;
  *" connection down "*)
    [ -f "$D/list.down" ] && cp "$D/list.down" "$D/list"
    echo "Connection successfully deactivated"; exit 0 ;;
  *" connection show "*) cat "$D/list" 2>/dev/null; exit 0 ;;
esac
echo "Error: unexpected arguments: $*" >&2
exit 2
