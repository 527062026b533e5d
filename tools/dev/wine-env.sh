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
    if [ ! -f "$template/system.reg" ]; then
      rm -rf "$template"
      mkdir -p "$template"
      q3t_wine_env "$template"
      unset DISPLAY
      wineboot -i </dev/null >/dev/null 2>&1
      # Without a window manager (Xvfb alone) Wine waits 2 s for every managed window it destroys;
      # unmanaged windows close at once.
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
      wineserver -w
    fi
    rm -rf "$prefix"
    cp -a "$template" "$prefix"
  )
}
