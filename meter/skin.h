// The skin: the 32 images the library carries in its constant data, decoded
// into toolkit image slots by every InitQLXDLL.
#pragma once

#include <windows.h>

constexpr int kSkinImageCount = 32;

// The embedded file images, indexed by image slot (generated from assets/).
extern const unsigned char* const kEmbeddedSkinImages[kSkinImageCount];
// Their lengths in bytes, so that decoding never reads past an image.
extern const DWORD kEmbeddedSkinImageSizes[kSkinImageCount];

// References to decoded images; the toolkit's image slots own them.
extern HANDLE leftPanelImage;
extern HANDLE topScaleImage;
extern HANDLE rightPanelImage;
extern HANDLE dbScaleImage;
extern HANDLE bottomScaleImage;
extern HANDLE closeButtonImage;

// Decodes all 32 images and stores their handles in the six image handles and
// in slots 1..13 of unlitImages and litImages. Earlier images are released as
// their slots receive the new ones.
void LoadSkinImages();
// Forgets the six handles (the images themselves belong to the toolkit).
void ForgetSkinImages();
