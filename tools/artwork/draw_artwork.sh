#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
# Draws the program's icon (assets/icons/: PNGs for Linux, a multi-size .ico for Windows) and the
# Lumora logo of the sign-in screen (assets/branding/lumora_logo.png) with ImageMagick.
# Everything is drawn at 1024 px and scaled down. Run by tools/artwork/update.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

teal='#2F819B'; teal_dark='#1B5568'; yellow='#FFDF37'; ink='#0B1016'; paper='#F9FDF2'

# The program's icon: a teal tile with a white cricket ball, its seam in yellow, sending two arcs of
# "live" signal towards the top right corner.
"$convert" -size 1024x1024 gradient:"$teal"-"$teal_dark" \
  \( -size 1024x1024 xc:none -fill white -draw "roundrectangle 40,40 983,983 200,200" \) \
  -alpha set -compose DstIn -composite -compose Over \
  \( -size 1024x1024 xc:none -fill none -stroke "$yellow" -strokewidth 64 \
     -draw "circle 380,620 710,620" -draw "circle 380,620 820,620" \
     \( -size 1024x1024 xc:none -fill white -draw "polygon 380,620 567,-260 658,-236 746,-202 830,-159 909,-108 982,-49 1049,18 1108,91 1159,170 1202,254 1236,342 1260,433 1260,433" \) \
     -alpha set -compose DstIn -composite -compose Over \
     -stroke none -fill "$yellow" -draw "circle 449,297 481,297 circle 703,551 735,551 circle 471,190 503,190 circle 810,529 842,529" \) \
  -composite \
  -stroke none -fill '#00000038' -draw "circle 396,636 396,876" \
  \( -size 1024x1024 xc:none -fill "$paper" -draw "circle 380,620 380,860" \
     -fill none -stroke "$yellow" -strokewidth 26 -draw "fill none path 'M 150,440 Q 390,560 610,800'" \
     -fill none -stroke "$yellow" -strokewidth 26 -draw "fill none path 'M 190,405 Q 430,525 650,765'" \
     -fill none -stroke "$teal" -strokewidth 10 -draw "fill none stroke-dasharray 14 26 path 'M 170,423 Q 410,543 630,783'" \
     \( -size 1024x1024 xc:none -fill white -draw "circle 380,620 380,860" \) \
     -alpha set -compose DstIn -composite -compose Over \) \
  -composite \
  "$work/icon-1024.png"

sizes=(16 24 32 48 64 128 256 512)
for s in "${sizes[@]}"; do
  "$convert" "$work/icon-1024.png" -filter Lanczos -resize "${s}x${s}" -strip \
    -define png:exclude-chunks=date,time "$root/assets/icons/scoriva_dudu_${s}.png"
done
# Windows: one .ico with the 16, 32, 48, 64, 128 and 256 px images at 32 bits per pixel.
"$convert" "$work/icon-1024.png" -filter Lanczos -depth 8 -define icon:auto-resize=256,128,64,48,32,16 \
  "$root/assets/icons/app_icon.ico"

# The Lumora logo: a round teal mark with a bright yellow light at its heart and the "L" of Lumora
# cut from it, on a transparent ground so that it sits on the light and the dark theme alike.
"$convert" -size 1024x1024 xc:none \
  -fill "$teal" -draw "circle 512,512 512,40" \
  -fill "$teal_dark" -draw "circle 512,512 512,150" \
  -fill "$teal" -draw "circle 512,512 512,175" \
  -fill "$paper" -draw "roundrectangle 330,250 450,770 30,30" \
  -fill "$paper" -draw "roundrectangle 330,650 700,770 30,30" \
  -fill '#FFFFFF30' -draw "circle 640,400 640,520" \
  -fill "$yellow" -draw "circle 640,400 640,470" \
  "$work/logo-1024.png"
"$convert" "$work/logo-1024.png" -filter Lanczos -resize 512x512 -strip \
  -define png:exclude-chunks=date,time "$root/assets/branding/lumora_logo.png"
echo "drew assets/icons/ and assets/branding/lumora_logo.png"
