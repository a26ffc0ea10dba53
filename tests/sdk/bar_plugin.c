/*
 * bar_plugin.c: a second plug-in of the interface, written from
 * sdk/GUIDE.md and the header alone: a horizontal bar, drawn with GDI into
 * a bitmap and copied to the window, that grows with the level and turns
 * red in its top fifth. A small "x" button dismisses it.
 *
 * The sdk_plugins test builds it with the guide's mingw-w64 command and
 * checks it with vucheck, as an author would.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#define QLX_DEFINE_EXPORTS
#include "qlx_plugin.h"

enum {
    kSteps = 20, /* the bar's resolution: PluginSettings' segment count */
    kWidth = 260,
    kHeight = 30,
    kBarRight = 228,
    kButtonId = 100,
    kShowLevel = WM_APP + 7,  /* posted by UpdateSpecValues: a level is pending */
    kGoAway = WM_APP + 8,     /* sent by another thread: destroy the window here */
    kGoAwayWaitMs = 1500
};

static const char kClassName[] = "QlxBarMeter";

static HINSTANCE self;
static ATOM barClass;
static HWND bar;
static LONG shownLevel;
/* The level waiting to be shown, or -1: one message is posted per pending
   level however many threads update, so the window's queue never fills. */
static volatile LONG pendingLevel = -1;
static volatile LONG inLoop;
static BOOL endLoop;


/* The bar into a bitmap of the window's size, then one copy to the screen:
   no flicker. Every object selected is put back and every one made deleted. */
static void DrawBar(HWND window, HDC screen)
{
    RECT all = {0, 0, kWidth, kHeight};
    RECT filled = {4, 4, 4, kHeight - 4};
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP picture = CreateCompatibleBitmap(screen, kWidth, kHeight);
    HBRUSH colour;
    HGDIOBJ before;
    (void)window;
    if (!memory || !picture) {
        if (picture)
            DeleteObject(picture);
        if (memory)
            DeleteDC(memory);
        return;
    }
    before = SelectObject(memory, picture);
    FillRect(memory, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
    filled.right = 4 + (kBarRight - 4) * shownLevel / kSteps;
    colour = CreateSolidBrush(shownLevel * 5 > kSteps * 4 ? RGB(230, 40, 30) : RGB(60, 160, 240));
    if (colour) {
        FillRect(memory, &filled, colour);
        DeleteObject(colour);
    }
    BitBlt(screen, 0, 0, kWidth, kHeight, memory, 0, 0, SRCCOPY);
    SelectObject(memory, before);
    DeleteObject(picture);
    DeleteDC(memory);
}

static LRESULT CALLBACK BarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    PAINTSTRUCT paint;
    switch (message) {
    case kShowLevel: {
        const LONG level = InterlockedExchange(&pendingLevel, -1);
        if (level >= 0)
            shownLevel = level;
        InvalidateRect(window, NULL, FALSE);
        return 0;
    }
    case WM_PAINT:
        DrawBar(window, BeginPaint(window, &paint));
        EndPaint(window, &paint);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_COMMAND:
        if (LOWORD(wParam) == kButtonId)
            endLoop = TRUE;
        return 0;
    case WM_CLOSE:
        endLoop = TRUE; /* the window itself stays */
        return 0;
    case kGoAway:
        DestroyWindow(window);
        return 0;
    case WM_NCDESTROY:
        if (bar == window)
            bar = NULL;
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

/* `loaderLock`: called from DllMain, where no thread may be waited for. */
static void DropWindow(BOOL loaderLock)
{
    DWORD_PTR ignored;
    HWND window = bar;
    if (!window)
        return;
    if (GetWindowThreadProcessId(window, NULL) == GetCurrentThreadId())
        DestroyWindow(window);
    else if (loaderLock || !SendMessageTimeoutA(window, kGoAway, 0, 0, SMTO_ABORTIFHUNG,
                                                kGoAwayWaitMs, &ignored)) {
        /* Its thread does not answer: leave it nothing of ours to run. */
        SetClassLongPtrA(window, GCLP_WNDPROC, (LONG_PTR)DefWindowProcA);
        SetWindowLongPtrA(window, GWLP_WNDPROC, (LONG_PTR)DefWindowProcA);
        PostMessageA(window, WM_CLOSE, 0, 0);
    }
    bar = NULL;
}

static BOOL EnsureClass(void)
{
    WNDCLASSEXA wc;
    if (barClass)
        return TRUE;
    ZeroMemory(&wc, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = BarProc;
    wc.hInstance = self;
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.lpszClassName = kClassName;
    barClass = RegisterClassExA(&wc);
    /* A class an earlier load could not unregister (its window lived on). */
    if (!barClass && UnregisterClassA(kClassName, self))
        barClass = RegisterClassExA(&wc);
    return barClass != 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        self = instance;
        break;
    case DLL_PROCESS_DETACH:
        if (reserved)
            break; /* the process is ending */
        DropWindow(TRUE);
        if (barClass && UnregisterClassA(kClassName, self))
            barClass = 0;
        break;
    }
    return TRUE;
}

/* Nothing to start or stop beyond what DllMain does. */
long QLX_CALL DLLEntryPoint(void *instance, unsigned long reason, void *reserved)
{
    UNREFERENCED_PARAMETER(instance);
    UNREFERENCED_PARAMETER(reason);
    UNREFERENCED_PARAMETER(reserved);
    return 1;
}

/* The texts are string constants: valid as long as the library, never freed.
   Words left out (the remark) stay as the host passed them, 0. */
long QLX_CALL InitQLXDLL(QlxPluginInfo *info, QlxPluginSettings *settings)
{
    if (settings) {
        settings->segmentCount = kSteps;
        settings->reserved = QLX_SETTINGS_RESERVED;
    }
    if (!info)
        return 1;
    info->kind = QLX_INFO_KIND;
    info->text[QLX_TEXT_NAME] = "BarMeter";
    info->text[QLX_TEXT_DISPLAY_NAME] = "Bar Meter";
    info->text[QLX_TEXT_VERSION] = "0.1.0";
    info->text[QLX_TEXT_AUTHOR] = "B. Second";
    info->text[QLX_TEXT_YEAR] = "2027";
    info->text[QLX_TEXT_MONTH] = "Jan.";
    info->text[QLX_TEXT_MAKER] = "Second Maker";
    info->text[QLX_TEXT_DESCRIPTION] = "a bar that grows with the level";
    info->text[QLX_TEXT_WEB_ADDRESS] = "https://bar.example.invalid/";
    info->text[QLX_TEXT_EMAIL_ADDRESS] = "bar@example.invalid";
    return 1;
}

long QLX_CALL ShowDLLQLXWindow(long x, long y)
{
    MSG msg;
    BOOL got;
    if (InterlockedExchange(&inLoop, 1))
        return 0; /* one loop at a time */
    DropWindow(FALSE);
    if (EnsureClass()) {
        bar = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClassName, "Bar Meter",
                              WS_POPUP | WS_VISIBLE, (int)x, (int)y, kWidth, kHeight, NULL, NULL,
                              self, NULL);
        if (bar)
            CreateWindowExA(0, "BUTTON", "x", WS_CHILD | WS_VISIBLE, kBarRight + 4, 4,
                            kWidth - kBarRight - 8, kHeight - 8, bar, (HMENU)kButtonId, self,
                            NULL);
    }
    pendingLevel = -1;
    endLoop = FALSE;
    while (bar && !endLoop && (got = GetMessageA(&msg, NULL, 0, 0)) != -1) {
        if (!got) {
            PostQuitMessage((int)msg.wParam); /* the host's quit, handed back */
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    InterlockedExchange(&inLoop, 0);
    return 0;
}

long QLX_CALL StartVisualProzess(void)
{
    return 1;
}

long QLX_CALL UpdateSpecValues(const QlxSpecValues *specValues, const char *text)
{
    LONG level;
    HWND window = bar;
    (void)text;
    if (!specValues || !window)
        return 0;
    level = specValues->level;
    if (level < 0)
        level = 0;
    if (level > kSteps)
        level = kSteps;
    /* The window's thread shows it when it next takes messages. */
    if (InterlockedExchange(&pendingLevel, level) < 0)
        PostMessageA(window, kShowLevel, 0, 0);
    return 0;
}

long QLX_CALL StopVisualProzess(void)
{
    QlxSpecValues none = {0, 0};
    UpdateSpecValues(&none, NULL);
    return 1;
}

long QLX_CALL CloseQLXDLL(void)
{
    DropWindow(FALSE);
    return 1;
}
