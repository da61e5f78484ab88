// Inputs longer than a 32-bit size can describe: an RF64 WAV whose sample
// data runs past 4 GB (over six hours of 16-bit stereo at 48 kHz, written as
// a sparse file, so it costs no disk) opens with its full length, and its
// last samples are read from where the file has them.

#include "RenderToolSupport.h"
#include "render/InputFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>

using namespace rendertest;

namespace
{
void putLittleEndian (std::ofstream& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put ((char) ((value >> (8 * i)) & 0xff));
}

/** Writes the RF64 header of 16-bit stereo samples at 48 kHz with dataBytes
    of sample data, the data chunk's 32-bit size left at 0xFFFFFFFF as the
    format asks, then the last frame, and lets the file system fill the rest
    with zeros. */
void writeSparseRf64 (const juce::File& file, std::uint64_t dataBytes, std::int16_t lastLeft, std::int16_t lastRight)
{
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    const std::uint64_t riffBytes = 4 + (8 + 28) + (8 + 16) + (8 + dataBytes);

    out.write ("RF64", 4);
    putLittleEndian (out, 0xffffffffu, 4);
    out.write ("WAVE", 4);
    out.write ("ds64", 4);
    putLittleEndian (out, 28, 4);
    putLittleEndian (out, riffBytes, 8);
    putLittleEndian (out, dataBytes, 8);
    putLittleEndian (out, dataBytes / 4, 8);
    putLittleEndian (out, 0, 4); // no table
    out.write ("fmt ", 4);
    putLittleEndian (out, 16, 4);
    putLittleEndian (out, 1, 2); // PCM
    putLittleEndian (out, 2, 2);
    putLittleEndian (out, 48000, 4);
    putLittleEndian (out, 48000 * 4, 4);
    putLittleEndian (out, 4, 2);
    putLittleEndian (out, 16, 2);
    out.write ("data", 4);
    putLittleEndian (out, 0xffffffffu, 4);

    const auto dataStart = (std::int64_t) out.tellp();
    out.seekp ((std::streamoff) (dataStart + (std::int64_t) dataBytes - 4));
    putLittleEndian (out, (std::uint16_t) lastLeft, 2);
    putLittleEndian (out, (std::uint16_t) lastRight, 2);
}
} // namespace

TEST_F (RenderToolTest, AnRf64InputPastFourGigabytesOpensWithItsWholeLength)
{
    // The byte counts are chosen so that the walk over the chunks would, with
    // the 32-bit size taken literally, land inside the sample data.
    for (const std::uint64_t frames : { (std::uint64_t) 1'100'000'000, (std::uint64_t) 1'500'000'001 })
    {
        SCOPED_TRACE (testing::Message() << frames << " frames");
        const auto file = work.getChildFile ("long.wav");
        writeSparseRf64 (file, frames * 4, 12345, -23456);

        qrender::InputFile input;
        const std::atomic<bool> cancelled{ false };
        ASSERT_NO_THROW (input.open (file.getFullPathName(), cancelled));

        EXPECT_EQ (input.numChannels, 2);
        EXPECT_EQ (input.sampleRate, 48000.0);
        EXPECT_EQ (input.length, (juce::int64) frames);

        juce::AudioBuffer<float> last (2, 2);
        ASSERT_TRUE (input.reader->read (&last, 0, 2, input.length - 2, true, true));
        EXPECT_EQ (last.getSample (0, 0), 0.0f);
        EXPECT_FLOAT_EQ (last.getSample (0, 1), 12345.0f / 32768.0f);
        EXPECT_FLOAT_EQ (last.getSample (1, 1), -23456.0f / 32768.0f);

        input.reader.reset();
        file.deleteFile();
    }
}
