// quelara-lv2-offline: applies an LV2 plug-in to an audio file, offline,
// through lilv alone (no part of the plug-in's framework is linked).
//
// It works like lilv's lv2apply: one pass over the file in fixed blocks,
// every control input at its default, the output as long as the input and
// not shifted for latency. Beyond lv2apply it connects atom ports (an empty
// input sequence, an output buffer the plug-in may fill) and offers the URID
// map, bounded block length and maximum block length, which plug-ins made
// with the framework's LV2 wrapper require.
//
//   quelara-lv2-offline PLUGIN_URI INPUT.wav OUTPUT.wav [BLOCK [disabled]]
//
// With "disabled" the plug-in's lv2:enabled port (the host's bypass switch)
// is 0 from the first block on. The output is 32-bit float WAV. The reported latency (the control output
// with the lv2:reportsLatency property) is printed as "latency N".

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Returns 1 so that main can print the reason and leave in one statement. A wrong command line
// prints the usage and returns 2 instead.
int fail (const std::string& message)
{
    std::fprintf (stderr, "quelara-lv2-offline: %s\n", message.c_str());
    return 1;
}

// Backs the URID map and unmap features. An id is the position of its URI in uris plus one, so 0
// stays free for "no URID", as LV2 wants. Entries are only added, so an id once given keeps its
// meaning for the whole run.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;

    // LV2 calls this through a plain function pointer, so it is static and gets the object as the
    // handle. The same URI gives the same id each time, whether the host or the plug-in asks.
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*> (handle);
        const auto found = self.ids.find (uri);

        if (found != self.ids.end())
            return found->second;

        // The URI is stored before the size is read: the first one gets id 1 and sits at uris[0].
        self.uris.emplace_back (uri);
        const auto id = (LV2_URID) self.uris.size();
        self.ids.emplace (uri, id);
        return id;
    }

    static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto& self = *static_cast<UridMap*> (handle);
        // Takes off the offset that map added. 0 and ids that were not handed out give a null
        // pointer.
        return urid >= 1 && urid <= self.uris.size() ? self.uris[urid - 1].c_str() : nullptr;
    }
};

enum class PortType
{
    audioIn,
    audioOut,
    controlIn,
    controlOut,
    atomIn,
    atomOut,
    other
};

// What the host keeps for one plug-in port. The plug-in gets raw pointers to value and into
// atomBuffer, so the ports must not move once they are connected.
struct Port
{
    // Stays "other" for an optional port of an unknown type, which is later connected to null.
    PortType type = PortType::other;
    // For a control input, what the plug-in reads in each block; for a control output, where it
    // writes.
    float value = 0.0f;
    bool reportsLatency = false;
    std::vector<uint64_t> atomBuffer; // 8-byte aligned, as atoms must be
};

// In bytes: 65536 / 8 gives 8192 elements in each atom buffer. The plug-in is told the same number
// as its sequence size, so the two must change together.
constexpr size_t atomCapacity = 65536;

// Lets unique_ptr close the files on every return from main. For the output, closing also
// completes the WAV header.
struct SndFileCloser
{
    void operator() (SNDFILE* file) const { sf_close (file); }
};
} // namespace

int main (int argc, char** argv)
{
    // "disabled" is accepted only as the sixth argument, so a block size has to be given in front
    // of it.
    if (argc < 4 || argc > 6 || (argc == 6 && std::strcmp (argv[5], "disabled") != 0))
    {
        std::fprintf (stderr, "usage: quelara-lv2-offline PLUGIN_URI INPUT.wav OUTPUT.wav [BLOCK [disabled]]\n");
        return 2;
    }

    // Text that is not a number becomes 0 here and is turned away by the range check below.
    const int blockSize = argc >= 5 ? std::atoi (argv[4]) : 512;
    const bool disabled = argc == 6;

    if (blockSize < 1 || blockSize > 65536)
        return fail ("the block size must be 1..65536");

    // libsndfile wants the format field zeroed before it opens a file for reading; it then fills
    // in the rate and the channel count.
    SF_INFO inInfo{};
    std::unique_ptr<SNDFILE, SndFileCloser> in (sf_open (argv[2], SFM_READ, &inInfo));

    if (in == nullptr)
        return fail (std::string ("cannot read ") + argv[2] + ": " + sf_strerror (nullptr));

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);

    LilvNode* uri = lilv_new_uri (world, argv[1]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);

    if (plugin == nullptr)
        return fail (std::string ("no plug-in ") + argv[1] + " on LV2_PATH");

    LilvNode* inputPort = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* outputPort = lilv_new_uri (world, LV2_CORE__OutputPort);
    LilvNode* audioPort = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* controlPort = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atomPort = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* reportsLatency = lilv_new_uri (world, LV2_CORE__reportsLatency);
    LilvNode* optional = lilv_new_uri (world, LV2_CORE__connectionOptional);
    LilvNode* enabled = lilv_new_uri (world, LV2_CORE__enabled);

    UridMap urids;
    LV2_URID_Map map{ &urids, UridMap::map };
    LV2_URID_Unmap unmap{ &urids, UridMap::unmap };
    // Mapped through the same table that the plug-in will use, so both sides agree on the ids.
    // These three are the first entries and get 1, 2 and 3.
    const LV2_URID atomInt = UridMap::map (&urids, LV2_ATOM__Int);
    const LV2_URID atomSequence = UridMap::map (&urids, LV2_ATOM__Sequence);
    const LV2_URID atomChunk = UridMap::map (&urids, LV2_ATOM__Chunk);
    // The options below hold pointers to these values, so they must live as long as the instance.
    // The minimum is 1 because the last block of the file can be of any length.
    const int32_t maxBlock = blockSize, minBlock = 1, sequenceSize = (int32_t) atomCapacity;

    // The entry with key 0 and a null value ends the list; without it the plug-in would read past
    // the array.
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), atomInt, &sequenceSize },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
    };

    const LV2_Feature mapFeature{ LV2_URID__map, &map };
    const LV2_Feature unmapFeature{ LV2_URID__unmap, &unmap };
    // Carries no data: it is the host's promise that no run exceeds the maximum block length. The
    // read loop keeps it by asking for at most blockSize frames.
    const LV2_Feature boundedFeature{ LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature optionsFeature{ LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &boundedFeature, &optionsFeature, nullptr };

    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    // Indexed by the plug-in's port index and sized once, before any address in it is handed out.
    std::vector<Port> ports (numPorts);
    std::vector<uint32_t> audioIns, audioOuts;

    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        const bool isInput = lilv_port_is_a (plugin, port, inputPort);
        auto& p = ports[i];

        if (lilv_port_is_a (plugin, port, audioPort))
        {
            // The ports are visited in index order, so the n-th audio input and the n-th audio
            // output carry channel n of the file.
            p.type = isInput ? PortType::audioIn : PortType::audioOut;
            (isInput ? audioIns : audioOuts).push_back (i);
        }
        else if (lilv_port_is_a (plugin, port, controlPort))
        {
            p.type = isInput ? PortType::controlIn : PortType::controlOut;
            LilvNode* defaultValue = nullptr;
            lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
            // A port without a default starts at 0. The node belongs to the caller, so it is freed
            // here once its number is taken.
            p.value = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
            lilv_node_free (defaultValue);
            p.reportsLatency = lilv_port_has_property (plugin, port, reportsLatency);
        }
        else if (lilv_port_is_a (plugin, port, atomPort))
        {
            p.type = isInput ? PortType::atomIn : PortType::atomOut;
            p.atomBuffer.assign (atomCapacity / sizeof (uint64_t), 0);
        }
        else if (!lilv_port_has_property (plugin, port, optional))
        {
            // Only a port marked connectionOptional may be left without a buffer, so any other
            // unknown type ends the run before the plug-in is instantiated.
            return fail ("port " + std::to_string (i) + " has a type this host does not know");
        }

        (void) outputPort;
    }

    if (disabled)
    {
        // This has to follow the loop above, which would otherwise put the port's default back
        // over the 0. Nothing changes a control input later, so the plug-in sees 0 in every block.
        const LilvPort* port = lilv_plugin_get_port_by_designation (plugin, inputPort, enabled);

        if (port == nullptr)
            return fail ("the plug-in has no lv2:enabled port");

        ports[lilv_port_get_index (plugin, port)].value = 0.0f;
    }

    // Nothing is mixed up or down: a mono file is refused by a stereo plug-in. The equal counts
    // also let the loops below index both port lists by channel.
    if ((int) audioIns.size() != inInfo.channels || (int) audioOuts.size() != inInfo.channels)
        return fail ("the plug-in has " + std::to_string (audioIns.size()) + " audio inputs and " + std::to_string (audioOuts.size()) + " outputs; the file has " + std::to_string (inInfo.channels) + " channels");

    LilvInstance* instance = lilv_plugin_instantiate (plugin, (double) inInfo.samplerate, features);

    if (instance == nullptr)
        return fail ("the plug-in did not instantiate");

    const int numChannels = inInfo.channels;
    // Sized once, since the plug-in keeps the data pointers connected below.
    std::vector<std::vector<float>> inBuffers ((size_t) numChannels, std::vector<float> ((size_t) blockSize));
    std::vector<std::vector<float>> outBuffers ((size_t) numChannels, std::vector<float> ((size_t) blockSize));

    for (uint32_t i = 0; i < numPorts; ++i)
    {
        auto& p = ports[i];

        if (p.type == PortType::controlIn || p.type == PortType::controlOut)
            lilv_instance_connect_port (instance, i, &p.value);
        else if (p.type == PortType::atomIn || p.type == PortType::atomOut)
            lilv_instance_connect_port (instance, i, p.atomBuffer.data());
        else if (p.type == PortType::other)
            lilv_instance_connect_port (instance, i, nullptr);
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        lilv_instance_connect_port (instance, audioIns[(size_t) ch], inBuffers[(size_t) ch].data());
        lilv_instance_connect_port (instance, audioOuts[(size_t) ch], outBuffers[(size_t) ch].data());
    }

    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = numChannels;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // Opened only after the plug-in has been instantiated, so an earlier failure leaves an
    // existing output file as it was.
    std::unique_ptr<SNDFILE, SndFileCloser> out (sf_open (argv[3], SFM_WRITE, &outInfo));

    if (out == nullptr)
        return fail (std::string ("cannot write ") + argv[3] + ": " + sf_strerror (nullptr));

    lilv_instance_activate (instance);

    std::vector<float> interleaved ((size_t) (blockSize * numChannels));
    // -1 means that no latency has been read; it is also what gets printed for a plug-in without
    // such a port.
    long latency = -1;

    for (;;)
    {
        // Counts frames, not single samples. The last block is usually shorter than blockSize, and
        // 0 marks the end of the file.
        const sf_count_t frames = sf_readf_float (in.get(), interleaved.data(), blockSize);

        if (frames <= 0)
            break;

        // Splits the interleaved frames into one buffer per channel: in stereo, frame 3 of channel
        // 1 comes from element 3 * 2 + 1 = 7.
        for (sf_count_t f = 0; f < frames; ++f)
            for (int ch = 0; ch < numChannels; ++ch)
                inBuffers[(size_t) ch][(size_t) f] = interleaved[(size_t) (f * numChannels + ch)];

        // Repeated before each run because the plug-in replaces the header of an output buffer
        // with that of the sequence it wrote, and the capacity has to be announced again.
        for (auto& p : ports)
        {
            auto* atom = reinterpret_cast<LV2_Atom_Sequence*> (p.atomBuffer.data());

            if (p.type == PortType::atomIn)
            {
                // An empty event sequence.
                atom->atom.size = sizeof (LV2_Atom_Sequence_Body);
                // The size set above counts what follows the atom header: the 8 bytes of the
                // sequence body and no events.
                atom->atom.type = atomSequence;
                atom->body.unit = 0;
                atom->body.pad = 0;
            }
            else if (p.type == PortType::atomOut)
            {
                // The capacity the plug-in may fill.
                atom->atom.size = (uint32_t) (atomCapacity - sizeof (LV2_Atom));
                // A chunk type marks the size as free space rather than content: 65536 - 8 = 65528
                // bytes behind the header.
                atom->atom.type = atomChunk;
            }
        }

        lilv_instance_run (instance, (uint32_t) frames);

        // Read after a run, since the plug-in writes its control outputs there. Only the first
        // value is kept, so a later change of latency is not printed.
        for (const auto& p : ports)
            if (p.reportsLatency && latency < 0)
                latency = std::lround (p.value);

        // Just as many frames go out as came in, which keeps the output as long as the input. What
        // the plug-in still holds back at the end is not fetched.
        for (sf_count_t f = 0; f < frames; ++f)
            for (int ch = 0; ch < numChannels; ++ch)
                interleaved[(size_t) (f * numChannels + ch)] = outBuffers[(size_t) ch][(size_t) f];

        if (sf_writef_float (out.get(), interleaved.data(), frames) != frames)
            return fail (std::string ("cannot write ") + argv[3]);
    }

    // Taken down in reverse: the instance goes first, then the nodes, and last the world they were
    // made from.
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);

    for (auto* node : { uri, inputPort, outputPort, audioPort, controlPort, atomPort, reportsLatency, optional, enabled })
        lilv_node_free (node);

    lilv_world_free (world);
    std::printf ("latency %ld\n", latency);
    return 0;
}
