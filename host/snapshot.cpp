// Capturing copies the window's pixels from its own DC on the window's own
// thread, so a frame never shows half of a level change: the plug-in changes
// its images on that thread too.
#include "snapshot.h"

#include "hostkit/wide_text.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kBytesPerPixel = 3; // 24-bit BGR, what every PNG encoder takes
constexpr char kFrameNameFormat[] = "\\frame-%04d.png";
constexpr char kStripName[] = "strip.png";

// Frames keep GDI's int sizes; what the encoder and the buffers count in is unsigned.
std::size_t RowBytes(int width) {
    return static_cast<std::size_t>(width) * kBytesPerPixel;
}

// On failure `why` says what stood in the way.
bool CreateFolders(const std::string& dir, std::string& why) {
    // Each prefix that ends before a separator is a parent to create first.
    for (std::size_t i = 0; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '\\' && dir[i] != '/')
            continue;
        const std::string prefix = dir.substr(0, i);
        if (prefix.empty() || prefix.back() == ':')
            continue;
        const std::wstring wide = WidePath(prefix);
        if (CreateDirectoryW(wide.c_str(), nullptr))
            continue;
        const DWORD code = GetLastError();
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        why = attributes != INVALID_FILE_ATTRIBUTES ? prefix + " is a file, not a folder"
                                                    : SystemMessage(code);
        return false;
    }
    return true;
}

HRESULT WritePng(IWICImagingFactory* factory, const std::string& path, int width, int height,
                 const std::uint8_t* pixels) {
    ComRef<IWICStream> stream;
    ComRef<IWICBitmapEncoder> encoder;
    ComRef<IWICBitmapFrameEncode> frame;
    ComRef<IPropertyBag2> properties;
    HRESULT hr = factory->CreateStream(&stream.p);
    if (SUCCEEDED(hr))
        hr = stream.p->InitializeFromFilename(WidePath(path).c_str(), GENERIC_WRITE);
    if (SUCCEEDED(hr))
        hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder.p);
    if (SUCCEEDED(hr))
        hr = encoder.p->Initialize(stream.p, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr))
        hr = encoder.p->CreateNewFrame(&frame.p, &properties.p);
    if (SUCCEEDED(hr))
        hr = frame.p->Initialize(properties.p);
    if (SUCCEEDED(hr))
        hr = frame.p->SetSize(static_cast<UINT>(width), static_cast<UINT>(height));
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (SUCCEEDED(hr))
        hr = frame.p->SetPixelFormat(&format);
    // The encoder may offer another format instead; the pixels are only this one.
    if (SUCCEEDED(hr) && format != GUID_WICPixelFormat24bppBGR)
        hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    const UINT stride = static_cast<UINT>(RowBytes(width));
    const UINT rows = static_cast<UINT>(height);
    if (SUCCEEDED(hr))
        hr = frame.p->WritePixels(rows, stride, stride * rows, const_cast<BYTE*>(pixels));
    if (SUCCEEDED(hr))
        hr = frame.p->Commit();
    if (SUCCEEDED(hr))
        hr = encoder.p->Commit();
    return hr;
}

// The window's pixels as 24-bit BGR rows, top row first; empty on failure.
std::vector<std::uint8_t> CaptureWindow(HWND window, int& width, int& height) {
    std::vector<std::uint8_t> pixels;
    RECT bounds{};
    if (!IsWindow(window) || !GetWindowRect(window, &bounds))
        return pixels;
    width = bounds.right - bounds.left;
    height = bounds.bottom - bounds.top;
    if (width <= 0 || height <= 0)
        return pixels;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down, as PNG rows run
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    const ScopedWindowDc windowDc(window, GetWindowDC(window));
    if (!windowDc.dc)
        return pixels;
    const ScopedMemoryDc memoryDc(CreateCompatibleDC(windowDc.dc));
    void* bits = nullptr;
    const ScopedGdiObject<HBITMAP> bitmap(
        CreateDIBSection(windowDc.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!memoryDc.dc || !bitmap.object)
        return pixels;
    const ScopedSelection selected(memoryDc.dc, bitmap.object);
    if (!BitBlt(memoryDc.dc, 0, 0, width, height, windowDc.dc, 0, 0, SRCCOPY))
        return pixels;
    GdiFlush();
    // DIB rows are padded to four bytes; PNG rows are not.
    const std::size_t row = RowBytes(width);
    const std::size_t dibRow = (row + 3) & ~std::size_t{3};
    pixels.resize(row * static_cast<std::size_t>(height));
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
        std::copy_n(static_cast<const std::uint8_t*>(bits) + y * dibRow, row,
                    pixels.data() + y * row);
    return pixels;
}

void KeepForStrip(Snapshots& shots, int frameIndex, std::vector<std::uint8_t>&& pixels) {
    if (frameIndex % shots.stripStride != 0)
        return;
    shots.stripFrames.push_back(std::move(pixels));
    if (static_cast<int>(shots.stripFrames.size()) <= kMaxStripFrames)
        return;
    // Full: keep every second frame kept so far, and from now on every second one.
    std::vector<std::vector<std::uint8_t>> halved;
    for (std::size_t i = 0; i < shots.stripFrames.size(); i += 2)
        halved.push_back(std::move(shots.stripFrames[i]));
    shots.stripFrames = std::move(halved);
    shots.stripStride *= 2;
}

} // namespace

bool StartSnapshots(Snapshots& shots, const std::string& dir, std::string& error) {
    shots.dir = dir;
    while (shots.dir.size() > 1 && (shots.dir.back() == '\\' || shots.dir.back() == '/'))
        shots.dir.pop_back();
    std::string why;
    if (!CreateFolders(shots.dir, why)) {
        error = dir + ": cannot create this folder for the snapshots: " + why;
        return false;
    }
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    shots.comStarted = SUCCEEDED(com);
    const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_PPV_ARGS(&shots.factory.p));
    if (FAILED(hr)) {
        error = dir + ": no imaging component to write PNG files (" +
                HexWord(static_cast<DWORD>(hr)) + ")";
        StopSnapshots(shots);
        return false;
    }
    return true;
}

bool TakeSnapshot(Snapshots& shots, HWND window, std::string& error) {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels = CaptureWindow(window, width, height);
    if (pixels.empty()) {
        error = "the meter window could not be captured";
        return false;
    }
    char name[32];
    std::snprintf(name, sizeof name, kFrameNameFormat, shots.framesWritten + 1);
    const std::string path = shots.dir + name;
    const HRESULT hr = WritePng(shots.factory.p, path, width, height, pixels.data());
    if (FAILED(hr)) {
        error = path + ": cannot be written (" + HexWord(static_cast<DWORD>(hr)) + ")";
        return false;
    }
    if (shots.framesWritten == 0) {
        shots.width = width;
        shots.height = height;
    }
    // The window keeps its size; a frame of another size has no place in the strip.
    if (width == shots.width && height == shots.height)
        KeepForStrip(shots, shots.framesWritten, std::move(pixels));
    ++shots.framesWritten;
    return true;
}

bool WriteSnapshotStrip(Snapshots& shots, std::string& path, std::string& error) {
    path = shots.dir + "\\" + kStripName;
    const int frames = static_cast<int>(shots.stripFrames.size());
    if (frames == 0) {
        error = path + ": no frames to make a strip of";
        return false;
    }
    const std::size_t frameBytes = RowBytes(shots.width) * static_cast<std::size_t>(shots.height);
    std::vector<std::uint8_t> strip;
    strip.reserve(frameBytes * static_cast<std::size_t>(frames));
    for (const auto& frame : shots.stripFrames)
        strip.insert(strip.end(), frame.begin(), frame.end());
    const HRESULT hr =
        WritePng(shots.factory.p, path, shots.width, shots.height * frames, strip.data());
    if (FAILED(hr)) {
        error = path + ": cannot be written (" + HexWord(static_cast<DWORD>(hr)) + ")";
        return false;
    }
    return true;
}

void StopSnapshots(Snapshots& shots) {
    shots.factory.Reset(); // before COM goes
    if (shots.comStarted)
        CoUninitialize();
    shots.comStarted = false;
}
