/*
 * Renders an input file through the engine into a temporary file, once or, for a loudness target,
 * repeatedly until the search ends. OutputFile::check must come first, since it settles the format
 * and bit depth that a pass writes with. render() then drives one Pass object: its run() sets up
 * the engine, writer and analyses, shares the chunks with a worker thread through a ring of slots,
 * and returns a PassResult. With a target, the measured loudness goes to PushSearch, which names
 * the next push and trim, and the pass nearest the target is kept.
 */
#include "Renderer.h"

#include "PushSearch.h"

#include "Resampler.h"

#include "dsp/Engine.h"

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qrender
{
namespace
{
// Bounds how far reading can run ahead of writing: 8 chunks of 32768 samples are 262144 samples
// per channel, about 5.9 seconds at 44.1 kHz.
constexpr int numSlots = 8;
constexpr int samplesPerChunk = 32768;
constexpr double pushMinimum = PushSearch::pushMinimum;
constexpr double pushMaximum = PushSearch::pushMaximum;
constexpr int flacQuality = 5;

// Windows paths go over as wide characters, because a narrow string would be read in the system's
// code page and could lose characters; elsewhere the UTF-8 bytes are the path.
std::filesystem::path toPath (const juce::File& file)
{
#if JUCE_WINDOWS
    return std::filesystem::path (file.getFullPathName().toWideCharPointer());
#else
    return std::filesystem::path (file.getFullPathName().toStdString());
#endif
}

// Tells whether two paths lead to one file. equivalent() sees through links but needs existing
// files, so for an output not yet there the comparison falls back to canonical paths, which
// resolve the part that exists, and to a plain comparison of the paths if even that fails.
bool sameFile (const juce::File& a, const juce::File& b)
{
    std::error_code error;

    if (std::filesystem::equivalent (toPath (a), toPath (b), error))
        return true;

    const auto canonicalA = std::filesystem::weakly_canonical (toPath (a), error);

    if (error)
        return a == b;

    const auto canonicalB = std::filesystem::weakly_canonical (toPath (b), error);

    if (error)
        return a == b;

    return canonicalA == canonicalB;
}

//==============================================================================
/** Runs one pass: a fresh engine with the setting (and push), the input
    streamed through it in blocks, the output written to a new temporary file.

    This thread only runs the engine. A worker thread reads the input a few
    chunks ahead, and analyses the input and the output and writes the output
    a few chunks behind, so that reading, loudness analysis and writing cost
    next to nothing beside the processing itself. This thread waits only when
    the worker has not read the next chunk yet. */
class Pass
{
public:
    // Keeps references to the input, the output, the progress bar and the cancel flag, so they
    // must outlive the Pass. From the options it copies what it needs; without a requested rate
    // the output keeps the input's.
    Pass (InputFile& inputToUse, const OutputFile& outputToUse, const Options& options,
          std::optional<LoudnessAnalysis::Measures> outputMeasuresToTake,
          ProgressBar& progressToUse, const std::atomic<bool>& cancelledFlag)
        : input (inputToUse)
        , output (outputToUse)
        , blockSize (options.blockSize)
        , dither (options.dither)
        , outputRate (options.rate.value_or (inputToUse.sampleRate))
        , seed (options.seed)
        , outputMeasures (outputMeasuresToTake)
        , keepHistory (options.wantsHistory())
        , progress (progressToUse)
        , cancelled (cancelledFlag)
    {
    }

    // Renders the whole input once. The optional push and trim replace the setting's own, and
    // inputToAnalyse, when given, is fed the unprocessed input. Failures on either thread are held
    // back until the worker has been joined and the writer closed, and only then thrown from here.
    PassResult run (const Setting& setting, std::optional<double> push, std::optional<double> trim,
                    LoudnessAnalysis* inputToAnalyse, const juce::String& label)
    {
        const int numChannels = input.numChannels;
        auto values = setting.values();

        if (push.has_value())
            values.set (QuP::pushIndex, (float) *push);

        if (trim.has_value())
            values.set (QuP::outGainIndex, (float) *trim);

        const auto params = values.engineParams();
        auto engine = std::make_unique<Engine>();
        engine->prepare ({ input.sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels }, params);

        PassResult result;
        // Read back from the values the engine gets, so a pass without a push or trim of its own
        // reports the setting's, and the search is told what was really rendered.
        result.push = values[QuP::pushIndex];
        result.trim = values[QuP::outGainIndex];
        result.latency = engine->latency();
        result.temporary = std::make_unique<TemporaryOutput> (output.file);
        auto stream = result.temporary->createStream();

        if (stream->failedToOpen())
        {
            auto problem = Problem::about (Problem::Code::outputCannotCreate, output.file.getParentDirectory().getFullPathName());
            problem.detail = stream->getStatus().getErrorMessage();
            fail (problem);
        }

        // The writer takes the stream over only when it is created. On a null result the
        // unique_ptr still owns the stream and deletes it, which is why release() waits until
        // after the check.
        writer.reset (output.format->createWriterFor (stream.get(), outputRate, (unsigned int) numChannels,
                                                      output.bitsPerSample, {}, flacQuality));

        if (writer == nullptr)
        {
            auto problem = Problem::about (Problem::Code::outputWriterFailed, output.file.getFullPathName());
            problem.name = output.format->getFormatName();
            problem.expected = outputRate;
            problem.found = output.bitsPerSample;
            failInternal (problem);
        }

        stream.release(); // the writer owns it now

        // Integer output is the tool's own conversion (with its dither), a new
        // one each pass so that every pass writes the same noise.
        quantiser.reset();
        result.dither = output.isFloat ? juce::String ("none (float output)") : ditherName (dither);

        if (!output.isFloat)
        {
            // The hash covers the file name without its folder, so moving the input elsewhere does
            // not change it.
            quantiser = std::make_unique<Quantiser> (output.bitsPerSample, dither, numChannels, seed,
                                                     (std::uint64_t) input.file.getFileName().hashCode64());
        }

        // Shared because the result carries it out of this function, while the worker uses it
        // through the plain pointer outputAnalysis until the join.
        std::shared_ptr<LoudnessAnalysis> analysis;

        if (outputMeasures.has_value())
            analysis = std::make_shared<LoudnessAnalysis> (numChannels, outputRate, *outputMeasures);

        resampler.reset();

        if (outputRate != input.sampleRate)
        {
            resampler = std::make_unique<Resampler> (input.sampleRate, outputRate, numChannels, input.length);
            result.resampling = "from " + formatNumber (input.sampleRate) + " Hz to " + formatNumber (outputRate) + " Hz (" + Resampler::describeQuality() + ")";
        }

        inputAnalysis = inputToAnalyse;
        outputAnalysis = analysis.get();
        history.reset();

        if (keepHistory)
            history = std::make_unique<LoudnessHistoryRecorder> (numChannels, input.sampleRate, outputRate,
                                                                 (double) values[QuP::ceilingIndex],
                                                                 (double) input.length / input.sampleRate);

        latency = result.latency;
        totalSamples = input.length + latency;
        // A whole number of blocks, so only the last block of the stream can be short. A block
        // size of 480 gives 68 * 480 = 32640 samples; one above 32768 gives a chunk of a single
        // block.
        chunkSize = blockSize * juce::jmax (1, samplesPerChunk / blockSize);
        // Rounds up. With 100000 input samples, a latency of 500 and chunks of 32768, the total is
        // 100500 and there are 4 chunks, the last holding 100500 - 98304 = 2196 samples.
        numChunks = (totalSamples + chunkSize - 1) / chunkSize;
        nextRead = nextProcess = nextWrite = 0;
        stopWorker = false;
        workerFailure.reset();

        for (auto& channelCodes : codes)
            channelCodes.assign (quantiser != nullptr ? (size_t) chunkSize : 0, 0);

        // The last argument lets later passes reuse the memory. The contents are not cleared, so
        // readChunk() has to blank whatever it does not fill. The copy of the raw input gets room
        // only when something will look at it.
        for (auto& slot : slots)
        {
            slot.audio.setSize (numChannels, chunkSize, false, false, true);
            slot.raw.setSize (numChannels, inputAnalysis != nullptr || history != nullptr ? chunkSize : 0, false, false, true);
        }

        // Starts only after the fields above are set: they are written without the mutex, and the
        // start of the thread is what makes them visible to the worker.
        std::thread worker ([this]
                            { workerLoop(); });
        std::optional<Failure> failure;

        // Nothing thrown here may skip the join below, since destroying a std::thread that is
        // still joinable ends the program.
        try
        {
            processAll (*engine, params, label);
        }
        catch (const Failure& caught)
        {
            failure = caught;
        }
        catch (const std::exception& exception)
        {
            failure = Failure (exitInternal, juce::String ("internal failure: ") + exception.what());
        }

        {
            // Set under the mutex so the worker cannot miss it between testing its condition and
            // going to sleep. It stops further reading only; chunks already processed are still
            // written before the worker leaves.
            std::lock_guard<std::mutex> lock (mutex);
            stopWorker = true;
        }

        condition.notify_all();
        worker.join();

        // Needs no lock, as the worker has ended. An input with no samples and no latency has 0
        // chunks and counts as complete.
        bool completed = nextWrite == numChunks;

        // The resampler still holds the end of the signal, which is written only if the whole
        // stream went through. With the worker joined, this thread can call writeOutput() itself.
        if (completed && !failure.has_value() && !workerFailure.has_value() && !cancelled.load() && resampler != nullptr)
        {
            try
            {
                resampler->finish ([this] (const float* const* channels, int count)
                                   { writeOutput (channels, count); });
            }
            catch (const Failure& caught)
            {
                failure = caught;
            }
        }

        // Comes before the throws below too: unwinding destroys the result with its temporary
        // output, and by then the writer has let go of its stream.
        writer.reset(); // finishes the file

        // Cancellation is tested first because it also leaves chunks unwritten, which would
        // otherwise be reported as a render that stopped early.
        if (cancelled.load())
            throw Failure (interruption::exitStatus(), Problem::about (Problem::Code::interrupted, output.file.getFullPathName()));

        if (failure.has_value())
            throw *failure;

        if (workerFailure.has_value())
            throw *workerFailure;

        if (!completed)
            failInternal ("the render stopped early");

        if (analysis != nullptr)
            result.output = analysis->result();

        // The loudness of the mix is not known here, as later passes do not analyse the input
        // again. render() sets mixIntegrated afterwards from the first pass.
        if (history != nullptr)
            result.history = std::make_shared<LoudnessHistory> (history->finish (-HUGE_VAL, result.output.integrated));

        result.outputAnalysis = analysis;
        return result;
    }

private:
    InputFile& input;
    const OutputFile& output;
    int blockSize;
    DitherMode dither;
    double outputRate;
    std::uint64_t seed;
    std::optional<LoudnessAnalysis::Measures> outputMeasures;
    bool keepHistory;
    ProgressBar& progress;
    const std::atomic<bool>& cancelled;

    // Set up anew by run(). While the worker runs, only it uses the writer, quantiser, resampler
    // and codes, and after the join only run() does, so they need no lock.
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::unique_ptr<Quantiser> quantiser;
    std::unique_ptr<Resampler> resampler;
    std::array<std::vector<int>, 2> codes; // the integer samples of one chunk
    // Neither pointer owns its analysis, and null means that side is not measured.
    LoudnessAnalysis* inputAnalysis = nullptr;
    LoudnessAnalysis* outputAnalysis = nullptr;
    std::unique_ptr<LoudnessHistoryRecorder> history; // the mix and master on the worker, the reduction here

    struct Slot
    {
        juce::AudioBuffer<float> audio; // read, then processed in place
        juce::AudioBuffer<float> raw;   // the input as read, for its analysis
        int fromFile = 0;               // samples of the chunk that came from the file
    };

    std::array<Slot, numSlots> slots;
    int latency = 0;
    juce::int64 totalSamples = 0;
    int chunkSize = 0;
    juce::int64 numChunks = 0;

    // Chunk n lives in slot n % numSlots. The worker reads chunk nextRead into
    // its slot, this thread processes chunk nextProcess, and the worker then
    // analyses and writes chunk nextWrite, so
    // nextWrite <= nextProcess <= nextRead <= nextWrite + numSlots.
    std::mutex mutex;
    std::condition_variable condition;
    juce::int64 nextRead = 0, nextProcess = 0, nextWrite = 0;
    bool stopWorker = false;
    std::optional<Failure> workerFailure;

    // The full chunk size except for the last chunk, which takes what remains of input and
    // latency.
    int chunkLength (juce::int64 chunk) const
    {
        return (int) juce::jmin ((juce::int64) chunkSize, totalSamples - chunk * chunkSize);
    }

    // The engine's half of the work: waits for a chunk to be read, processes it in place block by
    // block, and hands it on by raising nextProcess. The engine has state, so the chunks go
    // through strictly in order.
    void processAll (Engine& engine, const EngineParams& params, const juce::String& label)
    {
        const int numChannels = input.numChannels;

        for (juce::int64 chunk = 0; chunk < numChunks; ++chunk)
        {
            {
                // Only the counters are guarded. Once nextRead has passed this chunk, the slot
                // belongs to this thread until nextProcess moves on, so the samples are processed
                // without holding the mutex.
                std::unique_lock<std::mutex> lock (mutex);
                condition.wait (lock, [&]
                                { return chunk < nextRead || workerFailure.has_value() || cancelled.load(); });

                // Leaves without an error of its own; run() looks at both conditions after the
                // join and throws the right one.
                if (workerFailure.has_value() || cancelled.load())
                    return;
            }

            auto& slot = slots[(size_t) (chunk % numSlots)];
            const int length = chunkLength (chunk);

            for (int position = 0; position < length; position += blockSize)
            {
                const juce::dsp::AudioBlock<float> block (slot.audio.getArrayOfWritePointers(), (size_t) numChannels,
                                                          (size_t) position, (size_t) juce::jmin (blockSize, length - position));
                engine.process (block, params);

                // The reduction is read after the block, so it is placed at the block's end, moved
                // back by the latency onto the input's time. For the first block of 512 samples
                // with a latency of 500 that is 12; with a latency of 1000 it is -488, before the
                // input starts.
                if (history != nullptr)
                    history->addReduction (chunk * chunkSize + position + (juce::int64) block.getNumSamples() - latency,
                                           engine.getMeters().grLimiter.load());
            }

            {
                std::lock_guard<std::mutex> lock (mutex);
                nextProcess = chunk + 1;
            }

            condition.notify_all();
            // Counts processed chunks; the worker may still have some to write when this reaches
            // 1.
            progress.update ((double) (chunk + 1) / (double) numChunks, label);
        }
    }

    // The worker's half: picks a chunk to read or to write under the mutex, does the work without
    // it, then raises the matching counter. It ends when the last chunk is written, on
    // cancellation, or when stopped with nothing left to write.
    void workerLoop()
    {
        try
        {
            for (;;)
            {
                juce::int64 chunk = 0;
                bool reading = false;

                {
                    std::unique_lock<std::mutex> lock (mutex);
                    // The last condition keeps a slot from being overwritten too soon. With
                    // nextWrite at 3, chunk 11 must wait, because it would land in slot 3, where
                    // chunk 3 is still to be written.
                    const auto canRead = [&]
                    { return !stopWorker && nextRead < numChunks && nextRead < nextWrite + numSlots; };
                    const auto canWrite = [&]
                    { return nextWrite < nextProcess; };

                    condition.wait (lock, [&]
                                    { return stopWorker || cancelled.load() || canRead() || canWrite(); });

                    // Cancelling drops chunks that are processed but unwritten. A stop does not:
                    // while canWrite() holds, the loop goes on.
                    if (cancelled.load() || nextWrite == numChunks || (!canRead() && !canWrite()))
                        return;

                    // Reading comes first while the engine has less than
                    // two chunks in hand; otherwise writing frees slots first.
                    reading = canRead() && (!canWrite() || nextRead < nextProcess + 2);
                    // With nextProcess at 5 and nextRead at 6, chunk 6 is read first; with
                    // nextRead at 7, a chunk waiting to be written goes ahead.
                    chunk = reading ? nextRead : nextWrite;
                }

                if (reading)
                    readChunk (chunk, slots[(size_t) (chunk % numSlots)]);
                else
                    writeChunk (chunk);

                {
                    // Raised only after the work is done, since the counter is what hands the slot
                    // to the other side: to the engine after a read, back to reading after a
                    // write.
                    std::lock_guard<std::mutex> lock (mutex);
                    (reading ? nextRead : nextWrite) = chunk + 1;
                }

                condition.notify_all();
            }
        }
        catch (const Failure& failure)
        {
            // An exception leaving a thread's function would end the program, so it is stored for
            // run() to throw after the join.
            std::lock_guard<std::mutex> lock (mutex);
            workerFailure = failure;
        }
        catch (const std::exception& exception)
        {
            std::lock_guard<std::mutex> lock (mutex);
            workerFailure = Failure (exitInternal, juce::String ("internal failure: ") + exception.what());
        }

        // Wakes the engine's thread, which may be waiting for a chunk that will now never be read.
        condition.notify_all();
    }

    void readChunk (juce::int64 chunk, Slot& slot)
    {
        const juce::int64 start = chunk * chunkSize;
        const int length = chunkLength (chunk);
        // With 100000 input samples, the chunk starting at 98304 takes 1696 from the file. For a
        // chunk wholly past the end the difference is negative and the limit makes it 0, so
        // nothing is read.
        slot.fromFile = (int) juce::jlimit ((juce::int64) 0, (juce::int64) length, input.length - start);

        if (slot.fromFile > 0)
        {
            if (!input.reader->read (slot.audio.getArrayOfWritePointers(), slot.audio.getNumChannels(), start, slot.fromFile))
            {
                auto problem = Problem::about (Problem::Code::inputReadFailed, input.file.getFullPathName());
                problem.found = (double) start;
                fail (problem);
            }

            // Copied now because the engine will overwrite slot.audio in place, while the analysis
            // of the input runs only when the chunk is written.
            if (inputAnalysis != nullptr || history != nullptr)
                for (int ch = 0; ch < slot.audio.getNumChannels(); ++ch)
                    slot.raw.copyFrom (ch, 0, slot.audio, ch, 0, slot.fromFile);
        }

        // After the input, the latency is flushed out with silence.
        for (int ch = 0; ch < slot.audio.getNumChannels(); ++ch)
            slot.audio.clear (ch, slot.fromFile, chunkSize - slot.fromFile);
    }

    // Feeds the input's analyses first, before the early return below: a chunk that lies wholly
    // within the latency yields no output but can still hold input samples.
    void writeChunk (juce::int64 chunk)
    {
        const auto& slot = slots[(size_t) (chunk % numSlots)];

        if (inputAnalysis != nullptr && slot.fromFile > 0)
            inputAnalysis->add (slot.raw.getArrayOfReadPointers(), 0, slot.fromFile, false);

        if (history != nullptr && slot.fromFile > 0)
            history->addMix (slot.raw.getArrayOfReadPointers(), slot.fromFile);

        const juce::int64 start = chunk * chunkSize;
        const juce::int64 end = start + chunkLength (chunk);

        // The first `latency` processed samples are dropped, so the output
        // lines up with the input and is exactly as long.
        const juce::int64 from = juce::jmax (start, (juce::int64) latency);
        // With a latency of 500 and 100000 input samples in chunks of 32768, the first chunk gives
        // 32268 samples, the next two 32768 each and the last 2196, together 100000.
        const juce::int64 to = juce::jmin (end, (juce::int64) latency + input.length);

        if (to <= from)
            return;

        const int offset = (int) (from - start);
        const int count = (int) (to - from);
        const float* channels[2] = { slot.audio.getReadPointer (0, offset),
                                     slot.audio.getNumChannels() > 1 ? slot.audio.getReadPointer (1, offset) : nullptr };

        // The resampler hands its output on through the callback, in stretches whose length need
        // not match count.
        if (resampler != nullptr)
            resampler->process (channels, count, [this] (const float* const* resampled, int numResampled)
                                { writeOutput (resampled, numResampled); });
        else
            writeOutput (channels, count);
    }

    /** Quantises (with dither), writes and analyses a stretch of the final master. */
    void writeOutput (const float* const* channels, int count)
    {
        const int numChannels = input.numChannels;

        // A resampler can hand over more than a chunk at once.
        if (quantiser != nullptr && (size_t) count > codes[0].size())
            for (auto& channelCodes : codes)
                channelCodes.resize ((size_t) count);

        bool written = false;

        if (quantiser != nullptr)
        {
            // AudioFormatWriter::write takes a list of channels that ends with a null pointer,
            // hence the third entry even for stereo.
            int* codeChannels[3] = { codes[0].data(), numChannels > 1 ? codes[1].data() : nullptr, nullptr };
            quantiser->process (channels, codeChannels, count);
            written = writer->write (const_cast<const int**> (codeChannels), count);
        }
        else
        {
            written = writer->writeFromFloatArrays (channels, numChannels, count);
        }

        if (!written)
            failInternal (Problem::about (Problem::Code::outputWriteFailed, output.file.getParentDirectory().getFullPathName()));

        // Reached only after a successful write, so a stretch that failed to reach the file is not
        // measured.
        if (outputAnalysis != nullptr)
            outputAnalysis->add (channels, 0, count, !output.isFloat);

        if (history != nullptr)
            history->addMaster (channels, count, !output.isFloat);
    }
};

/** The output rate must be one the resampler takes, in a build that has one. */
void checkRate (const Options& options)
{
    // Without a requested rate there is nothing to check. With one, a build without the resampler
    // refuses it even if it equals the input's rate, which is not compared here.
    if (!options.rate.has_value())
        return;

    if (!Resampler::isAvailable())
        fail (Problem::about (Problem::Code::rateUnavailable, options.output));

    const double rate = *options.rate;

    // Only whole numbers of hertz pass: 44100.5 is refused, as are infinities and NaN.
    if (!std::isfinite (rate) || rate != std::floor (rate) || rate < Resampler::lowestRate || rate > Resampler::highestRate)
    {
        auto problem = Problem::about (Problem::Code::rateOutOfRange, options.output);
        problem.found = rate;
        fail (problem);
    }
}

// A pass without a finite loudness counts as infinitely far away, so it cannot displace a pass
// that was measured, while any measured pass displaces it.
double distanceFrom (double target, const PassResult& pass)
{
    return std::isfinite (pass.output.integrated) ? std::abs (pass.output.integrated - target) : HUGE_VAL;
}
} // namespace

//==============================================================================
void OutputFile::check (const Options& options, const InputFile& input)
{
    // Settles the file, format, type name and bit depth, or fails before any audio is processed. A
    // relative path is taken from the working directory and an absolute one stands as it is.
    file = juce::File::getCurrentWorkingDirectory().getChildFile (options.output);
    const auto extension = file.getFileExtension().toLowerCase();

    if (extension == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (extension == ".aif" || extension == ".aiff")
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (extension == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else
    {
        auto problem = Problem::about (Problem::Code::outputUnknownType, options.output);
        problem.name = file.getFileExtension();
        fail (problem);
    }

    if (file.isDirectory())
        fail (Problem::about (Problem::Code::outputIsFolder, options.output));

    if (!file.getParentDirectory().isDirectory())
        fail (Problem::about (Problem::Code::outputFolderMissing, file.getParentDirectory().getFullPathName()));

    // Tested ahead of the overwrite option and apart from it, so that option cannot let the output
    // replace the input being read.
    if (sameFile (file, input.file))
        fail (Problem::about (Problem::Code::outputIsInput, options.output));

    if (file.exists() && !options.overwrite)
        fail (Problem::about (Problem::Code::outputExists, options.output));

    checkRate (options);

    const auto formatName = extension == ".wav" ? juce::String ("WAV") : (extension == ".flac" ? "FLAC" : "AIFF");
    typeName = formatName;
    const auto depths = format->getPossibleBitDepths();

    switch (options.bits)
    {
        case BitDepth::int16:
            bitsPerSample = 16;
            break;
        case BitDepth::int24:
            bitsPerSample = 24;
            break;
        case BitDepth::float32:
            if (!depths.contains (32))
            {
                auto problem = Problem::about (Problem::Code::outputNoFloat, options.output);
                problem.name = formatName;
                fail (problem);
            }

            bitsPerSample = 32;
            break;
        case BitDepth::fromInput:
        {
            // Floating-point input counts as 32 bits whatever its own width. A depth the format
            // offers is kept; otherwise 12-bit input goes up to 16 and 20-bit to 24, so samples
            // are shortened only above 24 bits, with a warning.
            const int inputBits = input.reader->usesFloatingPointData ? 32 : (int) input.reader->bitsPerSample;

            if (depths.contains (inputBits))
                bitsPerSample = inputBits;
            else if (inputBits > 24)
            {
                bitsPerSample = 24;
                printWarning (formatName + " files hold at most 24-bit samples; writing 24-bit (use --bits to choose)");
            }
            else
                bitsPerSample = inputBits <= 16 ? 16 : 24;

            break;
        }
    }

    // 32-bit output is float (the WAV writer stores 32-bit samples as float).
    isFloat = bitsPerSample == 32;
}

// Gives, for example, "master.flac  (FLAC, 24-bit)".
juce::String OutputFile::describe() const
{
    return file.getFileName() + "  (" + typeName + ", " + (isFloat ? juce::String ("32-bit float") : juce::String (bitsPerSample) + "-bit") + ")";
}

//==============================================================================
std::pair<double, double> startingPushAndTrim (const Setting& setting)
{
    // These are the two entries that Pass::run() can override, so a search starting from this pair
    // starts at the setting's own sound.
    const auto& values = setting.values();
    return { (double) values[QuP::pushIndex], (double) values[QuP::outGainIndex] };
}

// Makes the passes and returns the chosen one with its measurements; its audio is still in the
// temporary output. The push and trim arguments count only without a loudness target. With one,
// the search starts from the setting's values and they are ignored.
RenderOutcome render (InputFile& input, const OutputFile& output, const Setting& setting,
                      const Options& options, ProgressBar& progress, const std::atomic<bool>& cancelled,
                      std::optional<double> push, std::optional<double> trim)
{
    RenderOutcome outcome;
    // The analyses run only for what is asked: the report (not with --quiet)
    // needs both sides, the loudness search the output's integrated loudness.
    std::optional<LoudnessAnalysis::Measures> outputMeasures;

    // The JSON report and album figures need every measure of both sides.
    const bool reporting = options.reportFile.isNotEmpty() || options.album || options.fullAnalysis;

    // A quiet render with no report, target or history leaves this empty, and the output is then
    // not analysed at all.
    if (!options.quiet || reporting)
        outputMeasures = LoudnessAnalysis::full;
    else if (options.targetLufs.has_value() || options.wantsHistory())
        outputMeasures = LoudnessAnalysis::integratedOnly;

    // One Pass serves the whole search, so its slot buffers are reused from pass to pass.
    Pass pass (input, output, options, outputMeasures, progress, cancelled);
    auto inputAnalysis = std::make_shared<LoudnessAnalysis> (input.numChannels, input.sampleRate, reporting ? LoudnessAnalysis::full : LoudnessAnalysis::integratedAndRange);
    // The history needs the input measured even in a quiet render, because its mixIntegrated comes
    // from there.
    const bool analyseInput = !options.quiet || reporting || options.wantsHistory();
    const auto start = std::chrono::steady_clock::now();

    auto runPass = [&] (std::optional<double> passPush, std::optional<double> passTrim)
    {
        ++outcome.passes;
        juce::String label = "pass " + juce::String (outcome.passes);

        if (passPush.has_value())
            label << " (push " << juce::String (*passPush, 2) << " dB)";

        // The input is the same in every pass, so it is analysed in the first only; feeding it
        // again would add the same audio to the analysis twice.
        auto result = pass.run (setting, passPush, passTrim, analyseInput && outcome.passes == 1 ? inputAnalysis.get() : nullptr, label);

        if (outcome.passes == 1 && analyseInput)
        {
            outcome.input = inputAnalysis->result();
            outcome.inputAnalysis = inputAnalysis;
        }

        // Done for every pass, since it is not yet known which will be kept; outcome.input still
        // holds the first pass's figures.
        if (result.history != nullptr)
            result.history->mixIntegrated = outcome.input.integrated;

        return result;
    };

    if (!options.targetLufs.has_value())
    {
        outcome.chosen = runPass (push, trim);
    }
    else
    {
        const double target = *options.targetLufs;

        // Refused before any pass runs: it would make every error non-finite, and the search would
        // take the output for silent.
        if (!std::isfinite (target))
        {
            Problem problem;
            problem.code = Problem::Code::targetNotANumber;
            problem.found = target;
            fail (problem);
        }

        const auto [startPush, startTrim] = startingPushAndTrim (setting);
        double nextPush = juce::jlimit (pushMinimum, pushMaximum, startPush);
        double nextTrim = startTrim;

        // Only the file of the best pass so far is kept.
        PushSearch search (startTrim);

        for (;;)
        {
            auto result = runPass (nextPush, nextTrim);
            // Copied out before the result may be moved into outcome.chosen, since search.add()
            // needs them afterwards.
            const double measuredPush = result.push, measuredTrim = result.trim, error = result.output.integrated - target;

            // The first pass is taken unconditionally, as there is nothing to compare it with.
            // Later ones must be strictly nearer, so on a tie the earlier stays. Replacing the
            // chosen pass also lets go of its temporary output.
            if (outcome.passes == 1 || distanceFrom (target, result) < distanceFrom (target, outcome.chosen))
                outcome.chosen = std::move (result);

            if (!search.add (measuredPush, measuredTrim, error))
                break;

            nextPush = search.next();
            nextTrim = search.nextTrim();
        }

        // Describes how the search ended, not the chosen pass, which need not be the last one
        // made.
        outcome.target = search.status();
        outcome.trimmed = search.isTrimming();
    }

    // Covers all the passes together, including those whose output was dropped.
    outcome.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return outcome;
}
} // namespace qrender
