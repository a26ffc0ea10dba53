// A PulseAudio output that sat idle renders ahead in blocks of up to two
// seconds, and a stream started within such a block is taken only once the
// block has passed (the output rewinds no further than its new, shorter
// latency). Wine's endpoint clock counts from the start all the same: the
// meter then runs that far ahead of the sound, and stopping at the clock's
// end cuts the signal's end off. An output's monitor sends nothing until the
// output renders again, so a stream that starts after its first packet is
// taken at once.
#include "output_monitors.h"

#include "audio_devices.h"

#include "hostkit/scoped.h"

#include <audioclient.h>

#include <string>
#include <vector>

namespace {

constexpr char kMonitorPrefix[] = "Monitor of ";
constexpr REFERENCE_TIME kMonitorBuffer = 20 * kReferenceTimePerMs;
constexpr DWORD kPollMs = 2;

struct Monitor {
    ComRef<IAudioClient> client;
    ComRef<IAudioCaptureClient> capture;
    bool heard = false;
};

// The capture endpoints that are the monitor of a render endpoint.
std::vector<std::wstring> MonitorIds() {
    std::vector<AudioEndpoint> endpoints;
    std::string error;
    std::vector<std::wstring> ids;
    if (!ListAudioEndpoints(endpoints, error))
        return ids;
    for (const AudioEndpoint& monitor : endpoints) {
        if (monitor.flow != eCapture || monitor.name.rfind(kMonitorPrefix, 0) != 0)
            continue;
        const std::string output = monitor.name.substr(sizeof kMonitorPrefix - 1);
        for (const AudioEndpoint& render : endpoints)
            if (render.flow == eRender && render.name == output) {
                ids.push_back(monitor.id);
                break;
            }
    }
    return ids;
}

bool StartMonitor(IMMDeviceEnumerator* devices, const std::wstring& id, Monitor& monitor) {
    ComRef<IMMDevice> device;
    if (FAILED(devices->GetDevice(id.c_str(), &device.p)) ||
        FAILED(ActivateClient(device.p, monitor.client)))
        return false;
    WAVEFORMATEX* format = nullptr;
    HRESULT result = monitor.client.p->GetMixFormat(&format);
    if (SUCCEEDED(result))
        result = monitor.client.p->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kMonitorBuffer, 0,
                                              format, nullptr);
    CoTaskMemFree(format);
    if (SUCCEEDED(result))
        result = monitor.client.p->GetService(__uuidof(IAudioCaptureClient),
                                              reinterpret_cast<void**>(&monitor.capture.p));
    if (SUCCEEDED(result))
        result = monitor.client.p->Start();
    return SUCCEEDED(result);
}

} // namespace

void WaitUntilOutputsRender(DWORD mostMs) {
    const std::vector<std::wstring> ids = MonitorIds();
    if (ids.empty())
        return;
    ComRef<IMMDeviceEnumerator> devices;
    if (FAILED(OpenDeviceEnumerator(devices)))
        return;
    std::vector<Monitor> monitors(ids.size());
    std::size_t waiting = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (StartMonitor(devices.p, ids[i], monitors[i]))
            ++waiting;
        else
            monitors[i].heard = true; // a monitor that cannot be read holds up nothing
    }
    const DWORD start = GetTickCount();
    while (waiting > 0 && GetTickCount() - start < mostMs) {
        Sleep(kPollMs);
        for (Monitor& monitor : monitors) {
            UINT32 next = 0;
            if (monitor.heard)
                continue;
            if (FAILED(monitor.capture.p->GetNextPacketSize(&next)) || next > 0) {
                monitor.heard = true;
                --waiting;
            }
        }
    }
    for (Monitor& monitor : monitors)
        if (monitor.client.p)
            monitor.client.p->Stop();
}
