/*
 * Maps component IDs to help texts and hands them to a tree of components. controlTooltip looks an
 * ID up whole in one table, then splits it into a band prefix and a control name for a second
 * table, so the three bands share one set of texts. addControlTooltips walks the tree and applies
 * the result to components that can hold a tooltip.
 */
#include "app/ControlTooltips.h"

#include <map>

namespace qapp
{
namespace
{
// Keyed by the complete component ID. The table is built on the first call and lives until the
// program ends, so the returned reference stays valid.
const std::map<juce::String, juce::String>& globalTips()
{
    static const std::map<juce::String, juce::String> tips{
        { "os", "OVERSAMPLING of the colour stage: OFF, 2X or 4X" },
        { "match", "Level-matched bypass: dry signal is played at the processed loudness" },
        { "bypass", "BYPASS: hear the original, loudness-matched with MATCH (B)" },
        { "bands", "BANDS: split the mix into two or three bands" },
        { "stereo", "STEREO / MID/SIDE: the band compressors work on the stereo pair, linked, or on mid and side apart" },
        { "scHpf", "DETECTOR HPF: a high-pass in front of the band detectors, so that bass triggers less compression" },
        { "inGain", "INPUT: the level into QUELARA" },
        { "drive", "DRIVE: how hard the colour stage saturates" },
        { "driveGr", "DRIVE ON GR: the drive grows with the bands' gain reduction" },
        { "character", "WARM / TAPE: the colour stage's saturation curve" },
        { "limOn", "LIMIT: the look-ahead true-peak limiter on or off" },
        { "softClip", "SOFT CLIP: a soft clipper in front of the limiter" },
        { "push", "PUSH: gain into the limiter, for a louder master" },
        { "ceiling", "CEILING: the highest true peak the limiter lets through" },
        { "limRel", "RELEASE of the limiter: how fast it lets go" },
        { "mix", "MIX: the processed signal against the phase-aligned dry one" },
        { "outGain", "TRIM: the output level, after the limiter" },
        { "presetPrevious", "<: the previous factory preset" },
        { "presetNext", ">: the next factory preset" },
        { "presetMenu", "PRESETS: the factory presets, your own, and the folder that holds them" },
        { "presetSave", "SAVE the current setting as a preset of your own" },
    };

    return tips;
}

// Keyed by what follows the band prefix, capital first letter included, since the lookup is
// case-sensitive. The texts are written to follow a band's name and the word "band".
const std::map<juce::String, juce::String>& bandTips()
{
    static const std::map<juce::String, juce::String> tips{
        { "Mode", "character of the compressor: CLEAN, OPTO, PUNCH or GLUE" },
        { "Focus", "what the compressor works on: ALL, the MID or the SIDE" },
        { "Solo", "SOLO: hear this band alone" },
        { "Byp", "BYPASS: this band unprocessed" },
        { "Thr", "THRESHOLD: the level above which the band is compressed" },
        { "Ratio", "RATIO: how strongly the band is compressed above the threshold" },
        { "Att", "ATTACK: how fast the compression sets in" },
        { "Rel", "RELEASE: how fast the compression lets go" },
        { "Knee", "KNEE: how gradually the compression begins around the threshold" },
        { "Makeup", "MAKEUP: gain after the band's compressor" },
    };

    return tips;
}
} // namespace

// For example, "loThr" is not in the first table; without its prefix "lo" it becomes "Thr", which
// gives "LOW band THRESHOLD: the level above which the band is compressed".
juce::String controlTooltip (const juce::String& id)
{
    if (auto it = globalTips().find (id); it != globalTips().end())
        return it->second;

    // None of these prefixes begins another, so an ID matches one at most and their order does not
    // matter.
    static const std::pair<const char*, const char*> bands[] = { { "lo", "LOW" }, { "mid", "MID" }, { "hi", "HIGH" } };

    for (const auto& [prefix, bandName] : bands)
    {
        if (!id.startsWith (prefix))
            continue;

        // A known prefix with an unknown rest falls through to the empty result.
        if (auto it = bandTips().find (id.substring ((int) std::strlen (prefix))); it != bandTips().end())
            return juce::String (bandName) + " band " + it->second;
    }

    return {};
}

void addControlTooltips (juce::Component& component)
{
    // A component that cannot hold a tooltip is passed over, but its children are still visited
    // below.
    if (auto* client = dynamic_cast<juce::SettableTooltipClient*> (&component))
    {
        const auto tip = controlTooltip (component.getComponentID());

        // Existing texts are kept, so a repeated call changes nothing on controls already served.
        // Controls added to the tree later need another call.
        if (tip.isNotEmpty() && client->getTooltip().isEmpty())
            client->setTooltip (tip);
    }

    for (auto* child : component.getChildren())
        addControlTooltips (*child);
}
} // namespace qapp
