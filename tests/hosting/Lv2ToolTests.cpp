// Checks the LV2 bundle with the reference LV2 tools (lilv's lv2ls and lv2info),
// as an LV2 host outside the framework would see it.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <map>

namespace
{
// Runs command-line tools in child processes and judges the bundle by their exit codes and printed
// text. Both tests go through runLv2Tool, which takes its search path from lv2Folder; the second
// also has parsePorts turn the text into ports, which it sorts with hasType. The tests share no
// state, but the Release bundle must be built before they run.
const char* const lv2Uri = "https://ostrel.audio/plugins/quelara";

// Without QUELARA_BUILD_DIR the build root is two levels above the executable: /b/tests/run gives
// /b.
juce::File lv2Folder()
{
    auto build = juce::SystemStats::getEnvironmentVariable ("QUELARA_BUILD_DIR", {});
    const auto root = build.isNotEmpty() ? juce::File (build)
                                         : juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
    return root.getChildFile ("Quelara_artefacts/Release/LV2");
}

/** Runs a lilv tool with LV2_PATH set to the folder holding the bundle only. */
juce::String runLv2Tool (const juce::StringArray& arguments, int& exitCode)
{
    // Going through env sets LV2_PATH for the child alone and leaves this process's environment
    // untouched.
    juce::StringArray command{ "/usr/bin/env", "LV2_PATH=" + lv2Folder().getFullPathName() };
    command.addArray (arguments);

    juce::ChildProcess process;

    if (!process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        exitCode = -1;
        return {};
    }

    // Read before waiting: a child that fills the output pipe blocks until someone drains it, so
    // waiting first could stall.
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (30000);
    exitCode = (int) process.getExitCode();
    return output;
}

struct Port
{
    juce::StringArray types;
    juce::String symbol, group;
};

/** Splits lv2info's listing into its "Port N:" sections. */
std::map<int, Port> parsePorts (const juce::String& listing)
{
    std::map<int, Port> ports;
    // Points into the map; std::map never moves its entries on insertion, so it stays valid as
    // ports are added.
    Port* current = nullptr;
    bool inTypes = false;

    for (const auto& rawLine : juce::StringArray::fromLines (listing))
    {
        const auto line = rawLine.trim();

        if (line.startsWith ("Port ") && line.endsWithChar (':'))
        {
            current = &ports[line.fromFirstOccurrenceOf ("Port ", false, false).upToFirstOccurrenceOf (":", false, false).getIntValue()];
            inTypes = false;
            continue;
        }

        // Skips the plug-in's details ahead of the first port. Blank lines leave inTypes as it is.
        if (current == nullptr || line.isEmpty())
            continue;

        if (line.startsWith ("Type:"))
        {
            current->types.add (line.fromFirstOccurrenceOf ("Type:", false, false).trim());
            // Further types follow on unlabelled lines that start with the URI; any other
            // non-empty line ends the list.
            inTypes = true;
        }
        else if (inTypes && line.startsWith ("http"))
        {
            current->types.add (line);
        }
        else
        {
            inTypes = false;

            if (line.startsWith ("Symbol:"))
                current->symbol = line.fromFirstOccurrenceOf ("Symbol:", false, false).trim();
            else if (line.startsWith ("Group:"))
                current->group = line.fromFirstOccurrenceOf ("Group:", false, false).trim();
        }
    }

    return ports;
}

// Callers include the '#' in the suffix, so "#InputPort" matches that whole name and not a longer
// one ending in it.
bool hasType (const Port& port, const char* suffix)
{
    for (const auto& type : port.types)
        if (type.endsWith (suffix))
            return true;

    return false;
}

TEST (Lv2Tools, BundleIsListedByItsUri)
{
    ASSERT_TRUE (lv2Folder().getChildFile ("QUELARA.lv2/manifest.ttl").existsAsFile()) << lv2Folder().getFullPathName();

    int exitCode = 0;
    const auto listing = runLv2Tool ({ "lv2ls" }, exitCode);
    EXPECT_EQ (exitCode, 0);
    // Compares whole lines, so a longer URI that merely begins with this one doesn't count.
    EXPECT_TRUE (juce::StringArray::fromLines (listing).contains (lv2Uri)) << listing;
}

TEST (Lv2Tools, InfoShowsOneStereoInputAndOneStereoOutput)
{
    int exitCode = 0;
    const auto info = runLv2Tool ({ "lv2info", lv2Uri }, exitCode);
    ASSERT_EQ (exitCode, 0) << info;
    EXPECT_TRUE (info.contains ("QUELARA")) << info;

    const auto ports = parsePorts (info);
    std::vector<const Port*> audioIn, audioOut;

    for (const auto& [index, port] : ports)
    {
        if (!hasType (port, "#AudioPort"))
            continue;

        if (hasType (port, "#InputPort"))
            audioIn.push_back (&port);
        else if (hasType (port, "#OutputPort"))
            audioOut.push_back (&port);
    }

    // These stop the test on a wrong count, since the checks below index elements 0 and 1.
    ASSERT_EQ (audioIn.size(), 2u) << info;
    ASSERT_EQ (audioOut.size(), 2u) << info;

    // Each pair forms one group: a stereo input bus and a stereo output bus.
    EXPECT_FALSE (audioIn[0]->group.isEmpty());
    EXPECT_EQ (audioIn[0]->group, audioIn[1]->group);
    EXPECT_FALSE (audioOut[0]->group.isEmpty());
    EXPECT_EQ (audioOut[0]->group, audioOut[1]->group);
    // Without this, four ports sharing one group would pass.
    EXPECT_NE (audioIn[0]->group, audioOut[0]->group);
}
} // namespace
