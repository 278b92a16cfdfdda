# The Tahoma the test prefix offers. Debian's Wine 8.0 does not load the
# fonts of its fonts-wine package (it looks for them in /usr/share/fonts/),
# so "Tahoma" becomes Liberation Sans. Either way Wine's GDI sizes a glyph by
# its outline (GetGlyphOutline GGO_METRICS) but draws it aliased or from an
# embedded bitmap at sizes where the font's gasp table asks for no smoothing,
# and the two disagree by a pixel column. Qt 6.4's GDI font engine cuts every
# glyph to that box, so ink outside it is lost: with Liberation Sans every 11-px
# "I" and "!", with Wine's own Tahoma parts of many glyphs at 11 to 16 px.
# tools/windows/wine-glyph-check.c shows it without Qt. Real Windows draws and
# measures alike, with Microsoft's Tahoma, and is not affected.
#
# The test prefix therefore gets Wine's Tahoma with its bitmap tables taken
# out and its gasp table asking for smoothing at every size: same outlines and
# metrics, drawn and measured alike, so the window's captions come out whole.
# VANTREL_WINE_TAHOMA=wine installs Wine's files unchanged instead, =none no
# Tahoma at all (to see the clipped letters).

# prepare_prefix_fonts PREFIX
prepare_prefix_fonts() {
    local fonts="$1/drive_c/windows/Fonts" face source
    mkdir -p "$fonts" || return 1
    case "${VANTREL_WINE_TAHOMA:-smooth}" in
    none) return 0 ;;
    wine)
        cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf "$fonts/" ;;
    smooth)
        for face in tahoma tahomabd; do
            source="/usr/share/wine/fonts/$face.ttf"
            [ -f "$source" ] || { echo "no $source (package fonts-wine)" >&2; return 1; }
            /usr/bin/python3 - "$source" "$fonts/$face.ttf" <<'PYTHON' || return 1
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1])
for table in ("EBDT", "EBLC", "EBSC"):
    if table in font:
        del font[table]
# GASP_GRIDFIT | GASP_DOGRAY up to the largest size.
font["gasp"].gaspRange = {0xFFFF: 3}
font.save(sys.argv[2])
PYTHON
        done ;;
    *) echo "VANTREL_WINE_TAHOMA must be smooth, wine or none" >&2; return 1 ;;
    esac
}
