/*
 * Finds Core Audio endpoints, opens them and turns them into lists and printable lines. Listing
 * runs from the enumerator through AddEndpoints, once per direction, where an endpoint is marked
 * default if its id equals the one DefaultId fetched beforehand. The sound server's own default is
 * swapped in afterwards and in two separate ways: OpenDefaultEndpoint replaces an opened device,
 * while MarkServerDefaults edits a finished list, so it must run after ListAudioEndpoints. Nothing
 * is kept between calls.
 */
#include "audio_devices.h"

#include "server_default.h"

#include "hostkit/scoped.h"
#include "hostkit/wide_text.h"

// The property keys are declared, not defined, unless this file defines them.
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>
#include <propidl.h>

#include <algorithm>

namespace {

// Empty when there is no default endpoint or its id can't be read; AddEndpoints then marks nothing
// as default.
std::wstring DefaultId(IMMDeviceEnumerator* devices, EDataFlow flow) {
    ComRef<IMMDevice> device;
    std::wstring id;
    LPWSTR text = nullptr;
    if (SUCCEEDED(devices->GetDefaultAudioEndpoint(flow, eConsole, &device.p)) &&
        SUCCEEDED(device.p->GetId(&text))) {
        id = text;
        CoTaskMemFree(text);
    }
    return id;
}

// Empty when the property can't be read as text; the endpoint is still listed, only nameless.
std::string FriendlyName(IMMDevice* device) {
    ComRef<IPropertyStore> properties;
    std::string name;
    if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, &properties.p))) {
        PROPVARIANT value;
        PropVariantInit(&value);
        if (SUCCEEDED(properties.p->GetValue(PKEY_Device_FriendlyName, &value)) &&
            value.vt == VT_LPWSTR && value.pwszVal)
            name = Utf8Text(value.pwszVal);
        PropVariantClear(&value);
    }
    return name;
}

void AddEndpoints(IMMDeviceEnumerator* devices, EDataFlow flow,
                  std::vector<AudioEndpoint>& endpoints) {
    const std::wstring defaultId = DefaultId(devices, flow);
    ComRef<IMMDeviceCollection> collection;
    UINT count = 0;
    // Either failure leaves a count of 0, so the loop never touches a null collection.
    if (FAILED(devices->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &collection.p)) ||
        FAILED(collection.p->GetCount(&count)))
        count = 0;
    for (UINT i = 0; i < count; ++i) {
        ComRef<IMMDevice> device;
        LPWSTR id = nullptr;
        if (SUCCEEDED(collection.p->Item(i, &device.p)) && SUCCEEDED(device.p->GetId(&id))) {
            AudioEndpoint endpoint;
            endpoint.id = id;
            endpoint.name = FriendlyName(device.p);
            endpoint.flow = flow;
            endpoint.isDefault = endpoint.id == defaultId;
            endpoints.push_back(endpoint);
        }
        // Runs for a failed endpoint too: id is then still null, which CoTaskMemFree accepts.
        CoTaskMemFree(id);
    }
}

std::wstring Folded(const std::string& utf8) {
    std::wstring wide = WideText(utf8);
    if (!wide.empty())
        CharLowerBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    return wide;
}

} // namespace

HRESULT OpenDeviceEnumerator(ComRef<IMMDeviceEnumerator>& devices) {
    return CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                            __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&devices.p));
}

HRESULT ActivateClient(IMMDevice* device, ComRef<IAudioClient>& client) {
    // Activate writes straight over the pointer, so the client held before must be released first.
    client.Reset();
    return device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                            reinterpret_cast<void**>(&client.p));
}

// Once the first lookup succeeds, later failures aren't reported: the caller still gets S_OK and
// the device found first, and owns one reference to it either way.
HRESULT OpenDefaultEndpoint(IMMDeviceEnumerator* devices, EDataFlow flow, IMMDevice** device) {
    const HRESULT result = devices->GetDefaultAudioEndpoint(flow, eConsole, device);
    LPWSTR id = nullptr;
    if (FAILED(result) || FAILED((*device)->GetId(&id)))
        return result;
    const std::wstring standIn = id;
    CoTaskMemFree(id);
    if (!IsServerDefaultStandIn(flow, standIn))
        return result;
    const std::wstring serverDefault = ServerDefaultEndpointId(flow);
    IMMDevice* real = nullptr;
    if (serverDefault.empty() || FAILED(devices->GetDevice(serverDefault.c_str(), &real)))
        return result;
    (*device)->Release();
    *device = real;
    return result;
}

bool ListAudioEndpoints(std::vector<AudioEndpoint>& endpoints, std::string& error) {
    endpoints.clear();
    ComRef<IMMDeviceEnumerator> devices;
    const HRESULT result = OpenDeviceEnumerator(devices);
    if (FAILED(result)) {
        error = "the system lists no audio devices (error " + HexWord(static_cast<DWORD>(result)) +
                ")";
        return false;
    }
    AddEndpoints(devices.p, eCapture, endpoints);
    AddEndpoints(devices.p, eRender, endpoints);
    return true;
}

void MarkServerDefaults(std::vector<AudioEndpoint>& endpoints) {
    for (const EDataFlow flow : {eCapture, eRender}) {
        const auto standIn =
            std::find_if(endpoints.begin(), endpoints.end(), [flow](const AudioEndpoint& e) {
                return e.flow == flow && e.isDefault && IsServerDefaultStandIn(flow, e.id);
            });
        if (standIn == endpoints.end())
            continue;
        const std::wstring serverDefault = ServerDefaultEndpointId(flow);
        const auto device = std::find_if(endpoints.begin(), endpoints.end(),
                                         [&](const AudioEndpoint& e) { return e.id == serverDefault; });
        if (serverDefault.empty() || device == endpoints.end())
            continue;
        device->isDefault = true;
        endpoints.erase(standIn);
    }
}

// A part that folds to nothing is found at position 0, so it matches any name.
bool NameContains(const std::string& name, const std::string& part) {
    return Folded(name).find(Folded(part)) != std::wstring::npos;
}

std::string EndpointLine(const AudioEndpoint& endpoint) {
    // Both labels are padded to nine characters, so the names line up.
    return std::string(endpoint.flow == eCapture ? "capture  " : "render   ") + endpoint.name +
           (endpoint.isDefault ? "  (default)" : "");
}
