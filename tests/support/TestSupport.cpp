/*
 * Creates processors for the tests and carries parameter values in and out of them. Access by ID
 * works in a parameter's own units, while the two helpers that loop over getParameters() use the
 * normalised 0 to 1 form a host sees.
 */
#include "support/TestSupport.h"

namespace qtest
{
std::unique_ptr<QuelaraProcessor> makeProcessor()
{
    return std::make_unique<QuelaraProcessor>();
}

void setParam (QuelaraProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    // The ID must name an existing parameter, because the next line uses the pointer in release
    // builds too.
    jassert (parameter != nullptr);
    // The host call takes a normalised value, so the plain value is converted through the
    // parameter's own range first.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

float getParam (QuelaraProcessor& processor, const juce::String& id)
{
    auto* value = processor.apvts.getRawParameterValue (id);
    jassert (value != nullptr);
    return value->load();
}

std::vector<float> snapshot (QuelaraProcessor& processor)
{
    std::vector<float> values;

    for (const auto& id : QuP::parameterIds())
        values.push_back (getParam (processor, id));

    return values;
}

void setEveryParameterFromHost (juce::AudioProcessor& processor, juce::Random& random)
{
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (random.nextFloat());
}

std::vector<float> normalisedValues (juce::AudioProcessor& processor)
{
    std::vector<float> values;

    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());

    return values;
}

juce::File testHome()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}
} // namespace qtest
