// Test entry point: starts the framework's message manager and points the
// user's home (and so the documents folder) at a private temporary folder,
// so no test touches the real user's files.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{
/** Parameterised tests keep their case values (memory blocks, string arrays,
    channel sets) in Google Test's registry, which is destroyed after main
    returns. The framework's leak detector keeps one counter per class, made
    on first use and destroyed in reverse order; a counter made after the
    registry would be destroyed first and report those values as leaked. So
    the counters of the classes the cases hold are made before anything
    else. */
struct EarlyLeakCounters
{
    EarlyLeakCounters()
    {
        const juce::MemoryBlock block (1);
        const juce::StringArray strings ("x");
        const juce::BigInteger bits (1);
    }
};

__attribute__ ((init_priority (101))) const EarlyLeakCounters earlyLeakCounters;
} // namespace

int main (int argc, char** argv)
{
    juce::File home;

#if JUCE_LINUX || JUCE_MAC
    home = juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getChildFile ("quelara-test-home-" + juce::String (juce::Time::currentTimeMillis()) + "-" + juce::String (juce::Random::getSystemRandom().nextInt()));
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
#endif

    int result = 0;

    {
        // The framework starts first: parameterised tests build their cases
        // (processors among them) while Google Test initialises.
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    if (home != juce::File())
        home.deleteRecursively();

    return result;
}
