#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace qapp
{
/** Plays one audio file into the processor at the audio device's rate.

    A reader thread reads the file ahead (resampled to the device rate when
    the rates differ) into a lock-free ring; the audio thread only takes
    samples out of it, so read() never touches the disk, locks, waits or
    allocates. Seeking and loop changes are requests the reader thread
    carries out; the audio thread drops whatever was read for an older
    request. Looping is gapless: after the last sample comes the first.

    Message thread: open, close, play/pause, loop, seek, the getters.
    Device thread: prepare (never while read() runs).
    Audio thread: read. */
class FilePlayer
{
public:
    FilePlayer();
    ~FilePlayer();

    /** Opens FILE in place of the current one and returns an empty string, or
        returns one line saying why it cannot be played (unreadable, not audio,
        more than two channels, empty) and leaves the current file playing.
        A newly opened file starts paused at its start. Checking a long file
        takes a while (a FLAC file is decoded whole): the application checks
        on another thread (check) and then opens what it checked. */
    juce::String open (const juce::File& file);

    /** A file checked for playing, with its reader open. */
    struct CheckedFile;
    struct CheckedFileDeleter
    {
        void operator() (CheckedFile*) const;
    };
    using Checked = std::unique_ptr<CheckedFile, CheckedFileDeleter>;

    /** Any thread: the checks of open(). Returns the checked file, or null
        with the reason in PROBLEM ("Cannot open 'x': ..."), or null with an
        empty PROBLEM when CANCELLED was set meanwhile. */
    static Checked check (const juce::File& file, const std::atomic<bool>& cancelled, juce::String& problem);

    /** Message thread: opens a checked file in place of the current one. */
    void open (Checked checked);

    /** Stops and forgets the file. */
    void close();

    bool hasFile() const;
    juce::File getFile() const;

    /** The file's format, rate, sample size and channels, e.g.
        "WAV, 44.1 kHz, 24-bit, stereo". */
    juce::String describe() const;

    double getFileSampleRate() const;
    juce::int64 getLengthInSamples() const; // at the file's rate
    double getLengthInSeconds() const;

    void setPlaying (bool shouldPlay); // playing at the end starts again from the start
    bool isPlaying() const;

    void setLooping (bool shouldLoop);
    bool isLooping() const;

    /** Moves playback to a point of the file, playing or not. */
    void seek (double seconds);

    /** Where playback is: the file position of the next sample read() hands out. */
    double getPositionInSeconds() const;

    /** True when read() can hand out the next numSamples from the current
        position without waiting for the reader thread, or when the reader
        has already reached the end of a file that does not loop. */
    bool hasReadAhead (int numSamples) const;

    /** Why playback stopped by itself (the file vanished or could not be
        read), once; empty otherwise. Reaching the end is not a failure. */
    juce::String takeFailure();

    /** Sets the device rate and the largest block read() is asked for. */
    void prepare (double deviceSampleRate, int maximumBlockSize);

    /** Fills both channels with the next samples of the file (a mono file on
        both), or with silence when paused, without a file, at the end, or
        when the reader has fallen behind. */
    void read (float* left, float* right, int numSamples) noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (FilePlayer)
};
} // namespace qapp
