// The skin: the 32 images the library carries in its constant data, decoded
// into toolkit image slots by every InitQLXDLL.
#pragma once

#include <windows.h>

constexpr int kSkinImageCount = 32;

// The embedded file images, indexed by image slot (generated from assets/).
extern const unsigned char* const kEmbeddedSkinImages[kSkinImageCount];
// Their lengths in bytes, so that decoding never reads past an image.
extern const DWORD kEmbeddedSkinImageSizes[kSkinImageCount];

// Taken by whoever decodes the skin or changes which images the controls show
// (a build, a level, a scheme switch), so that two decodes never share the
// image slots and no control is given an image a decode is releasing. Held
// only for work on the holder's own thread: never
// across a message to another thread, so no thread waits on a holder that
// waits for it. (A plain pair of calls: a guard object's destructor would make
// the library carry the whole exception-unwinding runtime.)
void LockSkin();
void UnlockSkin();
// Whether the calling thread holds the skin lock: host code it dispatched while
// holding it (a hook on the controls' messages) may call back into the library,
// and taking the lock again there would wait for ever.
bool SkinLockedByThisThread();

// Decodes all 32 images and stores their handles in the meter state's six
// image handles and in slots 1..13 of unlitImages and litImages. Earlier
// images are released as their slots receive the new ones. Call it holding
// the skin lock.
void LoadSkinImages();
