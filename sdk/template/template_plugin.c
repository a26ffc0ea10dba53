/*
 * template_plugin.c: a whole visualisation plug-in in one C file, to start
 * a plug-in of your own from. It shows a row of segments, lights as many as
 * the host's level says, and has one button that dismisses it.
 *
 * Build it with mingw-w64, from sdk/template/ (../GUIDE.md says more):
 *   i686-w64-mingw32-gcc -shared -O2 -Wall -Wextra -I../include -o template_plugin.dll template_plugin.c -luser32 -lgdi32
 * or with MSVC, from an "x86 Native Tools" prompt:
 *   cl /nologo /W4 /O2 /LD /I..\include template_plugin.c user32.lib gdi32.lib
 * Then check it:  vucheck template_plugin.dll --level 3
 *
 * What it does about the interface's rules (qlx_plugin.h), in short:
 *   - The PluginInfo texts are string constants of this file: they live as
 *     long as the library, so there is nothing to allocate or free.
 *   - The meter window belongs to the thread that called ShowDLLQLXWindow.
 *     A level from any other thread is stored and the window invalidated;
 *     nothing waits for the window's thread, so an update never blocks.
 *   - The window's class is registered under this DLL's own instance, so a
 *     host's class of the same name is a different class and stays the
 *     host's. Both go before the library does.
 *   - No thread of its own, no timer, no hook.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#define QLX_DEFINE_EXPORTS /* this file defines the seven exports */
#include "qlx_plugin.h"

#define METER_CLASS "QlxTemplateMeter"
#define SEGMENTS 10
#define SEGMENT_WIDTH 16
#define SEGMENT_GAP 4
#define MARGIN 8
#define BUTTON_WIDTH 56
#define METER_HEIGHT 40
#define METER_WIDTH (MARGIN + SEGMENTS * (SEGMENT_WIDTH + SEGMENT_GAP) + BUTTON_WIDTH + MARGIN)
#define CLOSE_BUTTON_ID 1
/* Sent by another thread: the window's own thread destroys it. */
#define WM_METER_DESTROY (WM_APP + 1)
/* How long another thread waits for the window's thread to destroy it. */
#define DESTROY_WAIT_MS 2000

/* The module's whole state, zero when the library is loaded. */
static struct {
    HINSTANCE instance;    /* this DLL, from the loader */
    BOOL classRegistered;
    HWND window;           /* the meter window, or 0 */
    volatile LONG level;   /* what the window shows; written from any thread */
    volatile LONG loopRunning;
    BOOL dismissed;        /* the running loop is to end */
} module;

/* PluginInfo's texts, one per word (QlxInfoText's order). */
static char *const infoTexts[QLX_TEXT_COUNT] = {
    "QlxTemplate",             /* name, no blanks */
    "Template Meter",          /* display name */
    "1.0.0",                   /* version */
    "A. Author",               /* author */
    "2027",                    /* year */
    "Jan.",                    /* month */
    "Example Maker",           /* maker */
    "a row of ten segments",   /* description */
    "https://example.invalid/",
    "author@example.invalid",
    "none",
};

static LONG ClampLevel(LONG level)
{
    if (level < 0)
        return 0;
    if (level > SEGMENTS)
        return SEGMENTS;
    return level;
}

static void PaintMeter(HWND window)
{
    PAINTSTRUCT paint;
    RECT segment;
    HBRUSH lit, unlit;
    LONG level = module.level;
    int i;
    HDC dc = BeginPaint(window, &paint);
    lit = CreateSolidBrush(RGB(40, 220, 60));
    unlit = CreateSolidBrush(RGB(20, 50, 25));
    for (i = 0; i < SEGMENTS; ++i) {
        segment.left = MARGIN + i * (SEGMENT_WIDTH + SEGMENT_GAP);
        segment.top = MARGIN;
        segment.right = segment.left + SEGMENT_WIDTH;
        segment.bottom = METER_HEIGHT - MARGIN;
        /* FillRect on a null brush draws nothing, so a failed brush is harmless. */
        FillRect(dc, &segment, i < level ? lit : unlit);
    }
    /* Every GDI object made for the paint goes with it. */
    if (lit)
        DeleteObject(lit);
    if (unlit)
        DeleteObject(unlit);
    EndPaint(window, &paint);
}

static LRESULT CALLBACK MeterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        PaintMeter(window);
        return 0;
    case WM_ERASEBKGND:
        return 1; /* the class brush is black and WM_PAINT covers the rest */
    case WM_COMMAND:
        if (LOWORD(wParam) == CLOSE_BUTTON_ID && HIWORD(wParam) == BN_CLICKED)
            module.dismissed = TRUE;
        return 0;
    case WM_CLOSE:
        /* A close request ends the loop; the window stays, as the host expects. */
        module.dismissed = TRUE;
        return 0;
    case WM_METER_DESTROY:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        if (module.window == window)
            module.window = NULL;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static BOOL RegisterMeterClass(void)
{
    WNDCLASSA windowClass;
    if (module.classRegistered)
        return TRUE;
    ZeroMemory(&windowClass, sizeof windowClass);
    windowClass.lpfnWndProc = MeterProc;
    windowClass.hInstance = module.instance;
    windowClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH); /* stock: never deleted */
    windowClass.lpszClassName = METER_CLASS;
    if (!RegisterClassA(&windowClass)) {
        /* An earlier load left its class behind (its window outlived the
           unload, see TakeWindowDown): it goes once that window has. */
        if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS ||
            !UnregisterClassA(METER_CLASS, module.instance) || !RegisterClassA(&windowClass))
            return FALSE;
    }
    module.classRegistered = TRUE;
    return TRUE;
}

/* Takes the meter window down from any thread. On its own thread it is
   destroyed at once; another thread asks the window's thread, which may be
   busy, with a bounded wait. When that cannot be (the thread does not
   answer, or the loader's lock is held and nothing may wait), the window is
   cut loose from this library: the system's default procedure takes over
   its messages and destroys it at the close request posted to it. */
static void TakeWindowDown(BOOL mayWait)
{
    HWND window = module.window;
    DWORD_PTR answer;
    if (!window || !IsWindow(window)) {
        module.window = NULL;
        return;
    }
    if (GetWindowThreadProcessId(window, NULL) == GetCurrentThreadId()) {
        DestroyWindow(window);
    } else if (!mayWait || !SendMessageTimeoutA(window, WM_METER_DESTROY, 0, 0,
                                                SMTO_BLOCK | SMTO_ABORTIFHUNG, DESTROY_WAIT_MS,
                                                &answer)) {
        SetWindowLongPtrA(window, GWLP_WNDPROC, (LONG_PTR)DefWindowProcA);
        SetClassLongPtrA(window, GCLP_WNDPROC, (LONG_PTR)DefWindowProcA);
        PostMessageA(window, WM_CLOSE, 0, 0);
    }
    module.window = NULL;
}

static void Teardown(void)
{
    TakeWindowDown(FALSE); /* under the loader's lock: no waiting */
    /* Fails while a window cut loose still lives; the next load retries. */
    if (module.classRegistered && UnregisterClassA(METER_CLASS, module.instance))
        module.classRegistered = FALSE;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        module.instance = instance;
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH && reserved == NULL) {
        /* FreeLibrary; at process exit (reserved set) the system cleans up. */
        Teardown();
    }
    return TRUE;
}

/* The loader calls DllMain; a host that calls this itself changes nothing. */
long QLX_CALL DLLEntryPoint(void *instance, unsigned long reason, void *reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;
}

long QLX_CALL InitQLXDLL(QlxPluginInfo *info, QlxPluginSettings *settings)
{
    int i;
    /* Null records are outside the contract; skipping them costs nothing. */
    if (info) {
        info->kind = QLX_INFO_KIND;
        for (i = 0; i < QLX_TEXT_COUNT; ++i)
            info->text[i] = infoTexts[i];
    }
    if (settings) {
        settings->reserved = QLX_SETTINGS_RESERVED;
        settings->segmentCount = SEGMENTS;
    }
    return 1;
}

long QLX_CALL ShowDLLQLXWindow(long x, long y)
{
    MSG message;
    /* One loop at a time: a second call returns at once. */
    if (InterlockedCompareExchange(&module.loopRunning, 1, 0) != 0)
        return 0;
    TakeWindowDown(TRUE); /* the last call's window */
    if (!RegisterMeterClass()) {
        InterlockedExchange(&module.loopRunning, 0);
        return 0;
    }
    module.window = CreateWindowExA(WS_EX_TOOLWINDOW, METER_CLASS, "Template Meter",
                                    WS_POPUP | WS_VISIBLE | WS_BORDER, (int)x, (int)y,
                                    METER_WIDTH, METER_HEIGHT, NULL, NULL, module.instance, NULL);
    if (module.window)
        CreateWindowExA(0, "BUTTON", "Close", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON,
                        METER_WIDTH - MARGIN - BUTTON_WIDTH, MARGIN, BUTTON_WIDTH,
                        METER_HEIGHT - 2 * MARGIN, module.window, (HMENU)CLOSE_BUTTON_ID,
                        module.instance, NULL);
    module.dismissed = FALSE;
    while (module.window && !module.dismissed) {
        BOOL got = GetMessageA(&message, NULL, 0, 0);
        if (got == -1)
            break;
        if (got == 0) {
            /* WM_QUIT is the host's: hand it back for its own loop. */
            PostQuitMessage((int)message.wParam);
            break;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    InterlockedExchange(&module.loopRunning, 0);
    return 0;
}

long QLX_CALL StartVisualProzess(void)
{
    return 1;
}

long QLX_CALL UpdateSpecValues(const QlxSpecValues *specValues, const char *text)
{
    HWND window = module.window;
    (void)text;
    if (!specValues)
        return 0;
    InterlockedExchange(&module.level, ClampLevel(specValues->level));
    /* Marks the window for painting on its own thread; never waits for it. */
    if (window)
        InvalidateRect(window, NULL, FALSE);
    return 0;
}

long QLX_CALL StopVisualProzess(void)
{
    QlxSpecValues off;
    off.reserved = 0;
    off.level = 0;
    UpdateSpecValues(&off, NULL);
    return 1;
}

long QLX_CALL CloseQLXDLL(void)
{
    TakeWindowDown(TRUE);
    return 1;
}
