// The skin: the 32 images the library carries in its constant data, decoded
// into toolkit image slots by every InitQLXDLL. Which piece each one shows is
// the table in skin_slots.h.
#pragma once

#include <windows.h>

#include "skin_scales.h"
#include "skin_slots.h"
#include "toolkit/scoped_lock.h"

// The embedded file images, indexed by image slot (generated from assets/).
extern const unsigned char* const kEmbeddedSkinImages[kSkinImageCount];
// Their lengths in bytes, so that decoding never reads past an image.
extern const DWORD kEmbeddedSkinImageSizes[kSkinImageCount];
// The same 32 images painted for each scale of skin_scales.h, and their
// lengths; the 100 % row is the one above.
extern const unsigned char* const kEmbeddedScaledSkinImages[kScaleCount][kSkinImageCount];
extern const DWORD kEmbeddedScaledSkinImageSizes[kScaleCount][kSkinImageCount];

// The skin lock, held for one scope by whoever decodes the skin or changes
// which images the controls show (a build, a level, a scheme switch), so that
// two decodes never share the image slots and no control is given an image a
// decode is releasing. Held only for work on the holder's own thread: never
// across a message to another thread, so no thread waits on a holder that
// waits for it.
class SkinLock {
  public:
    SkinLock();
    ~SkinLock();
    SkinLock(const SkinLock&) = delete;
    SkinLock& operator=(const SkinLock&) = delete;

  private:
    ScopedSrwExclusive held_;
};
// Whether the calling thread holds the skin lock: host code it dispatched while
// holding it (a hook on the controls' messages) may call back into the library,
// and taking the lock again there would wait for ever.
bool SkinLockedByThisThread();

// Decodes all 32 images, each into its own image slot, at the scale the skin
// is at (SkinScale), and keeps a reference to each: a piece's image for
// ImageOf, a segment's in slots 1..13 of the two segment image tables.
// Earlier images are released as their slots receive the new ones. Call it
// holding the skin lock.
void LoadSkinImages();
// The scale (skin_scales.h) the skin is decoded at: kUnscaled from start-up on.
int SkinScale();
// Puts the skin at `scale` and decodes it anew, unless it is at that scale
// already (or `scale` is none). True when the images changed: whatever shows
// them must be handed the new ones. Call it holding the skin lock.
bool UseSkinScale(int scale);
// The decoded image a piece shows; 0 for Piece::Segment (segments show the
// tables' images) and before the first decode.
HANDLE ImageOf(Piece piece);
// Slot `slot` (0..17) of the unlit or the lit segment image table; 0 for an
// empty slot, a slot outside the table and a table that couldn't be had.
HANDLE SegmentTableImage(bool lit, int slot);
