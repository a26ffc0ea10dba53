// The window toolkit: a thin layer over Win32 that names windows, controls and
// images by small integers and turns window messages into event codes. The
// meter and the window layer reach Win32's window, control and image services
// only through here; Win32's own types stay visible in every signature.
#pragma once

#include <windows.h>

// Event codes. Toolkit events and raw message numbers share one number space:
// WaitEvent returns a toolkit event when the window procedure recorded one, and
// the retrieved message's own number otherwise.
constexpr LONG EventSize = 5;
constexpr LONG EventCloseWindow = 16; // equals WM_CLOSE
constexpr LONG EventControl = 13100;
constexpr LONG EventMenu = 13101;

constexpr int kInitialWindowSlots = 10;
constexpr int kInitialControlSlots = 30;
constexpr int kInitialImageSlots = 10;
constexpr int kWindowSlotGrowth = 10;
constexpr int kControlSlotGrowth = 30;
constexpr int kImageSlotGrowth = 10;

// OpenWindowSlot flags besides ordinary window styles.
constexpr DWORD kCentreOnScreen = 1;
constexpr DWORD kCentreOnActiveWindow = 2;

constexpr char kTemplateClassName[] = "TemplateClass";

// Window `number`'s class is "WindowClass_" and the number in decimal. Made at
// compile time as well, so the layer that numbers a window can name its class
// as a constant.
constexpr int kClassNameLength = 32;
struct WindowClassName {
    char text[kClassNameLength];
};
constexpr WindowClassName ClassNameOf(int number) {
    constexpr char kPrefix[] = "WindowClass_";
    WindowClassName name{};
    int at = 0;
    for (const char* c = kPrefix; *c; ++c)
        name.text[at++] = *c;
    if (number < 0)
        name.text[at++] = '-';
    // In 64 bits, where the magnitude of the lowest int still fits.
    long long magnitude = number < 0 ? -static_cast<long long>(number) : number;
    char digits[12] = {};
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    while (count)
        name.text[at++] = digits[--count];
    return name;
}

// --- start-up and teardown -------------------------------------------------
// Creates the three tables in `heap`, calls InitCommonControls and registers
// "TemplateClass" under `instance`. Returns false when a table can't be had;
// the toolkit then refuses every operation that needs it, and a later call
// with the same heap creates only what is missing, "TemplateClass" included
// when the system couldn't register it then.
//
// Window classes. The toolkit's classes live under `instance`, the host's
// executable, beside the host's own. A class of one of the toolkit's names
// that is there already is used when it carries the toolkit's procedure,
// replaced when its procedure is no live code (free, reserved or
// non-executable memory, or this library's own image: an earlier load's,
// whose code has gone), and otherwise never touched: a window that needs it
// can't be opened. Teardown unregisters only the classes this load registered.
bool StartToolkit(HANDLE heap, HINSTANCE instance);

// Teardown: destroys every open toolkit window (highest number first) and
// unregisters its class. A window owned by another, still running thread is
// destroyed by that thread (a bounded synchronous request); one that can't be
// reached is cut loose from the toolkit's code and closed later by the
// system's default procedure, and its class, which outlives it, keeps nothing
// of the toolkit's: the default procedure, no brush of ours, and this
// library's instance instead of the host's. Returns true when no toolkit
// window is left.
bool CloseAllWindows();

// Final teardown: releases every image slot and unregisters "TemplateClass"
// if start-up registered it. An image a cut-loose window still shows is
// released too: that window is hidden before its thread could paint it again.
// The toolkit then keeps nothing, the heap and instance included; the tables'
// memory goes with the heap.
void StopToolkit();

// --- windows ------------------------------------------------------------------
// Opens window `number` of class ClassNameOf(number); 0 when the window or
// its class can't be had (the class belongs to the host, for one).
HWND OpenWindowSlot(int number, int x, int y, int clientWidth, int clientHeight, DWORD flags,
                    const char* title);
HWND CurrentWindowHandle();
// Gives toolkit window `window` a solid background of `colour` and repaints
// it. The brush replaces (and deletes) the one its class was registered with
// and is the toolkit's until ReleaseWindowBackground; should the window's
// class be unregistered first (its slot reopened or closed), the system
// deletes it with the class.
void SetWindowBackground(HWND window, COLORREF colour);
// Deletes the brush SetWindowBackground gave `window`, at most once whoever
// calls and however often. The class is left a stock brush, which no one can
// delete, so a live window still paints black. Nothing to do for a window
// that is gone: its class still holds the brush and releases it.
void ReleaseWindowBackground(HWND window);

// --- display scale ------------------------------------------------------------
constexpr UINT kDefaultDpi = 96;
// The DPI `window` is shown at: GetDpiForWindow where the system has it, else
// the system DPI (LOGPIXELSX of the screen); kDefaultDpi when neither answers.
UINT WindowDpi(HWND window);
// Moves and sizes `window` (its outer rectangle, in screen pixels), keeping
// its place in the stack and the activation as they are.
void PlaceWindow(HWND window, int x, int y, int width, int height);
// Moves and sizes control `id` within its parent; an ID that names no control is ignored.
void PlaceControl(int id, int x, int y, int width, int height);
// Runs on a window's thread, inside the toolkit's window procedure, when the
// system says the window's DPI changed (WM_DPICHANGED, which only a window of
// a per-monitor-aware thread receives): its new DPI and the outer rectangle
// the system suggests for it. Without a handler the message has its default.
using DpiChangedHandler = void (*)(HWND window, UINT dpi, const RECT& suggested);
void SetDpiChangedHandler(DpiChangedHandler handler);

// --- controls -----------------------------------------------------------------
HWND BeginControlList(HWND parent);
void CreateImageControl(int id, int x, int y, int width, int height, HANDLE image);
void CreateImageButton(int id, int x, int y, int width, int height, HANDLE image);
// For an image control or button `image` replaces the image shown. 0, an ID
// that names no control, and a control whose window is gone are ignored.
void SetControlImage(int id, HANDLE image);
// Makes control `id` show no image, so that the image it showed can be
// released without the control still referring to it.
void ClearControlImage(int id);

// --- events -------------------------------------------------------------------
// Blocks until one message of the calling thread has been retrieved and
// dispatched. Returns the event the window procedure recorded meanwhile, or
// else the message's own number (WM_QUIT, 18, when the thread was asked to quit).
LONG WaitEvent();
int EventControlId();
// Window the latest event was for (the message's window for a raw message).
HWND EventWindow();
WPARAM EventWParam();

// Runs `work(argument)` on the thread that owns `window`, inside its window
// procedure, and returns once it has run. On the owning thread it runs at
// once. Returns false when `window` is gone or didn't answer in `timeoutMs`
// (INFINITE waits as long as it takes). A bounded wait passes `sendFlags` to
// SendMessageTimeoutA: SMTO_BLOCK takes no messages sent to the caller meanwhile.
bool CallOnWindowThread(HWND window, void (*work)(LPARAM), LPARAM argument,
                        DWORD timeoutMs = INFINITE, UINT sendFlags = SMTO_BLOCK);
// Queues `work(argument)` for the thread that owns `window`: it runs when that
// thread next retrieves and dispatches posted messages. False when `window`
// is gone or its queue is full.
bool PostToWindowThread(HWND window, void (*work)(LPARAM), LPARAM argument);

// --- images -------------------------------------------------------------------
// Decodes a BMP or ICO file image of `size` bytes held in memory into image
// slot `slot`, which then owns it. Returns the bitmap or icon handle, or 0.
HANDLE DecodeImageSlot(int slot, const BYTE* data, DWORD size);
// Number of image slots the table holds now.
int ImageSlotCount();
HANDLE ImageSlotHandle(int slot);
