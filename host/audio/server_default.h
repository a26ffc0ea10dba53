// Under Wine with PulseAudio (or PipeWire's PulseAudio server) the default
// endpoint of each direction is a stand-in of Wine's own, named after the
// driver ("PulseAudio"), that follows the sound server's default device.
// Only the server can say which device that is: it is asked with its own
// tool (pactl), and Wine's table of the server's device names and their
// endpoint GUIDs turns the answer into the endpoint it lists for it.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>

#include <string>

// Whether the endpoint `id` is Wine's stand-in for the sound server's default.
bool IsServerDefaultStandIn(EDataFlow flow, const std::wstring& id);

// The id of the endpoint of the sound server's own default device of `flow`,
// empty when it cannot be told (not Wine, no pactl, no answer within a
// second or two).
std::wstring ServerDefaultEndpointId(EDataFlow flow);
