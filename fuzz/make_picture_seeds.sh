#!/bin/sh
# Writes tiny valid pictures as seeds for the picture and metadata targets:
#   <out>/metadata/<name>   the files themselves
#   <out>/picture/<name>    one byte naming the extension the picture target
#                           gives the file (see picture_fuzz.cpp), then the file
# Made with the vips and exiftool commands (Debian packages libvips-tools and
# libimage-exiftool-perl) and ImageMagick's convert for BMP.
# Usage: make_picture_seeds.sh <corpus folder>
set -eu

out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/picture" "$out/metadata"

# A 16 x 12 RGB picture with some structure, and a variant with alpha.
vips sines "$work/s.v" 16 12 --uchar --hfreq 2 --vfreq 1
vips zone "$work/z.v" 16 12 --uchar
vips bandjoin "$work/s.v $work/z.v $work/s.v" "$work/j.v"
vips copy "$work/j.v" "$work/rgb.v" --interpretation srgb
vips bandjoin "$work/rgb.v $work/z.v" "$work/rgba.v"
vips copy "$work/s.v" "$work/grey.v" --interpretation b-w

save() {  # save <input.v> <file name with options>
    vips copy "$1" "$work/$2"
}
save "$work/rgb.v" "plain.jpg[Q=70]"
save "$work/grey.v" "grey-progressive.jpg[Q=60,interlace]"
save "$work/rgb.v" "plain.png"
save "$work/rgba.v" "alpha.png[interlace]"
save "$work/grey.v" "grey16.png[bitdepth=16]"
save "$work/rgb.v" "plain.heic[Q=30]"
save "$work/rgba.v" "alpha.heic[Q=30]"
save "$work/rgb.v" "deflate.tif[compression=deflate]"
save "$work/rgba.v" "tiled.tif[tile,tile-width=16,tile-height=16,compression=lzw]"
save "$work/rgb.v" "lossy.webp[Q=50]"
save "$work/rgba.v" "lossless.webp[lossless]"
save "$work/rgb.v" "plain.gif"
vips copy "$work/rgb.v" "$work/for-bmp.png"
convert "$work/for-bmp.png" "$work/plain.bmp"

# Capture date, time offset, place and orientation, where the formats take them.
for file in plain.jpg plain.png alpha.png plain.heic deflate.tif lossy.webp; do
    exiftool -q -q -overwrite_original \
        -DateTimeOriginal="2023:07:14 18:30:05" -OffsetTimeOriginal="+02:00" \
        -GPSLatitude=48.8584 -GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E \
        -GPSAltitude=35.5 -GPSAltitudeRef=0 -Orientation#=6 -Make=Velmora -Model=Seed \
        -IPTC:Keywords=seed -XMP:Description=seed "$work/$file" || true
done
cp "$work/plain.jpg" "$work/xmp-only.jpg"
exiftool -q -q -overwrite_original -all= -XMP:CreateDate="2020:02:02 02:02:02" -XMP:Rating=3 "$work/xmp-only.jpg" || true

# A TIFF dressed as a DNG, to reach LibRaw's TIFF parsing.
vips copy "$work/grey.v" "$work/cfa.tif"
exiftool -q -q -overwrite_original -DNGVersion=1.4.0.0 -Make=Canon -Model="EOS Seed" "$work/cfa.tif" || true

index() {  # the picture target's extension index for a file name
    case $1 in
        *.jpg) echo 1 ;; *.png) echo 2 ;; *.heic) echo 3 ;; *.tif) echo 4 ;; *.webp) echo 5 ;;
        *.gif) echo 6 ;; *.bmp) echo 7 ;; *) echo 0 ;;
    esac
}
for path in "$work"/*.jpg "$work"/*.png "$work"/*.heic "$work"/*.tif "$work"/*.webp "$work"/*.gif "$work"/*.bmp; do
    name=$(basename "$path")
    [ "$name" = for-bmp.png ] && continue
    cp "$path" "$out/metadata/$name"
    { printf "\\$(printf '%03o' "$(index "$name")")"; cat "$path"; } > "$out/picture/$name"
done
# The same files under names that send them elsewhere: no extension, and raw
# extensions (LibRaw is asked first; the TIFF-based ones reach its parser).
{ printf '\000'; cat "$work/plain.jpg"; } > "$out/picture/plain.jpg-as-none"
{ printf '\010'; cat "$work/cfa.tif"; } > "$out/picture/cfa.dng"
{ printf '\011'; cat "$work/deflate.tif"; } > "$out/picture/deflate.nef"
{ printf '\012'; cat "$work/plain.jpg"; } > "$out/picture/plain.cr2"
