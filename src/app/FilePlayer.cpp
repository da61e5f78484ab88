#include "FilePlayer.h"

#include "Console.h"
#include "InputFile.h"

#include "app/ProblemText.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace qapp
{
namespace
{
// The ring between the reader thread and the audio thread: 65536 frames, over
// a second at any device rate, so a slow disk or a busy machine is bridged.
constexpr int ringFrames = 1 << 16;
constexpr std::uint64_t ringMask = ringFrames - 1;

// The most frames the reader writes in one go, and the least free room it
// waits for before writing again.
constexpr int chunkFrames = 4096;
constexpr int leastRoom = 256;

// Input samples held between the file and the interpolator when resampling.
constexpr int stagingFrames = 1 << 15;

// The windowed-sinc interpolator answers 100 input samples late and keeps the
// last 200.
constexpr int sincLatency = 100;
constexpr int sincMemory = 2 * sincLatency;

// The longest low-pass the reader runs in front of the interpolator.
constexpr int maxLowPassOrder = 1024;

/** The interpolator's gain: its kernel is a sinc cut a little below the
    Nyquist frequency and not scaled back, so it plays everything about
    0.09 dB low. Measured once on a constant, and made up for. */
float sincGain()
{
    static const float gain = []
    {
        juce::WindowedSincInterpolator interpolator;
        std::vector<float> ones (1024, 1.0f), out (512);
        interpolator.process (1.0, ones.data(), out.data(), sincMemory);
        interpolator.process (0.731, ones.data(), out.data(), 512);
        double sum = 0.0;

        for (int i = 256; i < 512; ++i)
            sum += out[(size_t) i];

        return (float) (sum / 256.0);
    }();

    return gain;
}

// How often the reader makes sure the file it plays is still the one it opened.
constexpr int fileCheckIntervalMs = 200;

// The position the audio thread publishes: the low 16 bits of the request it
// belongs to above a 48-bit sample position.
constexpr int positionBits = 48;
constexpr std::uint64_t positionMask = (std::uint64_t{ 1 } << positionBits) - 1;

std::uint64_t packPosition (std::uint64_t generation, juce::int64 position)
{
    return ((generation & 0xffff) << positionBits) | ((std::uint64_t) position & positionMask);
}

/** An end marker in the ring: the file's length, stored as a negative position. */
juce::int64 endMarkerFor (juce::int64 length) { return -1 - length; }

bool isEndMarker (juce::int64 position) { return position < 0; }

juce::int64 lengthOfEndMarker (juce::int64 marker) { return -1 - marker; }

/** True when frames tagged TAG belong to a request older than CURRENT. */
bool isOlder (std::uint32_t tag, std::uint32_t current) { return (std::int32_t) (tag - current) < 0; }

juce::int64 floorDivide (juce::int64 a, juce::int64 b)
{
    const auto q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

juce::int64 wrapPosition (juce::int64 a, juce::int64 length) { return a - floorDivide (a, length) * length; }

juce::String quotedName (const juce::File& file) { return "'" + file.getFileName() + "'"; }

juce::String describeReader (const juce::AudioFormatReader& reader)
{
    auto format = reader.getFormatName().upToLastOccurrenceOf (" file", false, true).replaceCharacter ('-', ' ');
    juce::StringArray parts{ format, qrender::formatNumber (reader.sampleRate / 1000.0, 3) + " kHz" };

    if (format.containsIgnoreCase ("Ogg") || format.containsIgnoreCase ("MP3"))
        ; // a lossy stream has no sample size of its own
    else if (reader.usesFloatingPointData)
        parts.add (juce::String ((int) reader.bitsPerSample) + "-bit float");
    else
        parts.add (juce::String ((int) reader.bitsPerSample) + "-bit");

    parts.add (reader.numChannels == 1 ? "mono" : "stereo");
    return parts.joinIntoString (", ");
}

/** The file the reader thread plays, as it was when it was opened. */
struct OpenedFile
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::File file;
    juce::int64 length = 0;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 size = 0;
    juce::Time modified;
};

/** The message thread's own copy of what it needs about the current file. */
struct FileFacts
{
    juce::File file;
    juce::String description;
    double sampleRate = 0.0;
    juce::int64 length = 0;
};
} // namespace

//==============================================================================
struct FilePlayer::Impl : private juce::Thread
{
    Impl()
        : juce::Thread ("QUELARA file player")
    {
        ringLeft.assign (ringFrames, 0.0f);
        ringRight.assign (ringFrames, 0.0f);
        ringPosition.assign (ringFrames, 0);
        ringGeneration.assign (ringFrames, 0);
        ringLap.assign (ringFrames, 0);

        for (auto& channel : scratch)
            channel.assign (chunkFrames, 0.0f);

        for (auto& channel : staging)
            channel.assign (stagingFrames, 0.0f);

        startThread();
    }

    ~Impl() override
    {
        signalThreadShouldExit();
        notify();
        stopThread (10000);
    }

    /** Wakes the reader for a new request. */
    void wake() { notify(); }

    //==============================================================================
    // Shared with the audio thread, which only touches these atomics and the
    // ring slots between readCount and writeCount.

    /** The current request (seek, open, prepare, ...) and whether to play:
        generation << 1 | playing. Changed under `lock` (or by the audio
        thread's compare-and-swap when it reaches the end). */
    std::atomic<std::uint64_t> state{ 0 };
    std::atomic<std::uint64_t> writeCount{ 0 }, readCount{ 0 };
    std::atomic<std::uint64_t> handedPosition{ 0 }; // packPosition
    std::vector<float> ringLeft, ringRight;
    std::vector<juce::int64> ringPosition; // file position, or an end marker
    std::vector<std::uint32_t> ringGeneration;

    //==============================================================================
    // Between the message, device and reader threads.
    mutable std::mutex lock;
    juce::int64 requestedStart = 0;                    // where the current request starts
    std::unique_ptr<OpenedFile> nextFile;              // waits for the reader, with fileWaiting
    bool fileWaiting = false;                          // nextFile (or none, for close) replaces the file
    double deviceRate = 0.0;                           // 0 until prepared
    std::uint64_t haltedGeneration = ~std::uint64_t{}; // a request the reader must not act on
    bool stoppedByFailure = false;
    juce::String failure;
    std::uint64_t readerGeneration = ~std::uint64_t{}; // the request the reader has taken up
    std::uint64_t readerFirstFrame = 0;                // where its frames start in the ring
    std::atomic<bool> readerReachedEnd{ false };
    std::atomic<bool> looping{ false };
    std::atomic<bool> readerLooping{ false }; // what the reader has taken up

    //==============================================================================
    // Message thread only.
    std::optional<FileFacts> facts;

    //==============================================================================
    // Reader thread only.
    std::unique_ptr<OpenedFile> file;
    std::uint64_t activeGeneration = ~std::uint64_t{};
    bool activeLooping = false;
    double activeDeviceRate = 0.0;
    bool halted = false;   // after a failure, until the next request
    bool finished = false; // the end marker is written
    juce::int64 startPosition = 0;
    std::uint64_t activeFirstFrame = 0; // where this request's frames start in the ring
    juce::int64 sourceIndex = 0;        // the next input sample, counted on past the end
    std::vector<juce::int64> ringLap;   // which pass through the file each slot belongs to
    juce::int64 lastWrittenLap = 0;
    juce::uint32 lastFileCheck = 0;
    bool wasPlaying = false;
    std::array<std::vector<float>, 2> scratch;

    // Resampling, when the file's rate is not the device's.
    bool resampling = false;
    double ratio = 1.0; // input samples per output sample
    std::array<juce::WindowedSincInterpolator, 2> interpolators;
    std::array<juce::dsp::FIR::Filter<float>, 2> lowPass;
    bool lowPassing = false;
    std::array<std::vector<float>, 2> staging;
    int stagedStart = 0, stagedCount = 0;
    juce::int64 outputsSinceStart = 0;

    //==============================================================================
    // Requests (message or device thread, with `lock` held).

    /** Starts a new request from START; the ring's older frames are dropped by
        the audio thread. PLAY sets the playing flag, or keeps it when absent. */
    void startRequestLocked (juce::int64 start, std::optional<bool> play)
    {
        requestedStart = start;
        auto current = state.load();

        for (;;)
        {
            const bool playing = play.has_value() ? *play : (current & 1) != 0;
            const auto next = (((current >> 1) + 1) << 1) | (playing ? 1u : 0u);

            if (state.compare_exchange_weak (current, next))
                break;
        }
    }

    void setPlayingLocked (bool play)
    {
        auto current = state.load();

        while (!state.compare_exchange_weak (current, (current & ~std::uint64_t{ 1 }) | (play ? 1u : 0u)))
        {
        }
    }

    /** The file position of the next sample the audio thread hands out. */
    juce::int64 currentPositionLocked() const
    {
        const auto generation = state.load() >> 1;
        const auto packed = handedPosition.load();

        if ((packed >> positionBits) == (generation & 0xffff))
            return (juce::int64) (packed & positionMask);

        return requestedStart;
    }

    //==============================================================================
    // Audio thread.

    void read (float* left, float* right, int numSamples) noexcept
    {
        const auto current = state.load (std::memory_order_acquire);
        const auto generation = current >> 1;
        const auto tag = (std::uint32_t) generation;
        const bool playing = (current & 1) != 0;
        auto r = readCount.load (std::memory_order_relaxed);
        const auto w = writeCount.load (std::memory_order_acquire);

        // Frames read for an earlier request are dropped, played or not.
        while (r < w && isOlder (ringGeneration[(size_t) (r & ringMask)], tag))
            ++r;

        int done = 0;
        juce::int64 lastPosition = -1;

        while (playing && done < numSamples && r < w)
        {
            const auto slot = (size_t) (r & ringMask);

            if (ringGeneration[slot] != tag)
                break; // a newer request than the one this call began with

            const auto position = ringPosition[slot];

            if (isEndMarker (position))
            {
                // Stays at the end; the marker stays in the ring so that the
                // position keeps reading as the end.
                auto expected = current;
                state.compare_exchange_strong (expected, current & ~std::uint64_t{ 1 });
                break;
            }

            left[done] = ringLeft[slot];
            right[done] = ringRight[slot];
            lastPosition = position;
            ++done;
            ++r;
        }

        std::fill (left + done, left + numSamples, 0.0f);
        std::fill (right + done, right + numSamples, 0.0f);

        if (r < w && ringGeneration[(size_t) (r & ringMask)] == tag)
        {
            const auto next = ringPosition[(size_t) (r & ringMask)];
            handedPosition.store (packPosition (generation, isEndMarker (next) ? lengthOfEndMarker (next) : next));
        }
        else if (lastPosition >= 0)
        {
            handedPosition.store (packPosition (generation, lastPosition + 1));
        }

        readCount.store (r, std::memory_order_release);
    }

    //==============================================================================
    // Reader thread.

    void run() override
    {
        while (!threadShouldExit())
        {
            if (!step())
                wait ((state.load() & 1) != 0 ? 5 : 40);
        }
    }

    /** One round of the reader: takes up a new request, checks the file,
        writes what fits. False when there was nothing to do. */
    bool step()
    {
        std::unique_ptr<OpenedFile> released;
        bool restarting = false;
        bool loopingNow = false;

        {
            std::lock_guard<std::mutex> guard (lock);
            const auto generation = state.load() >> 1;

            if (generation != activeGeneration)
            {
                if (fileWaiting)
                {
                    released = std::move (file);
                    file = std::move (nextFile);
                    fileWaiting = false;
                }

                activeGeneration = generation;
                startPosition = requestedStart;
                activeDeviceRate = deviceRate;
                activeLooping = looping.load();
                readerLooping.store (activeLooping);
                halted = generation == haltedGeneration;
                readerGeneration = generation;
                readerFirstFrame = activeFirstFrame = writeCount.load();
                readerReachedEnd.store (false);
                restarting = true;
            }

            loopingNow = looping.load();
        }

        released.reset(); // outside the lock: a reader may take a moment to close

        if (restarting)
            restart();

        const bool idle = file == nullptr || halted || activeDeviceRate <= 0.0;

        if (loopingNow != activeLooping)
        {
            if (idle)
            {
                activeLooping = loopingNow;
                readerLooping.store (loopingNow);
            }
            else if (!changeLooping (loopingNow))
            {
                return true; // a new request: taken up in the next round
            }
        }

        if (idle)
            return false;

        const bool playing = (state.load() & 1) != 0;

        if (playing && (!wasPlaying || juce::Time::getMillisecondCounter() - lastFileCheck >= (juce::uint32) fileCheckIntervalMs))
            if (!checkFile())
                return false;

        wasPlaying = playing;

        if (finished)
            return false;

        const auto room = (juce::int64) ringFrames - (juce::int64) (writeCount.load() - readCount.load (std::memory_order_acquire));

        if (room < leastRoom)
            return false;

        const int count = (int) juce::jmin ((juce::int64) chunkFrames, room);

        if (!(resampling ? writeResampled (count) : writeDirect (count)))
            return false;

        return true;
    }

    void restart()
    {
        finished = false;
        wasPlaying = false;
        outputsSinceStart = 0;
        stagedStart = stagedCount = 0;
        lastWrittenLap = 0;

        if (file == nullptr || halted || activeDeviceRate <= 0.0)
            return;

        lastWrittenLap = floorDivide (startPosition, file->length);

        if (!checkFile())
            return;

        resampling = file->sampleRate != activeDeviceRate;
        ratio = file->sampleRate / activeDeviceRate;
        sourceIndex = startPosition;
        lowPassing = false;

        if (!resampling)
            return;

        for (auto& interpolator : interpolators)
            interpolator.reset();

        // The interpolator's kernel cuts at the file's Nyquist frequency, so
        // when downsampling, everything above the device's is removed before
        // it: a linear-phase Kaiser-window low-pass, flat to 90.7 % of the
        // device's half rate (20 kHz at 44.1 kHz) and 100 dB down at it, of
        // even order so that it delays by a whole number of samples, which
        // the start makes up for. From very high rates the order is limited
        // and the pass band ends lower instead.
        lowPassing = ratio > 1.0;
        int order = 0;

        if (lowPassing)
        {
            const double stopbandDb = 100.0, kaiserFactor = 2.285 * juce::MathConstants<double>::twoPi;
            const double stopEdge = 0.5 * activeDeviceRate;
            const double width = juce::jmax (0.0465 * activeDeviceRate / file->sampleRate, (stopbandDb - 7.95) / (kaiserFactor * maxLowPassOrder));
            const double passEdge = stopEdge - width * file->sampleRate;
            order = (int) std::ceil ((stopbandDb - 7.95) / (kaiserFactor * width));
            order += order % 2;
            const auto coefficients = juce::dsp::FilterDesign<float>::designFIRLowpassWindowMethod (
                (float) (0.5 * (passEdge + stopEdge)), file->sampleRate, (size_t) order,
                juce::dsp::WindowingFunction<float>::kaiser, (float) (0.1102 * (stopbandDb - 8.7)));

            for (auto& filter : lowPass)
            {
                filter.coefficients = coefficients;
                filter.reset();
            }
        }

        // Run the filter and the interpolator in on the samples before the
        // start, so that the first output sample is the start's.
        const int settling = order;
        sourceIndex = startPosition + order / 2 - sincLatency - settling;

        for (int remaining = settling; remaining > 0;)
        {
            const int count = juce::jmin (remaining, chunkFrames);

            if (!pull (scratch[0].data(), scratch[1].data(), count))
                return;

            remaining -= count;
        }

        if (!pull (staging[0].data(), staging[1].data(), sincMemory))
            return;

        for (int ch = 0; ch < file->numChannels; ++ch)
            interpolators[(size_t) ch].process (1.0, staging[(size_t) ch].data(), scratch[(size_t) ch].data(), sincMemory);
    }

    /** Makes sure the file is the one that was opened; stops playback with a
        message when it vanished or changed. */
    bool checkFile()
    {
        lastFileCheck = juce::Time::getMillisecondCounter();

        if (!file->file.existsAsFile())
            return fail (quotedName (file->file) + " can no longer be read; playback stopped");

        if (file->file.getSize() != file->size || file->file.getLastModificationTime() != file->modified)
            return fail (quotedName (file->file) + " changed on disk; playback stopped");

        return true;
    }

    bool fail (const juce::String& message)
    {
        halted = true;
        std::lock_guard<std::mutex> guard (lock);

        if ((state.load() >> 1) != activeGeneration)
            return false; // a newer request came meanwhile; it is taken up next

        failure = message;
        stoppedByFailure = true;
        startRequestLocked (currentPositionLocked(), false);
        haltedGeneration = state.load() >> 1;
        return false;
    }

    /** Reads COUNT input samples from sourceIndex on: the file, looped or
        with silence around it, a mono file on both channels, low-passed when
        downsampling. */
    bool pull (float* left, float* right, int count)
    {
        const auto length = file->length;
        int done = 0;

        while (done < count)
        {
            const auto index = sourceIndex + done;
            const bool inside = index >= 0 && index < length;

            if (!activeLooping && !inside)
            {
                // Silence up to the file or to the end of the request.
                const int n = (int) (index < 0 ? juce::jmin ((juce::int64) (count - done), -index) : (juce::int64) (count - done));
                std::fill (left + done, left + done + n, 0.0f);
                std::fill (right + done, right + done + n, 0.0f);
                done += n;
                continue;
            }

            const auto position = wrapPosition (index, length);
            const int n = (int) juce::jmin ((juce::int64) (count - done), length - position);

            if (!readFile (position, left + done, right + done, n))
                return false;

            done += n;
        }

        sourceIndex += count;

        if (lowPassing)
        {
            for (int ch = 0; ch < file->numChannels; ++ch)
            {
                float* samples[] = { ch == 0 ? left : right };
                juce::dsp::AudioBlock<float> block (samples, 1, (size_t) count);
                lowPass[(size_t) ch].process (juce::dsp::ProcessContextReplacing<float> (block));
            }
        }

        if (file->numChannels == 1)
            std::copy (left, left + count, right);

        return true;
    }

    bool readFile (juce::int64 position, float* left, float* right, int count)
    {
        float* channels[] = { left, right };

        if (!file->reader->read (channels, file->numChannels, position, count))
            return fail (quotedName (file->file) + " can no longer be read; playback stopped");

        return true;
    }

    /** Equal rates: the file's samples as they are, looped or up to an end marker. */
    bool writeDirect (int count)
    {
        const auto length = file->length;
        const auto w = writeCount.load (std::memory_order_relaxed);
        int written = 0;

        while (written < count)
        {
            if (!activeLooping && sourceIndex >= length)
            {
                writeEndMarker (w + (std::uint64_t) written);
                ++written;
                break;
            }

            const auto position = wrapPosition (sourceIndex, length);
            const auto lap = floorDivide (sourceIndex, length);
            const int n = (int) juce::jmin ((juce::int64) (count - written), length - position);

            if (!readFile (position, scratch[0].data(), scratch[1].data(), n))
                return false;

            const float* right = scratch[file->numChannels > 1 ? 1 : 0].data();

            for (int i = 0; i < n; ++i)
            {
                const auto slot = (size_t) ((w + (std::uint64_t) (written + i)) & ringMask);
                ringLeft[slot] = scratch[0][(size_t) i];
                ringRight[slot] = right[i];
                ringPosition[slot] = position + i;
                ringGeneration[slot] = (std::uint32_t) activeGeneration;
                ringLap[slot] = lap;
            }

            lastWrittenLap = lap;
            sourceIndex += n;
            written += n;
        }

        writeCount.store (w + (std::uint64_t) written, std::memory_order_release);
        return true;
    }

    /** Different rates: the interpolator's output, positioned at the input
        sample it falls on. */
    bool writeResampled (int count)
    {
        const auto length = file->length;
        const auto w = writeCount.load (std::memory_order_relaxed);
        count = juce::jmin (count, juce::jmax (1, (int) ((stagingFrames - 8) / ratio) - 2));

        // Without looping, the output ends at the first sample past the file.
        bool ends = false;

        if (!activeLooping)
        {
            const auto startTime = (double) startPosition;
            const auto lastTime = startTime + (double) (outputsSinceStart + count - 1) * ratio;

            if (lastTime >= (double) length)
            {
                const auto remaining = (juce::int64) std::ceil (((double) length - startTime) / ratio) - outputsSinceStart;
                count = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, remaining);

                // Rounding may leave one sample on either side.
                while (count > 0 && startTime + (double) (outputsSinceStart + count - 1) * ratio >= (double) length)
                    --count;

                ends = true;
            }
        }

        if (count > 0)
        {
            // The interpolator takes at most one more sample than the
            // output spans.
            const int needed = (int) std::ceil ((double) count * ratio) + 2;

            if (stagedCount < needed)
            {
                for (auto& channel : staging)
                    std::copy (channel.begin() + stagedStart, channel.begin() + stagedStart + stagedCount, channel.begin());

                stagedStart = 0;
                const int more = needed - stagedCount;

                if (!pull (staging[0].data() + stagedCount, staging[1].data() + stagedCount, more))
                    return false;

                stagedCount += more;
            }

            int used = 0;

            for (int ch = 0; ch < file->numChannels; ++ch)
            {
                used = interpolators[(size_t) ch].process (ratio, staging[(size_t) ch].data() + stagedStart, scratch[(size_t) ch].data(), count);
                juce::FloatVectorOperations::multiply (scratch[(size_t) ch].data(), 1.0f / sincGain(), count);
            }

            stagedStart += used;
            stagedCount -= used;

            const float* right = scratch[file->numChannels > 1 ? 1 : 0].data();

            for (int i = 0; i < count; ++i)
            {
                const auto time = (double) startPosition + (double) (outputsSinceStart + i) * ratio;
                const auto index = (juce::int64) std::floor (time);
                const auto slot = (size_t) ((w + (std::uint64_t) i) & ringMask);
                ringLeft[slot] = scratch[0][(size_t) i];
                ringRight[slot] = right[i];
                ringPosition[slot] = wrapPosition (index, length);
                ringGeneration[slot] = (std::uint32_t) activeGeneration;
                ringLap[slot] = lastWrittenLap = floorDivide (index, length);
            }

            outputsSinceStart += count;
        }

        if (ends)
            writeEndMarker (w + (std::uint64_t) count++);

        writeCount.store (w + (std::uint64_t) count, std::memory_order_release);
        return true;
    }

    void writeEndMarker (std::uint64_t at)
    {
        const auto slot = (size_t) (at & ringMask);
        ringLeft[slot] = ringRight[slot] = 0.0f;
        ringPosition[slot] = endMarkerFor (file->length);
        ringGeneration[slot] = (std::uint32_t) activeGeneration;
        ringLap[slot] = lastWrittenLap + 1;
        finished = true;
        readerReachedEnd.store (true);
    }

    /** Looping switched while playing. Unless the reader has already passed
        the end of the file where the audio thread has not, the new setting
        applies in place and playback goes on without a break; otherwise
        what was read ahead is dropped and reading starts again from where
        playback is. */
    bool changeLooping (bool loopingNow)
    {
        const auto r = juce::jmax (activeFirstFrame, readCount.load (std::memory_order_acquire));
        const auto w = writeCount.load();
        const auto startLap = floorDivide (startPosition, file->length);
        const auto playedLap = r < w ? ringLap[(size_t) (r & ringMask)] : (w == activeFirstFrame ? startLap : lastWrittenLap);
        const auto readLap = floorDivide (juce::jmax (sourceIndex - 1, startPosition), file->length);

        if (!finished && readLap == playedLap)
        {
            activeLooping = loopingNow;
            readerLooping.store (loopingNow);
            return true;
        }

        std::lock_guard<std::mutex> guard (lock);

        if ((state.load() >> 1) == activeGeneration)
            startRequestLocked (currentPositionLocked(), std::nullopt);

        return false;
    }
};

//==============================================================================
FilePlayer::FilePlayer()
    : impl (std::make_unique<Impl>())
{
}

FilePlayer::~FilePlayer() = default;

struct FilePlayer::CheckedFile
{
    std::unique_ptr<OpenedFile> opened;
    FileFacts facts;
};

void FilePlayer::CheckedFileDeleter::operator() (CheckedFile* checked) const { delete checked; }

FilePlayer::Checked FilePlayer::check (const juce::File& fileToOpen, const std::atomic<bool>& cancelled, juce::String& problem)
{
    problem.clear();
    const auto name = quotedName (fileToOpen);
    const auto refuse = [&] (const juce::String& reason)
    {
        problem = "Cannot open " + name + ": " + reason;
        return Checked();
    };

    // The render engine's checks: they refuse what is not a regular file,
    // damaged and truncated files, and layouts the framework's readers
    // mishandle, before those readers see them.
    qrender::InputFile input;

    try
    {
        input.open (fileToOpen.getFullPathName(), cancelled);
    }
    catch (const qrender::Failure& refused)
    {
        return refuse (reasonForOpening (refused.problem));
    }

    // A check that was cancelled stops early and may have missed a fault.
    if (cancelled.load())
        return {};

    if (input.length <= 0)
        return refuse ("it holds no samples");

    Checked checked (new CheckedFile());
    auto& opened = checked->opened;
    opened = std::make_unique<OpenedFile>();
    opened->file = fileToOpen;
    opened->length = input.length;
    opened->sampleRate = input.sampleRate;
    opened->numChannels = input.numChannels;
    opened->size = fileToOpen.getSize();
    opened->modified = fileToOpen.getLastModificationTime();

    auto& facts = checked->facts;
    facts.file = fileToOpen;
    facts.description = describeReader (*input.reader);
    facts.sampleRate = input.sampleRate;
    facts.length = input.length;

    opened->reader = std::move (input.reader);
    return checked;
}

juce::String FilePlayer::open (const juce::File& fileToOpen)
{
    const std::atomic<bool> notCancelled{ false };
    juce::String problem;
    auto checked = check (fileToOpen, notCancelled, problem);

    if (checked == nullptr)
        return problem;

    open (std::move (checked));
    return {};
}

void FilePlayer::open (Checked checked)
{
    jassert (checked != nullptr);

    if (checked == nullptr)
        return;

    std::unique_ptr<OpenedFile> unused;

    {
        std::lock_guard<std::mutex> guard (impl->lock);
        unused = std::move (impl->nextFile); // an earlier open the reader never took up
        impl->nextFile = std::move (checked->opened);
        impl->fileWaiting = true;
        impl->stoppedByFailure = false;
        impl->failure.clear();
        impl->startRequestLocked (0, false);
    }

    impl->facts = checked->facts;
    impl->wake();
}

void FilePlayer::close()
{
    std::unique_ptr<OpenedFile> unused;

    {
        std::lock_guard<std::mutex> guard (impl->lock);
        unused = std::move (impl->nextFile);
        impl->fileWaiting = true;
        impl->stoppedByFailure = false;
        impl->failure.clear();
        impl->startRequestLocked (0, false);
    }

    impl->facts.reset();
    impl->wake();
}

bool FilePlayer::hasFile() const { return impl->facts.has_value(); }

juce::File FilePlayer::getFile() const { return impl->facts.has_value() ? impl->facts->file : juce::File(); }

juce::String FilePlayer::describe() const { return impl->facts.has_value() ? impl->facts->description : juce::String(); }

double FilePlayer::getFileSampleRate() const { return impl->facts.has_value() ? impl->facts->sampleRate : 0.0; }

juce::int64 FilePlayer::getLengthInSamples() const { return impl->facts.has_value() ? impl->facts->length : 0; }

double FilePlayer::getLengthInSeconds() const
{
    return impl->facts.has_value() ? (double) impl->facts->length / impl->facts->sampleRate : 0.0;
}

void FilePlayer::setPlaying (bool shouldPlay)
{
    if (!impl->facts.has_value())
        return;

    {
        std::lock_guard<std::mutex> guard (impl->lock);
        const auto position = impl->currentPositionLocked();

        if (shouldPlay && position >= impl->facts->length)
            impl->startRequestLocked (0, true);
        else if (shouldPlay && impl->stoppedByFailure)
            impl->startRequestLocked (position, true); // the reader checks the file again
        else
            impl->setPlayingLocked (shouldPlay);

        if (shouldPlay)
            impl->stoppedByFailure = false;
    }

    impl->wake();
}

bool FilePlayer::isPlaying() const { return (impl->state.load() & 1) != 0; }

void FilePlayer::setLooping (bool shouldLoop)
{
    impl->looping.store (shouldLoop);
    impl->wake();
}

bool FilePlayer::isLooping() const { return impl->looping.load(); }

void FilePlayer::seek (double seconds)
{
    if (!impl->facts.has_value())
        return;

    const auto& facts = *impl->facts;
    const auto target = juce::jlimit ((juce::int64) 0, facts.length, (juce::int64) std::llround (juce::jmax (0.0, seconds) * facts.sampleRate));

    {
        std::lock_guard<std::mutex> guard (impl->lock);
        impl->startRequestLocked (target, std::nullopt);
    }

    impl->wake();
}

double FilePlayer::getPositionInSeconds() const
{
    if (!impl->facts.has_value())
        return 0.0;

    std::lock_guard<std::mutex> guard (impl->lock);
    return (double) impl->currentPositionLocked() / impl->facts->sampleRate;
}

bool FilePlayer::hasReadAhead (int numSamples) const
{
    std::uint64_t first = 0;

    {
        std::lock_guard<std::mutex> guard (impl->lock);

        if (impl->readerGeneration != impl->state.load() >> 1)
            return false;

        first = impl->readerFirstFrame;
    }

    if (impl->looping.load() != impl->readerLooping.load())
        return false; // the reader has yet to act on a change of looping

    if (impl->readerReachedEnd.load())
        return true;

    const auto from = juce::jmax (first, impl->readCount.load());
    const auto to = impl->writeCount.load();
    return to >= from && to - from >= (std::uint64_t) juce::jmax (0, numSamples);
}

juce::String FilePlayer::takeFailure()
{
    std::lock_guard<std::mutex> guard (impl->lock);
    auto message = impl->failure;
    impl->failure.clear();
    return message;
}

void FilePlayer::prepare (double deviceSampleRate, int maximumBlockSize)
{
    // The ring holds far more than any block the device asks for.
    juce::ignoreUnused (maximumBlockSize);

    {
        std::lock_guard<std::mutex> guard (impl->lock);
        const auto newRate = deviceSampleRate > 0.0 ? deviceSampleRate : 0.0;

        // The device restarted at the same rate: what is read ahead still fits.
        if (newRate == impl->deviceRate)
            return;

        impl->deviceRate = newRate;
        impl->startRequestLocked (impl->currentPositionLocked(), std::nullopt);

        // A file that failed is tried again when the user asks for it, not
        // because the device changed.
        if (impl->stoppedByFailure)
            impl->haltedGeneration = impl->state.load() >> 1;
    }

    impl->wake();
}

void FilePlayer::read (float* left, float* right, int numSamples) noexcept
{
    impl->read (left, right, numSamples);
}
} // namespace qapp
