#include "ExportJob.h"

#include "Batch.h"
#include "Console.h"
#include "Resampler.h"
#include "Setting.h"

#include "app/ProblemText.h"

#include <cmath>

namespace qapp
{
namespace
{
/** The state block's name in the render's description of its setting. */
constexpr const char* stateName = "current setting";

/** What the export itself asks of its settings, beyond what the render
    library checks: a state to render with and a chosen sample format. */
juce::String problemWith (const ExportSettings& settings)
{
    if (settings.state.isEmpty())
        return "there is no processor state to render with";

    if (settings.bits == qrender::BitDepth::fromInput)
        return "choose a sample format for the master: 16-bit, 24-bit or 32-bit float";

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
                options.fullAnalysis = true;  // the figures of both sides, for the dialog
                options.recordHistory = true; // the loudness plot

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
                outcome.trim = written.outcome.chosen.trim;
                outcome.trimmed = written.outcome.trimmed;
                outcome.dither = written.outputIsFloat ? juce::String() : written.outcome.chosen.dither;
                outcome.resampling = written.outcome.chosen.resampling;
                outcome.history = written.outcome.chosen.history;
                outcome.outputDescription = written.outputDescription;
                progress.store (1.0);
            }
        }
        catch (const qrender::Failure& failure)
        {
            outcome.problem = failure.problem;
            outcome.failure = describeForApp (failure.problem);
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
            outcome.problem.reset();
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
