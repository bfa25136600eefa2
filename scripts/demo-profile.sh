# Sourced by scripts/run-station and scripts/make-screenshots: the demo
# profile, a settings folder of the station's own for a run on the board
# simulator, so that a first run never reads or writes the user's
# ~/.config/Halvenor.
#
#   demo_profile DIR COM_NUMBER
# writes DIR/config/Halvenor/Trevalo.ini and Merisca.ini afresh (whatever a
# former run left there goes) and exports XDG_CONFIG_HOME=DIR/config, so
# that the simulator's port entry goes there too. The monitor receives on
# COM<COM_NUMBER> from its start (AutoStart), in the language of the
# desktop's locale (demo_language: its "LangNo", demo_language_name), and
# stands left of the
# viewer, both wholly inside the desktop's work area. Needs DISPLAY for the
# work area (a 1024 x 768 screen is assumed without one).

# "LangNo" for a locale name such as ja_JP.UTF-8: 0 Japanese, 2 Traditional
# Chinese (zh_TW, zh_HK), 3 Simplified Chinese (zh_CN, zh_SG), 4 Korean,
# 1 English for everything else.
language_number() {
  case "$1" in
    ja|ja_*|ja.*) echo 0 ;;
    zh_TW*|zh_HK*) echo 2 ;;
    zh_CN*|zh_SG*) echo 3 ;;
    ko|ko_*|ko.*) echo 4 ;;
    *) echo 1 ;;
  esac
}

# The desktop's work area "X Y WIDTH HEIGHT" (without the taskbar), from the
# window manager's _NET_WORKAREA, else the root window, else 1024 x 768.
work_area() {
  local area
  area=$(xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/.*= *//p' | awk -F', *' 'NF >= 4 {print $1, $2, $3, $4}')
  [ -z "$area" ] && area=$(xwininfo -root 2>/dev/null | awk '/^  Width/ {w=$NF} /^  Height/ {h=$NF} END {if (w) print 0, 0, w, h}')
  echo "${area:-0 0 1024 768}"
}

demo_profile() {
  local dir=$1 com=$2
  local folder="$dir/config/Halvenor"
  rm -rf "$dir/config"
  mkdir -p "$folder"
  export XDG_CONFIG_HOME="$dir/config"
  demo_language=$(language_number "${LC_ALL:-${LC_MESSAGES:-${LANG:-}}}")
  local names=(Japanese English "Traditional Chinese" "Simplified Chinese" Korean)
  demo_language_name=${names[$demo_language]}

  # Outer sizes: the monitor 422 x 248, the viewer 422 x 298 (frames
  # included), side by side with a gap of 16 pixels, centred in the work
  # area; on a desktop narrower than both, one above the other.
  local ax ay aw ah
  read -r ax ay aw ah <<< "$(work_area)"
  local mw=422 mh=248 vw=422 vh=298 gap=16
  local mx my vx vy
  if [ "$aw" -ge $((mw + gap + vw)) ]; then
    mx=$((ax + (aw - mw - gap - vw) / 2)); vx=$((mx + mw + gap))
    vy=$((ay + (ah - vh) / 2)); [ "$vy" -lt "$ay" ] && vy=$ay
    my=$vy
  else
    mx=$((ax + (aw - mw) / 2)); vx=$((ax + (aw - vw) / 2))
    my=$((ay + (ah - mh - gap - vh) / 2)); [ "$my" -lt "$ay" ] && my=$ay
    vy=$((my + mh + gap))
  fi
  [ "$mx" -lt "$ax" ] && mx=$ax
  [ "$vx" -lt "$ax" ] && vx=$ax

  printf '[CheckBox]\nAutoStart=1\n\n[Language]\nLangNo=%s\n\n[Port]\nNumber=%s\n\n[WinPos]\nleft=%s\ntop=%s\nright=%s\nbottom=%s\n' \
    "$demo_language" $((com - 1)) $mx $my $((mx + mw)) $((my + mh)) > "$folder/Trevalo.ini"
  printf '[WinPos]\nleft=%s\ntop=%s\nright=%s\nbottom=%s\n' $vx $vy $((vx + vw)) $((vy + vh)) > "$folder/Merisca.ini"
}
