// Host parameter traffic: the CPU time of a host setting a parameter to a
// normalised value and reading it back (setValue, then getValue), which hosts
// may do on the audio thread, by kind of parameter, and of the same through
// the notifying call that the plug-in wrappers use (setValueNotifyingHost,
// which also updates the parameter tree's raw value).
//
// Usage: parameter_bench [calls per parameter, default 200000]

#include "core/QuelaraProcessor.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

namespace
{
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

const char* kindOf (juce::AudioProcessorParameter& parameter)
{
    if (parameter.isBoolean())
        return "switch";

    if (parameter.isDiscrete())
        return "choice";

    auto& range = dynamic_cast<juce::RangedAudioParameter&> (parameter).getNormalisableRange();
    return range.skew != 1.0f ? "skewed float" : "linear float";
}
} // namespace

int main (int argc, char** argv)
{
    const int calls = argc > 1 ? std::max (1000, std::atoi (argv[1])) : 200000;
    juce::ScopedJuceInitialiser_GUI juce;
    QuelaraProcessor processor;

    std::vector<float> values ((size_t) calls);
    juce::Random random (1);

    for (auto& v : values)
        v = random.nextFloat();

    struct Sum
    {
        double plain = 0.0, notifying = 0.0;
        int parameters = 0;
    };

    std::map<std::string, Sum> sums;
    float sink = 0.0f;

    for (auto* parameter : processor.getParameters())
    {
        auto& sum = sums[kindOf (*parameter)];
        ++sum.parameters;

        auto start = threadCpuSeconds();

        for (auto v : values)
        {
            parameter->setValue (v);
            sink += parameter->getValue();
        }

        sum.plain += threadCpuSeconds() - start;
        start = threadCpuSeconds();

        for (auto v : values)
        {
            parameter->setValueNotifyingHost (v);
            sink += parameter->getValue();
        }

        sum.notifying += threadCpuSeconds() - start;
    }

    std::printf ("parameter_bench: %d calls per parameter\n", calls);
    std::printf ("%-14s %10s %22s %30s\n", "kind", "parameters", "setValue+getValue ns", "setValueNotifyingHost+get ns");

    for (const auto& [kind, sum] : sums)
        std::printf ("%-14s %10d %22.1f %30.1f\n", kind.c_str(), sum.parameters,
                     1.0e9 * sum.plain / ((double) calls * sum.parameters),
                     1.0e9 * sum.notifying / ((double) calls * sum.parameters));

    return sink == -1.0f ? 1 : 0;
}
