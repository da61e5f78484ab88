#include "InputFile.h"

#include "Console.h"
#include "Mp3Check.h"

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
    std::optional<Problem> problem; // none when every chunk fits in the file
    bool hasSampleData = false;
    int wavChannels = 0; // the most any WAV format chunk declares
};

int chunkTag (const char* name)
{
    return (int) juce::ByteOrder::littleEndianInt (name);
}

juce::String chunkName (int tag)
{
    char name[4];
    const auto bytes = juce::ByteOrder::swapIfBigEndian ((juce::uint32) tag); // back to file order
    std::memcpy (name, &bytes, 4);

    for (auto& c : name)
        if (c < 32 || c > 126)
            c = '?';

    return juce::String (name, 4);
}

Problem damagedChunk (Problem::Code code, int tag, juce::int64 claimed, juce::int64 found)
{
    Problem problem;
    problem.code = code;
    problem.name = chunkName (tag);
    problem.expected = (double) claimed;
    problem.found = (double) found;
    return problem;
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

    // As the framework's readers, a chunk is read when it starts before the
    // form's declared end, wherever it ends (a RIFF size too small hides
    // nothing from them).
    while (position < end && position + 8 <= size && in.setPosition (position))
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
            walk.problem = damagedChunk (Problem::Code::inputChunkTooLong, type, length, size - position - 8);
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
                walk.problem = damagedChunk (Problem::Code::inputChunkEntries, type, entries, length);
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

Problem problemOf (Problem::Code code, double found = 0.0)
{
    Problem problem;
    problem.code = code;
    problem.found = found;
    return problem;
}

/** Reads from the framework's MP3 reader so that a read that jumps (the
    player's loop, a new play position) gives the samples a read from the
    start gives there. The framework's reader places a jump by 1152 samples
    a frame, which lands far off in MPEG-2 and 2.5 Layer III streams (576 a
    frame), and in MPEG-1 streams it lands off too, by frames in VBR files
    and by some samples in others. So a jump back opens the file again and
    any jump forward decodes up to the place: the inner reader only ever
    reads on from where it is. A jump back costs decoding from the start,
    which the player's reader thread does far faster than real time. */
class SequentialMp3Reader : public juce::AudioFormatReader
{
public:
    SequentialMp3Reader (const juce::File& fileToRead, std::unique_ptr<juce::AudioFormatReader> first, juce::int64 length)
        : juce::AudioFormatReader (nullptr, first->getFormatName())
        , file (fileToRead)
        , inner (std::move (first))
    {
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        usesFloatingPointData = inner->usesFloatingPointData;
        numChannels = inner->numChannels;
        lengthInSamples = length;
        inner->lengthInSamples = length;
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        if (startSampleInFile < next && !reopen())
            return false;

        // Decodes the stretch before the place and drops it.
        while (next < startSampleInFile)
        {
            const int count = (int) juce::jmin ((juce::int64) scratchSize, startSampleInFile - next);
            scratch.setSize ((int) numChannels, scratchSize, false, false, true);

            if (!inner->read (scratch.getArrayOfWritePointers(), (int) numChannels, next, count))
                return false;

            next += count;
        }

        int* offsetDest[64] = {};

        for (int ch = 0; ch < numDestChannels && ch < 64; ++ch)
            offsetDest[ch] = destSamples[ch] != nullptr ? destSamples[ch] + startOffsetInDestBuffer : nullptr;

        const bool ok = inner->readSamples (offsetDest, juce::jmin (numDestChannels, 64), 0, startSampleInFile, numSamples);
        next = startSampleInFile + numSamples;
        return ok;
    }

private:
    bool reopen()
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> fresh (formats.createReaderFor (file));

        if (fresh == nullptr)
            return false;

        fresh->lengthInSamples = lengthInSamples;
        inner = std::move (fresh);
        next = 0;
        return true;
    }

    static constexpr int scratchSize = 8192;
    const juce::File file;
    std::unique_ptr<juce::AudioFormatReader> inner;
    juce::AudioBuffer<float> scratch;
    juce::int64 next = 0;
};

/** Ends the opening with the problem, about the input as it was given. */
[[noreturn]] void refuseInput (const juce::String& path, Problem problem)
{
    problem.file = path;
    fail (problem);
}
} // namespace

//==============================================================================
void InputFile::open (const juce::String& path, const std::atomic<bool>& cancelled)
{
    file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    using Code = Problem::Code;

    switch (kindOfFile (file))
    {
        case FileKind::missing:
            refuseInput (path, problemOf (Code::inputMissing));
        case FileKind::folder:
            refuseInput (path, problemOf (Code::inputIsFolder));
        case FileKind::other:
            refuseInput (path, problemOf (Code::inputNotRegular));
        case FileKind::regular:
            break;
    }

    {
        juce::FileInputStream probe (file);

        if (probe.failedToOpen())
        {
            Problem problem;
            problem.code = Code::inputUnopenable;
            problem.detail = probe.getStatus().getErrorMessage();
            refuseInput (path, problem);
        }
    }

    const auto chunks = walkChunks (file);

    if (chunks.problem.has_value())
        refuseInput (path, *chunks.problem);

    // Told before the framework reads the header: its WAV reader names more
    // than 128 channels with values outside its channel enumeration.
    if (chunks.wavChannels > 2)
        refuseInput (path, problemOf (Code::inputChannels, chunks.wavChannels));

    // The framework's MP3 decoder reads random bytes as audio and fills a
    // file cut short with silence: its frames are checked before it sees them.
    std::optional<Mp3Frames> mp3;

    if (file.hasFileExtension ("mp3"))
    {
        const auto frames = walkMp3Frames (file);
        mp3 = frames;

        switch (frames.verdict)
        {
            case Mp3Frames::Verdict::notMpeg:
                refuseInput (path, problemOf (Code::inputNotAudio));
            case Mp3Frames::Verdict::damaged:
                refuseInput (path, problemOf (Code::inputMp3Damaged, frames.secondsFound()));
            case Mp3Frames::Verdict::truncated:
            {
                if (!frames.framesPromised.has_value())
                    refuseInput (path, problemOf (Code::inputMp3Truncated, frames.secondsFound()));

                auto problem = problemOf (Code::inputTruncated, frames.secondsFound());
                problem.expected = frames.secondsPromised();
                refuseInput (path, problem);
            }
            case Mp3Frames::Verdict::whole:
                break;
        }
    }

    formats.registerBasicFormats();
    reader.reset (formats.createReaderFor (file));

    if (reader == nullptr)
        refuseInput (path, problemOf (Code::inputNotAudio));

    // The framework's MP3 decoder gives the frames as it decodes them (with
    // the encoder's delay in front and its padding behind), but it counts
    // 1152 samples in every frame, and the frames of MPEG-2 and 2.5 Layer III
    // hold 576; it guesses the length of a file without a VBR tag from the
    // file's size. The length is the frames' own.
    if (mp3.has_value() && reader != nullptr)
    {
        reader->lengthInSamples = mp3->frames * mp3->samplesPerFrame;

        reader = std::make_unique<SequentialMp3Reader> (file, std::move (reader), mp3->frames * mp3->samplesPerFrame);
    }

    numChannels = (int) reader->numChannels;
    sampleRate = reader->sampleRate;
    length = reader->lengthInSamples;

    if (numChannels < 1 || numChannels > 2)
        refuseInput (path, problemOf (Code::inputChannels, numChannels));

    if (!(sampleRate >= 1000.0 && sampleRate <= 1536000.0))
        refuseInput (path, problemOf (Code::inputSampleRate, sampleRate));

    if (length < 0)
        refuseInput (path, problemOf (Code::inputNoLength));

    if (length == 0)
        return;

    juce::AudioFormat* format = nullptr;

    for (auto* candidate : formats)
        if (candidate->getFormatName() == reader->getFormatName())
            format = candidate;

    const auto secondsOf = [this] (juce::int64 samples)
    { return (double) samples / sampleRate; };

    if (dynamic_cast<juce::OggVorbisAudioFormat*> (format) != nullptr)
    {
        if (!oggStreamIsComplete (file))
            refuseInput (path, problemOf (Code::inputOggTruncated, secondsOf (length)));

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
            refuseInput (path, problemOf (Code::inputSampleBits, bits));

        // Without its sound data chunk, the framework's AIFF reader leaves
        // the start of the sample data (and with an odd sample size the frame
        // size) unset, and reads from wherever that points, or divides by 0.
        if (isAiff && !chunks.hasSampleData)
            refuseInput (path, problemOf (Code::inputNoSoundData));

        const auto data = sampleDataOf (*format, file);

        if (!data.has_value() || data->second != numChannels * bits / 8)
            refuseInput (path, problemOf (Code::inputNoSampleLayout));

        // The whole frames between the start of the sample data and the end of the file.
        held = juce::jlimit ((juce::int64) 0, length, (file.getSize() - data->first) / data->second);
    }
    else if (dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr)
    {
        const auto contents = FlacCheck (file).contents (length, numChannels, (int) reader->bitsPerSample, cancelled);

        if (!contents.has_value())
            return;

        if (!contents->seekTableFits)
            refuseInput (path, problemOf (Code::inputFlacSeekTable));

        if (!contents->framesFit)
        {
            Problem problem;
            problem.code = Code::inputFlacFrame;
            problem.expected = numChannels;
            problem.found = (double) reader->bitsPerSample;
            refuseInput (path, problem);
        }

        held = contents->samples;
    }

    if (!held.has_value() || *held >= length)
        return;

    Problem problem;
    problem.code = Code::inputTruncated;
    problem.expected = secondsOf (length);
    problem.found = secondsOf (*held);

    // A recorder that stopped before it finished the header leaves a data
    // chunk size larger than the file; the audio itself is intact.
    problem.flag = isWav;
    refuseInput (path, problem);
}

juce::String InputFile::describe() const
{
    return file.getFileName() + "  (" + reader->getFormatName().upToLastOccurrenceOf (" file", false, true) + ", " + (reader->usesFloatingPointData ? (reader->bitsPerSample == 32 ? juce::String ("32-bit float") : juce::String ("float")) : juce::String (reader->bitsPerSample) + "-bit") + ", " + juce::String (sampleRate, 0) + " Hz, " + channelName (numChannels) + ", " + formatDuration ((double) length / sampleRate) + ")";
}
} // namespace qrender
