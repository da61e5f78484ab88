#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Parses XML that comes from outside the plug-in: a state block handed over
    by a host, a preset file from disk.

    The framework's XML reader loops forever on a processing instruction
    ("<?...?>") inside an element followed by text, so such text never reaches
    it: a processing instruction is accepted only at the very start of the
    document (the XML declaration). Returns nullptr for text that is refused or
    does not parse.

    A document in which an element repeats an attribute is refused too: it is
    not well-formed XML, and the framework would keep both values, one read
    and the other written back when the state is saved. */
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text);

/** True when some element of the document names the same attribute twice. */
bool hasRepeatedAttributes (const juce::XmlElement& root);

/** True when the text has no processing instruction after the XML
    declaration at its start (leading white space and a byte-order mark
    allowed). */
bool hasOnlyLeadingProcessingInstruction (const juce::String& text);
