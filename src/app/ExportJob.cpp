#include "ExportJob.h"

#include "Batch.h"
#include "Console.h"
#include "Resampler.h"
#include "Setting.h"

#include <cmath>

namespace qapp
{
namespace
{
/** The state block's name in the render's description of its setting. */
constexpr const char* stateName = "current setting";

/** Why the export cannot write what the settings ask for, in the dialog's
    own terms, or an empty string. The render engine checks the files
    themselves (input readable, output folder present, output not the input)
    with messages that name no command-line option; these are the choices
    whose engine messages would. */
juce::String problemWith (const ExportSettings& settings)
{
    if (settings.state.isEmpty())
        return "there is no processor state to render with";

    const auto extension = settings.output.getFileExtension().toLowerCase();

    switch (settings.bits)
    {
        case qrender::BitDepth::int16:
        case qrender::BitDepth::int24:
            break;
        case qrender::BitDepth::float32:
            if (extension == ".flac")
                return "FLAC files hold 16 or 24-bit samples only; choose 16 or 24-bit, or a WAV file for 32-bit float";

            if (extension == ".aif" || extension == ".aiff")
                return "AIFF files hold 16 or 24-bit samples only; choose 16 or 24-bit, or a WAV file for 32-bit float";

            break;
        case qrender::BitDepth::fromInput:
            return "choose a sample format for the master: 16-bit, 24-bit or 32-bit float";
    }

    if (settings.sampleRate.has_value())
    {
        const double rate = *settings.sampleRate;

        if (!qrender::Resampler::isAvailable())
            return "this build cannot change the sample rate (it has no resampler); export at the input's rate";

        if (!std::isfinite (rate) || rate != std::floor (rate) || rate < qrender::Resampler::lowestRate || rate > qrender::Resampler::highestRate)
            return qrender::formatNumber (rate) + " Hz is not a sample rate the export writes (a whole number of Hz from " + juce::String (qrender::Resampler::lowestRate, 0) + " to " + juce::String (qrender::Resampler::highestRate, 0) + ")";
    }

    if (settings.targetLufs.has_value() && !std::isfinite (*settings.targetLufs))
        return "the target loudness is not a number";

    return {};
}
} // namespace

//==============================================================================
struct ExportJob::Impl : public juce::Thread
{
    explicit Impl (ExportSettings settingsToUse)
        : juce::Thread ("QUELARA export")
        , settings (std::move (settingsToUse))
    {
    }

    ~Impl() override
    {
        stop();
    }

    /** Cancels and waits. */
    void stop()
    {
        cancelled.store (true);
        signalThreadShouldExit();
        waitForThreadToExit (-1);
    }

    void run() override
    {
        ExportResult outcome;

        try
        {
            const auto problem = problemWith (settings);

            if (problem.isNotEmpty())
            {
                outcome.failure = problem;
            }
            else
            {
                auto options = optionsFor (settings);
                options.fullAnalysis = true; // the figures of both sides, for the dialog

                const auto setting = qrender::Setting::fromStateBlock (settings.state, stateName);
                qrender::ProgressBar bar (false);
                bar.onProgress = [this] (double fraction)
                { passProgress (fraction); };

                const auto written = qrender::renderFile (options, setting, bar, cancelled);

                outcome.written = true;
                outcome.input = written.outcome.input;
                outcome.output = written.outcome.chosen.output;
                outcome.target = written.outcome.target;
                outcome.push = written.outcome.chosen.push;
                outcome.outputDescription = written.outputDescription;
                progress.store (1.0);
            }
        }
        catch (const qrender::Failure& failure)
        {
            outcome.failure = juce::String::fromUTF8 (failure.what());
        }
        catch (const std::exception& exception)
        {
            outcome.failure = juce::String ("internal failure: ") + exception.what();
        }

        // A render that ended because of the flag is a cancelled one, whatever
        // step it was in; one that completed before the flag was seen is written.
        if (!outcome.written && cancelled.load())
        {
            outcome.cancelled = true;
            outcome.failure.clear();
        }

        result = std::move (outcome);
        finished.store (true);
    }

    /** The fraction of the current pass, as a fraction of the whole export.
        With a loudness target the number of passes is not known ahead: pass
        n (from 0) fills the half of what remains, [1 - 2^-n, 1 - 2^-(n+1)]. */
    void passProgress (double fraction)
    {
        if (lastFraction >= 1.0)
            ++passesDone;

        lastFraction = fraction;

        if (!settings.targetLufs.has_value())
        {
            progress.store (juce::jlimit (0.0, 1.0, fraction));
            return;
        }

        const double remaining = std::pow (0.5, passesDone);
        progress.store (juce::jlimit (0.0, 1.0, 1.0 - remaining * (1.0 - 0.5 * fraction)));
    }

    const ExportSettings settings;
    std::atomic<bool> cancelled{ false }, finished{ false };
    std::atomic<double> progress{ 0.0 };
    bool started = false;
    ExportResult result;

    // The render thread's own.
    int passesDone = 0;
    double lastFraction = 0.0;
};

//==============================================================================
ExportJob::ExportJob (ExportSettings settings)
    : impl (std::make_unique<Impl> (std::move (settings)))
{
}

ExportJob::~ExportJob()
{
    impl->stop();
}

void ExportJob::start()
{
    if (impl->started)
        return;

    impl->started = true;

    impl->startThread();
}

void ExportJob::cancel()
{
    impl->cancelled.store (true);
}

double ExportJob::getProgress() const
{
    return impl->progress.load();
}

bool ExportJob::isFinished() const
{
    return impl->finished.load();
}

const ExportResult& ExportJob::getResult() const
{
    jassert (isFinished());
    return impl->result;
}

qrender::Options ExportJob::optionsFor (const ExportSettings& settings)
{
    // What parseCommandLine makes of --bits, --dither, [--rate], [--target-lufs],
    // -y, INPUT and OUTPUT; --state FILE names the caller's file.
    qrender::Options options;
    options.input = settings.input.getFullPathName();
    options.output = settings.output.getFullPathName();
    options.bits = settings.bits;
    options.dither = settings.dither;
    options.rate = settings.sampleRate;
    options.targetLufs = settings.targetLufs;
    options.overwrite = true;
    return options;
}
} // namespace qapp
