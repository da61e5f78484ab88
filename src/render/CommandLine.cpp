/*
 * Turns the tool's argument list into one Options value and supplies the help and version texts.
 * parseCommandLine walks the arguments once through ArgumentReader, setting plain arguments aside
 * and storing option values as they are met, with parseNumber deciding what counts as a number.
 * Rules that involve several options wait until the walk is over, so the order on the line does
 * not matter to them. Bad usage leaves through fail(), which throws; whether files or presets
 * exist is not looked at.
 */
#include "CommandLine.h"

#include "Console.h"
#include "Resampler.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#ifndef QUELARA_VERSION_STRING
#define QUELARA_VERSION_STRING "unknown"
#endif

namespace qrender
{
namespace
{
// Hands out the arguments one after the other and never goes back, so an option's value taken by
// valueFor() is not seen again as an argument of its own. It keeps a reference, so the array must
// outlive the reader.
class ArgumentReader
{
public:
    explicit ArgumentReader (const juce::StringArray& argsToRead)
        : args (argsToRead)
    {
    }

    bool hasMore() const { return index < args.size(); }
    juce::String next() { return args[index++]; }

    /** The value of an option: the text after '=' or the next argument. */
    juce::String valueFor (const juce::String& option, const std::optional<juce::String>& inlineValue)
    {
        // An empty inline value still counts as given: --report= yields an empty string and does
        // not take the next argument, which leaves it to the option to refuse emptiness.
        if (inlineValue.has_value())
            return *inlineValue;

        if (!hasMore())
            fail ("option " + option + " needs a value");

        // The next argument is taken whatever it looks like, so in --target-lufs -14 the -14
        // becomes the value rather than an unknown option.
        return next();
    }

private:
    const juce::StringArray& args;
    int index = 0;
};
} // namespace

// Converts with strtod and accepts the text only when the conversion used all of it: " -14.5 "
// gives -14.5, while "12dB", "1e400" and "inf" give no value. Callers add their own range and
// whole-number checks.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return std::nullopt;

    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    // strtod sets errno on a range error but does not reset it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const double value = std::strtod (utf8.c_str(), &end);

    // The four tests catch, in turn, text with no number at its start, text left over after the
    // number, a value out of double's range, and a spelled-out inf or nan, which strtod itself
    // accepts.
    if (end == utf8.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite (value))
        return std::nullopt;

    return value;
}

// A repeated option replaces its earlier value, except that --set adds to the list and the three
// setting sources are counted. The requests that only print and the -o form return early; the last
// return means exactly one INPUT and one OUTPUT.
Options parseCommandLine (const juce::StringArray& args)
{
    Options options;
    juce::StringArray positional;
    ArgumentReader reader (args);
    bool optionsEnded = false;
    // Counts uses of --preset, --preset-file and --state, not which ones, so giving the same one
    // twice is refused as well.
    int settingSources = 0;

    while (reader.hasMore())
    {
        const auto arg = reader.next();

        // A lone - is a plain argument, and after -- so is everything, which is how an input whose
        // name begins with a dash can be given.
        if (optionsEnded || !arg.startsWith ("-") || arg == "-")
        {
            positional.add (arg);
            continue;
        }

        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        juce::String option = arg;
        std::optional<juce::String> inlineValue;

        // Only long options take the = form, split at the first = so that --set=ceiling=-1 leaves
        // ceiling=-1 as the value. -j=4 stays whole and ends as an unknown option.
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            option = arg.upToFirstOccurrenceOf ("=", false, false);
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
        }

        // Called by each switch before it is set, so that --quiet=no is an error instead of
        // turning quiet on.
        auto noValue = [&]
        {
            if (inlineValue.has_value())
                fail ("option " + option + " takes no value");
        };

        if (option == "-h" || option == "--help")
        {
            noValue();
            options.showHelp = true;
        }
        else if (option == "--version")
        {
            noValue();
            options.showVersion = true;
        }
        else if (option == "--list-presets")
        {
            noValue();
            options.listPresets = true;
        }
        else if (option == "--list-params")
        {
            noValue();
            options.listParams = true;
        }
        else if (option == "-y" || option == "--overwrite")
        {
            noValue();
            options.overwrite = true;
        }
        else if (option == "-q" || option == "--quiet")
        {
            noValue();
            options.quiet = true;
        }
        else if (option == "--preset")
        {
            options.presetName = reader.valueFor (option, inlineValue);
            ++settingSources;
        }
        else if (option == "--preset-file")
        {
            options.presetFile = reader.valueFor (option, inlineValue);
            ++settingSources;
        }
        else if (option == "--state")
        {
            options.stateFile = reader.valueFor (option, inlineValue);
            ++settingSources;
        }
        else if (option == "--set")
        {
            const auto assignment = reader.valueFor (option, inlineValue);

            // The value may be empty or contain further = signs: a=b=c becomes ID a with value
            // b=c. Whether the ID exists and the value suits it is not checked here.
            if (!assignment.containsChar ('=') || assignment.startsWithChar ('='))
                fail ("--set needs ID=VALUE, not " + quoted (assignment));

            options.assignments.add ({ assignment.upToFirstOccurrenceOf ("=", false, false).trim(),
                                       assignment.fromFirstOccurrenceOf ("=", false, false).trim() });
        }
        else if (option == "--target-lufs")
        {
            const auto text = reader.valueFor (option, inlineValue);
            const auto value = parseNumber (text);

            if (!value.has_value())
                fail ("--target-lufs: " + quoted (text) + " is not a number");

            options.targetLufs = *value;
        }
        else if (option == "--block")
        {
            const auto text = reader.valueFor (option, inlineValue);
            const auto value = parseNumber (text);

            // The value is still a double here, so 512.5 is caught by comparing it with its floor,
            // and the range is tested before the cast because converting a double that int cannot
            // hold is undefined. 1e3 passes as 1000.
            if (!value.has_value() || *value != std::floor (*value) || *value < 1.0 || *value > 65536.0)
                fail ("--block: " + quoted (text) + " is not a block size from 1 to 65536");

            options.blockSize = (int) *value;
        }
        else if (option == "--bits")
        {
            const auto text = reader.valueFor (option, inlineValue);

            // Compared as text, not as a number, so 24.0 is refused; only the letter of 32f may
            // have either case.
            if (text == "16")
                options.bits = BitDepth::int16;
            else if (text == "24")
                options.bits = BitDepth::int24;
            else if (text.equalsIgnoreCase ("32f"))
                options.bits = BitDepth::float32;
            else
                fail ("--bits: " + quoted (text) + " is not one of 16, 24, 32f");
        }
        else if (option == "--dither")
        {
            const auto text = reader.valueFor (option, inlineValue);

            if (text == "tpdf")
                options.dither = DitherMode::tpdf;
            else if (text == "shaped")
                options.dither = DitherMode::shaped;
            else if (text == "off")
                options.dither = DitherMode::off;
            else
                fail ("--dither: " + quoted (text) + " is not one of tpdf, shaped, off");
        }
        else if (option == "-o" || option == "--output-folder")
        {
            options.outputFolder = reader.valueFor (option, inlineValue);

            // An empty folder has to stop here, because an empty outputFolder is what marks the
            // INPUT OUTPUT form below.
            if (options.outputFolder.isEmpty())
                fail ("-o needs a folder");
        }
        else if (option == "--format")
        {
            const auto text = reader.valueFor (option, inlineValue).toLowerCase();

            if (text != "wav" && text != "aiff" && text != "flac")
                fail ("--format: " + quoted (text) + " is not one of wav, aiff, flac");

            options.format = text;
        }
        else if (option == "-j" || option == "--jobs")
        {
            const auto text = reader.valueFor (option, inlineValue);
            const auto value = parseNumber (text);

            if (!value.has_value() || *value != std::floor (*value) || *value < 1.0 || *value > 256.0)
                fail ("-j: " + quoted (text) + " is not a number of jobs from 1 to 256");

            options.jobs = (int) *value;
        }
        else if (option == "--report")
        {
            options.reportFile = reader.valueFor (option, inlineValue);

            if (options.reportFile.isEmpty())
                fail ("--report needs a file name (or - for standard output)");
        }
        else if (option == "--plot")
        {
            options.plotFile = reader.valueFor (option, inlineValue);

            // The extension decides whether the name is accepted, in upper or lower case alike.
            // The File is built without path checks because the typed name may be relative, which
            // the ordinary constructor asserts against.
            if (!juce::File::createFileWithoutCheckingPath (options.plotFile).hasFileExtension ("png;svg"))
                fail ("--plot: " + quoted (options.plotFile) + " is not a .png or .svg file name");
        }
        else if (option == "--album")
        {
            noValue();
            options.album = true;
        }
        else if (option == "--rate")
        {
            const auto text = reader.valueFor (option, inlineValue);
            const auto value = parseNumber (text);

            // The limits come from the resampler's constants, both ends included, so the test and
            // its message follow a change there; the range printed by helpText() is plain text and
            // does not.
            if (!value.has_value() || *value != std::floor (*value) || *value < Resampler::lowestRate || *value > Resampler::highestRate)
                fail ("--rate: " + quoted (text) + " is not a sample rate the resampler takes (a whole number of Hz from " + juce::String (Resampler::lowestRate, 0) + " to " + juce::String (Resampler::highestRate, 0) + ")");

            options.rate = *value;
        }
        else if (option == "--seed")
        {
            const auto text = reader.valueFor (option, inlineValue);
            const auto value = parseNumber (text);

            // The largest seed is 2^32 - 1. A double holds each whole number up to that size
            // exactly, so the detour through parseNumber() loses no digit of a seed.
            if (!value.has_value() || *value != std::floor (*value) || *value < 0.0 || *value > 4294967295.0)
                fail ("--seed: " + quoted (text) + " is not a whole number from 0 to 4294967295");

            options.seed = (std::uint64_t) *value;
        }
        else
        {
            fail ("unknown option " + quoted (option) + " (see --help)");
        }
    }

    if (settingSources > 1)
        fail ("use only one of --preset, --preset-file and --state");

    // These requests need no files, so they return before the INPUT and OUTPUT checks. Errors
    // found during the walk still come first: --help with an unknown option fails.
    if (options.showHelp || options.showVersion || options.listPresets || options.listParams)
    {
        if (!positional.isEmpty())
            fail ("unexpected argument " + quoted (positional[0]));

        return options;
    }

    if (options.album && options.outputFolder.isEmpty())
        fail ("--album goes with -o DIR INPUT...");

    // A non-empty outputFolder tells the forms apart: with -o, a.wav b.wav are two inputs and the
    // input and output fields stay empty; without it, b.wav is the file to write.
    if (options.outputFolder.isNotEmpty())
    {
        if (positional.isEmpty())
            fail ("missing INPUT (see --help)");

        options.inputs = positional;
        return options;
    }

    if (options.format.isNotEmpty())
        fail ("--format goes with -o DIR (with INPUT OUTPUT, OUTPUT's extension chooses)");

    if (positional.size() < 2)
        fail (positional.isEmpty() ? "missing INPUT and OUTPUT (see --help)" : "missing OUTPUT (see --help)");

    if (positional.size() > 2)
        fail ("unexpected argument " + quoted (positional[2]) + " (only INPUT and OUTPUT are taken)");

    options.input = positional[0];
    options.output = positional[1];
    return options;
}

juce::String versionText()
{
    return juce::String ("quelara-render ") + QUELARA_VERSION_STRING;
}

// The ranges and defaults in this text are typed out, not taken from Options or the parser, so a
// changed limit or default has to be changed here as well.
juce::String helpText()
{
    // In a raw string the line breaks and spaces are printed as they stand, and a closing
    // parenthesis directly followed by a double quote would end the text early.
    return R"(usage: quelara-render [options] INPUT OUTPUT
       quelara-render [options] -o DIR INPUT...

Masters an audio file with the QUELARA processor, exactly as the plug-in
processes it, and writes the result aligned with the input and as long as it.

INPUT    WAV, AIFF, FLAC, Ogg Vorbis or MP3; mono or stereo
OUTPUT   .wav, .aif/.aiff or .flac (chosen by the extension)

Several files:
  -o DIR                write each master into DIR under its input's base
                        name (inputs must not share a base name)
  --format wav|aiff|flac
                        the container (default: the input's when it is one
                        of these, else WAV)
  -j N                  render N files at once, each on its own processor
                        (default: one per core); a file that fails is
                        reported and skipped, the others complete

Setting (applied in this order):
  --preset NAME         start from a factory preset (see --list-presets)
  --preset-file FILE    start from a user preset file (.quelara)
  --state FILE          start from a saved state block ("Save current state...")
                        (at most one of the three)
  --set ID=VALUE        set a parameter in its own units (repeatable), e.g.
                        --set ceiling=-1  --set loFocus=MID  --set limOn=off
                        choices take their index or their text (os=2 is 4X,
                        os=2x is 2X); switches take on/off/1/0/true/false

Loudness:
  --target-lufs L       choose the push (0..18 dB) that brings the output's
                        integrated loudness within 0.1 LU of L; below the
                        mix, lower the output trim (0..-24 dB) at push 0

Output:
  --bits 16|24|32f      sample format (default: the input's; FLAC and AIFF
                        take 16 or 24)
  --rate HZ             resample the master to HZ (8000..384000) after the
                        processing (which runs at the input's rate) and
                        before dither, with libsoxr at its very high quality
  --dither tpdf|shaped|off
                        dither of 16 and 24-bit output (default tpdf):
                        triangular 1 LSB, the same noise-shaped with a fixed
                        9-tap F-weighted filter (noise moved above about
                        15 kHz), or rounding only; 32-bit float output is
                        never dithered. Without dither, a bypassed render
                        of an integer file gives back the same samples
  --seed N              the dither's random sequence, 0..4294967295 (default
                        0); the same command writes the same bytes
  -y, --overwrite       replace an existing OUTPUT

Reports:
  --plot FILE.png|.svg  also draw the short-term loudness of the mix and the
                        master over the whole file, their integrated values,
                        the limiter's gain reduction and every true-peak over
                        the ceiling (1200 x 500); with -o, one per file, named
                        after its output (song.wav: song.png), the type from
                        FILE's extension
  --report FILE.json    also write a machine-readable report (- for standard
                        output, which then carries only the report): every
                        file's paths, rates, depth, setting, push, latency,
                        dither, resampling and loudness figures of input and
                        output, and the album's figures with several files
  --album               with -o: level the files as one album; with
                        --target-lufs one push for all files brings the
                        album's integrated loudness to L

Other:
  --block N             processing block size, 1..65536 (default 512)
  --list-presets        print the factory presets and exit
  --list-params         print the parameters and exit
  -q, --quiet           no progress bar and no printed report (--report
                        is still written)
  -h, --help            print this help and exit
  --version             print the version and exit

Only regular files are read as INPUT, preset or state file; preset and state
files of more than 1 MB are refused, and so is a damaged INPUT, or one that
holds less audio than its header promises (a file cut short).

Exit status: 0 done, 2 bad input or usage, 1 internal failure, 130 stopped
by Ctrl-C, 143 stopped by SIGTERM (nothing is written then). With -o: 2
when any input was bad, 1 when any render failed inside (the other files
are written); on Ctrl-C every job stops and the files already finished
stay.)";
}
} // namespace qrender
