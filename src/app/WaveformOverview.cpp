#include "WaveformOverview.h"

#include "Console.h"
#include "InputFile.h"

#include "core/FileChecks.h"

#include <thread>

namespace qapp
{
namespace
{
// Samples read per channel at a time; the cancel flag is looked at between reads.
constexpr int blockFrames = 1 << 15;

/** The first sample of a column: columns split the file as evenly as whole
    samples allow. */
juce::int64 columnStart (int column, juce::int64 length)
{
    return (juce::int64) ((double) column * (double) length / (double) WaveformOverview::numColumns);
}
} // namespace

struct WaveformOverview::Impl
{
    std::thread worker;
    std::atomic<bool> cancelled{ false };
    std::atomic<bool> ready{ false };
    std::vector<Column> columns; // written by the worker until ready, then read-only

    ~Impl() { stop(); }

    void stop()
    {
        cancelled.store (true);

        if (worker.joinable())
            worker.join();

        cancelled.store (false);
    }

    void compute (const juce::File& file)
    {
        if (kindOfFile (file) != FileKind::regular)
            return;

        // The render engine's checks keep damaged files away from the
        // framework's readers.
        qrender::InputFile input;

        try
        {
            input.open (file.getFullPathName(), cancelled);
        }
        catch (const qrender::Failure&)
        {
            return;
        }

        if (cancelled.load() || input.reader == nullptr || input.length <= 0 || input.numChannels < 1 || input.numChannels > 2)
            return;

        const auto length = input.length;
        const int numChannels = input.numChannels;
        juce::AudioBuffer<float> block (numChannels, blockFrames);

        // Columns shorter than a sample (files of fewer samples than columns)
        // show the sample they start in.
        auto columnEnd = [length] (int column)
        { return juce::jmax (columnStart (column + 1, length), juce::jmin (length, columnStart (column, length) + 1)); };

        int column = 0;

        for (juce::int64 start = 0; start < length && column < numColumns; start += blockFrames)
        {
            if (cancelled.load())
                return;

            const int count = (int) juce::jmin ((juce::int64) blockFrames, length - start);

            if (!input.reader->read (block.getArrayOfWritePointers(), numChannels, start, count))
                return;

            const auto end = start + count;

            // The columns that have samples in this block.
            while (column < numColumns)
            {
                const auto from = juce::jmax (start, columnStart (column, length));
                const auto to = juce::jmin (end, columnEnd (column));

                if (from < to)
                {
                    auto& target = columns[(size_t) column];
                    const bool first = from == columnStart (column, length);

                    for (int ch = 0; ch < numChannels; ++ch)
                    {
                        const auto range = juce::FloatVectorOperations::findMinAndMax (block.getReadPointer (ch, (int) (from - start)), (int) (to - from));

                        if (first && ch == 0)
                        {
                            target.low = range.getStart();
                            target.high = range.getEnd();
                        }
                        else
                        {
                            target.low = juce::jmin (target.low, range.getStart());
                            target.high = juce::jmax (target.high, range.getEnd());
                        }
                    }
                }

                if (columnEnd (column) > end)
                    break; // the column goes on in the next block

                ++column;
            }
        }

        if (!cancelled.load())
            ready.store (true, std::memory_order_release);
    }
};

WaveformOverview::WaveformOverview()
    : impl (std::make_unique<Impl>())
{
}

WaveformOverview::~WaveformOverview() = default;

void WaveformOverview::start (const juce::File& file)
{
    clear();
    impl->columns.assign ((size_t) numColumns, Column{});
    impl->worker = std::thread ([self = impl.get(), file]
                                { self->compute (file); });
}

void WaveformOverview::clear()
{
    impl->stop();
    impl->ready.store (false);
    impl->columns.clear();
}

bool WaveformOverview::isReady() const { return impl->ready.load (std::memory_order_acquire); }

const std::vector<WaveformOverview::Column>& WaveformOverview::getColumns() const
{
    static const std::vector<Column> none;
    return isReady() ? impl->columns : none;
}
} // namespace qapp
