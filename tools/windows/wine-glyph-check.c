/* Shows, without Qt, which letters Wine's GDI loses when a glyph is cut to
 * the box GetGlyphOutline(GGO_METRICS) reports, as Qt 6.4's GDI font engine
 * does (QWindowsFontEngine::drawGDIGlyph): each printable ASCII glyph is
 * drawn once with room around it and once into a box of the reported size at
 * minus the reported origin; what the box loses is printed per size.
 *
 *   x86_64-w64-mingw32-gcc-posix -o wine-glyph-check.exe wine-glyph-check.c -lgdi32
 *   wine wine-glyph-check.exe [FACE] [bold]
 */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static int inkOf(HFONT font, WORD glyph, int width, int height, int x, int y)
{
    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = NULL;
    HBITMAP bitmap = CreateDIBSection(NULL, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    HDC dc = CreateCompatibleDC(NULL);
    SelectObject(dc, bitmap);
    memset(bits, 0xff, (size_t)width * height * 4);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_BASELINE);
    SelectObject(dc, font);
    ExtTextOutW(dc, x, y, ETO_GLYPH_INDEX, NULL, (LPCWSTR)&glyph, 1, NULL);
    int ink = 0;
    const DWORD *pixel = bits;
    for (int i = 0; i < width * height; ++i)
        ink += 255 - (int)(pixel[i] & 0xff);
    DeleteDC(dc);
    DeleteObject(bitmap);
    return ink;
}

int main(int argc, char **argv)
{
    WCHAR face[LF_FACESIZE] = L"Tahoma";
    if (argc > 1)
        MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, face, LF_FACESIZE);
    const int weight = argc > 2 && strcmp(argv[2], "bold") == 0 ? FW_BOLD : FW_NORMAL;
    const int sizes[] = { 11, 12, 13, 16 };
    for (int s = 0; s < 4; ++s) {
        HDC dc = CreateCompatibleDC(NULL);
        HFONT font = CreateFontW(-sizes[s], 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                                 ANTIALIASED_QUALITY, 0, face);
        SelectObject(dc, font);
        WCHAR used[LF_FACESIZE];
        GetTextFaceW(dc, LF_FACESIZE, used);
        printf("%ls%s %d px (drawn with %ls): cut off:", face, weight == FW_BOLD ? " bold" : "",
               sizes[s], used);
        for (WCHAR ch = 33; ch < 127; ++ch) {
            GLYPHMETRICS box;
            const MAT2 identity = { { 0, 1 }, { 0, 0 }, { 0, 0 }, { 0, 1 } };
            WORD glyph;
            GetGlyphIndicesW(dc, &ch, 1, &glyph, 0);
            if (GetGlyphOutlineW(dc, glyph, GGO_METRICS | GGO_GLYPH_INDEX, &box, 0, NULL, &identity)
                == GDI_ERROR)
                continue;
            const int whole = inkOf(font, glyph, 64, 64, 16, 40);
            const int boxed = box.gmBlackBoxX && box.gmBlackBoxY
                    ? inkOf(font, glyph, box.gmBlackBoxX, box.gmBlackBoxY,
                            -box.gmptGlyphOrigin.x, box.gmptGlyphOrigin.y)
                    : 0;
            if (whole > 0 && boxed < whole * 9 / 10)
                printf(" '%c' %d%%", (char)ch, 100 - boxed * 100 / whole);
        }
        printf("\n");
        DeleteObject(font);
        DeleteDC(dc);
    }
    return 0;
}
