#pragma once

#include "app/FilePlayer.h"
#include "app/WaveformOverview.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>

namespace qapp
{
/** A reference track to compare the master with: a commercial release or
    the unprocessed mix. It plays through its own file player, never through
    QUELARA's processing and never into an export, at its own play position.

    Its integrated loudness is measured once, on a thread of its own, when
    it is opened. Matched playback brings it to the processed output's
    short-term loudness as the meters show it: the offset follows the output
    while the processed signal is heard and holds while the reference is.

    Message thread, except the player's read() (see FilePlayer). */
class ReferenceTrack
{
public:
    ReferenceTrack();
    ~ReferenceTrack(); // stops a measurement in progress

    /** Opens FILE; an empty string, or why it cannot be played (the current
        reference stays). */
    juce::String open (const juce::File& file);

    bool hasFile() const { return player.hasFile(); }
    FilePlayer& getPlayer() { return player; }
    WaveformOverview& getOverview() { return overview; }

    /** The reference's integrated loudness once measured (LUFS; -inf for
        silence), nullopt while it is measured. */
    std::optional<double> getIntegratedLoudness() const;

    /** Matched (the default) or at its own level. */
    void setMatched (bool shouldMatch) { matched = shouldMatch; }
    bool isMatched() const { return matched; }

    /** Takes the output's short-term loudness (LUFS, as the meters show it)
        while the processed signal is heard; below -70 LUFS it is ignored and
        the offset holds. */
    void followOutput (double outputLufs);

    /** The gain the reference plays with, in dB: the matching offset, or 0
        unmatched; nullopt while nothing has been measured to match with. */
    std::optional<double> getOffsetDb() const;

    /** The same as a linear gain (1 while unknown). */
    float getGain() const;

    /** The offset as shown: "REF −3.4 dB", "REF unmatched", "REF ..." while measuring. */
    juce::String describeOffset() const;

private:
    struct Measurement;

    FilePlayer player;
    WaveformOverview overview;
    std::unique_ptr<Measurement> measurement;
    bool matched = true;
    std::optional<double> outputLoudness;
    std::optional<double> heldOffset;

    JUCE_DECLARE_NON_COPYABLE (ReferenceTrack)
};
} // namespace qapp
