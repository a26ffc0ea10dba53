/*
 * qlx_plugin.h: the visualisation plug-in interface, in full.
 *
 * A plug-in is a 32-bit Windows DLL with seven exported functions. A host
 * loads it, asks it to describe itself (InitQLXDLL), has it show its window
 * (ShowDLLQLXWindow) and hands it one level at a time (UpdateSpecValues).
 * This header is the whole contract between the two: the exports with their
 * calling convention and ordinals, the three records word by word, the fixed
 * results, who owns which memory and for how long, the order of calls and
 * which thread may make which call. Plug-ins, hosts and the checker
 * (vucheck) include it alike.
 *
 * Plain C89, usable from C and C++ with mingw-w64 and MSVC. It needs no
 * other header.
 *
 * Words used below. "Must" binds the side named. "May" is allowed and must be
 * coped with by the other side. "Implementer's choice" is left to the
 * plug-in: a host relies on nothing there, and the checker fails no plug-in
 * for it. "Outside the contract" is something a host never does; a plug-in
 * owes nothing for it (it may still be kind and survive it).
 *
 * ------------------------------------------------------------------------
 * Order of calls, as a host makes them for one load of the library:
 *
 *   LoadLibrary          the loader runs the DLL's entry routine (attach)
 *   InitQLXDLL           fills PluginInfo and PluginSettings; may come again
 *   ShowDLLQLXWindow     shows the meter, runs its loop until it is dismissed
 *   UpdateSpecValues     any number, from any thread, during and after the loop
 *   StartVisualProzess / StopVisualProzess   around a run of updates
 *   CloseQLXDLL          after the loop has ended
 *   FreeLibrary          the loader runs the entry routine (detach)
 *
 * A host calls InitQLXDLL before every other export (a call before it is
 * outside the contract; a plug-in that survives one is kind).
 * ShowDLLQLXWindow may come again after its loop ended (the next window
 * replaces the last one), and InitQLXDLL may come again at any time after
 * the first. After CloseQLXDLL a host either unloads or starts again with
 * InitQLXDLL.
 *
 * Threads. The plug-in has no thread of its own unless it starts one; each
 * export runs on the thread that calls it.
 *   - ShowDLLQLXWindow runs on a thread that serves window messages (the
 *     host's UI thread); the meter window belongs to that thread.
 *   - UpdateSpecValues, StopVisualProzess and StartVisualProzess may come
 *     from any thread, several at once, while the meter's loop runs on
 *     another thread or with no loop at all. They must not wait for the
 *     window's thread without a bound: that thread may be busy in the
 *     host's own code, or waiting for the caller.
 *   - InitQLXDLL may come from any thread, also while the loop runs.
 *   - The host's own code that the meter's loop dispatches (its windows'
 *     messages, its hooks) may call any export but ShowDLLQLXWindow.
 *   - A thread the plug-in starts must have ended when CloseQLXDLL returns
 *     (when FreeLibrary returns, if the host unloads without it).
 *   - The plug-in must not hold a lock of its own while it sends a message
 *     to another thread: that thread may be waiting in one of its exports.
 *
 * Unloading. When FreeLibrary returns, nothing of the plug-in may be left
 * to run: no thread of its, no window or class whose procedure is its code,
 * no timer, hook or callback into it. Every GDI and USER object it made is
 * released by then, and its memory is back.
 * ------------------------------------------------------------------------
 */
#ifndef QLX_PLUGIN_H
#define QLX_PLUGIN_H

#include <stddef.h> /* offsetof */

/* ---- Version of this interface ------------------------------------------
 * Major changes only when a plug-in built against an older header stops
 * working with a newer host (or the other way round); minor when the
 * contract says more without breaking anyone; revision for the wording.
 *
 *   #if QLX_VERSION_AT_LEAST(1, 0, 0)  ...  #endif
 */
#define QLX_VERSION_MAJOR 1
#define QLX_VERSION_MINOR 0
#define QLX_VERSION_REVISION 0
#define QLX_VERSION_TEXT "1.0.0"

#define QLX_VERSION_NUMBER(major, minor, revision) \
    (((major) * 10000L) + ((minor) * 100L) + (revision))
#define QLX_VERSION \
    QLX_VERSION_NUMBER(QLX_VERSION_MAJOR, QLX_VERSION_MINOR, QLX_VERSION_REVISION)
/* This header is of the given version or a later one. */
#define QLX_VERSION_AT_LEAST(major, minor, revision) \
    (QLX_VERSION >= QLX_VERSION_NUMBER(major, minor, revision))
/* This header is older than the given version. */
#define QLX_VERSION_BEFORE(major, minor, revision) \
    (QLX_VERSION < QLX_VERSION_NUMBER(major, minor, revision))
/* This header is of exactly the given version. */
#define QLX_VERSION_IS(major, minor, revision) \
    (QLX_VERSION == QLX_VERSION_NUMBER(major, minor, revision))

/* ---- Calling convention ----------------------------------------------------
 * Every export is stdcall: its 32-bit argument words pushed right to left,
 * removed from the stack by the callee. Every result is one 32-bit word.
 */
#if defined(_MSC_VER) || defined(__GNUC__)
#define QLX_CALL __stdcall
#else
#error "qlx_plugin.h: a compiler for 32-bit Windows (MSVC or mingw-w64) is needed"
#endif

/* Compile-time checks that hold in C89 as well: a negative array size fails. */
#define QLX_STATIC_CHECK(name, holds) typedef char qlx_check_##name[(holds) ? 1 : -1]

/* Every record field is a 32-bit little-endian word and every pointer a
 * 32-bit address: long is 32 bits on Windows for both compilers. A 64-bit
 * build cannot be a plug-in of this interface. */
QLX_STATIC_CHECK(word_is_32_bits, sizeof(long) == 4);
QLX_STATIC_CHECK(interface_is_32_bit_only, sizeof(void *) == 4);

#ifdef __cplusplus
extern "C" {
#endif

/* ---- PluginInfo: 48 bytes, twelve words, written by InitQLXDLL --------------
 * The host owns the record's memory and passes its address. The texts are
 * the plug-in's: NUL-terminated single-byte text in the system's ANSI code
 * page, at most QLX_MAX_TEXT_CHARS bytes before the NUL, no control
 * characters, each in memory the plug-in owns (its own constant data will
 * do: that lives exactly as long as the library). The first
 * QLX_REQUIRED_TEXTS (name, display name, version) must be set; the others
 * may be 0.
 *
 * Lifetime of a text: from the InitQLXDLL that stored it until a later
 * InitQLXDLL stores another one in the same word, or until the library is
 * unloaded, whichever comes first. The host reads the texts (from any
 * thread) and never writes or frees them.
 *
 * On entry each text word holds 0 or the pointer an earlier InitQLXDLL of
 * the same load of the library stored there: the plug-in may release that
 * text before it stores a new one. After an unload and a new load the host
 * passes the text words as 0 again (the old pointers are the dead library's).
 * Word 0 is written without being read.
 */
enum QlxInfoText {
    /* Index into QlxPluginInfo.text     byte offset   word */
    QLX_TEXT_NAME = 0,        /*  4   1  required: the name, no blanks ("TarvikVUMeter") */
    QLX_TEXT_DISPLAY_NAME,    /*  8   2  required: the name as a user reads it */
    QLX_TEXT_VERSION,         /* 12   3  required: the plug-in's version ("1.0.0") */
    QLX_TEXT_AUTHOR,          /* 16   4  the author */
    QLX_TEXT_YEAR,            /* 20   5  the year it was made ("2003") */
    QLX_TEXT_MONTH,           /* 24   6  the month it was made ("Sep.") */
    QLX_TEXT_MAKER,           /* 28   7  the maker */
    QLX_TEXT_DESCRIPTION,     /* 32   8  named by no host: a short description */
    QLX_TEXT_WEB_ADDRESS,     /* 36   9  the maker's web address */
    QLX_TEXT_EMAIL_ADDRESS,   /* 40  10  the maker's e-mail address */
    QLX_TEXT_REMARK,          /* 44  11  a remark ("keine": none) */
    QLX_TEXT_COUNT            /* 11 texts */
};

enum { QLX_REQUIRED_TEXTS = 3, QLX_MAX_TEXT_CHARS = 1024 };

typedef struct QlxPluginInfo {
    long kind;                   /* byte 0, word 0: the plug-in stores QLX_INFO_KIND */
    char *text[QLX_TEXT_COUNT];  /* bytes 4 to 47, words 1 to 11: see QlxInfoText */
} QlxPluginInfo;

enum { QLX_INFO_KIND = 1 };

QLX_STATIC_CHECK(info_is_48_bytes, sizeof(QlxPluginInfo) == 48);
QLX_STATIC_CHECK(info_kind_at_0, offsetof(QlxPluginInfo, kind) == 0);
QLX_STATIC_CHECK(info_texts_at_4, offsetof(QlxPluginInfo, text) == 4);

/* ---- PluginSettings: 8 bytes, two words, written by InitQLXDLL ----------------
 * The host owns the record's memory and passes its address.
 */
typedef struct QlxPluginSettings {
    long reserved;      /* byte 0, word 0: the plug-in stores QLX_SETTINGS_RESERVED;
                           no host reads it back */
    long segmentCount;  /* byte 4, word 1: how many segments a row of the meter has,
                           1 to QLX_MAX_SEGMENTS: the highest level it shows */
} QlxPluginSettings;

enum { QLX_SETTINGS_RESERVED = 150, QLX_MAX_SEGMENTS = 64 };

QLX_STATIC_CHECK(settings_is_8_bytes, sizeof(QlxPluginSettings) == 8);
QLX_STATIC_CHECK(settings_reserved_at_0, offsetof(QlxPluginSettings, reserved) == 0);
QLX_STATIC_CHECK(settings_segments_at_4, offsetof(QlxPluginSettings, segmentCount) == 4);

/* ---- SpecValues: at least 8 bytes, read by UpdateSpecValues -------------------
 * The host owns the record; it is valid only during the call. A host may
 * pass a longer record: the plug-in reads only these two words.
 */
typedef struct QlxSpecValues {
    long reserved;  /* byte 0, word 0: not read by the plug-in */
    long level;     /* byte 4, word 1: how many segments to light on each row,
                       0 to segmentCount */
} QlxSpecValues;

QLX_STATIC_CHECK(spec_values_is_8_bytes, sizeof(QlxSpecValues) == 8);
QLX_STATIC_CHECK(spec_values_level_at_4, offsetof(QlxSpecValues, level) == 4);

/* ---- The exports ---------------------------------------------------------------
 * Exported by these names, undecorated (no leading underscore, no "@N"), at
 * these ordinals (1 to 7, the names' alphabetical order), none forwarded.
 * One row each: name, ordinal, argument bytes the callee pops, fixed result.
 * No export reports a failure: each returns its fixed result whatever
 * happened.
 *
 * A host (or a test) lays out a table with its own row macro:
 *   #define ROW(name, ordinal, argumentBytes, result) { #name, ordinal },
 *   static const Entry entries[] = { QLX_EXPORTS(ROW) };
 */
#define QLX_EXPORTS(ROW)                       \
    ROW(CloseQLXDLL, 1, 0, 1)                  \
    ROW(DLLEntryPoint, 2, 12, 1)               \
    ROW(InitQLXDLL, 3, 8, 1)                   \
    ROW(ShowDLLQLXWindow, 4, 8, 0)             \
    ROW(StartVisualProzess, 5, 0, 1)           \
    ROW(StopVisualProzess, 6, 0, 1)            \
    ROW(UpdateSpecValues, 7, 8, 0)

/*
 * DLLEntryPoint: the library's entry routine in the role of DllMain,
 * exported under this name. Returns 1.
 * The loader calls the DLL's entry routine; a host may also call this export
 * itself, with any of the four reasons, from any thread. Reasons 2 and 3
 * (DLL_THREAD_ATTACH, DLL_THREAD_DETACH) must change nothing. For 1 and 0
 * (DLL_PROCESS_ATTACH, DLL_PROCESS_DETACH) the plug-in may do what the
 * loader's attach and detach do, or nothing (implementer's choice); either
 * way it keeps working, and a later FreeLibrary still leaves nothing behind.
 * `instance` is not to be relied on (a plug-in takes its own module handle
 * from the loader's call of its entry routine).
 */
long QLX_CALL DLLEntryPoint(void *instance, unsigned long reason, void *reserved);

/*
 * InitQLXDLL: fills both records (see above) and makes the plug-in ready to
 * show its meter (a skin decoded, say). Returns 1.
 * Thread: any. Called first, and again whenever the host likes.
 * Both addresses point at whole records of the host's; a null address is
 * outside the contract.
 */
long QLX_CALL InitQLXDLL(QlxPluginInfo *info, QlxPluginSettings *settings);

/*
 * ShowDLLQLXWindow: shows the meter window near the screen point (x, y) (the
 * exact place is the implementer's choice) on the calling thread and runs
 * its message loop there until the meter is dismissed: by a close request
 * (WM_CLOSE to the window), by the plug-in's own dismissal control, or by a
 * WM_QUIT reaching the loop, which the plug-in posts again with its exit
 * code for the host's own loop. Returns 0 and leaves the window where it is,
 * still showing updates while its thread serves messages, until the next
 * ShowDLLQLXWindow, CloseQLXDLL or the unload.
 * Thread: one that serves messages; updates are shown while it does.
 * A second call while a loop runs, from any thread: implementer's choice
 * (a second meter, or returning 0 at once as TarvikVUMeter does); a host
 * relies on neither.
 */
long QLX_CALL ShowDLLQLXWindow(long x, long y);

/*
 * StartVisualProzess: a run of updates begins. Returns 1; what else it does
 * is the implementer's choice (TarvikVUMeter's does nothing). Thread: any.
 */
long QLX_CALL StartVisualProzess(void);

/*
 * StopVisualProzess: the run of updates has ended: every segment is shown
 * unlit, as UpdateSpecValues with level 0 would. Returns 1. Thread: any.
 */
long QLX_CALL StopVisualProzess(void);

/*
 * UpdateSpecValues: shows specValues->level on both rows. A level below 0
 * shows as 0, one above segmentCount as segmentCount. Before any window the
 * level may be kept for the next one or dropped (implementer's choice).
 * `text` is a NUL-terminated text or null, valid during the call only; the
 * plug-in may ignore it. Returns 0.
 * Thread: any, several at once; see "Threads" above. A null `specValues` is
 * outside the contract. Updates may come faster than the screen shows
 * them: only the latest level must reach the window.
 */
long QLX_CALL UpdateSpecValues(const QlxSpecValues *specValues, const char *text);

/*
 * CloseQLXDLL: the host is done with the meter: release what the window
 * used (brushes, bitmaps); the window may go too (implementer's choice).
 * Returns 1. Thread: any, once the loop has ended.
 */
long QLX_CALL CloseQLXDLL(void);

/* The exports' types, for a host that binds them with GetProcAddress. */
typedef long(QLX_CALL *QlxDLLEntryPointProc)(void *, unsigned long, void *);
typedef long(QLX_CALL *QlxInitQLXDLLProc)(QlxPluginInfo *, QlxPluginSettings *);
typedef long(QLX_CALL *QlxShowDLLQLXWindowProc)(long, long);
typedef long(QLX_CALL *QlxStartVisualProzessProc)(void);
typedef long(QLX_CALL *QlxStopVisualProzessProc)(void);
typedef long(QLX_CALL *QlxUpdateSpecValuesProc)(const QlxSpecValues *, const char *);
typedef long(QLX_CALL *QlxCloseQLXDLLProc)(void);

#ifdef __cplusplus
}
#endif

#endif /* QLX_PLUGIN_H */

/* ---- Exporting: for the plug-in's own source ---------------------------------
 * Define QLX_DEFINE_EXPORTS before including this header in the one source
 * file of the plug-in that defines the seven functions: the export table
 * above then reaches the linker from here (names undecorated, at their
 * ordinals), with no .def file and no linker option, under mingw-w64 and
 * MSVC alike. The stdcall function "InitQLXDLL" is the symbol
 * "_InitQLXDLL@8" in the object file; the table names it so. This part
 * stands outside the include guard, so the file that defines the exports
 * may include the header again after other headers did.
 */
#if defined(QLX_DEFINE_EXPORTS) && !defined(QLX_EXPORTS_DEFINED)
#define QLX_EXPORTS_DEFINED
#if defined(_MSC_VER)
#define QLX_EXPORT_DIRECTIVE(name, ordinal, argumentBytes, result) \
    __pragma(comment(linker, "/EXPORT:" #name "=_" #name "@" #argumentBytes ",@" #ordinal))
#else
/* A linker directive as the compiler writes one for __declspec(dllexport). */
#define QLX_EXPORT_DIRECTIVE(name, ordinal, argumentBytes, result)        \
    __attribute__((section(".drectve"), used)) static const char          \
        qlx_export_##name[] = " -export:" #name "=" #name "@" #argumentBytes " @" #ordinal;
#endif
QLX_EXPORTS(QLX_EXPORT_DIRECTIVE)
#endif
