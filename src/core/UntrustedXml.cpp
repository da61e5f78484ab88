/*
 * Checks the raw text before the framework's parser sees it, and the element tree after. The
 * search for processing instructions has to come first because the parse itself is what must be
 * avoided, while repeated attributes only show once there is a tree. A failed check gives the same
 * null result as a failed parse.
 */
#include "core/UntrustedXml.h"

#include <algorithm>
#include <vector>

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

        // close counts from just after "<?": in "<?xml?>" it is 3, so moving on by 5 lands right
        // behind "?>".
        next += close + 2;
    }

    return next.indexOf (juce::CharPointer_ASCII ("<?")) < 0;
}

bool hasRepeatedAttributes (const juce::XmlElement& root)
{
    std::vector<const juce::XmlElement*> pending{ &root };
    std::vector<juce::String> names;

    while (!pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();

        names.clear();

        for (int i = 0; i < element->getNumAttributes(); ++i)
            names.push_back (element->getAttributeName (i));

        // Sorting puts equal names side by side, which adjacent_find relies on.
        std::sort (names.begin(), names.end());

        if (std::adjacent_find (names.begin(), names.end()) != names.end())
            return true;

        for (const auto* child : element->getChildIterator())
            pending.push_back (child);
    }

    return false;
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text)
{
    if (!hasOnlyLeadingProcessingInstruction (text))
        return nullptr;

    auto xml = juce::parseXML (text);

    if (xml != nullptr && hasRepeatedAttributes (*xml))
        return nullptr;

    return xml;
}
