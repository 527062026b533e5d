# Sourced by ./q3t and tools/dev/wine-run: the one place that says how Wine is run for this project.
# Every run uses a private prefix (never ~/.wine), no mono or gecko, no desktop integration, no sound
# driver unless a test asks for the null sound device.

q3t_wine_env() {
  # $1: prefix folder
  export WINEPREFIX
  WINEPREFIX="$(realpath -m "$1")"
  export WINEARCH=win64
  export WINEDEBUG="${WINEDEBUG:--all}"
  if [ "${Q3T_WINE_SOUND:-0}" = 1 ]; then
    # A HOME whose ALSA default is the null device gives Wine one wave-out device that completes
    # buffers at a real-time pace.
    export HOME="$WINEPREFIX/.q3t-home"
    mkdir -p "$HOME"
    [ -f "$HOME/.asoundrc" ] || echo 'pcm.!default { type null }' > "$HOME/.asoundrc"
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  else
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winealsa.drv=d"
  fi
}

# The fonts every prefix resolves its dialogs with, the same on every machine: Wine's own Tahoma
# (fonts-wine; Wine as Debian packages it does not look in that folder by itself) for "MS Shell Dlg",
# "MS Shell Dlg 2" and "Tahoma", and IPAGothic (fonts-ipafont-gothic) for the Japanese UI font
# "MS UI Gothic", which Wine makes "MS Shell Dlg" when a process runs in a Japanese locale. Without them
# a dialog takes whatever the machine's fontconfig offers first. Bump Q3T_WINE_FONTS_PIN when this
# changes: a template made before is then booted again.
Q3T_WINE_FONTS_PIN=1
Q3T_WINE_FONT_FILES=(/usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf
                     /usr/share/wine/fonts/marlett.ttf /usr/share/wine/fonts/symbol.ttf
                     /usr/share/wine/fonts/wingding.ttf /usr/share/wine/fonts/webdings.ttf
                     /usr/share/wine/fonts/ms_sans_serif.ttf /usr/share/wine/fonts/courier.ttf
                     /usr/share/wine/fonts/small_fonts.ttf /usr/share/wine/fonts/system.ttf
                     /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf)

# Copies the pinned fonts into a booted prefix ($1, with its Wine variables set) and points the dialog
# font names at them; fails naming a font file that is missing (./q3t deps installs them).
q3t_wine_pin_fonts() {
  local prefix="$1" f
  for f in "${Q3T_WINE_FONT_FILES[@]}"; do
    [ -f "$f" ] || { echo "wine prefix: the pinned font $f is missing (./q3t deps installs it)" >&2; return 1; }
  done
  mkdir -p "$prefix/drive_c/windows/Fonts"
  cp "${Q3T_WINE_FONT_FILES[@]}" "$prefix/drive_c/windows/Fonts/"
  local reg="$prefix/drive_c/q3t-fonts.reg" key
  {
    printf 'REGEDIT4\r\n\r\n'
    # One key for both registry views (the 32-bit view's is a link to it).
    key='HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes'
    printf '[%s]\r\n"MS Shell Dlg"="Tahoma"\r\n"MS Shell Dlg 2"="Tahoma"\r\n\r\n' "$key"
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"MS UI Gothic"="IPAGothic"\r\n\r\n'
  } >"$reg"
  wine regedit /S 'C:\q3t-fonts.reg' </dev/null >/dev/null 2>&1 || { echo "wine prefix: the font settings were refused" >&2; return 1; }
  rm -f "$reg"
  echo "$Q3T_WINE_FONTS_PIN" >"$prefix/.q3t-fonts"
}

# Boots a prefix once: a booted template is copied, which is faster than booting. The template is
# $Q3T_WINE_TEMPLATE (./q3t keeps one per build tree for all its prefixes), or else one beside the prefix.
q3t_wine_prefix() {
  # $1: prefix folder
  local prefix template
  prefix="$(realpath -m "$1")"
  mkdir -p "$(dirname "$prefix")"
  template="$(realpath -m "${Q3T_WINE_TEMPLATE:-$(dirname "$prefix")/.wine-template}")"
  [ -f "$prefix/system.reg" ] && return 0
  mkdir -p "$(dirname "$template")"
  (
    exec 9>"$template.lock"
    flock 9
    [ -f "$prefix/system.reg" ] && exit 0
    if [ ! -f "$template/system.reg" ] || [ "$(cat "$template/.q3t-fonts" 2>/dev/null)" != "$Q3T_WINE_FONTS_PIN" ]; then
      rm -rf "$template"
      mkdir -p "$template"
      q3t_wine_env "$template"
      unset DISPLAY
      wineboot -i </dev/null >/dev/null 2>&1
      # Without a window manager (Xvfb alone) Wine waits 2 s for every managed window it destroys;
      # unmanaged windows close at once.
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
      q3t_wine_pin_fonts "$template" || exit 1
      wineserver -w
    fi
    rm -rf "$prefix"
    cp -a "$template" "$prefix"
  )
}
