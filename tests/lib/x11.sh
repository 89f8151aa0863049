# shellcheck shell=bash
# Shared by the shell tests that look at the program's windows under their own X server (DISPLAY set).

# The first shown window titled exactly $1, as "id rest" of its line in `xwininfo -root -tree`. The
# toolkit also keeps an unmapped 10x10 window of the same title, made first, so the title alone can
# name a window that can neither be captured nor closed.
shown_window() {
  local title=$1 id rest
  xwininfo -root -tree | while read -r id rest; do
    [[ $id == 0x* && $rest == "\"$title\": "* ]] || continue
    [[ $(xwininfo -id "$id" 2>/dev/null) == *"Map State: IsViewable"* ]] && printf '%s %s\n' "$id" "$rest"
  done | sed -n 1p
}
