/*
 * Observes the meter window from outside: finds it, copies its pixels, and counts the image
 * changes its controls receive. For the counting, SetImageCounter replaces the window procedures
 * of the meter and its controls; the replacements note what passes and forward it to the
 * originals. Window procedures carry no object of their own, so the counts and saved procedures
 * are file-level state shared by all counters. Only one counter may therefore live at a time: a
 * second would save the replacements as originals, and they would call themselves without end.
 */
#include "window_probe.h"

#include <atomic>
#include <cstdio>

namespace {

// Atomic because the window procedures write them on the meter's thread while a test may read them
// from another.
std::atomic<int> counts[kControlCount];
std::atomic<int> repaints[kControlCount];
constexpr int kMaxOrder = 4096;
std::atomic<int> order[kMaxOrder];
std::atomic<int> orderLength;
WNDPROC originals[kControlCount];
HWND counted[kControlCount];
HWND countedMeter;
WNDPROC meterOriginal;
// The control whose image change runs now, on the meter's thread, and
// whether it painted meanwhile.
HWND changing;
bool changingPainted;

// A null rectangle asks only whether there is an update region; FALSE keeps the question from
// erasing the background.
bool UpdateRegionEmpty(HWND window) {
    return !GetUpdateRect(window, nullptr, FALSE);
}

// An image change repaints a static either at once, inside the message (as
// Wine's does), or later, on the WM_PAINT its invalidation brings; a paint
// asks the parent for the control's colours first. Only the change itself is
// counted, not a paint an exposure of the window brings at another moment.
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const int id = GetDlgCtrlID(window);
    if (id >= 0 && id < kControlCount) {
        if (message != STM_SETIMAGE && message != BM_SETIMAGE)
            return CallWindowProcA(originals[id], window, message, wParam, lParam);
        ++counts[id];
        // The length goes on counting past the array's end; only the entry is dropped, and
        // OrderLength clamps what it reports.
        const int at = orderLength++;
        if (at < kMaxOrder)
            order[at] = id;
        // Taken before the change is forwarded: a control already waiting for a paint would
        // otherwise have that older invalidation counted as this change's doing.
        const bool wasValid = UpdateRegionEmpty(window);
        // Saved and put back, so that an image change sent from within another leaves the outer
        // one's control in place.
        const HWND outer = changing;
        changing = window;
        changingPainted = false;
        const LRESULT result = CallWindowProcA(originals[id], window, message, wParam, lParam);
        // The first test catches a paint made inside the message, the second an update region that
        // this change brought.
        if (changingPainted || (wasValid && !UpdateRegionEmpty(window)))
            ++repaints[id];
        changing = outer;
        return result;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The lParam of WM_CTLCOLORSTATIC is the control about to paint, so other statics painting during
// the change are not mistaken for it.
LRESULT CALLBACK CountingMeterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CTLCOLORSTATIC && changing && reinterpret_cast<HWND>(lParam) == changing)
        changingPainted = true;
    return CallWindowProcA(meterOriginal, window, message, wParam, lParam);
}

} // namespace

namespace {

struct MeterSearch {
    DWORD process;
    DWORD thread; // 0: any thread of the process
    HWND found;
};

// Returning FALSE ends the enumeration at the first match; the window travels back through the
// struct behind `context`.
BOOL CALLBACK MatchMeter(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<MeterSearch*>(context);
    DWORD process = 0;
    const DWORD thread = GetWindowThreadProcessId(window, &process);
    char name[32] = {};
    GetClassNameA(window, name, sizeof name);
    if (process == search->process && (!search->thread || thread == search->thread) &&
        lstrcmpA(name, kMeterClass) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindMeter(DWORD thread) {
    MeterSearch search{GetCurrentProcessId(), thread, nullptr};
    EnumWindows(MatchMeter, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

HWND FindMeterWindow() {
    return FindMeter(0);
}

// Thread 0 would mean any thread to FindMeter, so it is answered here with no window.
HWND FindMeterWindowOf(DWORD threadId) {
    return threadId ? FindMeter(threadId) : nullptr;
}

ClientImage::ClientImage(HWND window) {
    RECT client{};
    if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0)
        return;
    width_ = client.right;
    height_ = client.bottom;
    // A top-down 32-bit section: pixel (x, y) is word y * width + x, 0x00RRGGBB.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width_;
    // A negative height asks for the top row first.
    info.bmiHeader.biHeight = -height_;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HDC windowDc = GetDC(window);
    const HDC copyDc = CreateCompatibleDC(windowDc);
    const HBITMAP section = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (section && bits) {
        const HGDIOBJ previous = SelectObject(copyDc, section);
        BitBlt(copyDc, 0, 0, width_, height_, windowDc, 0, 0, SRCCOPY);
        // GDI may batch drawing calls, so the copy must be finished before the section's memory is
        // read directly.
        GdiFlush();
        const auto* words = static_cast<const DWORD*>(bits);
        pixels_.resize(static_cast<size_t>(width_) * height_);
        // The words and COLORREF order their bytes differently: the word 0x00112233 has red 0x11
        // and becomes 0x00332211.
        for (size_t i = 0; i < pixels_.size(); ++i)
            pixels_[i] = RGB(words[i] >> 16 & 0xFF, words[i] >> 8 & 0xFF, words[i] & 0xFF);
        // The section has to leave the DC before it can be deleted.
        SelectObject(copyDc, previous);
    }
    if (section)
        DeleteObject(section);
    DeleteDC(copyDc);
    ReleaseDC(window, windowDc);
    // A failed copy gets the size 0 by 0, so At refuses every position instead of indexing an
    // empty vector.
    if (pixels_.empty())
        width_ = height_ = 0;
}

COLORREF ClientImage::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return CLR_INVALID;
    return pixels_[static_cast<size_t>(y) * width_ + x];
}

// The file is opened as binary so that no colour byte equal to a newline is expanded. Closing is
// checked because buffered bytes may only be written then.
bool ClientImage::WritePpm(const char* path) const {
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%d %d\n255\n", width_, height_);
    for (const COLORREF colour : pixels_) {
        const unsigned char rgb[3] = {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
        std::fwrite(rgb, 1, sizeof rgb, file);
    }
    return std::fclose(file) == 0;
}

COLORREF ClientPixel(HWND window, int x, int y) {
    const HDC dc = GetDC(window);
    const COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return colour;
}

// The top left pixel stands for the whole bitmap. A null handle or one that is no longer a bitmap
// gives CLR_INVALID.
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

// SendMessage waits for the answer, so if the meter belongs to another thread, that thread must be
// handling messages.
HBITMAP ShownBitmap(HWND meter, int controlId) {
    return reinterpret_cast<HBITMAP>(
        SendMessageA(GetDlgItem(meter, controlId), STM_GETIMAGE, IMAGE_BITMAP, 0));
}

SetImageCounter::SetImageCounter(HWND meter) {
    Reset();
    countedMeter = meter;
    meterOriginal = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(meter, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingMeterProc)));
    for (int id = 0; id < kControlCount; ++id) {
        counted[id] = GetDlgItem(meter, id);
        originals[id] = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(counted[id], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingProc)));
    }
}

// The meter may be gone before the counter is, so only windows that still exist get their
// procedures back.
SetImageCounter::~SetImageCounter() {
    for (int id = 0; id < kControlCount; ++id)
        if (counted[id] && IsWindow(counted[id]))
            SetWindowLongPtrA(counted[id], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(originals[id]));
    if (IsWindow(countedMeter))
        SetWindowLongPtrA(countedMeter, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(meterOriginal));
}

int SetImageCounter::Count(int id) const {
    return counts[id];
}

int SetImageCounter::Repaints(int id) const {
    return repaints[id];
}

int SetImageCounter::Total() const {
    int total = 0;
    for (const auto& count : counts)
        total += count;
    return total;
}

// The old entries of `order` stay; a length of 0 puts them out of reach of a caller who keeps to
// OrderLength.
void SetImageCounter::Reset() {
    for (auto& count : counts)
        count = 0;
    for (auto& count : repaints)
        count = 0;
    orderLength = 0;
}

// After 5000 changes this gives 4096, while Total still gives 5000.
int SetImageCounter::OrderLength() const {
    return orderLength < kMaxOrder ? orderLength.load() : kMaxOrder;
}
// `index` must be below OrderLength; it is not checked here.
int SetImageCounter::OrderAt(int index) const {
    return order[index];
}
