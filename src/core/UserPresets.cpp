/*
 * Keeps settings as XML files in one folder under the user's documents. Saving writes a copy of
 * the parameter tree with the name added as an attribute, listing applies the same file check as
 * loading, and loading parses the file before it touches the processor. The processor's presetName
 * changes only as the last step of a successful save or load.
 */
#include "core/UserPresets.h"

#include "core/FileChecks.h"
#include "core/PluginState.h"
#include "core/QuelaraProcessor.h"
#include "core/StateTree.h"

namespace
{
const char* const presetExtension = ".quelara";

struct CaseInsensitivePathOrder
{
    static int compareElements (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName());
    }
};
} // namespace

juce::File getPresetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Ostrel Audio")
        .getChildFile ("QUELARA Presets");
}

void saveUserPreset (QuelaraProcessor& processor, juce::String name)
{
    name = name.trim();

    if (name.isEmpty())
        return;

    const auto folder = getPresetFolder();
    folder.createDirectory();

    const auto tree = processor.apvts.copyState();

    if (!tree.isValid())
        return;

    auto xml = tree.createXml();

    if (xml == nullptr)
        return;

    xml->setAttribute ("presetName", name);

    // Characters that are illegal in file names are dropped here, while the attribute keeps the
    // name as typed. "A/B" and "AB" therefore share one file, and the later save replaces the
    // earlier.
    const auto file = folder.getChildFile (juce::File::createLegalFileName (name) + presetExtension);

    if (xml->writeTo (file))
        processor.presetName = name;
}

juce::Array<juce::File> listUserPresets()
{
    juce::Array<juce::File> files;
    const auto folder = getPresetFolder();

    if (!folder.isDirectory())
        return files;

    // The extension is compared without regard to case on every platform.
    // Only files that loading would read are listed: no device, FIFO or
    // socket (the iterator counts those as files) and nothing too large.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();

        if (file.getFileName().endsWithIgnoreCase (presetExtension) && checkSettingFile (file) == SettingFileStatus::ok)
            files.add (file);
    }

    CaseInsensitivePathOrder order;
    files.sort (order);
    return files;
}

void loadUserPreset (QuelaraProcessor& processor, const juce::File& file)
{
    // A local name, so a file that fails to load leaves the processor's presetName alone.
    juce::String name;
    const auto tree = QuP::presetTreeFromFile (file, name);

    if (!tree.isValid())
        return;

    // Read before the state is replaced, since the preset's tree can carry a bypass value of its
    // own.
    auto* bypassValue = processor.apvts.getRawParameterValue (QuP::ID::bypass);
    const bool wasBypassed = bypassValue != nullptr && bypassValue->load() > 0.5f;

    replaceParameterState (processor, tree);

    if (auto* bypass = processor.apvts.getParameter (QuP::ID::bypass))
        bypass->setValueNotifyingHost (wasBypassed ? 1.0f : 0.0f);

    processor.presetName = name;
}
