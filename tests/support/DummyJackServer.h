#pragma once

// A JACK server on the dummy driver, for tests that need an audio device on a
// machine without a sound card.

#include <juce_core/juce_core.h>

#include <csignal>

/** A JACK server with the dummy driver under a private name.

    JACK keeps the servers of a user in a registry with room for eight. A server
    that is killed keeps its entry, so after eight killed servers no new one
    starts until the registry is cleared. This server is therefore stopped with
    SIGTERM, on which jackd takes its entry out. It also runs under `timeout`, so
    that it stops by itself if the test program dies before stopping it. */
class DummyJackServer
{
public:
    explicit DummyJackServer (int sampleRate = 48000)
        : name ("quelara-test-" + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30)))
        , pidFile (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, ".pid"))
    {
        // The shell writes its process id, then becomes `timeout`, which passes a
        // SIGTERM on to jackd.
        started = server.start (juce::StringArray{ "/bin/sh", "-c", "echo $$ > '" + pidFile.getFullPathName() + "' && exec env JACK_NO_AUDIO_RESERVATION=1 timeout -s TERM 600 jackd --no-realtime -n '" + name + "' -d dummy -r " + juce::String (sampleRate) + " -p 512" },
                                0);

        // Ready once a client can list its ports.
        for (int attempt = 0; started && attempt < 100 && !ready; ++attempt)
        {
            juce::ChildProcess client;

            if (client.start (juce::StringArray{ "/usr/bin/env", "JACK_NO_START_SERVER=1", "JACK_DEFAULT_SERVER=" + name, "jack_lsp" },
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            {
                client.readAllProcessOutput();
                ready = client.waitForProcessToFinish (10000) && client.getExitCode() == 0;
            }

            if (!ready)
                juce::Thread::sleep (100);
        }
    }

    ~DummyJackServer()
    {
        const int pid = pidFile.loadFileAsString().trim().getIntValue();

        if (pid > 0 && server.isRunning())
            ::kill ((pid_t) pid, SIGTERM);

        if (!server.waitForProcessToFinish (10000))
            server.kill();

        pidFile.deleteFile();
    }

    const juce::String name;
    bool started = false, ready = false;

private:
    const juce::File pidFile;
    juce::ChildProcess server;
};
