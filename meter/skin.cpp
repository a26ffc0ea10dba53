// Which embedded image goes where once decoded, from the slot table.
#include "skin.h"

#include "meter_state.h"
#include "segment_meter.h"
#include "toolkit/toolkit.h"

namespace {

constexpr bool IsSegment(const SkinSlot& image) {
    return image.piece == Piece::Segment;
}

// A segment image outside its table would land in whatever the heap holds
// next; two in one place would leave one of them never shown.
constexpr bool EverySegmentImageHasATableSlotOfItsOwn() {
    for (int slot = 0; slot < kSkinImageCount; ++slot) {
        const SkinSlot& image = kSkinSlots[slot];
        if (!IsSegment(image))
            continue;
        const int tableSlot = SegmentTableSlot(image.segment, image.scheme);
        if (tableSlot < 1 || tableSlot >= kSegmentTableSize)
            return false;
        for (int other = 0; other < slot; ++other)
            if (IsSegment(kSkinSlots[other]) && kSkinSlots[other].lit == image.lit &&
                SegmentTableSlot(kSkinSlots[other].segment, kSkinSlots[other].scheme) == tableSlot)
                return false;
    }
    return true;
}
static_assert(EverySegmentImageHasATableSlotOfItsOwn(),
              "a segment image falls outside its table or onto another one's slot");

void DecodeSlot(int slot, int scale) {
    const HANDLE image = DecodeImageSlot(slot, kEmbeddedScaledSkinImages[scale][slot],
                                         kEmbeddedScaledSkinImageSizes[scale][slot]);
    const SkinSlot& where = kSkinSlots[slot];
    MeterState& meter = Meter();
    if (!IsSegment(where)) {
        meter.pieceImages[static_cast<int>(where.piece)] = image;
        return;
    }
    if (HANDLE* table = where.lit ? meter.litImages : meter.unlitImages)
        table[SegmentTableSlot(where.segment, where.scheme)] = image;
}

} // namespace

SkinLock::SkinLock() : held_(Meter().skinLock) {
    Meter().skinLockHolder = GetCurrentThreadId();
}

// The holder is cleared before held_ releases the lock.
SkinLock::~SkinLock() {
    Meter().skinLockHolder = 0;
}

bool SkinLockedByThisThread() {
    return Meter().skinLockHolder == GetCurrentThreadId();
}

void LoadSkinImages() {
    const int scale = Meter().skinScale;
    // The pieces first, the button's icon among them, then the segments: the
    // icon's slot 31 grows the toolkit's image table once to hold every slot,
    // where decoding in slot order would grow it three times.
    for (int slot = 0; slot < kSkinImageCount; ++slot)
        if (!IsSegment(kSkinSlots[slot]))
            DecodeSlot(slot, scale);
    for (int slot = 0; slot < kSkinImageCount; ++slot)
        if (IsSegment(kSkinSlots[slot]))
            DecodeSlot(slot, scale);
}

int SkinScale() {
    return Meter().skinScale;
}

bool UseSkinScale(int scale) {
    MeterState& meter = Meter();
    if (scale < 0 || scale >= kScaleCount || scale == meter.skinScale)
        return false;
    meter.skinScale = scale;
    LoadSkinImages();
    return true;
}

HANDLE ImageOf(Piece piece) {
    const int index = static_cast<int>(piece);
    return index >= 0 && index < kPieceCount ? Meter().pieceImages[index] : nullptr;
}

HANDLE SegmentTableImage(bool lit, int slot) {
    const MeterState& meter = Meter();
    const HANDLE* table = lit ? meter.litImages : meter.unlitImages;
    return table && slot >= 0 && slot < kSegmentTableSize ? table[slot] : nullptr;
}
