# Sourced after app_env.sh by the scripts that aim the mouse at the application's page and read
# what it shows from screenshots. They measure the page's layout with tests/app/app_layout.mjs into
# $work/layout.json, set $ox $oy (the editor's place on the screen, from editor_origin) and
# $scale (the page's scale in the window), and define fail MESSAGE.
#   layout_value STATE ID KEY...   values measured for an element ("x", "y", "w", "h", ...)
#   pos STATE ID            the centre of an element in CSS pixels: "x y"
#   box_size STATE ID       its width and height in CSS pixels: "w h"
#   screen_xy CSS_X CSS_Y   a point of the page on the screen
#   region X Y W H          a box of the page (CSS pixels) as a geometry on the screen
#   click_at X Y            a click on the screen (fails on a point off the screen)
#   shot FILE               a screenshot of the whole display
#   changed_pixels A B      how many pixels differ between two images of one size
#   gold_fraction IMAGE GEOMETRY   the share of the gold faceplate colour in a region

layout_value() {  # layout_value STATE ID KEY...
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))[sys.argv[2]][sys.argv[3]]; print(*(d[k] for k in sys.argv[4:]))' \
    "$work/layout.json" "$@"
}
pos() { layout_value "$1" "$2" x y; }
box_size() { layout_value "$1" "$2" w h; }
screen_xy() {
  python3 -c 'import sys; ox,oy,s,x,y=map(float,sys.argv[1:]); print(round(ox+x*s), round(oy+y*s))' "$ox" "$oy" "$scale" "$1" "$2"
}
region() {
  python3 -c 'import sys; ox,oy,s,x,y,w,h=map(float,sys.argv[1:]); print("%dx%d+%d+%d" % (w*s, h*s, ox+x*s, oy+y*s))' \
    "$ox" "$oy" "$scale" "$@"
}
click_at() {
  # A point off the screen means the window or the layout was read wrong: say which.
  [ "$1" -ge 0 ] && [ "$2" -ge 0 ] || fail "a click aimed off the screen at $1,$2 (editor at $ox,$oy)"
  xdotool mousemove "$1" "$2" sleep 0.15 click 1
}
shot() { import -window root "$1"; }
changed_pixels() {  # compare exits 1 when the images differ, which is what is measured here
  { compare -metric AE -fuzz 8% "$1" "$2" null: 2>&1 || true; } | cut -d' ' -f1 | cut -d. -f1
}
gold_fraction() {
  convert "$1" -crop "$2" +repage -fuzz 14% -fill black +opaque "#D4AF37" -fill white -opaque "#D4AF37" \
    -format "%[fx:mean]" info:
}
