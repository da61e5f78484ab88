#include "core/UntrustedXml.h"

bool hasOnlyLeadingProcessingInstruction (const juce::String& text)
{
    auto start = text.getCharPointer();

    if (*start == 0xfeff)
        ++start;

    start.incrementToEndOfWhitespace();

    auto next = start;

    if (next.compareUpTo (juce::CharPointer_ASCII ("<?"), 2) == 0)
    {
        next += 2;
        const int close = next.indexOf (juce::CharPointer_ASCII ("?>"));

        if (close < 0)
            return false;

        next += close + 2;
    }

    return next.indexOf (juce::CharPointer_ASCII ("<?")) < 0;
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text)
{
    if (!hasOnlyLeadingProcessingInstruction (text))
        return nullptr;

    return juce::parseXML (text);
}
