#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <utility>

namespace qtest
{
/** The fields of a line of /proc text separated by any run of blanks (the
    kernel pads some of them, as after "cpu" in /proc/stat). */
inline juce::StringArray procFields (const juce::String& text)
{
    juce::StringArray fields;
    fields.addTokens (text.trim(), " \t\n", {});
    fields.removeEmptyStrings();
    return fields;
}

/** The CPU time (user and system) of a process or thread, in clock ticks,
    from the text of its /proc/.../stat file; -1 when the text is not one.
    The name in brackets may hold blanks and brackets itself, so the fields
    are counted from after its last closing bracket: the state is field 3
    there, user time 14 and system time 15. */
inline long long cpuTicksOfStat (const juce::String& statText)
{
    if (!statText.containsChar (')'))
        return -1;

    const auto fields = procFields (statText.fromLastOccurrenceOf (")", false, false));

    if (fields.size() < 13)
        return -1;

    return fields[11].getLargeIntValue() + fields[12].getLargeIntValue();
}

/** All and idle clock ticks of the whole machine (idle and waiting for I/O),
    from the first line of /proc/stat; { -1, -1 } when it is not that line. */
inline std::pair<long long, long long> machineTicksOfStat (const juce::String& procStatText)
{
    const auto fields = procFields (procStatText.upToFirstOccurrenceOf ("\n", false, false));

    if (fields.size() < 6 || fields[0] != "cpu")
        return { -1, -1 };

    long long total = 0;

    for (int i = 1; i < fields.size(); ++i)
        total += fields[i].getLargeIntValue();

    return { total, fields[4].getLargeIntValue() + fields[5].getLargeIntValue() };
}

/** How far a process has read a file, from the offsets of the descriptors it
    holds open on it (the largest of them, from /proc/PID/fdinfo); -1 when it
    holds none. */
inline long long readPositionOf (int pid, const juce::File& file)
{
    const juce::File process ("/proc/" + juce::String (pid));
    long long position = -1;

    for (const auto& descriptor : process.getChildFile ("fd").findChildFiles (juce::File::findFilesAndDirectories, false))
    {
        if (descriptor.getLinkedTarget() != file)
            continue;

        for (const auto& line : juce::StringArray::fromLines (process.getChildFile ("fdinfo").getChildFile (descriptor.getFileName()).loadFileAsString()))
        {
            const auto fields = procFields (line);

            if (fields.size() == 2 && fields[0] == "pos:")
                position = std::max (position, fields[1].getLargeIntValue());
        }
    }

    return position;
}
} // namespace qtest
