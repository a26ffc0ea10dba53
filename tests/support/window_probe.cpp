#include "window_probe.h"

#include <atomic>

namespace {

std::atomic<int> counts[kControlCount];
constexpr int kMaxOrder = 4096;
std::atomic<int> order[kMaxOrder];
std::atomic<int> orderLength;
WNDPROC originals[kControlCount];
HWND counted[kControlCount];

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const int id = GetDlgCtrlID(window);
    if (id >= 0 && id < kControlCount) {
        if (message == STM_SETIMAGE || message == BM_SETIMAGE) {
            ++counts[id];
            const int at = orderLength++;
            if (at < kMaxOrder)
                order[at] = id;
        }
        return CallWindowProcA(originals[id], window, message, wParam, lParam);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

HWND FindMeterWindow() {
    return FindWindowA(kMeterClass, nullptr);
}

COLORREF ClientPixel(HWND window, int x, int y) {
    const HDC dc = GetDC(window);
    const COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return colour;
}

COLORREF BitmapColour(HBITMAP bitmap) {
    if (!bitmap || GetObjectType(bitmap) != OBJ_BITMAP)
        return CLR_INVALID;
    const HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ previous = SelectObject(dc, bitmap);
    const COLORREF colour = GetPixel(dc, 0, 0);
    SelectObject(dc, previous);
    DeleteDC(dc);
    return colour;
}

SIZE BitmapSize(HBITMAP bitmap) {
    BITMAP info{};
    if (!GetObjectA(bitmap, sizeof info, &info))
        return SIZE{0, 0};
    return SIZE{info.bmWidth, info.bmHeight};
}

HBITMAP ShownBitmap(HWND meter, int controlId) {
    return reinterpret_cast<HBITMAP>(
        SendMessageA(GetDlgItem(meter, controlId), STM_GETIMAGE, IMAGE_BITMAP, 0));
}

SetImageCounter::SetImageCounter(HWND meter) : meter_(meter) {
    Reset();
    for (int id = 0; id < kControlCount; ++id) {
        counted[id] = GetDlgItem(meter, id);
        originals[id] = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(counted[id], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingProc)));
    }
}

SetImageCounter::~SetImageCounter() {
    for (int id = 0; id < kControlCount; ++id)
        if (counted[id] && IsWindow(counted[id]))
            SetWindowLongPtrA(counted[id], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(originals[id]));
}

int SetImageCounter::Count(int id) const {
    return counts[id];
}

int SetImageCounter::Total() const {
    int total = 0;
    for (const auto& count : counts)
        total += count;
    return total;
}

void SetImageCounter::Reset() {
    for (auto& count : counts)
        count = 0;
    orderLength = 0;
}

int SetImageCounter::OrderLength() const {
    return orderLength < kMaxOrder ? orderLength.load() : kMaxOrder;
}
int SetImageCounter::OrderAt(int index) const {
    return order[index];
}
