#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace qrender
{
/** What an MPEG audio file (an MP3) holds, found by walking its frames from
    header to header, as a decoder will read them. The framework's decoder
    takes any file whose name ends in .mp3: it decodes whatever it can find
    in random bytes, fills a file cut short with silence up to the length its
    first frame's VBR tag promises, and skips damaged stretches. */
struct Mp3Frames
{
    enum class Verdict
    {
        whole,     // frame after frame to the end of the file (or to a tag at its end)
        notMpeg,   // no two MPEG audio frames in a row where the audio should start
        truncated, // the last frame is cut off, or there are fewer frames than the VBR tag promises
        damaged    // the frames stop before the end, and what follows is not a tag
    };

    Verdict verdict = Verdict::notMpeg;
    double sampleRate = 0.0;
    int samplesPerFrame = 0;
    juce::int64 frames = 0;                    // whole audio frames (the VBR tag's own frame not counted)
    std::optional<juce::int64> framesPromised; // by the VBR (Xing/Info) tag

    /** The seconds of audio the frames found hold, and those promised. */
    double secondsFound() const { return sampleRate > 0.0 ? (double) (frames * samplesPerFrame) / sampleRate : 0.0; }
    double secondsPromised() const { return sampleRate > 0.0 && framesPromised.has_value() ? (double) (*framesPromised * samplesPerFrame) / sampleRate : 0.0; }
};

/** Walks the frames of the file. */
Mp3Frames walkMp3Frames (const juce::File& file);
} // namespace qrender
