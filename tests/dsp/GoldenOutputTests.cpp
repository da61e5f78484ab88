// The chain's output against a recorded golden table: every factory preset and
// a table of edge settings, at 44.1 and 96 kHz, oversampling off, 2x and 4x,
// mono and stereo, host blocks of 1, 7, 333 and 512 samples, with parameter
// changes in the middle of the run.
//
// The table (tests/dsp/golden/*.bin) holds for each case a hash of the whole
// output and of the values published after every block, every 97th output
// sample and the last published values. A case passes when both hashes match
// (bit-identical), or when the stored samples and values are within 1e-6 of the
// output (the published values within 1e-6 relative to their size above 1: a
// faster formulation of the same arithmetic that rounds differently);
// such cases are listed in the test's output.
//
// The data was recorded with glibc's maths on x86-64 Linux; the test runs only
// there. QUELARA_GOLDEN_RECORD=1 rewrites the table from the current code.

#include "GoldenSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace
{
using namespace golden;

juce::File goldenFolder()
{
    return juce::File (QUELARA_SOURCE_DIR).getChildFile ("tests/dsp/golden");
}

struct StoredCase
{
    std::string name;
    std::uint64_t audioHash = 0, meterHash = 0;
    std::vector<float> excerpt, meters;
};

template <typename T>
void put (std::ofstream& out, const T& value)
{
    out.write (reinterpret_cast<const char*> (&value), sizeof (T));
}

template <typename T>
bool take (std::ifstream& in, T& value)
{
    return (bool) in.read (reinterpret_cast<char*> (&value), sizeof (T));
}

void writeTable (const juce::File& file, const std::vector<CaseResult>& results)
{
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write ("QGLD", 4);
    put (out, (std::uint32_t) 1);
    put (out, (std::uint32_t) results.size());

    for (const auto& r : results)
    {
        put (out, (std::uint32_t) r.name.size());
        out.write (r.name.data(), (std::streamsize) r.name.size());
        put (out, r.audioHash);
        put (out, r.meterHash);
        put (out, (std::uint32_t) r.excerpt.size());
        out.write (reinterpret_cast<const char*> (r.excerpt.data()), (std::streamsize) (r.excerpt.size() * sizeof (float)));
        put (out, (std::uint32_t) r.lastMeters.size());
        out.write (reinterpret_cast<const char*> (r.lastMeters.data()), (std::streamsize) (r.lastMeters.size() * sizeof (float)));
    }
}

bool readTable (const juce::File& file, std::vector<StoredCase>& cases)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    char magic[4] = {};
    std::uint32_t version = 0, count = 0;

    if (!in.read (magic, 4) || std::memcmp (magic, "QGLD", 4) != 0 || !take (in, version) || version != 1 || !take (in, count))
        return false;

    for (std::uint32_t i = 0; i < count; ++i)
    {
        StoredCase c;
        std::uint32_t length = 0;

        if (!take (in, length) || length > 1000)
            return false;

        c.name.resize (length);

        if (!in.read (c.name.data(), length) || !take (in, c.audioHash) || !take (in, c.meterHash) || !take (in, length) || length > 100000)
            return false;

        c.excerpt.resize (length);

        if (!in.read (reinterpret_cast<char*> (c.excerpt.data()), (std::streamsize) (length * sizeof (float))) || !take (in, length) || length > 100)
            return false;

        c.meters.resize (length);

        if (!in.read (reinterpret_cast<char*> (c.meters.data()), (std::streamsize) (length * sizeof (float))))
            return false;

        cases.push_back (std::move (c));
    }

    return true;
}

/** The largest difference, relative to the larger magnitude where that is
    above 1 when `relative` (loudness values in LUFS are tens of units, whose
    rounding step alone is above 1e-6). */
float largestDifference (const std::vector<float>& a, const std::vector<float>& b, bool relative = false)
{
    if (a.size() != b.size())
        return HUGE_VALF;

    float largest = 0.0f;

    for (size_t i = 0; i < a.size(); ++i)
    {
        // Identical values (including the same infinity) differ by nothing.
        float d = a[i] == b[i] ? 0.0f : std::abs (a[i] - b[i]);

        if (relative)
            d /= std::max ({ 1.0f, std::abs (a[i]), std::abs (b[i]) });

        largest = std::isnan (d) ? HUGE_VALF : std::max (largest, d);
    }

    return largest;
}

class GoldenOutput : public ::testing::TestWithParam<int>
{
};

TEST_P (GoldenOutput, MatchesTheRecordedTable)
{
#if !(defined(__linux__) && (defined(__x86_64__) || defined(__i386__)))
    GTEST_SKIP() << "the table was recorded with glibc's maths on x86-64 Linux";
#endif
    const auto& settings = goldenSettings();
    const auto& setting = settings[(size_t) GetParam()];
    const auto file = goldenFolder().getChildFile (juce::String (GetParam()).paddedLeft ('0', 2) + ".bin");

    std::vector<CaseResult> results;

    for (const auto& c : casesFor (setting))
        results.push_back (runCase (setting, c));

    if (const char* record = std::getenv ("QUELARA_GOLDEN_RECORD"); record != nullptr && std::strcmp (record, "1") == 0)
    {
        goldenFolder().createDirectory();
        writeTable (file, results);
        GTEST_SKIP() << "recorded " << file.getFullPathName();
    }

    std::vector<StoredCase> stored;
    ASSERT_TRUE (readTable (file, stored)) << "cannot read " << file.getFullPathName();
    ASSERT_EQ (stored.size(), results.size());

    int identical = 0;

    for (size_t i = 0; i < results.size(); ++i)
    {
        const auto& now = results[i];
        const auto& then = stored[i];
        ASSERT_EQ (now.name, then.name);

        if (now.audioHash == then.audioHash && now.meterHash == then.meterHash)
        {
            ++identical;
            continue;
        }

        const float audio = largestDifference (now.excerpt, then.excerpt);
        const float meters = largestDifference (now.lastMeters, then.meters, true);
        std::printf ("not bit-identical: %s (audio %s, meters %s): largest stored sample difference %.3g, published values %.3g (relative above 1)\n",
                     now.name.c_str(), now.audioHash == then.audioHash ? "same" : "differs",
                     now.meterHash == then.meterHash ? "same" : "differ", (double) audio, (double) meters);
        EXPECT_LE (audio, 1.0e-6f) << now.name;
        EXPECT_LE (meters, 1.0e-6f) << now.name;
    }

    std::printf ("%s: %d of %d cases bit-identical\n", setting.name.c_str(), identical, (int) results.size());
}

INSTANTIATE_TEST_SUITE_P (Settings, GoldenOutput, ::testing::Range (0, (int) golden::goldenSettings().size()),
                          [] (const ::testing::TestParamInfo<int>& param)
                          {
                              auto name = juce::String (param.param).paddedLeft ('0', 2) + "_" + juce::String (golden::goldenSettings()[(size_t) param.param].name);
                              return name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_").toStdString();
                          });
} // namespace
