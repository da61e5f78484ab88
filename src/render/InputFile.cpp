#include "InputFile.h"

#include "Console.h"

#include "core/FileChecks.h"

#include <FLAC/stream_decoder.h>

#include <cstring>
#include <optional>

namespace qrender
{
namespace
{
juce::String channelName (int numChannels)
{
    return numChannels == 1 ? "mono" : "stereo";
}

juce::String formatDuration (double seconds)
{
    const int minutes = (int) (seconds / 60.0);
    const double rest = seconds - 60.0 * minutes;
    return juce::String (minutes) + ":" + juce::String (rest, 3).paddedLeft ('0', 6);
}

juce::String secondsText (juce::int64 samples, double sampleRate)
{
    return juce::String ((double) samples / sampleRate, 3) + " s";
}

//==============================================================================
// The framework's readers do not tell a short file from a complete one: the
// WAV, AIFF, FLAC and Ogg Vorbis readers all fill whatever the file does not
// hold with zeros and still report success, so the checks below look at the
// file itself.

/** Where the sample data of a WAV or AIFF file starts and how many bytes one
    frame takes, as the framework's reader found them in the header. Its
    memory-mapped readers keep both in protected members, reached here through
    a pointer to member named in a derived class (never instantiated). */
struct SampleDataLayout : juce::MemoryMappedAudioFormatReader
{
    static juce::int64 start (const juce::MemoryMappedAudioFormatReader& reader)
    {
        return reader.*(&SampleDataLayout::dataChunkStart);
    }

    static int frameBytes (const juce::MemoryMappedAudioFormatReader& reader)
    {
        return reader.*(&SampleDataLayout::bytesPerFrame);
    }
};

/** Where the sample data of a WAV or AIFF file lies; nullopt when the reader
    has none to read. */
std::optional<std::pair<juce::int64, int>> sampleDataOf (juce::AudioFormat& format, const juce::File& file)
{
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> layout (format.createMemoryMappedReader (file));

    if (layout == nullptr)
        return std::nullopt;

    return std::pair{ SampleDataLayout::start (*layout), SampleDataLayout::frameBytes (*layout) };
}

//==============================================================================
/** What the chunks of a WAV or AIFF file declare, walked the way the
    framework's readers walk them, before those readers see the file. */
struct ChunkWalk
{
    juce::String problem; // empty when every chunk fits in the file
    bool hasSampleData = false;
    int wavChannels = 0; // the most any WAV format chunk declares
};

int chunkTag (const char* name)
{
    return (int) juce::ByteOrder::littleEndianInt (name);
}

juce::String chunkText (int tag)
{
    char name[4];
    const auto bytes = juce::ByteOrder::swapIfBigEndian ((juce::uint32) tag); // back to file order
    std::memcpy (name, &bytes, 4);

    for (auto& c : name)
        if (c < 32 || c > 126)
            c = '?';

    return "'" + juce::String (name, 4) + "'";
}

/** The framework's readers take a chunk's length from its header: they
    allocate that much and walk entries up to it, so a few bytes that claim
    a large metadata chunk keep them busy for minutes and fill the memory.
    Every chunk but the sample data (which may run past the end of a file
    cut short; that is checked against the header's length later) must fit
    in the file, and an AIFF comment or marker chunk must have room for the
    entries it declares (at least 8 bytes each). */
ChunkWalk walkChunks (const juce::File& file)
{
    ChunkWalk walk;
    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return walk;

    const auto size = in.getTotalLength();
    const auto form = in.readInt();
    const bool isAiff = form == chunkTag ("FORM");

    if (!isAiff && form != chunkTag ("RIFF") && form != chunkTag ("RF64"))
        return walk;

    const bool isRf64 = form == chunkTag ("RF64");
    const auto declared = isAiff ? (juce::int64) in.readIntBigEndian() : (juce::int64) (juce::uint32) in.readInt();
    const auto end = isRf64 ? size : juce::jmin (size, declared + 8);
    juce::int64 position = 12;

    // An RF64 file gives the 64-bit size of its sample data in a "ds64" chunk
    // right after "WAVE"; the data chunk's own 32-bit size is a placeholder.
    // The framework's reader takes that size for the data chunk whenever
    // the ds64 chunk gives one.
    juce::int64 rf64DataLength = 0;

    if (isRf64 && in.setPosition (12) && in.readInt() == chunkTag ("ds64"))
    {
        const auto length = (juce::int64) (juce::uint32) in.readInt();

        if (length >= 28)
        {
            in.readInt64(); // the RIFF size
            rf64DataLength = juce::jmax ((juce::int64) 0, in.readInt64());
        }
    }

    while (position + 8 <= end && in.setPosition (position))
    {
        const auto type = in.readInt();
        auto length = (juce::int64) (juce::uint32) (isAiff ? in.readIntBigEndian() : in.readInt());

        if (isRf64 && type == chunkTag ("data") && rf64DataLength > 0)
            length = rf64DataLength;

        const auto chunkEnd = position + 8 + length;

        if (type == chunkTag (isAiff ? "SSND" : "data"))
        {
            walk.hasSampleData = true;

            if (chunkEnd > size)
                break;
        }
        else if (chunkEnd > size)
        {
            walk.problem = "its " + chunkText (type) + " chunk claims " + juce::String (length) + " bytes, and only " + juce::String (size - position - 8) + " follow it";
            break;
        }
        else if (!isAiff && type == chunkTag ("fmt ") && length >= 4)
        {
            in.skipNextBytes (2);
            walk.wavChannels = juce::jmax (walk.wavChannels, (int) (juce::uint16) in.readShort());
        }
        else if (isAiff && (type == chunkTag ("COMT") || type == chunkTag ("MARK")))
        {
            const auto entries = (juce::int64) (juce::uint16) in.readShortBigEndian();

            if (2 + 8 * entries > length)
            {
                walk.problem = "its " + chunkText (type) + " chunk claims " + juce::String (entries) + " entries in " + juce::String (length) + " bytes";
                break;
            }
        }

        // Chunks start at even offsets: the WAV reader pads odd lengths,
        // the AIFF reader odd positions.
        position = isAiff ? chunkEnd + (chunkEnd & 1) : chunkEnd + (length & 1);
    }

    return walk;
}

//==============================================================================
/** Decodes a FLAC file with libFLAC, the library behind the framework's
    reader, frame by frame as the framework's reader will: how many of the
    samples its STREAMINFO promises it holds, and whether every frame has the
    STREAMINFO's channels and sample size. The framework's reader copies each
    frame into a buffer of the STREAMINFO's channels, reading channel pointers
    that a frame with fewer channels does not have. */
class FlacCheck
{
public:
    explicit FlacCheck (const juce::File& file)
        : input (file)
        , decoder (FLAC__stream_decoder_new())
    {
    }

    ~FlacCheck()
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    struct Contents
    {
        juce::int64 samples = 0;
        bool framesFit = true;
        bool seekTableFits = true;
    };

    /** What the stream holds, counted up to `promised`; nullopt when cancelled. */
    std::optional<Contents> contents (juce::int64 promised, int channels, int bits, const std::atomic<bool>& cancelled)
    {
        expectedChannels = (unsigned int) channels;
        expectedBits = (unsigned int) bits;
        promisedSamples = promised;

        if (decoder != nullptr)
            FLAC__stream_decoder_set_metadata_respond (decoder, FLAC__METADATA_TYPE_SEEKTABLE);

        if (decoder == nullptr || input.failedToOpen() || FLAC__stream_decoder_init_stream (decoder, readBytes, seekTo, tellPosition, streamLength, atEnd, takeFrame, takeMetadata, noteError, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return Contents{};

        while (found.samples < promised && found.framesFit && found.seekTableFits)
        {
            if (cancelled.load())
                return std::nullopt;

            if (!FLAC__stream_decoder_process_single (decoder))
                break;

            const auto state = FLAC__stream_decoder_get_state (decoder);

            if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
                break;
        }

        found.samples = juce::jmin (found.samples, promised);
        return found;
    }

private:
    static FlacCheck& self (void* data) { return *static_cast<FlacCheck*> (data); }

    static FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
    {
        if (*bytes == 0)
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;

        const int wanted = (int) juce::jmin (*bytes, (size_t) (1 << 20));
        const int got = self (data).input.read (buffer, wanted);
        *bytes = (size_t) juce::jmax (0, got);
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderSeekStatus seekTo (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
    {
        return self (data).input.setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                    : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tellPosition (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
    {
        *offset = (FLAC__uint64) self (data).input.getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus streamLength (const FLAC__StreamDecoder*, FLAC__uint64* length, void* data)
    {
        *length = (FLAC__uint64) self (data).input.getTotalLength();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool atEnd (const FLAC__StreamDecoder*, void* data)
    {
        return self (data).input.isExhausted() ? 1 : 0;
    }

    static FLAC__StreamDecoderWriteStatus takeFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                     const FLAC__int32* const[], void* data)
    {
        auto& check = self (data);

        if (frame->header.channels != check.expectedChannels || frame->header.bits_per_sample != check.expectedBits)
        {
            check.found.framesFit = false;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        check.found.samples += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    /** A seek table whose points lie outside the stream, or out of order,
        sends libFLAC's seek, which the framework's reader calls when a read
        jumps (a loop, a new play position), searching without end. */
    static void takeMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
    {
        auto& check = self (data);

        if (metadata->type != FLAC__METADATA_TYPE_SEEKTABLE)
            return;

        const auto fileSize = (FLAC__uint64) check.input.getTotalLength();
        const auto& table = metadata->data.seek_table;
        FLAC__uint64 previous = 0;

        for (unsigned int i = 0; i < table.num_points; ++i)
        {
            const auto& point = table.points[i];

            if (point.sample_number == FLAC__STREAM_METADATA_SEEKPOINT_PLACEHOLDER)
                continue;

            const bool inStream = point.stream_offset < fileSize && (check.promisedSamples <= 0 || point.sample_number < (FLAC__uint64) check.promisedSamples);

            if (!inStream || (i > 0 && point.sample_number < previous) || point.frame_samples == 0)
            {
                check.found.seekTableFits = false;
                return;
            }

            previous = point.sample_number;
        }
    }

    static void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    juce::FileInputStream input;
    FLAC__StreamDecoder* decoder;
    unsigned int expectedChannels = 0, expectedBits = 0;
    juce::int64 promisedSamples = 0;
    Contents found;

    JUCE_DECLARE_NON_COPYABLE (FlacCheck)
};

//==============================================================================
/** True when the file ends with a whole Ogg page that carries the
    end-of-stream mark. A file cut short ends inside a page, or after a page
    without the mark; the framework's reader then plays what is there as if
    it were all. */
bool oggStreamIsComplete (const juce::File& file)
{
    constexpr juce::int64 headerBytes = 27;
    constexpr juce::int64 largestPage = headerBytes + 255 + 255 * 255;

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return false;

    const auto size = in.getTotalLength();
    const auto start = juce::jmax ((juce::int64) 0, size - largestPage);
    juce::MemoryBlock tail;

    if (!in.setPosition (start) || (juce::int64) in.readIntoMemoryBlock (tail, (ssize_t) (size - start)) != size - start)
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (tail.getData());
    const auto count = (juce::int64) tail.getSize();

    // The last page is the one that starts with the capture pattern and
    // whose segment table adds up to the end of the file.
    for (auto at = count - headerBytes; at >= 0; --at)
    {
        if (std::memcmp (bytes + at, "OggS", 4) != 0 || bytes[at + 4] != 0)
            continue;

        const int segments = bytes[at + 26];

        if (at + headerBytes + segments > count)
            continue;

        juce::int64 body = 0;

        for (int i = 0; i < segments; ++i)
            body += bytes[at + headerBytes + i];

        if (at + headerBytes + segments + body == count)
            return (bytes[at + 5] & 0x04) != 0;
    }

    return false;
}
} // namespace

//==============================================================================
void InputFile::open (const juce::String& path, const std::atomic<bool>& cancelled)
{
    file = juce::File::getCurrentWorkingDirectory().getChildFile (path);

    switch (kindOfFile (file))
    {
        case FileKind::missing:
            fail ("input " + quoted (path) + " does not exist");
        case FileKind::folder:
            fail ("input " + quoted (path) + " is a folder, not an audio file");
        case FileKind::other:
            fail ("input " + quoted (path) + " is not a regular file (a device, FIFO or socket)");
        case FileKind::regular:
            break;
    }

    {
        juce::FileInputStream probe (file);

        if (probe.failedToOpen())
            fail ("cannot open input " + quoted (path) + ": " + probe.getStatus().getErrorMessage());
    }

    const auto chunks = walkChunks (file);

    if (chunks.problem.isNotEmpty())
        fail ("input " + quoted (path) + " is damaged: " + chunks.problem);

    // Told before the framework reads the header: its WAV reader names more
    // than 128 channels with values outside its channel enumeration.
    if (chunks.wavChannels > 2)
        fail ("input " + quoted (path) + " has " + juce::String (chunks.wavChannels) + " channels; only mono and stereo files can be rendered");

    formats.registerBasicFormats();
    reader.reset (formats.createReaderFor (file));

    if (reader == nullptr)
        fail ("cannot read " + quoted (path) + ": not a WAV, AIFF, FLAC or Ogg Vorbis file");

    numChannels = (int) reader->numChannels;
    sampleRate = reader->sampleRate;
    length = reader->lengthInSamples;

    if (numChannels < 1 || numChannels > 2)
        fail ("input " + quoted (path) + " has " + juce::String (numChannels) + " channels; only mono and stereo files can be rendered");

    if (!(sampleRate >= 1000.0 && sampleRate <= 1536000.0))
        fail ("input " + quoted (path) + " has an unusable sample rate (" + juce::String (sampleRate) + " Hz)");

    if (length < 0)
        fail ("input " + quoted (path) + " has no readable length");

    if (length == 0)
        return;

    juce::AudioFormat* format = nullptr;

    for (auto* candidate : formats)
        if (candidate->getFormatName() == reader->getFormatName())
            format = candidate;

    const auto truncated = "input " + quoted (path) + " is truncated: ";

    if (dynamic_cast<juce::OggVorbisAudioFormat*> (format) != nullptr)
    {
        if (!oggStreamIsComplete (file))
            fail (truncated + "its Ogg stream breaks off without its last page; the file holds " + secondsText (length, sampleRate));

        return;
    }

    std::optional<juce::int64> held;
    const bool isWav = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr;
    const bool isAiff = dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr;

    if (isWav || isAiff)
    {
        // The framework's readers convert these sizes only; for others they
        // leave the samples as they found them.
        const int bits = (int) reader->bitsPerSample;

        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            fail ("cannot read " + quoted (path) + ": its samples have " + juce::String (bits) + " bits (8, 16, 24 and 32 can be read)");

        // Without its sound data chunk, the framework's AIFF reader leaves
        // the start of the sample data (and with an odd sample size the frame
        // size) unset, and reads from wherever that points, or divides by 0.
        if (isAiff && !chunks.hasSampleData)
            fail ("cannot read " + quoted (path) + ": the file has no sound data chunk");

        const auto data = sampleDataOf (*format, file);

        if (!data.has_value() || data->second != numChannels * bits / 8)
            fail ("cannot read " + quoted (path) + ": its header gives no usable layout of the samples");

        // The whole frames between the start of the sample data and the end of the file.
        held = juce::jlimit ((juce::int64) 0, length, (file.getSize() - data->first) / data->second);
    }
    else if (dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr)
    {
        const auto contents = FlacCheck (file).contents (length, numChannels, (int) reader->bitsPerSample, cancelled);

        if (!contents.has_value())
            return;

        if (!contents->seekTableFits)
            fail ("input " + quoted (path) + " is damaged: its FLAC seek table points outside the stream");

        if (!contents->framesFit)
            fail ("input " + quoted (path) + " is damaged: a FLAC frame does not have the stream's " + channelName (numChannels) + " " + juce::String (reader->bitsPerSample) + "-bit layout");

        held = contents->samples;
    }

    if (!held.has_value() || *held >= length)
        return;

    auto message = truncated + "its header promises " + secondsText (length, sampleRate) + ", the file holds " + secondsText (*held, sampleRate);

    // A recorder that stopped before it finished the header leaves a data
    // chunk size larger than the file; the audio itself is intact.
    if (isWav)
        message << " (if it is a recording that was never finished, 'sox --ignore-length' can rewrite its header)";

    fail (message);
}

juce::String InputFile::describe() const
{
    return file.getFileName() + "  (" + reader->getFormatName().upToLastOccurrenceOf (" file", false, true) + ", " + (reader->usesFloatingPointData ? (reader->bitsPerSample == 32 ? juce::String ("32-bit float") : juce::String ("float")) : juce::String (reader->bitsPerSample) + "-bit") + ", " + juce::String (sampleRate, 0) + " Hz, " + channelName (numChannels) + ", " + formatDuration ((double) length / sampleRate) + ")";
}
} // namespace qrender
