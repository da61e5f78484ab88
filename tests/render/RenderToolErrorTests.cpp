// quelara-render on bad input: one clear line, exit status 2, and nothing
// written or damaged. Also the listing and information options.

#include "RenderToolSupport.h"

#include "core/FactoryPresets.h"
#include "core/Parameters.h"

#include <cstring>
#include <functional>

#if !JUCE_WINDOWS
#include <sys/stat.h>
#endif

using namespace rendertest;

namespace
{
using Prepare = std::function<void (const juce::File& work)>;

// One row of the table: a command line, what its error line must contain, and the files it needs
// beyond those BadInput::SetUp makes.
struct BadCase
{
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters and digits.
    const char* name;
    // The arguments as the tool gets them. Relative paths refer to the work folder.
    juce::StringArray args;
    // Searched for anywhere in stderr, so it can stop before a part that varies, such as the full
    // path after "folder '".
    const char* fragment;
    // Empty for rows that need no files of their own; SetUp tests it before the call.
    Prepare prepare = {}; // makes the case's own files in the work folder
};

//==============================================================================
// Damaged inputs: five seconds of mono audio, of which the file keeps only
// the start, as a failed copy leaves it.
constexpr double damagedRate = 44100.0;
// 220500 / 44100 = 5.000, the length the messages must give as promised.
constexpr int promisedFrames = 220500; // 5.000 s
// 30605 / 44100 = 0.69399, which rounds to the 0.694 s in the messages. A change here needs the
// same change in the table's fragments.
constexpr int heldFrames = 30605;      // 0.694 s

/** Where the sample data starts: after the header of the named chunk, plus
    what that chunk carries before the samples (AIFF's offset and block size). */
size_t sampleDataStart (const juce::MemoryBlock& bytes, const char* chunk, size_t extra)
{
    const auto* data = static_cast<const char*> (bytes.getData());

    // The search starts after the 12 bytes of form ID, size and type that open a WAV or AIFF file.
    // It moves byte by byte instead of from chunk to chunk, and the bound keeps the 8-byte chunk
    // header inside the block.
    for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, chunk, 4) == 0)
            return i + 8 + extra;

    // A missing chunk fails the test. The block's size is returned as a position, which keepStart
    // then rejects as not shorter than the file.
    ADD_FAILURE() << "no " << chunk << " chunk";
    return bytes.getSize();
}

// Writes the undamaged file and returns its bytes, from which the callers cut or patch their
// damaged version. The audio is mono, so a frame is a single sample.
juce::MemoryBlock writeFiveSeconds (const juce::File& file, int bits)
{
    writeAudio (file, makeMusic (1, damagedRate, (double) promisedFrames / damagedRate), damagedRate, bits);
    juce::MemoryBlock bytes;
    EXPECT_TRUE (file.loadFileAsData (bytes));
    return bytes;
}

// Replaces the file by its first numBytes bytes. A cut that would remove nothing is a failure,
// since the case would then test a whole file.
void keepStart (const juce::File& file, const juce::MemoryBlock& bytes, size_t numBytes)
{
    ASSERT_LT (numBytes, bytes.getSize());
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), numBytes));
}

/** A WAV or AIFF file cut inside the frame after `heldFrames`. */
Prepare cutUncompressed (const char* name, int bits, const char* chunk, size_t extra)
{
    // Captured by value, because the function runs in SetUp, long after this call has returned.
    // The two names are kept as pointers and must be string literals or live as long.
    return [=] (const juce::File& work)
    {
        const auto file = work.getChildFile (name);
        const auto bytes = writeFiveSeconds (file, bits);
        const auto frameBytes = (size_t) (bits / 8);
        // The extra byte leaves a broken frame at the end. With 16 bits the file keeps 30605 * 2 +
        // 1 = 61211 bytes of samples, with 24 bits 30605 * 3 + 1 = 91816; both must be reported as
        // 30605 whole frames, 0.694 s.
        keepStart (file, bytes, sampleDataStart (bytes, chunk, extra) + heldFrames * frameBytes + 1);
    };
}

/** A compressed file cut after a share of its bytes. */
Prepare cutCompressed (const char* name, int bits, double share)
{
    // Bytes and frames have no fixed relation in a compressed stream, so the cut is a share of the
    // file. For that reason the FLAC row expects only "the file holds 0." and the Ogg row names no
    // time at all.
    return [=] (const juce::File& work)
    {
        const auto file = work.getChildFile (name);
        const auto bytes = writeFiveSeconds (file, bits);
        keepStart (file, bytes, (size_t) ((double) bytes.getSize() * share));
    };
}

/** A whole WAV file whose data chunk claims far more than the file holds,
    as a recorder that stopped before finishing its header leaves it. */
void writeOversizedDataChunk (const juce::File& work)
{
    const auto file = work.getChildFile ("unfinished.wav");
    auto bytes = writeFiveSeconds (file, 16);
    const auto start = sampleDataStart (bytes, "data", 0);
    // The chunk's size field is the four bytes just before its samples.
    auto* sizeField = static_cast<juce::uint8*> (bytes.getData()) + start - 4;
    // Read as 16-bit mono this is over a billion frames, while the file still has all its 220500.
    // The message must therefore give 5.000 s as the length held.
    const juce::uint8 claimed[] = { 0xf0, 0xff, 0xff, 0x7f }; // 0x7ffffff0, little-endian
    std::memcpy (sizeField, claimed, sizeof (claimed));
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

/** A whole WAV file followed by a cue chunk that claims a gigabyte and holds
    four bytes; the RIFF size counts it in. */
void writeWavWithOversizedCueChunk (const juce::File& work)
{
    const auto file = work.getChildFile ("cue.wav");
    writeAudio (file, makeMusic (1, damagedRate, 0.5), damagedRate, 16);
    juce::MemoryBlock block;
    ASSERT_TRUE (file.loadFileAsData (block));

    {
        // The stream appends to the block, and the block gets its final size only when the stream
        // is destroyed. The braces end its life before getSize is called below.
        juce::MemoryOutputStream cue (block, true);
        cue.write ("cue ", 4);
        // 0x40000000 is the 1073741824 in the expected message. The next integer is all that
        // follows the length, hence "only 4 follow it".
        cue.writeInt (0x40000000); // the length
        cue.writeInt (100000);     // the number of cue points
    }

    // The RIFF size leaves out the form ID and the size field itself, 8 bytes together. It is
    // stored little-endian at offset 4. Corrected this way, the header agrees with the file's
    // length and the cue chunk's own claim is the only damage.
    const auto riffSize = juce::ByteOrder::swapIfBigEndian ((juce::uint32) block.getSize() - 8);
    std::memcpy (block.begin() + 4, &riffSize, 4);
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
}

/** An AIFF file whose sound data chunk has another name: the header
    promises samples, and nothing says where they are. */
void writeAiffWithoutSoundData (const juce::File& work)
{
    const auto file = work.getChildFile ("nodata.aiff");
    auto bytes = writeFiveSeconds (file, 16);
    // sampleDataStart gives the position after the 8-byte chunk header; taking 8 off leads back to
    // the chunk's ID.
    const auto chunk = sampleDataStart (bytes, "SSND", 0) - 8;
    // The new ID is as long as the old one, so every size and offset in the file stays right and
    // only the chunk's name is unknown.
    std::memcpy (static_cast<char*> (bytes.getData()) + chunk, "XSND", 4);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

/** A preset document and a state block grown past the 1 MB limit, the
    preset with a comment, the state with bytes after its end. */
void writeOversizedPresetFiles (const juce::File& work)
{
    // 1048576 bytes of padding alone, so with the document or the state in front of it each file
    // is over the limit.
    const juce::String padding = juce::String::repeatedString ("x", 1024 * 1024);
    // The preset is well-formed and the padding sits in a comment, which leaves the size as the
    // reason to refuse it.
    ASSERT_TRUE (work.getChildFile ("big.quelara").replaceWithText ("<?xml version=\"1.0\"?>\n<QUELARA presetName=\"Big\"><PARAM id=\"mix\" value=\"50\"/></QUELARA>\n<!-- " + padding + " -->\n"));
    juce::MemoryBlock state;
    // A real processor supplies the state, so the start of big.state is what the plug-in itself
    // would save.
    QuelaraProcessor processor;
    processor.getStateInformation (state);
    state.append (padding.toRawUTF8(), padding.getNumBytesAsUTF8());
    ASSERT_TRUE (work.getChildFile ("big.state").replaceWithData (state.getData(), state.getSize()));
}

/** Preset and state files the framework's XML reader would loop on for ever
    (a processing instruction inside the content) or read differently from
    the plug-in (an attribute given twice). */
void writeHostileSettingFiles (const juce::File& work)
{
    // The first text is used both as a preset file and inside a state block, the second only
    // inside a state block.
    const juce::String loops = "<?xml version=\"1.0\"?>\n<QUELARA presetName=\"X\"><?pi x?>text<PARAM id=\"mix\" value=\"5\"/></QUELARA>";
    const juce::String twice = "<QUELARA presetName=\"X\"><PARAM id=\"mix\" value=\"5\" value=\"6\"/></QUELARA>";
    ASSERT_TRUE (work.getChildFile ("loops.quelara").replaceWithText (loops));

    for (const auto& [name, text] : { std::pair{ "loops.state", loops }, std::pair{ "twice.state", twice } })
    {
        // The block is framed by hand: a leading number, the text's length in bytes, the text and
        // a closing zero. With the frame complete, the refusal has to come from the XML inside.
        juce::MemoryOutputStream block;
        block.writeInt (0x21324356);
        block.writeInt ((int) text.getNumBytesAsUTF8());
        block << text;
        block.writeByte (0);
        ASSERT_TRUE (work.getChildFile (name).replaceWithData (block.getData(), block.getDataSize()));
    }
}

// A plain open of a FIFO for reading waits until someone opens it for writing, and nobody does
// here. A tool that opened it before checking the file's type would hang until the time limit of
// the test ends it.
void makeFifo (const juce::File& work)
{
#if !JUCE_WINDOWS
    ASSERT_EQ (::mkfifo (work.getChildFile ("fifo").getFullPathName().toRawUTF8(), 0644), 0);
#else
    // Without FIFOs the parameter has no use; this keeps the compiler from warning.
    juce::ignoreUnused (work);
#endif
}

// The table behind BadInput. It is built before the tests run, so rows only name their files: the
// shared ones come from SetUp, the others from the row's prepare function. Each row should be
// wrong in one way only, or the fragment may not be the error reported first. OutputIsInput passes
// -y for that reason: otherwise the existing file would be a second ground for refusal.
std::vector<BadCase> badCases()
{
    return {
        { "MissingInput", { "gone.wav", "out.wav" }, "input 'gone.wav' does not exist" },
        { "InputIsAFolder", { "folder", "out.wav" }, "'folder' is a folder" },
        { "InputNotAudio", { "notes.txt", "out.wav" }, "cannot read 'notes.txt': not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file" },
        { "ThreeChannels", { "three.wav", "out.wav" }, "has 3 channels" },
        { "UnknownPreset", { "--preset", "Nope", "in.wav", "out.wav" }, "unknown preset 'Nope'" },
        { "MissingPresetFile", { "--preset-file", "none.quelara", "in.wav", "out.wav" }, "preset file 'none.quelara' does not exist" },
        { "PresetFileNotXml", { "--preset-file", "broken.quelara", "in.wav", "out.wav" }, "'broken.quelara' is not an XML document" },
        { "PresetFileOtherRoot", { "--preset-file", "other.quelara", "in.wav", "out.wav" }, "'other.quelara' is not a QUELARA preset (root element <SOMETHING>)" },
        { "StateNotABlock", { "--state", "notes.txt", "in.wav", "out.wav" }, "'notes.txt' is not a QUELARA state block" },
        { "UnknownParameter", { "--set", "loThreshold=-20", "in.wav", "out.wav" }, "unknown parameter ID 'loThreshold'" },
        { "UnknownChoiceText", { "--set", "loFocus=SIDEWAYS", "in.wav", "out.wav" }, "'SIDEWAYS' is not one of ALL, MID, SIDE" },
        { "ChoiceIndexNotWhole", { "--set", "os=1.5", "in.wav", "out.wav" }, "'1.5' is not a choice index" },
        { "NotANumber", { "--set", "ceiling=loud", "in.wav", "out.wav" }, "--set ceiling: 'loud' is not a number" },
        { "NumberWithJunk", { "--set", "push=3dBx", "in.wav", "out.wav" }, "'3dBx' is not a number" },
        { "NotASwitchValue", { "--set", "softClip=maybe", "in.wav", "out.wav" }, "'maybe' is not a switch value" },
        { "SetWithoutEquals", { "--set", "ceiling", "in.wav", "out.wav" }, "--set needs ID=VALUE, not 'ceiling'" },
        { "SetWithoutValue", { "--set", "ceiling=", "in.wav", "out.wav" }, "the value is missing" },
        { "TwoSettingSources", { "--preset", "Init", "--state", "x", "in.wav", "out.wav" }, "only one of --preset, --preset-file and --state" },
        { "UnwritableExtension", { "in.wav", "out.mp3" }, "unknown output type '.mp3'" },
        { "NoExtension", { "in.wav", "out" }, "unknown output type '(no extension)'" },
        { "OutputFolderMissing", { "in.wav", "nowhere/out.wav" }, "does not exist" },
        { "OutputIsInput", { "-y", "in.wav", "folder/../in.wav" }, "'folder/../in.wav' is the input file itself" },
        { "OutputIsInputThroughLink", { "-y", "in.wav", "link.wav" }, "'link.wav' is the input file itself" },
        { "OutputExists", { "in.wav", "existing.wav" }, "'existing.wav' already exists (use -y or --overwrite" },
        { "Float32ForFlac", { "--bits", "32f", "in.wav", "out.flac" }, "--bits 32f: FLAC files hold 16 or 24-bit samples only" },
        { "Float32ForAiff", { "--bits", "32f", "in.wav", "out.aiff" }, "--bits 32f: AIFF files hold 16 or 24-bit" },
        { "BadBits", { "--bits", "20", "in.wav", "out.wav" }, "--bits: '20' is not one of 16, 24, 32f" },
        { "BlockZero", { "--block", "0", "in.wav", "out.wav" }, "--block: '0' is not a block size from 1 to 65536" },
        { "BlockTooBig", { "--block=70000", "in.wav", "out.wav" }, "--block: '70000' is not a block size" },
        { "TargetNotANumber", { "--target-lufs", "loud", "in.wav", "out.wav" }, "--target-lufs: 'loud' is not a number" },
        { "UnknownOption", { "--louder", "in.wav", "out.wav" }, "unknown option '--louder'" },
        { "OptionWithoutValue", { "in.wav", "out.wav", "--preset" }, "option --preset needs a value" },
        { "NoArguments", {}, "missing INPUT and OUTPUT" },
        { "OnlyInput", { "in.wav" }, "missing OUTPUT" },
        { "ThreeArguments", { "in.wav", "out.wav", "more.wav" }, "unexpected argument 'more.wav'" },

        // Delivery: dither, sample rate, batches.
        { "UnknownDither", { "--dither", "noise", "in.wav", "out.wav" }, "--dither: 'noise' is not one of tpdf, shaped, off" },
        { "RateZero", { "--rate", "0", "in.wav", "out.wav" }, "--rate: '0' is not a sample rate the resampler takes (a whole number of Hz from 8000 to 384000)" },
        { "RateFractional", { "--rate", "44100.5", "in.wav", "out.wav" }, "--rate: '44100.5' is not a sample rate the resampler takes" },
        { "RateTooHigh", { "--rate=1000000", "in.wav", "out.wav" }, "--rate: '1000000' is not a sample rate the resampler takes" },
        { "OutputFolderIsAFile", { "-o", "notes.txt", "in.wav" }, "-o 'notes.txt' is not a folder" },
        { "OutputFolderMissingForBatch", { "-o", "nowhere", "in.wav" }, "output folder 'nowhere' does not exist" },
        { "TwoInputsOneBaseName", { "-o", "folder", "in.wav", "folder/../in.wav" }, "inputs 'in.wav' and 'folder/../in.wav' would both be written as 'in.wav'" },
        { "BaseNamesDifferingInCase", { "-o", "folder", "--format", "wav", "in.wav", "IN.flac" }, "would both be written as 'IN.wav'" },
        { "UnknownFormat", { "-o", "folder", "--format", "mp3", "in.wav" }, "--format: 'mp3' is not one of wav, aiff, flac" },
        { "FormatWithoutFolder", { "--format", "wav", "in.wav", "out.wav" }, "--format goes with -o DIR" },
        { "JobsZero", { "-j", "0", "-o", "folder", "in.wav" }, "-j: '0' is not a number of jobs from 1 to 256" },
        { "BatchWithoutInput", { "-o", "folder" }, "missing INPUT" },
        { "OutputFolderUnwritable", { "-o", "/proc", "in.wav" }, "cannot create a file in '/proc'" },
        { "ReportFolderMissing", { "--report", "nowhere/r.json", "in.wav", "out.wav" }, "--report: folder '" },
        { "ReportIsAFolder", { "--report", "folder", "in.wav", "out.wav" }, "--report 'folder' is a folder" },
        { "AlbumWithoutFolder", { "--album", "in.wav", "out.wav" }, "--album goes with -o DIR INPUT..." },
        { "SeedNegative", { "--seed", "-1", "in.wav", "out.wav" }, "--seed: '-1' is not a whole number from 0 to 4294967295" },

        // Damaged files: nothing plays silence in place of what is missing.
        { "TruncatedWav16", { "cut16.wav", "out.wav" }, "input 'cut16.wav' is truncated: its header promises 5.000 s, the file holds 0.694 s", cutUncompressed ("cut16.wav", 16, "data", 0) },
        { "TruncatedWav24", { "cut24.wav", "out.wav" }, "input 'cut24.wav' is truncated: its header promises 5.000 s, the file holds 0.694 s", cutUncompressed ("cut24.wav", 24, "data", 0) },
        { "TruncatedWav32f", { "cut32.wav", "out.wav" }, "input 'cut32.wav' is truncated: its header promises 5.000 s, the file holds 0.694 s", cutUncompressed ("cut32.wav", 32, "data", 0) },
        { "TruncatedAiff", { "cut.aiff", "out.wav" }, "input 'cut.aiff' is truncated: its header promises 5.000 s, the file holds 0.694 s", cutUncompressed ("cut.aiff", 24, "SSND", 8) },
        { "TruncatedFlac", { "cut.flac", "out.wav" }, "input 'cut.flac' is truncated: its header promises 5.000 s, the file holds 0.", cutCompressed ("cut.flac", 24, 0.14) },
        { "TruncatedOgg", { "cut.ogg", "out.wav" }, "input 'cut.ogg' is truncated: its Ogg stream breaks off without its last page", cutCompressed ("cut.ogg", 16, 0.5) },
        { "WavDataChunkLargerThanFile", { "unfinished.wav", "out.wav" }, "the file holds 5.000 s (if it is a recording that was never finished, 'sox --ignore-length' can rewrite its header)", writeOversizedDataChunk },

        { "WavMetadataChunkLargerThanFile", { "cue.wav", "out.wav" }, "input 'cue.wav' is damaged: its 'cue ' chunk claims 1073741824 bytes, and only 4 follow it", writeWavWithOversizedCueChunk },
        { "AiffWithoutSoundData", { "nodata.aiff", "out.wav" }, "cannot read 'nodata.aiff': the file has no sound data chunk", writeAiffWithoutSoundData },

        // Only regular files are opened, and preset and state files are small.
        { "PresetFileIsADevice", { "--preset-file", "/dev/zero", "in.wav", "out.wav" }, "preset file '/dev/zero' is not a regular file" },
        { "StateFileIsADevice", { "--state", "/dev/zero", "in.wav", "out.wav" }, "state file '/dev/zero' is not a regular file" },
        { "InputIsADevice", { "/dev/zero", "out.wav" }, "input '/dev/zero' is not a regular file" },
        { "PresetFileIsAFifo", { "--preset-file", "fifo", "in.wav", "out.wav" }, "preset file 'fifo' is not a regular file", makeFifo },
        { "StateFileIsAFifo", { "--state", "fifo", "in.wav", "out.wav" }, "state file 'fifo' is not a regular file", makeFifo },
        { "InputIsAFifo", { "fifo", "out.wav" }, "input 'fifo' is not a regular file", makeFifo },
        { "PresetFileIsAFolder", { "--preset-file", "folder", "in.wav", "out.wav" }, "preset file 'folder' is a folder" },
        { "PresetFileTooLarge", { "--preset-file", "big.quelara", "in.wav", "out.wav" }, "preset file 'big.quelara' is larger than 1 MB", writeOversizedPresetFiles },
        { "StateFileTooLarge", { "--state", "big.state", "in.wav", "out.wav" }, "state file 'big.state' is larger than 1 MB", writeOversizedPresetFiles },
        { "PresetFileTheXmlReaderLoopsOn", { "--preset-file", "loops.quelara", "in.wav", "out.wav" }, "preset file 'loops.quelara' is not an XML document", writeHostileSettingFiles },
        { "StateFileTheXmlReaderLoopsOn", { "--state", "loops.state", "in.wav", "out.wav" }, "state file 'loops.state' is not a QUELARA state block", writeHostileSettingFiles },
        { "StateFileWithAnAttributeTwice", { "--state", "twice.state", "in.wav", "out.wav" }, "state file 'twice.state' is not a QUELARA state block", writeHostileSettingFiles },
    };
}

// GoogleTest finds this by argument type and shows the command line of a failed row instead of the
// raw bytes of the struct.
void PrintTo (const BadCase& c, std::ostream* os)
{
    *os << c.args.joinIntoString (" ");
}

// Runs once for each row. SetUp lays out valid files as well as bad ones, so that a row's command
// line fails only for the fault it is about.
class BadInput : public RenderToolTest, public ::testing::WithParamInterface<BadCase>
{
protected:
    void SetUp() override
    {
        RenderToolTest::SetUp();
        // A good input: rows about options, presets or outputs must not fail on reading it.
        writeAudio (work.getChildFile ("in.wav"), makeMusic (2, 44100.0, 0.5), 44100.0, 24);
        // A tenth of a second in three channels. A new AudioBuffer holds undefined samples, so it
        // is cleared before it is written.
        juce::AudioBuffer<float> three (3, 4410);
        three.clear();
        writeAudio (work.getChildFile ("three.wav"), three, 44100.0, 16);
        // Serves as a wrong input, as a valid -o folder, and as the way to spell in.wav
        // differently: "folder/../in.wav" resolves only if the folder exists.
        work.getChildFile ("folder").createDirectory();
        work.getChildFile ("notes.txt").replaceWithText ("not audio at all");
        // This one breaks off inside a tag, so it does not parse. The next one parses but has
        // another root element, which needs a different message.
        work.getChildFile ("broken.quelara").replaceWithText ("<QUELARA presetName=\"x\"><PARAM id=");
        work.getChildFile ("other.quelara").replaceWithText ("<?xml version=\"1.0\"?>\n<SOMETHING/>");
        // Not audio on purpose: a known text shows at once if the tool has touched the file.
        work.getChildFile ("existing.wav").replaceWithText ("precious bytes");
        // link.wav becomes a symbolic link to in.wav, so writing to it would destroy the input
        // under another name.
        work.getChildFile ("in.wav").createSymbolicLink (work.getChildFile ("link.wav"), true);

        // Comes last, so that a row can build on the shared files or replace them. Calling an
        // empty std::function would throw.
        if (GetParam().prepare)
            GetParam().prepare (work);
    }
};
} // namespace

TEST_P (BadInput, OneLineExitTwoAndNothingWritten)
{
    const auto& c = GetParam();
    // Taken after SetUp, so the files of the row's own prepare function count as already there.
    const auto before = workFiles();
    // A run that waits for ever is ended, so that it fails instead of hanging.
    const auto result = runTool (c.args, work, "timeout -s KILL 60 ");

    // A run ended by the time limit is killed and cannot have status 2, so a hang fails here.
    EXPECT_EQ (result.status, 2);
    EXPECT_TRUE (result.out.isEmpty()) << result.out;
    EXPECT_TRUE (result.err.startsWith ("quelara-render: error: ")) << result.err;
    EXPECT_TRUE (result.err.contains (c.fragment)) << "expected '" << c.fragment << "' in: " << result.err;
    // The final line break is trimmed first; any other one means a second line.
    EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << "one line only: " << result.err;

    // No output, no temporary file, and the existing file untouched.
    EXPECT_EQ (workFiles(), before);
    EXPECT_EQ (work.getChildFile ("existing.wav").loadFileAsString(), "precious bytes");
}

// Each row becomes a test of its own, for example
// Table/BadInput.OneLineExitTwoAndNothingWritten/MissingInput, and can be run alone by that name.
INSTANTIATE_TEST_SUITE_P (Table, BadInput, ::testing::ValuesIn (badCases()),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

// With -y the tool may replace the output, but only by a finished render. Here the run fails
// before that, and the old file has to survive byte for byte.
TEST_F (RenderToolTest, FailedRenderLeavesAnExistingOutputByteIdentical)
{
    writeAudio (work.getChildFile ("in.wav"), makeMusic (2, 44100.0, 0.5), 44100.0, 24);
    const auto existing = work.getChildFile ("out.wav");
    // Mono, 22.05 kHz and 0.3 s, unlike the render of in.wav, so a replaced file could not have
    // the same bytes.
    writeAudio (existing, makeMusic (1, 22050.0, 0.3, 0.1f), 22050.0, 16);
    juce::MemoryBlock original;
    ASSERT_TRUE (existing.loadFileAsData (original));

    // Each run passes -y, so the existing file is not what it is refused for. The causes are a
    // parameter, a preset file and an input, which the tool checks in different places.
    for (const auto& args : { juce::StringArray{ "-y", "--set", "nope=1", "in.wav", "out.wav" },
                              juce::StringArray{ "-y", "--preset-file", "missing.quelara", "in.wav", "out.wav" },
                              juce::StringArray{ "-y", "missing.wav", "out.wav" } })
    {
        const auto result = run (args);
        EXPECT_EQ (result.status, 2) << args.joinIntoString (" ");

        juce::MemoryBlock now;
        ASSERT_TRUE (existing.loadFileAsData (now));
        EXPECT_TRUE (now == original) << args.joinIntoString (" ");
    }

    EXPECT_EQ (workFiles(), juce::StringArray ({ "in.wav", "out.wav" }));
}

TEST_F (RenderToolTest, AudioFilesThatOnceFailedTheFuzzerEndCleanly)
{
    // Inputs that once crashed the audio_headers fuzz target, fed to the tool
    // under the name that target gives them (the first byte picks the
    // extension): each is refused with one line and status 2 or rendered,
    // and a refused one leaves nothing behind.
    const auto files = juce::File (QUELARA_SOURCE_DIR).getChildFile ("fuzz/regressions/audio_headers").findChildFiles (juce::File::findFiles, false);
    // An empty or moved folder must fail; otherwise the loop would pass without having tested a
    // file.
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        // The first byte is read below to choose the name, so there has to be one.
        ASSERT_GT (bytes.getSize(), 0u);

        // The order decides which reader a file meets: a first byte of 6 gives 6 % 4 = 2, so
        // input.flac. It has to stay the same as in the fuzz target.
        static const char* const names[] = { "input.wav", "input.aiff", "input.flac", "input.ogg" };
        const auto input = work.getChildFile (names[static_cast<const juce::uint8*> (bytes.getData())[0] % 4]);
        // The selecting byte is not part of the audio file and is left out.
        ASSERT_TRUE (input.replaceWithData (static_cast<const char*> (bytes.getData()) + 1, bytes.getSize() - 1));

        const auto result = runTool ({ "-q", "-y", input.getFileName(), "out.wav" }, work, "timeout -s KILL 60 ");
        // A crash or a kill by the time limit gives some other status, so it fails here along with
        // any unexpected exit code.
        EXPECT_TRUE (result.status == 0 || result.status == 2) << "status " << result.status << ": " << result.err;

        if (result.status == 2)
        {
            EXPECT_TRUE (result.err.startsWith ("quelara-render: error: ")) << result.err;
            EXPECT_EQ (workFiles(), juce::StringArray ({ input.getFileName() }));
        }

        // The next file may get another extension. Without a fresh folder the earlier input and
        // out.wav would still be there and spoil the listing above.
        work.deleteRecursively();
        ASSERT_TRUE (work.createDirectory());
    }
}

#if !JUCE_WINDOWS
// Runs the tool once for each signal, with an output that already exists: the old file must stay
// and no temporary one may be left.
TEST_F (RenderToolTest, InterruptedRenderLeavesNothingBehind)
{
    // Long enough that the signal arrives while it renders.
    writeAudio (work.getChildFile ("in.wav"), makeMusic (2, 96000.0, 40.0, 0.3f), 96000.0, 16);

    struct Stop
    {
        // The name without its SIG prefix, as the helper takes it.
        const char* signalName;
        // 128 plus the signal number: 2 for SIGINT gives 130, 15 for SIGTERM gives 143.
        int status;
    };

    for (const auto& stop : { Stop{ "INT", 130 }, Stop{ "TERM", 143 } })
    {
        SCOPED_TRACE (stop.signalName);
        // Written anew in each round, so the second signal is tested from the same start even if
        // the first one damaged the file.
        ASSERT_TRUE (work.getChildFile ("out.wav").replaceWithText ("precious bytes"));

        // The clock covers the whole helper call, including the tool's start and the wait for the
        // signal, not just the time it takes to stop.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto result = runToolInterruptedWhileWriting ({ "-y", "--set", "os=2", "in.wav", "out.wav" }, work, stop.signalName, work);
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

        EXPECT_EQ (result.status, stop.status) << result.err;
        EXPECT_TRUE (result.err.contains ("interrupted; '" + work.getChildFile ("out.wav").getFullPathName() + "' was not written")) << result.err;
        EXPECT_LT (seconds, 5.0) << "a generous bound: it stops within a chunk";

        EXPECT_EQ (work.getChildFile ("out.wav").loadFileAsString(), "precious bytes");
        EXPECT_EQ (workFiles(), juce::StringArray ({ "in.wav", "out.wav" }));
    }
}
#endif

//==============================================================================
TEST_F (RenderToolTest, ListsEveryFactoryPresetInOrder)
{
    const auto result = run ({ "--list-presets" });
    ASSERT_EQ (result.status, 0) << result.err;

    juce::StringArray lines;
    // The last line break is trimmed so that it does not add an empty row to the count.
    lines.addLines (result.out.trimEnd());
    // An assertion, because the loop reads one line for each preset.
    ASSERT_EQ (lines.size(), numFactoryPresets);

    for (int i = 0; i < numFactoryPresets; ++i)
    {
        const auto& preset = factoryPresets()[(size_t) i];
        // Columns are padded with spaces, which split into empty tokens; without them field 0 is
        // the index and field 1 the category. Names such as "Club Master" contain spaces
        // themselves, so the name is compared with the end of the line instead.
        auto fields = juce::StringArray::fromTokens (lines[i], false);
        fields.removeEmptyStrings();
        EXPECT_EQ (fields[0].getIntValue(), i) << lines[i];
        EXPECT_EQ (fields[1], juce::String (preset.category)) << lines[i];
        EXPECT_TRUE (lines[i].endsWith (preset.name)) << lines[i];
    }
}

TEST_F (RenderToolTest, ListsEveryParameterWithRangeDefaultAndChoices)
{
    const auto result = run ({ "--list-params" });
    ASSERT_EQ (result.status, 0) << result.err;

    juce::StringArray lines;
    lines.addLines (result.out.trimEnd());
    ASSERT_EQ (lines.size(), QuP::numParameters);

    // The space after the ID makes it match as a whole word: an ID that is merely the start of a
    // longer one does not pass.
    for (int i = 0; i < QuP::numParameters; ++i)
        EXPECT_TRUE (lines[i].startsWith (QuP::parameterIds()[i] + " ")) << lines[i];

    // Finds a parameter's line by its position in parameterIds, which the loop above has just
    // checked. An unknown ID gives index -1 and so an empty string, on which the expectations
    // fail.
    const auto line = [&] (const juce::String& id)
    {
        return lines[QuP::parameterIds().indexOf (id)];
    };

    // Samples of the kinds of parameter: a range with a unit, a choice with its default index and
    // text, a list of choices and a switch.
    EXPECT_TRUE (line ("ceiling").contains ("-12 .. 0 dB")) << line ("ceiling");
    EXPECT_TRUE (line ("ceiling").contains ("default -0.1 dB")) << line ("ceiling");
    EXPECT_TRUE (line ("loMode").contains ("default 1 (OPTO)")) << line ("loMode");
    EXPECT_TRUE (line ("os").contains ("0 OFF, 1 2X, 2 4X")) << line ("os");
    EXPECT_TRUE (line ("limOn").contains ("default on")) << line ("limOn");
    EXPECT_TRUE (line ("x1").contains ("Split Low") && line ("x1").contains ("30 .. 1000 Hz")) << line ("x1");
}

TEST_F (RenderToolTest, VersionAndHelp)
{
    const auto version = run ({ "--version" });
    EXPECT_EQ (version.status, 0);
    const auto words = juce::StringArray::fromTokens (version.out.trim(), false);
    // Exactly the program's name and the version; the checks below index both words.
    ASSERT_EQ (words.size(), 2) << version.out;
    EXPECT_EQ (words[0], "quelara-render");
    // Checks only the form, digits with at least one dot, so a new version number needs no change
    // here.
    EXPECT_TRUE (words[1].containsOnly ("0123456789.") && words[1].contains (".")) << version.out;

    const auto help = run ({ "--help" });
    EXPECT_EQ (help.status, 0);

    // Looks for the option names alone, which leaves the wording and layout of the help free to
    // change.
    for (auto option : { "--preset", "--preset-file", "--state", "--set", "--target-lufs", "--bits", "--block",
                         "--list-presets", "--list-params", "--overwrite", "--quiet", "--version" })
        EXPECT_TRUE (help.out.contains (option)) << option;
}
