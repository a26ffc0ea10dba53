// The machine's audio endpoints as Core Audio lists them: the active capture
// and render endpoints with their friendly names, which is what a user sees
// in the system's sound settings and what --input matches against.
#pragma once

#include "hostkit/scoped.h"

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <string>
#include <vector>

struct AudioEndpoint {
    std::string name; // the friendly name, UTF-8
    std::wstring id;  // for IMMDeviceEnumerator::GetDevice
    EDataFlow flow = eCapture;
    bool isDefault = false; // the default endpoint of its direction (the console role)
};

// Core Audio gives its times (REFERENCE_TIME) in units of 100 ns.
constexpr REFERENCE_TIME kReferenceTimePerMs = 10000;
constexpr REFERENCE_TIME kReferenceTimePerSecond = 1000 * kReferenceTimePerMs;

// The text every path of the host gives when there is no audio at all.
constexpr char kNoAudioText[] = "audio off (no sound server or sound card)";

// The system's endpoint enumerator, through which every list of endpoints and
// every endpoint the host opens is found. COM must be initialised on the
// calling thread.
HRESULT OpenDeviceEnumerator(ComRef<IMMDeviceEnumerator>& devices);

// The default endpoint of `flow` (the console role), as
// IMMDeviceEnumerator::GetDefaultAudioEndpoint gives it; under Wine the
// sound server's own default device in place of Wine's stand-in for it,
// where that can be told (server_default.h).
HRESULT OpenDefaultEndpoint(IMMDeviceEnumerator* devices, EDataFlow flow, IMMDevice** device);

// The endpoint's audio client, in place of any `client` held before: the
// stream every playback, capture and monitor opens through.
HRESULT ActivateClient(IMMDevice* device, ComRef<IAudioClient>& client);

// Every active capture endpoint, then every active render endpoint, in the
// enumerator's order, the defaults marked. COM must be initialised on the
// calling thread. False with `error` set when the system has no endpoint
// enumerator at all.
bool ListAudioEndpoints(std::vector<AudioEndpoint>& endpoints, std::string& error);

// Under Wine: marks the sound server's own default devices in place of
// Wine's stand-ins for them, which are left out, where the server names them
// (server_default.h). It asks the server, which takes a moment: for lists a
// user reads.
void MarkServerDefaults(std::vector<AudioEndpoint>& endpoints);

// Whether `name` contains `part`, ignoring case (in any script).
bool NameContains(const std::string& name, const std::string& part);

// One line for --list-devices.
std::string EndpointLine(const AudioEndpoint& endpoint);
