// Watching the plug-in's own calls. After each load vucheck points the
// plug-in's imports of the system's creators of GDI objects, USER objects
// (icons, cursors, menus) and threads at stand-ins that call the real
// function and note what it made, in which export. Where the system counts
// no GDI or USER objects per process (Wine), this is how an object the
// plug-in made and never deleted is seen; on Windows it names the call that
// made it. Calls made through GetProcAddress, or by its
// DllMain before the load returns, are not watched.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

void WatchPluginImports(HMODULE plugin);

enum class MadeKind { Gdi, Icon, Menu };

struct MadeObject {
    HANDLE object;
    MadeKind kind;
    const char* madeBy; // "CreateBitmap"
    const char* during; // the export it was made in, or nullptr
};

// Forgets what was made so far: the count starts again.
void ForgetMadeObjects();
// What the plug-in made through its imports since then and is still alive.
std::vector<MadeObject> MadeObjectsAlive();
