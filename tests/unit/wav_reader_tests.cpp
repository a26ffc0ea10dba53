// The demo host's WAV reader: every supported sample format read back and
// metered, full scale, surround files and their speakers, and bad or damaged
// files refused in one line, never a crash or a hang.
#include "host/metering/ballistics.h"
#include "host/metering/loudness.h"
#include "host/metering/meter_feed.h"
#include "host/metering/segments.h"
#include "hostkit/wide_text.h"
#include "host/wav/wav_reader.h"
#include "support/test_audio.h"
#include "support/test_files.h"
#include "support/wav_files.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(HostWavReader, EverySampleFormatReadsBackAndMetersItsSineLevel) {
    struct Case {
        const char* name;
        WavLayout layout;
        double sineDbfs;
        int segments; // on the VU meter with 0 dB = -18 dBFS
    };
    const Case kCases[] = {
        {"pcm8-mono-8k", {Coding::Integer, 8, false, 1, 8000}, -24, 5},
        {"pcm16-stereo-44k", {Coding::Integer, 16, false, 2, 44100}, -16, 7},
        {"pcm16-mono-11k", {Coding::Integer, 16, false, 1, 11025}, -52, 2},
        {"pcm24-mono-48k", {Coding::Integer, 24, false, 1, 48000}, -40, 3},
        {"pcm32-stereo-96k", {Coding::Integer, 32, false, 2, 96000}, -65, 1},
        {"float32-mono-22k", {Coding::Float, 32, false, 1, 22050}, -25, 5},
        {"float32-stereo-48k", {Coding::Float, 32, false, 2, 48000}, -75, 0},
        {"ext-pcm16-mono-32k", {Coding::Integer, 16, true, 1, 32000}, -55, 2},
        {"ext-pcm24-stereo-48k", {Coding::Integer, 24, true, 2, 48000}, -33, 4},
        {"ext-pcm32-mono-44k", {Coding::Integer, 32, true, 1, 44100}, -21, 6},
        {"ext-float32-stereo-44k", {Coding::Float, 32, true, 2, 44100}, -12, 7},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const SineFile file = MakeSineFile(c.layout, c.sineDbfs, 1.5);
        const std::string path = WriteTestFile(std::string(c.name) + ".wav", file.bytes);
        Signal signal;
        std::string error;
        ASSERT_TRUE(ReadWavFile(path, signal, error)) << error;
        EXPECT_EQ(signal.sampleRate, c.layout.rate);
        EXPECT_EQ(signal.channels, c.layout.channels);
        ASSERT_EQ(signal.samples.size(), file.written.size());
        // Each sample is the value stored, in its place: channels not swapped.
        double worst = 0;
        for (std::size_t i = 0; i < file.written.size(); ++i)
            worst = std::max(worst, std::fabs(signal.samples[i] - file.written[i]));
        EXPECT_LT(worst, 1e-6);

        MeterFeed feed;
        StartMeterFeed(feed, signal, BallisticsKind::Vu, -18);
        const double db = AdvanceMeterFeed(feed, SignalFrames(signal));
        // The louder (left) channel is what the meter shows.
        EXPECT_NEAR(db, c.sineDbfs + 18, c.layout.bits == 8 ? 0.5 : 0.05);
        EXPECT_EQ(SegmentsForDb(db), c.segments) << db << " dB";
    }
}

TEST(HostWavReader, FullScaleIsEachSampleWidthsOwnTopCode) {
    // A square between the top and the bottom code of each format counts
    // every sample at full scale; one a code below the top code (and as far
    // above the bottom) counts none. For 32-bit samples the step is the
    // smallest a float sample near full scale tells apart.
    struct Case {
        WavLayout layout;
        int stepBits;
    };
    const Case kCases[] = {
        {{Coding::Integer, 8, false, 2, 48000}, 7},   {{Coding::Integer, 16, false, 2, 48000}, 15},
        {{Coding::Integer, 24, false, 2, 48000}, 23}, {{Coding::Integer, 32, false, 2, 48000}, 23},
        {{Coding::Float, 32, false, 2, 48000}, 23},
    };
    for (const Case& c : kCases) {
        const double step = std::ldexp(1.0, -c.stepBits);
        for (const bool full : {true, false}) {
            std::vector<std::uint8_t> data;
            // 96,000 samples: 500 Hz, stereo, one second.
            for (int i = 0; i < 2 * 48000; ++i) {
                const bool high = i / 2 / 48 % 2 == 0;
                const double shortBy = full ? 0 : 2 * step;
                const double value = high ? 1.0 - shortBy : -1.0 + shortBy;
                PutSample(data, c.layout, value);
            }
            const bool isFloat = c.layout.coding == Coding::Float;
            const std::string name = "square-" + std::to_string(c.layout.bits) +
                                     (isFloat ? "f" : "i") + (full ? "" : "-short") + ".wav";
            const std::string path =
                WriteTestFile(name, WavFile(FormatChunk(c.layout, isFloat ? 3 : 1), data));
            Signal signal;
            std::string error;
            ASSERT_TRUE(ReadWavFile(path, signal, error)) << error;
            MeterFeed feed;
            StartMeterFeed(feed, signal, BallisticsKind::Peak, 0);
            AdvanceMeterFeed(feed, SignalFrames(signal));
            EXPECT_EQ(BallisticsClips(feed.ballistics), full ? 96000 : 0) << name;
        }
    }
}

// A 1 kHz sine on every channel, each at its own level in dBFS, 16-bit.
std::vector<std::uint8_t> ToneFile(const WavLayout& layout, const std::vector<double>& channelDb,
                                   double seconds) {
    std::vector<std::uint8_t> data;
    std::vector<double> amplitudes;
    for (double db : channelDb)
        amplitudes.push_back(DbToLinear(db));
    const int frames = static_cast<int>(seconds * layout.rate);
    for (int i = 0; i < frames; ++i) {
        const double s = std::sin(2 * kPi * 1000 * i / layout.rate);
        for (double amplitude : amplitudes)
            PutSample(data, layout, amplitude * s);
    }
    return WavFile(FormatChunk(layout, 1), data);
}

TEST(HostWavReader, SurroundFilesKeepTheirSpeakersWhichWeighTheirLoudness) {
    // EBU Tech 3341's 5-channel case and its relatives: every layout reads
    // -23 LUFS integrated, surrounds weighed 1.41 and the low-frequency
    // channel (at full scale here) left out. The peak meter shows the
    // loudest channel, whichever it is.
    struct Case {
        const char* name;
        bool extensible;
        std::uint32_t maskInFile;
        std::vector<double> channelDb;
        std::uint32_t mask; // as read
    };
    const Case kCases[] = {
        {"5.0 plain", false, 0, {-28, -28, -24, -30, -30}, kFiveZero},
        {"5.1 plain", false, 0, {-28, -28, -24, 0, -30, -30}, kFiveOneBack},
        {"5.1 extensible, surrounds behind", true, kFiveOneBack, {-28, -28, -24, 0, -30, -30},
         kFiveOneBack},
        {"5.1 extensible, surrounds at the sides", true, kFiveOneSide,
         {-28, -28, -24, 0, -30, -30}, kFiveOneSide},
        {"5.1 extensible naming no speakers", true, 0, {-28, -28, -24, 0, -30, -30},
         kFiveOneBack},
        {"7.1 extensible", true, kSevenOne, {-28, -28, -24, 0, -33.01, -33.01, -33.01, -33.01},
         kSevenOne},
        {"4 channels, no layout", false, 0, {-26.01, -26.01, -26.01, -26.01}, 0},
        {"8 channels, two unplaced", true, kFiveOneBack,
         {-28, -28, -24, 0, -30, -30, -120, -120}, kFiveOneBack},
    };
    for (const Case& c : kCases) {
        const WavLayout layout{Coding::Integer, 16, c.extensible,
                               static_cast<int>(c.channelDb.size()), 48000, c.maskInFile};
        const std::string path = WriteTestFile("surround.wav", ToneFile(layout, c.channelDb, 5));
        Signal signal;
        std::string error;
        ASSERT_TRUE(ReadWavFile(path, signal, error)) << c.name << ": " << error;
        EXPECT_EQ(signal.channels, layout.channels) << c.name;
        EXPECT_EQ(signal.channelMask, c.mask) << c.name;
        MeterFeed feed;
        StartMeterFeed(feed, signal, BallisticsKind::Peak, 0);
        const double peakDb = AdvanceMeterFeed(feed, SignalFrames(signal));
        EXPECT_NEAR(IntegratedLufs(feed.loudness), -23.0, 0.1) << c.name;
        EXPECT_NEAR(peakDb, *std::max_element(c.channelDb.begin(), c.channelDb.end()), 0.01)
            << c.name;
    }
}

TEST(HostWavReader, BadFilesAreRefusedInOneLineThatNamesTheFile) {
    const GoodPieces good;
    std::vector<std::uint8_t> shortFmt(good.fmt.begin(), good.fmt.begin() + 12);
    std::vector<std::uint8_t> adpcm = good.fmt;
    adpcm[0] = 2; // format tag 2
    std::vector<std::uint8_t> twelveBit = good.fmt;
    twelveBit[14] = 12;
    std::vector<std::uint8_t> nineChannels = FormatChunk({Coding::Integer, 16, false, 9, 44100}, 1);
    std::vector<std::uint8_t> extensibleOther =
        FormatChunk({Coding::Integer, 16, true, 2, 44100}, 2);
    std::vector<std::uint8_t> noData = WavFile(good.fmt, {});
    noData.resize(noData.size() - 8); // drop the data chunk's header as well
    const std::string text = "just some words, no audio at all\n";

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* says;
    };
    const Case kCases[] = {
        {"empty.wav", {}, "not a RIFF file"},
        {"text.wav", std::vector<std::uint8_t>(text.begin(), text.end()), "not a RIFF file"},
        {"avi.wav", WavFile(good.fmt, good.data, -1, "AVI "), "not 'WAVE'"},
        {"adpcm.wav", WavFile(adpcm, good.data), "unsupported codec"},
        {"ext-other.wav", WavFile(extensibleOther, good.data), "unsupported codec"},
        {"12bit.wav", WavFile(twelveBit, good.data), "unsupported sample format"},
        {"nine.wav", WavFile(nineChannels, std::vector<std::uint8_t>(18 * 10)), "9 channels"},
        {"shortfmt.wav", WavFile(shortFmt, good.data), "format chunk is too short"},
        {"nodata.wav", noData, "without a data chunk"},
        {"truncated.wav", WavFile(good.fmt, good.data, 100000), "truncated data chunk"},
    };
    for (const Case& c : kCases) {
        const std::string path = WriteTestFile(c.name, c.bytes);
        Signal signal;
        std::string error;
        EXPECT_FALSE(ReadWavFile(path, signal, error)) << c.name;
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    Signal signal;
    std::string error;
    const std::string missing = Temp().File("no-such.wav");
    EXPECT_FALSE(ReadWavFile(missing, signal, error));
    EXPECT_EQ(error, missing + ": no such file");
}

// Every way of cutting a good file short, and every header byte set to
// extremes: the reader answers each, and what it accepts is consistent.
TEST(HostWavReader, DamagedFilesNeverCrashTheReader) {
    const GoodPieces good;
    const std::vector<std::uint8_t> whole = WavFile(good.fmt, good.data);
    std::vector<std::vector<std::uint8_t>> damaged;
    for (std::size_t length = 0; length < 80; ++length)
        damaged.emplace_back(whole.begin(), whole.begin() + length);
    for (std::size_t at = 0; at < 44; ++at) {
        for (std::uint8_t value : {0x00, 0x7f, 0x80, 0xff}) {
            damaged.push_back(whole);
            damaged.back()[at] = value;
        }
    }
    int accepted = 0;
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        const std::string path = WriteTestFile("damaged.wav", damaged[i]);
        Signal signal;
        std::string error;
        if (ReadWavFile(path, signal, error)) {
            ++accepted;
            EXPECT_GE(signal.channels, 1) << "case " << i;
            EXPECT_LE(signal.channels, kMaxWavChannels) << "case " << i;
            EXPECT_EQ(signal.samples.size() % signal.channels, 0u) << "case " << i;
            // At least a byte a sample: never more samples than the file has bytes.
            EXPECT_LE(signal.samples.size(), damaged[i].size()) << "case " << i;
        } else {
            EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << "case " << i << ": " << error;
        }
    }
    EXPECT_GT(accepted, 0)
        << "some damage (to a size field's high byte, say) leaves a readable file";
}

// --- chunk walks that must end ----------------------------------------------------

struct ReadOutcome {
    bool ended = false; // within the hang guard's time
    bool read = false;
    Signal signal;
    std::string error;
};

struct ReadJob {
    std::string path;
    ReadOutcome outcome;
};

DWORD WINAPI ReadOnItsOwnThread(void* parameter) {
    auto& job = *static_cast<ReadJob*>(parameter);
    job.outcome.read = ReadWavFile(job.path, job.outcome.signal, job.outcome.error);
    return 0;
}

// Reads the file on a thread of its own and gives it one second: a reader
// that has not answered by then is a hang. The job outlives a hung thread,
// which is left to the end of the program.
constexpr DWORD kReadHangGuardMs = 1000;

ReadOutcome ReadWithHangGuard(const std::string& path) {
    auto* job = new ReadJob{path, {}};
    const HANDLE thread = CreateThread(nullptr, 0, ReadOnItsOwnThread, job, 0, nullptr);
    if (!thread) {
        ADD_FAILURE() << "cannot start a reader thread";
        return {};
    }
    const bool ended = WaitForSingleObject(thread, kReadHangGuardMs) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (!ended)
        return ReadOutcome{}; // the job stays with the hung thread
    ReadOutcome outcome = std::move(job->outcome);
    outcome.ended = true;
    delete job;
    return outcome;
}

// Either a signal that makes sense, or one line that starts with the path
// and gives a reason.
void ExpectAnswered(const ReadOutcome& outcome, const std::string& path,
                    const std::string& fileBytes, const std::string& what) {
    ASSERT_TRUE(outcome.ended) << what << ": the reader hangs";
    if (outcome.read) {
        const Signal& signal = outcome.signal;
        EXPECT_TRUE(signal.channels >= 1 && signal.channels <= kMaxWavChannels) << what;
        EXPECT_EQ(signal.samples.size() % signal.channels, 0u) << what;
        EXPECT_LE(signal.samples.size(), fileBytes.size()) << what;
        return;
    }
    EXPECT_EQ(outcome.error.rfind(path + ": ", 0), 0u) << what << ": " << outcome.error;
    EXPECT_GT(outcome.error.size(), path.size() + 2) << what << ": no reason given";
    EXPECT_EQ(outcome.error.find('\n'), std::string::npos) << what << ": " << outcome.error;
}

TEST(HostWavReader, ChunkSizesThatWrapOrPointBackStillEndTheWalk) {
    const GoodPieces good;
    const std::vector<std::uint8_t> sixteen(16, 0);
    std::vector<std::uint8_t> fmtOdd = good.fmt;
    fmtOdd.push_back(0); // 17 bytes: a pad byte belongs after it
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* says; // nullptr: the file reads
    };
    const Case kCases[] = {
        // 36 bytes: RIFF, size 28, WAVE, then JUNK of 0xFFFFFFF8 bytes.
        {"junk-wraps.wav", RiffFile({{"JUNK", sixteen, 0xFFFFFFF8}}),
         "'JUNK' chunk declares 4294967288 bytes"},
        {"junk-after-fmt.wav", RiffFile({{"fmt ", good.fmt}, {"JUNK", sixteen, 0xFFFFFFF8}}),
         "'JUNK' chunk declares 4294967288 bytes"},
        // JUNK at 12 leads to LIST at 20, whose size wraps back to 12.
        {"point-at-each-other.wav", RiffFile({{"JUNK", {}}, {"LIST", sixteen, 0xFFFFFFF0}}),
         "'LIST' chunk declares 4294967280 bytes"},
        {"junk-2g-before-fmt.wav",
         RiffFile({{"JUNK", sixteen, 0x7FFFFFFF}, {"fmt ", good.fmt}, {"data", good.data}}),
         "'JUNK' chunk declares 2147483647 bytes"},
        {"odd-without-pad.wav",
         RiffFile({{"LIST", {'a', 'b', 'c'}, -1, false}, {"fmt ", good.fmt}, {"data", good.data}}),
         "'LIST' chunk has an odd size but no pad byte"},
        {"fmt-without-pad.wav", RiffFile({{"fmt ", fmtOdd, -1, false}, {"data", good.data}}),
         "'fmt ' chunk has an odd size but no pad byte"},
        {"fmt-huge.wav", RiffFile({{"fmt ", good.fmt, 0xFFFFFFF0}, {"data", good.data}}),
         "'fmt ' chunk declares 4294967280 bytes"},
        {"data-only.wav", RiffFile({{"data", good.data}}), "without a format chunk"},
        {"fmt-only.wav", RiffFile({{"fmt ", good.fmt}}), "without a data chunk"},
        {"riff-cut.wav", {'R', 'I', 'F', 'F', 4, 0}, "cut short in its RIFF header"},
        // Order and sizes a careful reader takes.
        {"data-first.wav", RiffFile({{"data", good.data}, {"fmt ", good.fmt}}), nullptr},
        {"odd-with-pad.wav",
         RiffFile({{"LIST", {'a', 'b', 'c'}}, {"fmt ", good.fmt}, {"data", good.data}}), nullptr},
        {"empty-chunks.wav",
         RiffFile({{"JUNK", {}}, {"fmt ", good.fmt}, {"LIST", {}}, {"data", good.data}}), nullptr},
        {"streamed.wav", RiffFile({{"fmt ", good.fmt}, {"data", good.data}}, 0), nullptr},
    };
    for (const Case& c : kCases) {
        const std::string path = WriteTestFile(c.name, c.bytes);
        const ReadOutcome outcome = ReadWithHangGuard(path);
        ASSERT_TRUE(outcome.ended) << c.name << ": the reader hangs";
        if (!c.says) {
            EXPECT_TRUE(outcome.read) << outcome.error;
            EXPECT_EQ(outcome.signal.samples.size(), good.data.size() / 2) << c.name;
            continue;
        }
        EXPECT_FALSE(outcome.read) << c.name;
        EXPECT_EQ(outcome.error.rfind(path + ": ", 0), 0u) << outcome.error;
        EXPECT_NE(outcome.error.find(c.says), std::string::npos) << c.name << ": " << outcome.error;
    }
}

// The damage a seeded generator does to a good file: chunk orders, sizes at
// the edges, format fields at 0 and at their maximum, missing chunks, odd
// sizes without their pad byte, form sizes that lie, and cuts anywhere.
struct Damage {
    std::mt19937 random;
    explicit Damage(unsigned seed) : random(seed) {}
    std::uint32_t Below(std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
    }
};

constexpr std::int64_t kEdgeSizes[] = {0,          1,          3,          0x7FFFFFFF,
                                       0x80000000, 0xFFFFFFF0, 0xFFFFFFF8, 0xFFFFFFFF};

struct FormatField {
    int offset;
    int bytes;
};
// wFormatTag, nChannels, nSamplesPerSec, nAvgBytesPerSec, nBlockAlign, wBitsPerSample
constexpr FormatField kFormatFields[] = {{0, 2}, {2, 2}, {4, 4}, {8, 4}, {12, 2}, {14, 2}};

std::vector<RawChunk> GoodChunks(const GoodPieces& good) {
    return {{"JUNK", {1, 2, 3, 4, 5}}, {"fmt ", good.fmt}, {"data", good.data}};
}

std::vector<std::uint8_t> DamagedFile(Damage& d, const GoodPieces& good, std::string& what) {
    std::vector<RawChunk> chunks = GoodChunks(good);
    std::shuffle(chunks.begin(), chunks.end(), d.random);
    what = "order";
    for (const RawChunk& chunk : chunks)
        what += std::string(" ") + chunk.name;
    if (d.Below(8) == 0) {
        const std::uint32_t drop = d.Below(static_cast<std::uint32_t>(chunks.size()));
        what += std::string(", without ") + chunks[drop].name;
        chunks.erase(chunks.begin() + drop);
    }
    if (d.Below(2) == 0) {
        RawChunk& chunk = chunks[d.Below(static_cast<std::uint32_t>(chunks.size()))];
        const std::uint32_t kind = d.Below(3);
        if (kind == 0) {
            chunk.declared = kEdgeSizes[d.Below(std::size(kEdgeSizes))];
        } else if (kind == 1) {
            // A size that wraps the walk's 32-bit position to the form's start.
            chunk.declared = 0x100000000LL - 8 - static_cast<std::int64_t>(chunk.body.size());
        } else {
            chunk.body.push_back(0x55); // odd now, and maybe without its pad byte
            chunk.pad = d.Below(2) == 0;
        }
        what += std::string(", ") + chunk.name + " size " + std::to_string(chunk.declared) +
                (chunk.pad ? "" : " unpadded");
    }
    for (RawChunk& chunk : chunks) {
        if (std::string(chunk.name) != "fmt " || d.Below(3) != 0)
            continue;
        const FormatField field = kFormatFields[d.Below(std::size(kFormatFields))];
        const bool top = d.Below(2) == 0;
        for (int i = 0; i < field.bytes; ++i)
            chunk.body[field.offset + i] = top ? 0xFF : 0x00;
        what += ", fmt field at " + std::to_string(field.offset) + (top ? " max" : " 0");
    }
    std::int64_t riffSize = -1;
    if (d.Below(4) == 0) {
        const std::int64_t sizes[] = {0, 4, 28, 0xFFFFFFFF, 0x7FFFFFFF};
        riffSize = sizes[d.Below(std::size(sizes))];
        what += ", RIFF size " + std::to_string(riffSize);
    }
    std::vector<std::uint8_t> bytes = RiffFile(chunks, riffSize);
    if (d.Below(4) == 0) {
        bytes.resize(d.Below(static_cast<std::uint32_t>(bytes.size())));
        what += ", cut at " + std::to_string(bytes.size());
    }
    return bytes;
}

TEST(HostWavReader, SeveralHundredDamagedFilesEachReadOrRefusedWithinASecond) {
    const GoodPieces good;
    constexpr unsigned kSeed = 20261224;
    constexpr int kFiles = 600;
    Damage damage(kSeed);
    int read = 0, refused = 0;
    for (int i = 0; i < kFiles; ++i) {
        std::string what;
        const std::vector<std::uint8_t> bytes = DamagedFile(damage, good, what);
        const std::string path = WriteTestFile("generated.wav", bytes);
        const ReadOutcome outcome = ReadWithHangGuard(path);
        const std::string label = "file " + std::to_string(i) + " (" + what + ")";
        ExpectAnswered(outcome, path, std::string(bytes.begin(), bytes.end()), label);
        if (!outcome.ended)
            return; // the hung reader still holds the file
        (outcome.read ? read : refused) += 1;
    }
    // Both answers occur, or the damage is not reaching the reader.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}

// A file of `size` bytes that holds only its first bytes; the rest is a hole.
std::string WriteSparseFile(const std::string& name, const std::vector<std::uint8_t>& head,
                            std::uint64_t size) {
    const std::string path = WriteTestFile(name, head);
    const HANDLE file =
        CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    EXPECT_TRUE(file != INVALID_HANDLE_VALUE && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) &&
                SetEndOfFile(file))
        << path;
    CloseHandle(file);
    return path;
}

std::string SystemText(DWORD code) {
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return message;
}

TEST(HostWavReader, RefusalsGiveTheReasonInWords) {
    const GoodPieces good;
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    struct Case {
        std::string name;
        std::vector<std::uint8_t> head;
        std::uint64_t size; // of the file, by a hole after the head
        std::string says;
    };
    const Case kCases[] = {
        {"3g.wav", RiffFile({{"fmt ", good.fmt}, {"data", {}, 0xC0000000}}), 3 * kGiB + 64,
         "too long to hold in memory (805306368 frames)"},
        {"4g.wav", RiffFile({{"fmt ", good.fmt}, {"data", {}, 0xFFFFFFFF}}), 4 * kGiB + 64,
         "too long to hold in memory (1073741823 frames)"},
        {"2.5g-short.wav", RiffFile({{"fmt ", good.fmt}, {"data", {}, 0xFFFFFFFF}}), 5 * kGiB / 2,
         "truncated data chunk: its header promises 4294967295 bytes, the file holds "
         "2684354516 bytes"},
    };
    for (const Case& c : kCases) {
        const std::string path = WriteSparseFile(c.name, c.head, c.size);
        const ReadOutcome outcome = ReadWithHangGuard(path);
        EXPECT_TRUE(outcome.ended) << c.name;
        EXPECT_FALSE(outcome.read) << c.name;
        EXPECT_EQ(outcome.error, path + ": " + c.says) << c.name;
        DeleteFileW(WidePath(path).c_str());
    }

    // A file another program holds open without sharing it: the system's words.
    const std::string held = WriteTestFile("held.wav", WavFile(good.fmt, good.data));
    const HANDLE holder =
        CreateFileW(WidePath(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Signal signal;
    std::string error;
    EXPECT_FALSE(ReadWavFile(held, signal, error));
    EXPECT_EQ(error, held + ": cannot be opened: " + SystemText(ERROR_SHARING_VIOLATION));
    CloseHandle(holder);

    // A pipe is no file: it is refused, not read until its writer stops.
    const std::string pipeName =
        "\\\\.\\pipe\\vuhost-tests-" + std::to_string(GetCurrentProcessId());
    const HANDLE pipe = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1,
                                         4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const ReadOutcome fromPipe = ReadWithHangGuard(pipeName);
    EXPECT_TRUE(fromPipe.ended);
    EXPECT_EQ(fromPipe.error, pipeName +
                                  ": not a file on disk (a pipe or a device); only WAV files "
                                  "are read");
    CloseHandle(pipe);

    struct NameCase {
        std::string path;
        std::string says;
    };
    const NameCase kNames[] = {
        {Temp().File(""), "is a folder, not a WAV file"},
        {Temp().File("no-such-folder\\a.wav"), "no such file: its folder does not exist"},
    };
    for (const NameCase& c : kNames) {
        EXPECT_FALSE(ReadWavFile(c.path, signal, error));
        EXPECT_EQ(error, c.path + ": " + c.says);
    }
}

// A path of more than MAX_PATH characters reads like any other.
TEST(HostWavReader, PathsLongerThanMaxPathRead) {
    const GoodPieces good;
    std::string folder = Temp().File("long");
    CreateDirectoryW(WidePath(folder).c_str(), nullptr);
    while (folder.size() < MAX_PATH + 40) {
        folder += "\\" + std::string(60, 'd');
        ASSERT_TRUE(CreateDirectoryW(WidePath(folder).c_str(), nullptr)) << folder;
    }
    const std::string path = folder + "\\deep.wav";
    WriteTestFile("long" + path.substr(Temp().File("long").size()), WavFile(good.fmt, good.data));
    Signal signal;
    std::string error;
    ASSERT_TRUE(ReadWavFile(path, signal, error)) << error;
    EXPECT_EQ(signal.samples.size(), good.data.size() / 2);
}

} // namespace
