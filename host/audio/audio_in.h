// Live input: a capture endpoint, or what the default output device plays
// (loopback), read in shared mode in the endpoint's mix format and handed to
// the meter as float samples. Nothing captured is ever played back.
#pragma once

#include "audio_thread.h"

#include "host/metering/meter_feed.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

enum class InputKind { Capture, Loopback };

// Why a live input could not be opened: each is one line and status 2.
enum class InputRefusal { None, NoDevice, NoMatch, LoopbackUnavailable, Failed };

struct AudioIn {
    // Set before OpenAudioIn.
    InputKind kind = InputKind::Capture;
    std::string nameContains; // empty: the default capture endpoint

    // The capture thread owns the client; it hands samples over in `queue`.
    AudioThread capturer;
    InputRefusal refusal = InputRefusal::None;
    std::string refusalText;
    std::string deviceName;
    int sampleRate = 0;
    int channels = 0;       // as metered: the endpoint's first two at most
    int deviceChannels = 0; // in the endpoint's mix format
    bool isFloat = false;
    int bytesPerSample = 0;
    int validBits = 0;
    double latencySeconds = 0; // the stream's, as the endpoint reports it
    std::atomic<bool> started{false};
    std::atomic<long> lostError{0}; // the HRESULT that ended the capture mid-run, or 0

    CRITICAL_SECTION lock{};   // guards queue
    std::vector<float> queue;  // captured, not yet metered; interleaved
    bool lockReady = false;

    // Only the metering thread touches these.
    std::vector<float> taken;
    std::vector<float> silence;
    LARGE_INTEGER qpcFrequency{};
    LARGE_INTEGER startedAt{};   // when the capture started: the wall clock's frame 0
    LARGE_INTEGER lastPacketAt{}; // when audio last came (or the start)
    double longestPause = 0;     // the longest wait between packets of the running capture
    std::size_t silenceFed = 0;  // frames of silence fed since audio last came
};

// Finds and opens the endpoint on a thread of its own and waits for the
// answer. False with in.refusal and in.refusalText when there is none to
// open (no device, no name matching, loopback not offered) or it failed.
bool OpenAudioIn(AudioIn& in);
// Starts capturing; the wall clock of the silence runs from here.
void StartAudioIn(AudioIn& in);
// Runs what was captured since the last call through the meter and returns
// the frames heard since the start: the device's own frames, at the device's
// clock. When nothing arrives for longer than the capture ever pauses (an
// endpoint in loopback sends nothing while nothing plays, a source may be
// suspended) the wall-clock time that no packet can still cover is fed as
// silence, so the reading falls as the ballistics say; audio that comes after
// all for time fed as silence is not fed a second time.
std::size_t FeedAudioIn(AudioIn& in, MeterFeed& feed);
// The error that ended the capture mid-run (the device went away), or 0.
long AudioInLostError(const AudioIn& in);
void CloseAudioIn(AudioIn& in);
