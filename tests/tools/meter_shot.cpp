// meter_shot: photographs the live meter for docs/meter.png. It loads the
// built plug-in as a host does, shows the meter on a thread of its own,
// lights five segments and copies the window from the screen; then it
// switches to the yellow scheme with a right press, lights three segments
// and copies it again. Each copy is written as a binary PPM.
//
// A one-off tool, not part of the build or the tests. From the repository
// root, after ./vu build (any display without other windows on the meter's
// place will do; a private Xvfb is simplest):
//
//   i686-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -static -Itests
//       -o build/bin/meter_shot.exe tests/tools/meter_shot.cpp -lgdi32
//   Xvfb :99 -screen 0 1280x1024x24 & export DISPLAY=:99 WINEPREFIX=$PWD/build/wineprefix
//   (cd build/bin && wine meter_shot.exe green.ppm yellow.ppm)
//   convert build/bin/green.ppm -size 544x4 xc:'#303030' build/bin/yellow.ppm -append
//       -define png:exclude-chunks=date,time docs/meter.png
//
// (each command on one line; they are broken here only to fit).
//
// docs/meter-200.png, the meter at 200 % beside 100 %: the same run in a
// prefix of its own under LogPixels 192 and 96, the green pictures side by side.
//
//   export WINEPREFIX=/tmp/shot-prefix; wine reg add 'HKCU\Control Panel\Desktop'
//       /v LogPixels /t REG_DWORD /d 192 /f; (cd build/bin && wine meter_shot.exe g200.ppm y200.ppm)
//   (the same with /d 96 and g100.ppm y100.ppm)
//   convert build/bin/g100.ppm -background '#303030' -gravity south -extent 556x254
//       +repage build/bin/g200.ppm +append +repage -define png:exclude-chunks=date,time
//       docs/meter-200.png
// Only the constants of the tests' support headers are used: nothing of
// test_support needs linking.
#include "support/meter_face.h"
#include "support/plugin_fixture.h"
#include "support/window_probe.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

constexpr LONG kHostX = 40;
constexpr LONG kHostY = 40;
constexpr int kWaitTries = 250; // polls of 20 ms: five seconds
constexpr DWORD kPollMs = 20;

using ShowFunction = QlxShowDLLQLXWindowProc;
using InitFunction = QlxInitQLXDLLProc;
using UpdateFunction = QlxUpdateSpecValuesProc;

ShowFunction showMeter;

// The host's UI thread: it calls ShowDLLQLXWindow and stays in the meter's
// loop until the meter is closed.
DWORD WINAPI HostThread(LPVOID) {
    return static_cast<DWORD>(showMeter(kHostX, kHostY));
}

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;
    COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// What the screen shows where the window lies.
Picture FromScreen(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    Picture picture;
    picture.width = rect.right - rect.left;
    picture.height = rect.bottom - rect.top;
    const HDC screen = GetDC(nullptr);
    const HDC copy = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, picture.width, picture.height);
    const HGDIOBJ previous = SelectObject(copy, bitmap);
    BitBlt(copy, 0, 0, picture.width, picture.height, screen, rect.left, rect.top, SRCCOPY);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.pixels.push_back(GetPixel(copy, x, y));
    SelectObject(copy, previous);
    DeleteObject(bitmap);
    DeleteDC(copy);
    ReleaseDC(nullptr, screen);
    return picture;
}

// A point of the face at 100 %, where it lies on the picture of the meter
// at whatever scale the window's DPI gave it.
int AcrossFace(const Picture& picture, int x) {
    return x * picture.width / 544;
}
int DownFace(const Picture& picture, int y) {
    return y * picture.height / 127;
}

// The button paints on its own turn, after segments whose images changed.
bool ButtonDrawn(const Picture& picture) {
    constexpr int kIconX = 14; // a pixel of the icon's green frame
    constexpr int kIconY = 112;
    const COLORREF colour =
        picture.At(AcrossFace(picture, kIconX), DownFace(picture, kIconY));
    return GetRValue(colour) == 0 && GetBValue(colour) == 0 && GetGValue(colour) >= 150;
}

// Polls the screen until segment `segment` (1..7) of both rows shows `lit`,
// segment `next` shows `nextColour` and the close button is drawn.
bool WaitForSegments(HWND window, int segment, COLORREF lit, int next, COLORREF nextColour,
                     Picture& picture) {
    constexpr int kSegmentX[] = {0, 100, 130, 180, 250, 320, 370, 430};
    constexpr int kRowY[] = {38, 94};
    for (int tries = 0; tries < kWaitTries; ++tries) {
        picture = FromScreen(window);
        bool shown = ButtonDrawn(picture);
        for (int row : kRowY) {
            const int y = DownFace(picture, row);
            shown = shown && picture.At(AcrossFace(picture, kSegmentX[segment]), y) == lit &&
                    picture.At(AcrossFace(picture, kSegmentX[next]), y) == nextColour;
        }
        if (shown)
            return true;
        Sleep(kPollMs);
    }
    return false;
}

bool WritePpm(const Picture& picture, const char* path) {
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%d %d\n255\n", picture.width, picture.height);
    for (COLORREF colour : picture.pixels) {
        const unsigned char rgb[3] = {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
        std::fwrite(rgb, 1, sizeof rgb, file);
    }
    return std::fclose(file) == 0;
}

HWND WaitForMeter() {
    for (int tries = 0; tries < kWaitTries; ++tries) {
        const HWND meter = FindWindowA(kMeterClass, nullptr);
        if (meter && GetDlgItem(meter, kImageButtonId))
            return meter;
        Sleep(kPollMs);
    }
    return nullptr;
}

int Fail(const char* what) {
    std::fprintf(stderr, "meter_shot: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return Fail("usage: meter_shot GREEN.ppm YELLOW.ppm");
    const HMODULE plugin = LoadLibraryA(kPluginDll);
    if (!plugin)
        return Fail("cannot load TarvikVUMeter.dll");
    const auto init = reinterpret_cast<InitFunction>(
        reinterpret_cast<void*>(GetProcAddress(plugin, "InitQLXDLL")));
    const auto update = reinterpret_cast<UpdateFunction>(
        reinterpret_cast<void*>(GetProcAddress(plugin, "UpdateSpecValues")));
    showMeter = reinterpret_cast<ShowFunction>(
        reinterpret_cast<void*>(GetProcAddress(plugin, "ShowDLLQLXWindow")));
    if (!init || !update || !showMeter)
        return Fail("an export is missing");

    QlxPluginInfo info = {};
    QlxPluginSettings settings = {};
    init(&info, &settings);
    const HANDLE host = CreateThread(nullptr, 0, HostThread, nullptr, 0, nullptr);
    const HWND meter = WaitForMeter();
    if (!meter)
        return Fail("the meter did not open");

    Picture green;
    const QlxSpecValues five = {0, 5};
    update(&five, nullptr);
    if (!WaitForSegments(meter, 5, kGreenShades.lit, 6, kGreenShades.unlit, green))
        return Fail("the screen never showed level 5");

    // A right press on the face switches to yellow and darkens every segment.
    PostMessageA(meter, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(300, 60));
    PostMessageA(meter, WM_RBUTTONUP, 0, MAKELPARAM(300, 60));
    Picture yellow;
    if (!WaitForSegments(meter, 1, kYellowShades.unlit, 2, kYellowShades.unlit, yellow))
        return Fail("the scheme did not switch");
    const QlxSpecValues three = {0, 3};
    update(&three, nullptr);
    if (!WaitForSegments(meter, 3, kYellowShades.lit, 4, kYellowShades.unlit, yellow))
        return Fail("the screen never showed level 3");

    const bool written = WritePpm(green, argv[1]) && WritePpm(yellow, argv[2]);
    PostMessageA(meter, WM_CLOSE, 0, 0);
    WaitForSingleObject(host, INFINITE);
    return written ? 0 : Fail("cannot write the pictures");
}
