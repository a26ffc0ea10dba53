/*
 * Turns PNG files into plain pixel arrays that tests can inspect byte by byte. One COM session and
 * one WIC factory serve a whole list of paths, and each file passes through a decoder, its first
 * frame and a format converter. The factory must be released before COM is shut down.
 */
#include "pictures.h"

#include "hostkit/wide_text.h"

#include <gtest/gtest.h>

#include <wincodec.h>

namespace {

// A file that cannot be read yields a picture with empty pixels and records no test failure; the
// caller sees it from the contents.
Picture ReadPng(IWICImagingFactory* factory, const std::string& path) {
    Picture picture;
    const std::wstring wide = WidePath(path);
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    // Each step needs the object made by the one before, and && stops at the first failure,
    // leaving the later pointers null.
    if (SUCCEEDED(factory->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) &&
        SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA,
                                        WICBitmapDitherTypeNone, nullptr, 0,
                                        WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(converter->GetSize(&picture.width, &picture.height))) {
        // Four bytes a pixel in the order B, G, R, A with no row padding, whatever format the PNG
        // had.
        picture.bgra.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
        if (FAILED(converter->CopyPixels(nullptr, picture.width * 4,
                                         static_cast<UINT>(picture.bgra.size()),
                                         picture.bgra.data())))
            picture.bgra.clear();
    }
    // Runs after success and failure alike; objects that were never created are still null and are
    // skipped.
    for (IUnknown* object : {static_cast<IUnknown*>(converter), static_cast<IUnknown*>(frame),
                             static_cast<IUnknown*>(decoder)})
        if (object)
            object->Release();
    return picture;
}


} // namespace

std::vector<Picture> ReadPngs(const std::vector<std::string>& paths) {
    std::vector<Picture> pictures;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        ADD_FAILURE() << "no COM on this thread";
        return pictures;
    }
    IWICImagingFactory* factory = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&factory)))) {
        // Every path gets an entry, even an unreadable one, so pictures and paths match by index.
        for (const std::string& path : paths)
            pictures.push_back(ReadPng(factory, path));
        factory->Release();
    } else {
        ADD_FAILURE() << "no WIC imaging factory";
    }
    // Balances the successful CoInitializeEx, which needs this call even if COM was already
    // initialized on the thread.
    CoUninitialize();
    return pictures;
}

// Bright green and bright red pixels: the lit segments, plus artwork of
