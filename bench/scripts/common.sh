# Shared by the comparison scripts (sourced, not run): the photo-like test
# picture and the timing of one command. Both use $WORK, a scratch folder
# the caller made; measure also uses $RUNS.

# photo_like WIDTH HEIGHT SEED BLUR OUT.jpg: smooth structure, detail and
# grain, as a quality-92 JPEG.
photo_like() {
  convert -seed "$3" -size "$1x$2" plasma:fractal -blur "0x$4" \
    \( -size "$1x$2" xc:gray50 +noise Gaussian -colorspace gray \) -compose softlight -composite \
    -quality 92 "$5"
}

# measure COMMAND...: best-of-$RUNS wall time (seconds) and peak RSS (MB),
# each run with an empty $WORK/out.
measure() {
  local best="" peak=0
  for _ in $(seq "$RUNS"); do
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/err.txt" || { cat "$WORK/err.txt" >&2; return 1; }
    read -r secs kb < "$WORK/time.txt"
    if [ -z "$best" ] || awk "BEGIN{exit !($secs < $best)}"; then best="$secs"; fi
    [ "$kb" -gt "$peak" ] && peak="$kb"
  done
  echo "$best $((peak / 1024))"
}
