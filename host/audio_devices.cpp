/*
 * Lists the active capture and render endpoints through the Core Audio enumerator, matches names
 * and formats an endpoint as text. For each direction the default endpoint's id is fetched first,
 * then compared with each listed id to mark the default. COM must be initialised before the
 * listing is called, since this code does not do it.
 */
#include "audio_devices.h"

#include "wide_text.h"

// The property keys are declared, not defined, unless this file defines them.
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>
#include <propidl.h>

namespace {

// Takes null too, so callers can release after a failed call without checking.
template <typename T> void Release(T*& object) {
    if (object)
        object->Release();
    object = nullptr;
}

// Empty when the direction has no default endpoint or its id cannot be read.
std::wstring DefaultId(IMMDeviceEnumerator* devices, EDataFlow flow) {
    IMMDevice* device = nullptr;
    std::wstring id;
    LPWSTR text = nullptr;
    if (SUCCEEDED(devices->GetDefaultAudioEndpoint(flow, eConsole, &device)) &&
        SUCCEEDED(device->GetId(&text))) {
        id = text;
        CoTaskMemFree(text);
    }
    Release(device);
    return id;
}

std::string FriendlyName(IMMDevice* device) {
    IPropertyStore* properties = nullptr;
    std::string name;
    if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, &properties))) {
        PROPVARIANT value;
        PropVariantInit(&value);
        // The type is checked because a successful read may still hold no string; the name then
        // stays empty. The text is converted before PropVariantClear frees it.
        if (SUCCEEDED(properties->GetValue(PKEY_Device_FriendlyName, &value)) &&
            value.vt == VT_LPWSTR && value.pwszVal)
            name = Utf8Text(value.pwszVal);
        PropVariantClear(&value);
    }
    Release(properties);
    return name;
}

void AddEndpoints(IMMDeviceEnumerator* devices, EDataFlow flow,
                  std::vector<AudioEndpoint>& endpoints) {
    const std::wstring defaultId = DefaultId(devices, flow);
    IMMDeviceCollection* collection = nullptr;
    UINT count = 0;
    // A direction that cannot be enumerated adds nothing: a zero count keeps the loop off a
    // collection that may be null.
    if (FAILED(devices->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &collection)) ||
        FAILED(collection->GetCount(&count)))
        count = 0;
    for (UINT i = 0; i < count; ++i) {
        IMMDevice* device = nullptr;
        LPWSTR id = nullptr;
        if (SUCCEEDED(collection->Item(i, &device)) && SUCCEEDED(device->GetId(&id))) {
            AudioEndpoint endpoint;
            endpoint.id = id;
            endpoint.name = FriendlyName(device);
            endpoint.flow = flow;
            endpoint.isDefault = endpoint.id == defaultId;
            endpoints.push_back(endpoint);
            CoTaskMemFree(id);
        }
        Release(device);
    }
    Release(collection);
}

std::wstring Folded(const std::string& utf8) {
    std::wstring wide = WideText(utf8);
    if (!wide.empty())
        CharLowerBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    return wide;
}

} // namespace

bool ListAudioEndpoints(std::vector<AudioEndpoint>& endpoints, std::string& error) {
    endpoints.clear();
    IMMDeviceEnumerator* devices = nullptr;
    const HRESULT result =
        CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                         __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&devices));
    if (FAILED(result)) {
        error = "the system lists no audio devices (error " + HexWord(static_cast<DWORD>(result)) +
                ")";
        return false;
    }
    AddEndpoints(devices, eCapture, endpoints);
    AddEndpoints(devices, eRender, endpoints);
    Release(devices);
    return true;
}

// Both sides are folded to lower case, so "mic" is found in "USB Mic".
bool NameContains(const std::string& name, const std::string& part) {
    return Folded(name).find(Folded(part)) != std::wstring::npos;
}

std::string EndpointLine(const AudioEndpoint& endpoint) {
    // Both labels are nine characters long with their padding, so the names line up.
    return std::string(endpoint.flow == eCapture ? "capture  " : "render   ") + endpoint.name +
           (endpoint.isDefault ? "  (default)" : "");
}
