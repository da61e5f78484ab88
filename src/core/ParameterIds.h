#pragma once

/** The parameter IDs and their places in the layout (the order of the
    parameters for the host, of QuP::parameterIds() and of every table of
    values in layout order). */
namespace QuP
{
namespace ID
{
inline constexpr const char* bands = "bands";
inline constexpr const char* x1 = "x1";
inline constexpr const char* x2 = "x2";
inline constexpr const char* stereo = "stereo";
inline constexpr const char* scHpf = "scHpf";
inline constexpr const char* inGain = "inGain";
inline constexpr const char* drive = "drive";
inline constexpr const char* character = "character";
inline constexpr const char* driveGr = "driveGr";
inline constexpr const char* limOn = "limOn";
inline constexpr const char* push = "push";
inline constexpr const char* ceiling = "ceiling";
inline constexpr const char* limRel = "limRel";
inline constexpr const char* softClip = "softClip";
inline constexpr const char* mix = "mix";
inline constexpr const char* outGain = "outGain";
inline constexpr const char* os = "os";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* match = "match";
} // namespace ID

/** Band ID prefixes and display-name prefixes, low to high. */
inline constexpr const char* bandIdPrefixes[3] = { "lo", "mid", "hi" };
inline constexpr const char* bandNamePrefixes[3] = { "LOW", "MID", "HIGH" };

/** The ten per-band ID suffixes, in layout order. */
inline constexpr const char* bandSuffixes[10] = { "Thr", "Ratio", "Att", "Rel", "Knee",
                                                  "Makeup", "Mode", "Focus", "Solo", "Byp" };

/** Number of parameters in the layout. */
constexpr int numParameters = 49;

/** Places in the layout. */
enum Index : int
{
    bandsIndex = 0,
    x1Index,
    x2Index,
    stereoIndex,
    scHpfIndex,
    inGainIndex,
    firstBandIndex, // then ten per band, low to high, in suffix order
    driveIndex = firstBandIndex + 30,
    characterIndex,
    driveGrIndex,
    limOnIndex,
    pushIndex,
    ceilingIndex,
    limRelIndex,
    softClipIndex,
    mixIndex,
    outGainIndex,
    osIndex,
    bypassIndex,
    matchIndex
};

/** The per-band suffixes' places within a band. */
enum BandSuffix : int
{
    thrSuffix = 0,
    ratioSuffix,
    attSuffix,
    relSuffix,
    kneeSuffix,
    makeupSuffix,
    modeSuffix,
    focusSuffix,
    soloSuffix,
    bypSuffix
};

/** The place of a band parameter (band 0 low, 1 mid, 2 high). */
constexpr int bandIndex (int band, int suffix) noexcept
{
    return firstBandIndex + 10 * band + suffix;
}

static_assert (matchIndex == numParameters - 1);
} // namespace QuP
