/*
 * Exercises saving, listing and loading of user presets on a real file system, using Linux calls
 * for locked folders, FIFOs and device files. The UserPresets fixture wipes the vendor folder
 * before and after each test and supplies a fresh processor; presets then travel from a processor
 * through saveUserPreset to disk and back through loadUserPreset, often into a second processor.
 * Failure tests first put known values and a known name in place, then check that the failed call
 * left them alone. The tests share one folder on disk, so they must not run at the same time in
 * the same home.
 */
#include <gtest/gtest.h>

#include "ParameterTable.h"
#include "core/FileChecks.h"
#include "core/UserPresets.h"
#include "support/TestSupport.h"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::File documentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

// Lists files and folders alike, hidden ones included, so that a leftover temporary file shows up
// in a comparison. Directory order is not defined, hence the sort, which is case-sensitive.
juce::StringArray fileNamesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    return names;
}

// Keeps the order it is given, unlike fileNamesIn, because callers use it to check the order that
// listUserPresets returns.
juce::StringArray namesOf (const juce::Array<juce::File>& files)
{
    juce::StringArray names;

    for (const auto& file : files)
        names.add (file.getFileName());

    return names;
}

/** Makes a folder refuse new entries and renames while it lives; the files
    already inside stay writable. Uses the permission bits, or for the
    super-user (whom those do not bind) the file system's immutable flag. */
class LockedFolder
{
public:
    explicit LockedFolder (const juce::File& folderToLock)
        : folder (folderToLock)
    {
        if (geteuid() != 0)
            locked = ::chmod (path(), 0555) == 0;
        else
            locked = setImmutable (true);
    }

    ~LockedFolder()
    {
        // A lock that never took hold is not undone, so the folder keeps the mode or flags it had.
        if (!locked)
            return;

        if (geteuid() != 0)
            ::chmod (path(), 0755);
        else
            setImmutable (false);
    }

    bool isLocked() const { return locked; }

private:
    // The pointer refers to text owned by the folder member, so it stays valid while this object
    // lives and folder is not reassigned.
    const char* path() const { return folder.getFullPathName().toRawUTF8(); }

    bool setImmutable (bool on) const
    {
        // The flag requests work on an open descriptor, and a folder can be opened for reading
        // only.
        const int fd = ::open (path(), O_RDONLY | O_DIRECTORY);

        if (fd < 0)
            return false;

        int flags = 0;
        // The current flags are read first because the set request replaces the whole word. A file
        // system that does not support the request makes this fail, and isLocked then returns
        // false.
        bool ok = ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;

        if (ok)
        {
            // Changes one bit and keeps the rest: with FS_IMMUTABLE_FL as 0x10, flags of 0x80000
            // become 0x80010 when locking and 0x80000 again when unlocking.
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
        }

        ::close (fd);
        return ok;
    }

    juce::File folder;
    bool locked = false;
};

/** Each test starts without a preset folder and leaves none behind. */
class UserPresets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = getPresetFolder();
        ASSERT_TRUE (folder.isAChildOf (qtest::testHome())) << folder.getFullPathName();
        cleanUp();
        processor = qtest::makeProcessor();
    }

    void TearDown() override { cleanUp(); }

    // Serves both SetUp and TearDown, so it has to cope with whatever a test, or an aborted
    // earlier run, left at the vendor path: a folder tree, a plain file or nothing.
    void cleanUp()
    {
        const auto vendor = documentsFolder().getChildFile ("Ostrel Audio");

        // Write permission is given back before deleting, since an ordinary user cannot remove
        // entries from a folder left at 0555. If the preset folder does not exist, the chmod fails
        // and its result is ignored.
        if (vendor.isDirectory())
        {
            ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
            vendor.deleteRecursively();
        }
        else
        {
            // FolderBlockedByAPlainFileWritesNothing puts a plain file here. When there is nothing
            // at the path, the call does nothing.
            vendor.deleteFile();
        }
    }

    // Writes UTF-8 without a byte order mark and keeps line breaks as a single newline, so the
    // bytes on disk are exactly the text passed in. The size test depends on this. The folder is
    // created here because the fixture starts without one.
    juce::File writePresetText (const juce::String& fileName, const juce::String& text)
    {
        folder.createDirectory();
        auto file = folder.getChildFile (fileName);
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
        return file;
    }

    // Compares the parameter snapshot exactly, without a tolerance, so even a value that was
    // rewritten with a tiny rounding change counts as a change.
    void expectUnchanged (const std::vector<float>& before, const juce::String& name, int program)
    {
        EXPECT_EQ (qtest::snapshot (*processor), before);
        EXPECT_EQ (processor->presetName, name);
        EXPECT_EQ (processor->getCurrentProgram(), program);
    }

    juce::File folder;
    // GoogleTest builds a new fixture object for each test, so this processor is never carried
    // over to the next one.
    std::unique_ptr<QuelaraProcessor> processor;
};

//==============================================================================
TEST_F (UserPresets, FolderLiesInThePrivateDocumentsAndIsNotCreated)
{
    EXPECT_EQ (folder, documentsFolder().getChildFile ("Ostrel Audio").getChildFile ("QUELARA Presets"));
    EXPECT_TRUE (folder.getFullPathName().startsWith (qtest::testHome().getFullPathName()));
    // getpwuid reads the home from the account database and not from the HOME variable, so it
    // still names the real home when the tests run with a redirected one.
    EXPECT_NE (qtest::testHome().getFullPathName(), juce::String (getpwuid (getuid())->pw_dir)) << "tests must not use the real home";
    // Asking for the folder must only compute a path. Neither it nor its parent may appear as a
    // side effect, and listing must cope with their absence.
    EXPECT_FALSE (getPresetFolder().exists());
    EXPECT_FALSE (folder.getParentDirectory().exists());
    EXPECT_TRUE (listUserPresets().isEmpty());
}

TEST_F (UserPresets, SaveTrimsTheNameAndWritesTheWholeState)
{
    processor->applyFactoryPreset (3);
    qtest::setParam (*processor, "bypass", 1.0f);
    qtest::setParam (*processor, "match", 0.0f);
    qtest::setParam (*processor, "inGain", -7.5f);

    saveUserPreset (*processor, "  Warm Master  ");

    const auto file = folder.getChildFile ("Warm Master.quelara");
    ASSERT_TRUE (file.existsAsFile());
    // Comparing the whole folder also proves that no temporary file remains after a successful
    // save.
    EXPECT_EQ (fileNamesIn (folder), juce::StringArray{ "Warm Master.quelara" });
    EXPECT_EQ (processor->presetName, "Warm Master");
    // Saving renames the current preset but leaves the program number at the factory preset chosen
    // before.
    EXPECT_EQ (processor->getCurrentProgram(), 3);

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text.substring (0, 60);
    EXPECT_TRUE (text.contains ("\r\n")) << "the framework's default text format breaks lines";

    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QUELARA");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Warm Master");
    EXPECT_EQ (xml->getNumChildElements(), 49);

    std::set<std::string> ids;

    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        const auto id = child->getStringAttribute ("id");
        ids.insert (id.toStdString());
        const auto* row = qtest::findExpected (id);
        // An id missing from the expected table ends the test here, because the next line
        // dereferences the row.
        ASSERT_NE (row, nullptr) << id;
        EXPECT_NEAR (child->getDoubleAttribute ("value"), qtest::getParam (*processor, id), qtest::valueTolerance (*row)) << id;
    }

    // With 49 child elements and 49 distinct ids, each parameter is written exactly once; a
    // duplicate would shrink the set to 48.
    EXPECT_EQ (ids.size(), 49u);
    EXPECT_EQ (ids.count ("bypass") + ids.count ("match") + ids.count ("os"), 3u);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "bypass")->getDoubleAttribute ("value"), 1.0);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "match")->getDoubleAttribute ("value"), 0.0);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "os")->getDoubleAttribute ("value"), 1.0);
}

TEST_F (UserPresets, IllegalCharactersLeaveTheFileNameButNotThePresetName)
{
    // The slash, colon and question mark are dropped from the file name, which turns "A/B: test?"
    // into "AB test". The full name survives in the presetName attribute, and loading takes it
    // from there.
    saveUserPreset (*processor, "A/B: test?");

    const auto file = folder.getChildFile ("AB test.quelara");
    ASSERT_TRUE (file.existsAsFile()) << fileNamesIn (folder).joinIntoString (", ");
    EXPECT_EQ (processor->presetName, "A/B: test?");

    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "A/B: test?");

    auto other = qtest::makeProcessor();
    loadUserPreset (*other, file);
    EXPECT_EQ (other->presetName, "A/B: test?");
}

// A name that still has characters after trimming is saved even if none of them may appear in a
// file name. What remains on disk is the bare extension.
TEST_F (UserPresets, NameOfOnlyRemovedCharactersGivesADotFile)
{
    qtest::setParam (*processor, "push", 9.0f);
    saveUserPreset (*processor, "?*:/\\|");

    EXPECT_EQ (fileNamesIn (folder), juce::StringArray{ ".quelara" });
    EXPECT_EQ (processor->presetName, "?*:/\\|");

    const auto list = listUserPresets();
    ASSERT_EQ (list.size(), 1);
    // The only dot is the first character, so the framework sees no extension to cut off and
    // returns the whole name.
    EXPECT_EQ (list[0].getFileNameWithoutExtension(), ".quelara") << "shown under its whole name";

    auto other = qtest::makeProcessor();
    loadUserPreset (*other, list[0]);
    EXPECT_EQ (other->presetName, "?*:/\\|");
    EXPECT_FLOAT_EQ (qtest::getParam (*other, "push"), 9.0f);
}

TEST_F (UserPresets, LongNamesAreShortenedOnlyInTheFileName)
{
    const auto longName = juce::String::repeatedString ("x", 200);
    saveUserPreset (*processor, longName);

    const auto names = fileNamesIn (folder);
    ASSERT_EQ (names.size(), 1);
    // The limit applies before the extension is added: 200 characters are cut to 128, and the 8 of
    // ".quelara" bring the file name to 136.
    EXPECT_EQ (names[0], juce::String::repeatedString ("x", 128) + ".quelara");
    EXPECT_EQ (processor->presetName, longName);

    const auto xml = juce::parseXML (folder.getChildFile (names[0]));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), longName);
}

// The first save stores -30 and the second -10. Reading back -10 from the single file shows that
// the later save replaced the earlier one instead of adding to it or being refused.
TEST_F (UserPresets, SavingTwiceKeepsOneFileWithTheSecondState)
{
    qtest::setParam (*processor, "loThr", -30.0f);
    saveUserPreset (*processor, "Twice");
    qtest::setParam (*processor, "loThr", -10.0f);
    saveUserPreset (*processor, "Twice");

    EXPECT_EQ (fileNamesIn (folder), juce::StringArray{ "Twice.quelara" });

    auto other = qtest::makeProcessor();
    loadUserPreset (*other, folder.getChildFile ("Twice.quelara"));
    EXPECT_FLOAT_EQ (qtest::getParam (*other, "loThr"), -10.0f);
}

TEST_F (UserPresets, EmptyOrWhitespaceNameWritesNothing)
{
    processor->presetName = "Kept";

    // The folder must not even be created, so the name has to be rejected before any work on disk
    // begins.
    for (const auto* name : { "", " ", "   ", "\t", " \n\r\t " })
    {
        saveUserPreset (*processor, name);
        EXPECT_FALSE (folder.exists()) << "name '" << name << "'";
        EXPECT_EQ (processor->presetName, "Kept");
    }

    // Repeats the check with the folder in place, where a stray file could be written without
    // having to create anything first.
    folder.createDirectory();
    saveUserPreset (*processor, "  ");
    EXPECT_TRUE (fileNamesIn (folder).isEmpty());
}

// With a plain file where the parent folder belongs, the preset folder cannot be created. The save
// must give up without touching that file, and the preset name may change only after a successful
// write.
TEST_F (UserPresets, FolderBlockedByAPlainFileWritesNothing)
{
    const auto vendor = documentsFolder().getChildFile ("Ostrel Audio");
    ASSERT_TRUE (vendor.getParentDirectory().createDirectory());
    ASSERT_TRUE (vendor.replaceWithText ("not a folder"));
    processor->presetName = "Before";

    saveUserPreset (*processor, "Blocked");

    EXPECT_EQ (processor->presetName, "Before");
    EXPECT_TRUE (vendor.existsAsFile());
    EXPECT_EQ (vendor.loadFileAsString(), "not a folder");
    EXPECT_TRUE (listUserPresets().isEmpty());
}

TEST_F (UserPresets, TargetThatCannotBeReplacedStaysIntact)
{
    // A folder in the way of the target cannot be replaced, even by a privileged user.
    const auto target = folder.getChildFile ("Stuck.quelara");
    // createDirectory also makes the missing parents, so this one call sets up the preset folder
    // and the obstacle in it. The inner file keeps the obstacle from being an empty folder, which
    // would be easier to remove unnoticed.
    ASSERT_TRUE (target.createDirectory());
    ASSERT_TRUE (target.getChildFile ("inner.txt").replaceWithText ("keep me"));
    processor->presetName = "Before";

    saveUserPreset (*processor, "Stuck");

    EXPECT_EQ (processor->presetName, "Before");
    EXPECT_TRUE (target.isDirectory());
    EXPECT_EQ (target.getChildFile ("inner.txt").loadFileAsString(), "keep me");
    EXPECT_EQ (fileNamesIn (folder), juce::StringArray{ "Stuck.quelara" }) << "no temporary file is left behind";
}

TEST_F (UserPresets, FailedWriteKeepsTheOldFileAndTheName)
{
    qtest::setParam (*processor, "mix", 30.0f);
    saveUserPreset (*processor, "Locked");
    const auto file = folder.getChildFile ("Locked.quelara");
    ASSERT_TRUE (file.existsAsFile());
    const auto original = file.loadFileAsString();

    // A different value and a different name are set before the second save, so that a write which
    // got through, or a name changed too early, becomes visible.
    qtest::setParam (*processor, "mix", 70.0f);
    processor->presetName = "Before";

    {
        // The lock lives only in this block. Its destructor makes the folder writable again before
        // the results are checked, and also when the test is skipped.
        LockedFolder lock (folder);

        if (!lock.isLocked())
            GTEST_SKIP() << "cannot make the preset folder read-only here";

        // The file itself stays writable: only a write through a temporary
        // file and a rename keeps it intact.
        ASSERT_FALSE (folder.getChildFile ("probe").create().wasOk());
        saveUserPreset (*processor, "Locked");
    }

    EXPECT_EQ (processor->presetName, "Before");
    EXPECT_EQ (file.loadFileAsString(), original);
    EXPECT_EQ (fileNamesIn (folder), juce::StringArray{ "Locked.quelara" });

    auto other = qtest::makeProcessor();
    loadUserPreset (*other, file);
    // The file still holds 30 from the first save; the 70 set afterwards never reached it.
    EXPECT_FLOAT_EQ (qtest::getParam (*other, "mix"), 30.0f);
}

//==============================================================================
TEST_F (UserPresets, ListIsSortedWithoutCaseAndHoldsOnlyPresetFiles)
{
    // Five of these nine names qualify, as the extension is compared without regard to case. The
    // others have a different last extension, no dot, or an extension that is one letter short.
    for (const auto* name : { "B.quelara", "a.quelara", "c.quelara", "D.QUELARA", "e.QueLaRa", "notes.txt", "x.quelara.bak",
                              "quelara", "f.quelar" })
        writePresetText (name, "<QUELARA/>");

    const auto sub = folder.getChildFile ("sub");
    // A preset inside a subfolder and a folder that merely carries the preset extension must both
    // stay out: the listing does not descend, and it takes files only.
    ASSERT_TRUE (sub.createDirectory());
    ASSERT_TRUE (sub.getChildFile ("z.quelara").replaceWithText ("<QUELARA/>"));
    ASSERT_TRUE (folder.getChildFile ("dir.quelara").createDirectory());

    const auto list = listUserPresets();
    // Ignoring case gives a, B, c, D, e. A plain character sort would put B and D before the
    // lower-case names.
    EXPECT_EQ (namesOf (list), (juce::StringArray{ "a.quelara", "B.quelara", "c.quelara", "D.QUELARA", "e.QueLaRa" }));

    for (const auto& file : list)
        EXPECT_EQ (file.getParentDirectory(), folder);
}

TEST_F (UserPresets, SavedPresetsAreListedAlphabetically)
{
    saveUserPreset (*processor, "B");
    saveUserPreset (*processor, "a");
    saveUserPreset (*processor, "c");
    EXPECT_EQ (namesOf (listUserPresets()), (juce::StringArray{ "a.quelara", "B.quelara", "c.quelara" }));
}

TEST_F (UserPresets, ListIsEmptyWithoutTheFolderOrFiles)
{
    EXPECT_TRUE (listUserPresets().isEmpty());
    ASSERT_TRUE (folder.createDirectory());
    EXPECT_TRUE (listUserPresets().isEmpty());
}

/** Loads on another thread. A load still waiting after ten seconds (on a
    FIFO without a writer) fails the test and is let go by opening the FIFO
    for writing, so that a fault cannot hang the run. */
void loadOrLetGo (QuelaraProcessor& processor, const juce::File& file)
{
    // The lambda captures by reference, which holds because the function waits for the load to
    // finish before it returns.
    auto load = std::async (std::launch::async, [&]
                            { loadUserPreset (processor, file); });

    if (load.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        ADD_FAILURE() << "loading " << file.getFileName() << " waited for a writer";
        // Opening for writing releases a reader blocked on the FIFO, and closing then gives it end
        // of file. O_NONBLOCK makes the open fail at once if there is no reader, so this thread
        // cannot get stuck in its turn.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);

        if (fd >= 0)
            ::close (fd);
    }

    load.wait();
}

TEST_F (UserPresets, OnlyRegularFilesUpToOneMegabyteAreListedAndLoaded)
{
    // Two presets that differ only in size: a comment fills each up to its
    // size exactly.
    const auto padded = [this] (const juce::String& name, juce::int64 size, int mix)
    {
        const juce::String start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUELARA presetName=\"" + name + "\"><!-- ";
        const juce::String end = " --><PARAM id=\"mix\" value=\"" + juce::String (mix) + "\"/></QUELARA>\n";
        // Characters equal bytes here because the text is plain ASCII and its newlines are written
        // unchanged. For "Limit" the start has 72 characters and the end 43, so the comment is
        // filled with size - 115 letters.
        const auto fill = (int) size - start.length() - end.length();
        const auto file = writePresetText (name + ".quelara", start + juce::String::repeatedString ("x", fill) + end);
        EXPECT_EQ (file.getSize(), size);
        return file;
    };

    // The limit is inclusive: a file of exactly maxSettingFileBytes loads, and one byte more is
    // refused.
    const auto atLimit = padded ("Limit", maxSettingFileBytes, 11);
    const auto overLimit = padded ("Over", maxSettingFileBytes + 1, 22);
    const auto fifo = folder.getChildFile ("Fifo.quelara");
    // Opening a FIFO for reading blocks until a writer appears, so the loader has to recognise the
    // file type before it opens the file in the usual way.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    const auto device = folder.getChildFile ("Zero.quelara");
    // The link leads to a device that yields zero bytes without end and has no meaningful size, so
    // a size check alone would not keep it out.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (device, true));

    EXPECT_EQ (namesOf (listUserPresets()), juce::StringArray ({ "Limit.quelara" }));

    processor->presetName = "Before";
    const auto before = qtest::snapshot (*processor);

    // These files are handed straight to the loader, since being left out of the list does not
    // prove that loading refuses them.
    for (const auto& file : { overLimit, fifo, device })
    {
        SCOPED_TRACE (file.getFileName());
        loadOrLetGo (*processor, file);
        expectUnchanged (before, "Before", 0);
    }

    // Loaded last, because it changes the state that the refused files are compared against.
    loadUserPreset (*processor, atLimit);
    EXPECT_EQ (processor->presetName, "Limit");
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "mix"), 11.0f);
}

//==============================================================================
TEST_F (UserPresets, LoadingAppliesTheFileButKeepsTheBypassState)
{
    struct Case
    {
        bool savedBypassed;
        bool targetBypassed;
    };

    // Each round saves under the same name, so it replaces the file of the round before. All four
    // combinations are needed: when both states agree, a loader that wrongly applied the saved
    // bypass would pass unnoticed.
    for (const auto c : { Case{ true, false }, Case{ false, true }, Case{ true, true }, Case{ false, false } })
    {
        auto source = qtest::makeProcessor();
        source->applyFactoryPreset (20);
        qtest::setParam (*source, "bypass", c.savedBypassed ? 1.0f : 0.0f);
        qtest::setParam (*source, "match", 0.0f);
        qtest::setParam (*source, "inGain", 5.0f);
        saveUserPreset (*source, "Bypass Case");

        auto target = qtest::makeProcessor();
        // The target starts from a different factory preset than the source, so that matching
        // values come from the file and program 2 can be told from the source's 20.
        target->applyFactoryPreset (2);
        qtest::setParam (*target, "bypass", c.targetBypassed ? 1.0f : 0.0f);
        loadUserPreset (*target, folder.getChildFile ("Bypass Case.quelara"));

        const auto label = juce::String ("saved ") + (c.savedBypassed ? "on" : "off") + ", target " + (c.targetBypassed ? "on" : "off");
        EXPECT_FLOAT_EQ (qtest::getParam (*target, "bypass"), c.targetBypassed ? 1.0f : 0.0f) << label;
        EXPECT_FLOAT_EQ (qtest::getParam (*target, "match"), 0.0f) << label;
        EXPECT_FLOAT_EQ (qtest::getParam (*target, "os"), 2.0f) << label;
        EXPECT_FLOAT_EQ (qtest::getParam (*target, "inGain"), 5.0f) << label;

        for (const auto& row : qtest::expectedParameters())
        {
            if (juce::String (row.id) != "bypass")
            {
                EXPECT_NEAR (qtest::getParam (*target, row.id), qtest::getParam (*source, row.id), qtest::valueTolerance (row))
                    << label << " " << row.id;
            }
        }

        EXPECT_EQ (target->presetName, "Bypass Case");
        EXPECT_EQ (target->getCurrentProgram(), 2) << "loading a user preset keeps the program";
    }
}

// Saved and loaded over values a host left anywhere (a switch at 0.7, a choice
// between its steps): every parameter but bypass reads back exactly what it
// read when the preset was saved, the normalised form of the value in the
// file; bypass keeps the value it held.
TEST_F (UserPresets, LoadedOverOffGridHostValuesReadsBackExactlyWhatWasSaved)
{
    // Fixed seeds make the values random-looking but repeatable, and the label names the seed that
    // failed.
    for (int seed = 1; seed <= 4; ++seed)
    {
        juce::Random random (seed);
        qtest::setEveryParameterFromHost (*processor, random);
        const auto readWhenSaved = qtest::normalisedValues (*processor);
        saveUserPreset (*processor, "Off Grid");

        const auto file = folder.getChildFile ("Off Grid.quelara");
        const auto xml = juce::parseXML (file);
        ASSERT_NE (xml, nullptr);
        std::map<juce::String, float> stored;

        // Collects the values as they stand in the file, before any conversion, to be compared
        // with what the parameters read after loading.
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            stored[param->getStringAttribute ("id")] = (float) param->getDoubleAttribute ("value");

        // The generator continues its sequence, so the processor now holds other values than the
        // saved ones and the load has to overwrite them.
        qtest::setEveryParameterFromHost (*processor, random);
        auto* bypass = processor->apvts.getParameter ("bypass");
        const auto bypassBefore = bypass->getValue();
        loadUserPreset (*processor, file);
        const auto read = qtest::normalisedValues (*processor);

        for (int i = 0; i < processor->getParameters().size(); ++i)
        {
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[i]);
            const auto& id = parameter->getParameterID();
            const auto label = "seed " + juce::String (seed) + ": " + id;

            if (parameter == bypass)
            {
                EXPECT_EQ (read[(size_t) i], bypassBefore) << label;
                // Bypass was also set by the simulated host, yet it must read as fully off or
                // fully on and not as something in between.
                EXPECT_TRUE (bypassBefore == 0.0f || bypassBefore == 1.0f) << label << " reads " << bypassBefore;
            }
            else
            {
                EXPECT_EQ (read[(size_t) i], readWhenSaved[(size_t) i]) << label;
                // Exact equality is checked against two sources: what was read when saving, and
                // the file's value converted to 0..1. Both must agree to the last bit, so no
                // tolerance is used.
                EXPECT_EQ (read[(size_t) i], parameter->convertTo0to1 (stored[id])) << label;
            }
        }
    }
}

// A presetName attribute is taken as written, even when the file is called something else: "On
// Disk" loads as "Inside". The file name without its extension serves when the attribute is
// missing.
TEST_F (UserPresets, NameComesFromTheAttributeElseTheFileName)
{
    const auto named = writePresetText ("On Disk.quelara", "<?xml version=\"1.0\"?>\n<QUELARA presetName=\"Inside\"/>");
    const auto empty = writePresetText ("Empty Name.quelara", "<QUELARA presetName=\"\"><PARAM id=\"mix\" value=\"20\"/></QUELARA>");
    const auto missing = writePresetText ("No Name.quelara", "<QUELARA><PARAM id=\"mix\" value=\"30\"/></QUELARA>");

    loadUserPreset (*processor, named);
    EXPECT_EQ (processor->presetName, "Inside");

    loadUserPreset (*processor, empty);
    EXPECT_EQ (processor->presetName, "");
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "mix"), 20.0f);

    loadUserPreset (*processor, missing);
    EXPECT_EQ (processor->presetName, "No Name");
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "mix"), 30.0f);
}

TEST_F (UserPresets, AnyWellFormedDocumentIsRead)
{
    // Written unlike the program's own output: a lower-case root, attributes in another order,
    // single quotes, an exponent, a closing tag instead of a short form, and the id loWidth, which
    // no parameter has.
    const auto file = writePresetText ("Hand.quelara",
                                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><quelara presetName=\"Hand\">"
                                       "<PARAM value=\"-1.2e1\" id=\"hiThr\"/><PARAM id='x1' value='5000'/>"
                                       "<PARAM id=\"loWidth\" value=\"3\"/><PARAM id=\"mix\"/>"
                                       "<PARAM id=\"bands\" value=\"0\"></PARAM></quelara>");
    // Both values differ from what could be expected by chance: mix must go from 55 to its default
    // of 100, while drive, which the file does not mention, must stay at 4.
    qtest::setParam (*processor, "mix", 55.0f);
    qtest::setParam (*processor, "drive", 4.0f);

    loadUserPreset (*processor, file);

    EXPECT_EQ (processor->presetName, "Hand");
    // The exponent form is read as a number: -1.2e1 is -12.
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "hiThr"), -12.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "x1"), 1000.0f) << "clamped to the range";
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "bands"), 0.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "mix"), 100.0f) << "a PARAM without value returns to the default";
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "drive"), 4.0f) << "a parameter without PARAM keeps its value";
    EXPECT_EQ (processor->getParameters().size(), 49);
}

TEST_F (UserPresets, ByteOrderMarksAndLeadingSpaceAreRead)
{
    // The document begins with a space and a newline, which strict XML does not allow before the
    // declaration, and has a comment ahead of the root. The reader must accept both in each
    // encoding.
    const juce::String document = " \n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- by hand -->\n"
                                  "<QUELARA presetName=\"Marked\"><PARAM id=\"mix\" value=\"33\"/></QUELARA>\n";
    folder.createDirectory();

    struct Encoding
    {
        const char* name;
        bool asUtf16;
        bool bigEndian;
        bool utf8Mark;
    };

    for (const auto& encoding : { Encoding{ "utf8", false, false, false }, Encoding{ "utf8_bom", false, false, true },
                                  Encoding{ "utf16_le", true, false, false }, Encoding{ "utf16_be", true, true, false } })
    {
        SCOPED_TRACE (encoding.name);
        const auto file = folder.getChildFile (juce::String (encoding.name) + ".quelara");
        ASSERT_TRUE (file.replaceWithText (document, encoding.asUtf16, encoding.asUtf16, "\n"));

        if (encoding.utf8Mark)
        {
            // The three bytes of the UTF-8 mark go in front of the text by hand. The appended
            // length leaves out the terminating zero, so no stray byte ends up in the file.
            juce::MemoryBlock bytes ("\xef\xbb\xbf", 3);
            bytes.append (document.toRawUTF8(), document.getNumBytesAsUTF8());
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        }

        if (encoding.bigEndian)
        {
            // The framework writes UTF-16 little-endian; swap every pair.
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            auto* b = static_cast<uint8_t*> (bytes.getData());

            // The mark is swapped along with the text: FF FE becomes FE FF, and "<" changes from
            // 3C 00 to 00 3C. The bound i + 1 keeps the swap inside the buffer for an odd size.
            for (size_t i = 0; i + 1 < bytes.getSize(); i += 2)
                std::swap (b[i], b[i + 1]);

            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        }

        // Set back to 90 in each round, so that 33 can only come from the file just loaded and not
        // from the round before.
        qtest::setParam (*processor, "mix", 90.0f);
        loadUserPreset (*processor, file);
        EXPECT_FLOAT_EQ (qtest::getParam (*processor, "mix"), 33.0f);
        EXPECT_EQ (processor->presetName, "Marked");
    }
}

// A preset may hold entries that match no parameter, or that lack an id. They are passed over
// while the rest of the file, here mix at 42, is still applied and loThr keeps its value.
TEST_F (UserPresets, UnknownIdsAreIgnored)
{
    const auto file = writePresetText ("Future.quelara", "<QUELARA presetName=\"Future\">"
                                                         "<PARAM id=\"loWidth\" value=\"3\"/>"
                                                         "<PARAM id=\"\" value=\"1\"/>"
                                                         "<PARAM id=\"mix\" value=\"42\"/>"
                                                         "<PARAM value=\"7\"/>"
                                                         "</QUELARA>");
    qtest::setParam (*processor, "loThr", -33.0f);
    loadUserPreset (*processor, file);

    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "mix"), 42.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "loThr"), -33.0f);
    EXPECT_EQ (processor->presetName, "Future");

    // The stray entries do not leak into what is saved next.
    saveUserPreset (*processor, "After Future");
    const auto xml = juce::parseXML (folder.getChildFile ("After Future.quelara"));
    ASSERT_NE (xml, nullptr);
    int params = 0;

    for (auto* child : xml->getChildIterator())
    {
        if (qtest::findExpected (child->getStringAttribute ("id")) != nullptr)
            ++params;
    }

    EXPECT_EQ (params, 49);
}

struct BadFile
{
    const char* label;
    const char* fileName;
    const char* content; // nullptr: the file is not created
};

// Like the other PrintTo, this must share a namespace with its type for GoogleTest to find it.
void PrintTo (const BadFile& c, std::ostream* os) { *os << c.label; }

// WithParamInterface adds the parameter without a second test base class. TestWithParam would
// bring in ::testing::Test again beside the one inherited through UserPresets.
class MalformedPresetFile : public UserPresets, public ::testing::WithParamInterface<BadFile>
{
};

TEST_P (MalformedPresetFile, ChangesNothing)
{
    const auto& c = GetParam();
    // The state is moved away from the defaults, bypass included, so that a loader which resets
    // the processor on failure is caught as well as one that applies part of a file.
    processor->applyFactoryPreset (16);
    qtest::setParam (*processor, "inGain", 2.5f);
    qtest::setParam (*processor, "bypass", 1.0f);
    processor->presetName = "Before";
    const auto before = qtest::snapshot (*processor);

    // The folder exists in every case, so a missing file fails for its own absence and not for
    // that of its folder.
    folder.createDirectory();
    const auto file = folder.getChildFile (c.fileName);

    if (c.content != nullptr)
    {
        ASSERT_TRUE (file.replaceWithText (c.content));
    }

    loadUserPreset (*processor, file);
    expectUnchanged (before, "Before", 16);
}

// Several rows hold a good mix entry ahead of or beside the fault, so the whole document must be
// accepted before the first value is applied. The state_type_prefix row shows that the root tag
// must match in full and not just at its start.
INSTANTIATE_TEST_SUITE_P (
    UserPresets, MalformedPresetFile,
    ::testing::Values (BadFile{ "not_xml", "Text.quelara", "just some words" },
                       BadFile{ "other_root", "Other.quelara", "<OTHER presetName=\"X\"><PARAM id=\"mix\" value=\"5\"/></OTHER>" },
                       BadFile{ "state_type_prefix", "Prefix.quelara", "<QUELARAX presetName=\"X\"><PARAM id=\"mix\" value=\"5\"/></QUELARAX>" },
                       BadFile{ "empty_file", "Empty.quelara", "" },
                       BadFile{ "truncated", "Cut.quelara", "<?xml version=\"1.0\"?>\n<QUELARA presetName=\"X\">\n  <PARAM id=\"mix\" value=\"5\"/>\n  <PARAM id=\"lo" },
                       BadFile{ "declaration_only", "Decl.quelara", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" },
                       BadFile{ "processing_instruction_in_content", "Pi.quelara", "<?xml version=\"1.0\"?>\n<QUELARA presetName=\"X\"><?pi x?>text<PARAM id=\"mix\" value=\"5\"/></QUELARA>" },
                       BadFile{ "processing_instruction_after_root", "PiAfter.quelara", "<QUELARA presetName=\"X\"><PARAM id=\"mix\" value=\"5\"/></QUELARA>\n<?pi x?>" },
                       BadFile{ "repeated_attribute", "Twice.quelara", "<QUELARA presetName=\"X\"><PARAM id=\"mix\" value=\"5\" value=\"6\"/></QUELARA>" },
                       BadFile{ "missing_file", "Missing.quelara", nullptr },
                       BadFile{ "folder_itself", "", nullptr }),
    [] (const auto& caseInfo)
    { return std::string (caseInfo.param.label); });

TEST_F (UserPresets, BinaryGarbageChangesNothing)
{
    processor->applyFactoryPreset (5);
    processor->presetName = "Before";
    const auto before = qtest::snapshot (*processor);

    folder.createDirectory();
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    juce::Random random (77);

    // The sizes run from a single byte, too short for any document, to 4096. One snapshot serves
    // all rounds, because none of them may change the processor.
    for (const int size : { 1, 16, 333, 4096 })
    {
        juce::MemoryBlock bytes ((size_t) size);
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        const auto file = folder.getChildFile ("Garbage" + juce::String (size) + ".quelara");
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        loadUserPreset (*processor, file);
        expectUnchanged (before, "Before", 5);
    }
}
} // namespace
