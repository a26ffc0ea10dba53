// Which embedded image goes where once decoded.
#include "skin.h"

#include "meter_state.h"
#include "segment_meter.h"
#include "toolkit/toolkit.h"

namespace {

enum class Target { Handle, Unlit, Lit };

// One decode: image slot -> where its handle is stored. The order is the order
// of decoding: panels and scales, the button icon (whose slot grows the image
// table), then the four runs of segment images.
struct Decode {
    int imageSlot;
    Target target;
    HANDLE MeterState::*handle; // for Target::Handle
    int firstSegmentSlot;       // for the tables: slot of the first image of a run
    int runLength;
};

constexpr int kPanelSlots = 5;
constexpr int kGreenRunFirst = 5, kGreenLitRunFirst = 12;
constexpr int kYellowRunFirst = 19, kYellowLitRunFirst = 25;
constexpr int kCloseButtonSlot = 31;
constexpr int kYellowTableFirst = 8; // yellow segments 1..6 sit in table slots 8..13

constexpr Decode kDecodes[] = {
    {0, Target::Handle, &MeterState::leftPanelImage, 0, 1},
    {1, Target::Handle, &MeterState::topScaleImage, 0, 1},
    {2, Target::Handle, &MeterState::rightPanelImage, 0, 1},
    {3, Target::Handle, &MeterState::dbScaleImage, 0, 1},
    {4, Target::Handle, &MeterState::bottomScaleImage, 0, 1},
    {kCloseButtonSlot, Target::Handle, &MeterState::closeButtonImage, 0, 1},
    {kGreenRunFirst, Target::Unlit, nullptr, 1, kSegmentCount},
    {kGreenLitRunFirst, Target::Lit, nullptr, 1, kSegmentCount},
    {kYellowRunFirst, Target::Unlit, nullptr, kYellowTableFirst, kSegmentCount - 1},
    {kYellowLitRunFirst, Target::Lit, nullptr, kYellowTableFirst, kSegmentCount - 1},
};
static_assert(kPanelSlots + 1 + 2 * kSegmentCount + 2 * (kSegmentCount - 1) == kSkinImageCount,
              "every embedded image is decoded exactly once");

// A run written past its table would land in whatever the heap holds next.
constexpr bool EveryRunFitsItsTable() {
    for (const Decode& decode : kDecodes)
        if (decode.target != Target::Handle &&
            (decode.firstSegmentSlot < 1 ||
             decode.firstSegmentSlot + decode.runLength > kSegmentTableSize))
            return false;
    return true;
}
static_assert(EveryRunFitsItsTable(), "a run of segment images overflows its image table");

HANDLE DecodeEmbedded(int imageSlot) {
    return DecodeImageSlot(imageSlot, kEmbeddedSkinImages[imageSlot],
                           kEmbeddedSkinImageSizes[imageSlot]);
}

} // namespace

void LockSkin() {
    MeterState& meter = Meter();
    AcquireSRWLockExclusive(&meter.skinLock);
    meter.skinLockHolder = GetCurrentThreadId();
}

void UnlockSkin() {
    MeterState& meter = Meter();
    meter.skinLockHolder = 0;
    ReleaseSRWLockExclusive(&meter.skinLock);
}

bool SkinLockedByThisThread() {
    return Meter().skinLockHolder == GetCurrentThreadId();
}

void LoadSkinImages() {
    MeterState& meter = Meter();
    for (const Decode& decode : kDecodes) {
        if (decode.target == Target::Handle) {
            meter.*decode.handle = DecodeEmbedded(decode.imageSlot);
            continue;
        }
        HANDLE* table = decode.target == Target::Unlit ? meter.unlitImages : meter.litImages;
        for (int i = 0; i < decode.runLength; ++i) {
            const HANDLE image = DecodeEmbedded(decode.imageSlot + i);
            if (table)
                table[decode.firstSegmentSlot + i] = image;
        }
    }
}
