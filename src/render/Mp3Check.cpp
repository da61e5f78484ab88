#include "Mp3Check.h"

#include <cstring>

namespace qrender
{
namespace
{
/** One MPEG audio frame header. */
struct FrameHeader
{
    int version = 0; // 1: MPEG-1, 2: MPEG-2, 25: MPEG-2.5
    int layer = 0;   // 1, 2 or 3
    int sampleRate = 0;
    int channels = 0;
    int length = 0; // bytes, header included
    int samples = 0;
    bool hasCrc = false;

    /** Whether another frame belongs to the same stream as this one. */
    bool sameStream (const FrameHeader& other) const
    {
        return version == other.version && layer == other.layer && sampleRate == other.sampleRate;
    }
};

std::optional<FrameHeader> parseHeader (const juce::uint8* b)
{
    if (b[0] != 0xff || (b[1] & 0xe0) != 0xe0)
        return std::nullopt;

    const int versionBits = (b[1] >> 3) & 3;
    const int layerBits = (b[1] >> 1) & 3;
    const int bitrateIndex = (b[2] >> 4) & 15;
    const int rateIndex = (b[2] >> 2) & 3;
    const int padding = (b[2] >> 1) & 1;

    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;

    FrameHeader h;
    h.version = versionBits == 3 ? 1 : (versionBits == 2 ? 2 : 25);
    h.layer = 4 - layerBits;
    h.hasCrc = (b[1] & 1) == 0;
    h.channels = ((b[3] >> 6) & 3) == 3 ? 1 : 2;

    static const int rates[3][3] = { { 44100, 48000, 32000 }, { 22050, 24000, 16000 }, { 11025, 12000, 8000 } };
    h.sampleRate = rates[h.version == 1 ? 0 : (h.version == 2 ? 1 : 2)][rateIndex];

    // kbit/s by [MPEG-1 or not][layer - 1][index]
    static const int bitrates[2][3][15] = {
        { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
          { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
          { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 } },
        { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } }
    };

    const int bitrate = bitrates[h.version == 1 ? 0 : 1][h.layer - 1][bitrateIndex] * 1000;

    if (h.layer == 1)
    {
        h.samples = 384;
        h.length = (12 * bitrate / h.sampleRate + padding) * 4;
    }
    else
    {
        const bool half = h.layer == 3 && h.version != 1;
        h.samples = half ? 576 : 1152;
        h.length = (half ? 72 : 144) * bitrate / h.sampleRate + padding;
    }

    if (h.length < 4 + (h.hasCrc ? 2 : 0))
        return std::nullopt;

    return h;
}

/** The frame count of a VBR tag ("Xing" or "Info", as encoders write it in
    the first frame, which holds no audio). */
std::optional<juce::int64> vbrTagFrames (const FrameHeader& h, const juce::uint8* frame, int available)
{
    if (h.layer != 3)
        return std::nullopt;

    const int sideInfo = h.version == 1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    const int at = 4 + (h.hasCrc ? 2 : 0) + sideInfo;

    if (at + 12 > available || at + 12 > h.length)
        return std::nullopt;

    if (std::memcmp (frame + at, "Xing", 4) != 0 && std::memcmp (frame + at, "Info", 4) != 0)
        return std::nullopt;

    const auto flags = juce::ByteOrder::bigEndianInt (frame + at + 4);

    if ((flags & 1) == 0)
        return (juce::int64) -1; // a tag without a frame count

    return (juce::int64) juce::ByteOrder::bigEndianInt (frame + at + 8);
}

/** The file's bytes through a window that moves forwards with the walk. */
class Window
{
public:
    explicit Window (const juce::File& file)
        : in (file)
        , size (in.failedToOpen() ? 0 : in.getTotalLength())
    {
    }

    juce::int64 getSize() const { return size; }

    /** At least `count` bytes from position on (fewer at the file's end);
        null when none can be read. */
    const juce::uint8* at (juce::int64 position, int count, int& available)
    {
        if (position < start || position + count > start + (juce::int64) data.getSize())
        {
            const auto wanted = (size_t) juce::jmax (count, windowBytes);
            data.setSize (wanted);

            if (!in.setPosition (position))
                return nullptr;

            const auto got = in.read (data.getData(), (int) wanted);
            data.setSize ((size_t) juce::jmax (0, got));
            start = position;
        }

        available = (int) juce::jmin ((juce::int64) count, start + (juce::int64) data.getSize() - position);
        return available > 0 ? static_cast<const juce::uint8*> (data.getData()) + (position - start) : nullptr;
    }

private:
    static constexpr int windowBytes = 1 << 20;
    juce::FileInputStream in;
    juce::int64 size;
    juce::MemoryBlock data;
    juce::int64 start = 0;
};

/** Whether what follows the frames is a tag writers put at the end of a file. */
bool isTrailingTag (const juce::uint8* b, juce::int64 available)
{
    const auto startsWith = [&] (const char* text)
    {
        const auto length = (juce::int64) std::strlen (text);
        return available >= length && std::memcmp (b, text, (size_t) length) == 0;
    };

    return startsWith ("TAG") || startsWith ("APETAGEX") || startsWith ("LYRICSBEGIN") || startsWith ("ID3");
}
} // namespace

Mp3Frames walkMp3Frames (const juce::File& file)
{
    Mp3Frames result;
    Window window (file);
    const auto size = window.getSize();
    juce::int64 position = 0;
    int available = 0;

    // An ID3v2 tag in front of the audio: "ID3", version, flags, a syncsafe size.
    if (const auto* b = window.at (0, 10, available); b != nullptr && available == 10 && std::memcmp (b, "ID3", 3) == 0 && ((b[6] | b[7] | b[8] | b[9]) & 0x80) == 0)
    {
        const auto tagSize = ((juce::int64) b[6] << 21) | ((juce::int64) b[7] << 14) | ((juce::int64) b[8] << 7) | b[9];
        position = 10 + tagSize + ((b[5] & 0x10) != 0 ? 10 : 0);
    }

    // The first frame: a header followed by another of the same stream
    // right after it, close to where the audio should start.
    constexpr int searchBytes = 65536;
    constexpr int largestFrame = 2 * 2881; // a Layer I frame at 448 kbit/s and 32 kHz, twice
    std::optional<FrameHeader> first;
    const auto* area = window.at (position, searchBytes + largestFrame, available);
    int offset = 0;

    for (; area != nullptr && offset + 4 <= juce::jmin (available, searchBytes); ++offset)
    {
        const auto h = parseHeader (area + offset);

        if (!h.has_value() || offset + h->length + 4 > available)
            continue;

        const auto next = parseHeader (area + offset + h->length);

        if (next.has_value() && h->sameStream (*next))
        {
            first = h;
            break;
        }
    }

    if (!first.has_value())
        return result;

    position += offset;
    result.sampleRate = first->sampleRate;
    result.samplesPerFrame = first->samples;

    if (const auto promised = vbrTagFrames (*first, area + offset, juce::jmin (first->length, available - offset)))
    {
        if (*promised >= 0)
            result.framesPromised = *promised;

        position += first->length; // the tag's frame holds no audio
    }

    for (;;)
    {
        if (position >= size)
        {
            result.verdict = Mp3Frames::Verdict::whole;
            break;
        }

        const auto* b = window.at (position, 12, available);
        const auto h = b != nullptr && available >= 4 ? parseHeader (b) : std::nullopt;

        if (!h.has_value() || !h->sameStream (*first))
        {
            const bool tagFollows = b != nullptr && isTrailingTag (b, available);

            // A few bytes after the last frame are a frame header cut off.
            if (tagFollows)
                result.verdict = Mp3Frames::Verdict::whole;
            else
                result.verdict = size - position < 4 ? Mp3Frames::Verdict::truncated : Mp3Frames::Verdict::damaged;

            break;
        }

        if (position + h->length > size)
        {
            result.verdict = Mp3Frames::Verdict::truncated;
            break;
        }

        ++result.frames;
        position += h->length;
    }

    if (result.verdict == Mp3Frames::Verdict::whole && result.framesPromised.has_value() && result.frames < *result.framesPromised)
        result.verdict = Mp3Frames::Verdict::truncated;

    return result;
}
} // namespace qrender
