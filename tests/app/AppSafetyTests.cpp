// The application's dialogs and keys, driven in this process: the question
// before a file is replaced answers only to a click, the shortcuts act on the
// transport and the processor, every control has a tooltip, the file dialog
// takes a typed path with one Return, and the export form remembers its
// choices.

#include <gtest/gtest.h>

#include "app/AudioRoute.h"
#include "app/Confirmation.h"
#include "app/ControlTooltips.h"
#include "app/ExportDialog.h"
#include "app/FileDialog.h"
#include "app/FilePlayer.h"
#include "app/Shortcuts.h"
#include "app/TransportBar.h"
#include "core/QuelaraProcessor.h"
#include "editor/QuelaraEditor.h"
#include "support/GuiTestHelpers.h"
#include "support/MessagePump.h"
#include "support/TestSupport.h"

#include "Resampler.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <typeinfo>

namespace
{
// These tests build real windows and forms, give them keys, clicks and choices, and read the
// outcome from the player, the processor, the form or the disk. Where an effect arrives through
// the message loop, the test pumps messages before it checks, because a check made at once would
// see the old state. The helpers write tones to one temporary folder, find the alert on top of the
// modal stack, find a button by its text and send a key through a window's peer. The folder is not
// removed afterwards, so each test has its own file names and writes its input tone anew.
juce::File testFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quelara-app-safety-tests");
    folder.createDirectory();
    return folder;
}

/** A short stereo WAV of a steady tone. */
juce::File writeTone (const juce::String& name, double seconds = 1.0)
{
    const auto file = testFolder().getChildFile (name);
    // A FileOutputStream on an existing file starts at its end, so a tone from an earlier run has
    // to go first or the new WAV would be appended to it.
    file.deleteFile();
    const int length = (int) (48000.0 * seconds);
    juce::AudioBuffer<float> audio (2, length);

    // Both channels get the same sine: 0.05 radians a sample is about 382 Hz at 48 kHz, with a
    // peak of 0.3. A length of 0.5 seconds makes 24000 samples a channel.
    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.3f * (float) std::sin (0.05 * i));

    juce::WavAudioFormat wav;
    // The writer owns the stream once it exists and completes the WAV header when it is destroyed
    // on return, so the caller receives a finished file.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 24, {}, 0));

    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, length);

    return file;
}

// Index 0 is the frontmost modal component. The result is null both when nothing is modal and when
// the component in front is not an AlertWindow.
juce::AlertWindow* currentAlert()
{
    auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0);
    return dynamic_cast<juce::AlertWindow*> (modal);
}

// Looks at direct children only and compares the whole text, so a button nested deeper gives null.
// The first match wins.
juce::Button* buttonNamed (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;

    return nullptr;
}

/** Sends a key through the window's peer, as the system does: to the
    component with the keyboard focus (its key listeners first), then up
    through its parents until one takes it. */
void press (juce::Component& window, const juce::KeyPress& key)
{
    // A component has a peer only while it or a parent is on the desktop. A failure here returns
    // from press alone; the calling test records it and goes on.
    ASSERT_NE (window.getPeer(), nullptr);
    window.getPeer()->handleKeyPress (key);
}

struct Safety : public ::testing::Test
{
    // Runs once before the first test of the suite, not before each one; the fixture keeps no
    // state of its own.
    static void SetUpTestSuite() { qtest::tolerateXErrors(); }
};
} // namespace

// The refusals come first and the click last, because the click destroys the text that the earlier
// checks compare with.
TEST_F (Safety, ReplacingAFileAnswersOnlyToAClick)
{
    const auto input = writeTone ("Replace Mix.wav", 0.5);
    const auto output = testFolder().getChildFile ("Replace Mix-master.wav");
    // The output holds plain text instead of audio, so a render over it is bound to show as
    // changed content.
    ASSERT_TRUE (output.replaceWithText ("precious master"));

    qapp::ExportWindow window (input, []
                               {
                                   // The state comes from a processor that lives only for this
                                   // call and is returned by value, so the window depends on no
                                   // processor that the test would have to keep alive.
                                   juce::MemoryBlock state;
                                   QuelaraProcessor processor;
                                   processor.getStateInformation (state);
                                   return state; },
                               nullptr,
                               {});
    window.setVisible (true);
    auto& dialog = window.getDialog();
    dialog.setOutputFile (output);

    // Keys a user might type while the question is up, with the path's
    // letters among them; none of them may replace the file.
    const juce::KeyPress keys[] = { juce::KeyPress ('r'), juce::KeyPress ('R', juce::ModifierKeys::shiftModifier, 'R'), juce::KeyPress ('y'),
                                    juce::KeyPress ('c'), juce::KeyPress (' '), juce::KeyPress (juce::KeyPress::tabKey),
                                    juce::KeyPress ('r') };

    // Return and Escape both close the question, and both must count as a refusal. Each pass opens
    // the question anew and tries all the other keys before the closing one.
    for (const auto& closingKey : { juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey) })
    {
        SCOPED_TRACE (closingKey.getTextDescription());
        dialog.startExport();
        qtest::pumpMessages (100);
        auto* alert = currentAlert();
        ASSERT_NE (alert, nullptr) << "the question is up";
        EXPECT_EQ (alert->getName(), "Replace the file?");

        for (const auto& key : keys)
        {
            press (*alert, key);
            qtest::pumpMessages (20);
            // Comparing with the first pointer, not with null, ties the check to this question and
            // not to another alert that came up in its place.
            ASSERT_EQ (currentAlert(), alert) << "the question stays after " << key.getTextDescription();
        }

        // This is checked while the question is still open, so a render begun by one of the keys
        // is told apart from one begun by the closing key.
        EXPECT_FALSE (dialog.isBusy());
        press (*alert, closingKey);
        ASSERT_TRUE (qtest::pumpUntil ([]
                                       { return currentAlert() == nullptr; }));
        // The question can be gone before its answer has been acted on. These 100 ms give a
        // wrongly started render time to show before the file is read.
        qtest::pumpMessages (100);
        EXPECT_FALSE (dialog.isBusy()) << "no render started";
        EXPECT_EQ (output.loadFileAsString(), "precious master");
    }

    // A click on Replace does replace it.
    dialog.startExport();
    qtest::pumpMessages (100);
    auto* alert = currentAlert();
    ASSERT_NE (alert, nullptr);
    auto* replace = buttonNamed (*alert, "Replace");
    ASSERT_NE (replace, nullptr);
    // A button that takes no keyboard focus is not reached by Tab, so a later space or Return
    // cannot press it.
    EXPECT_FALSE (replace->getWantsKeyboardFocus());
    replace->triggerClick();
    // The click is only posted, so the dialog is still idle right after it and isBusy alone would
    // end the wait too early. The closed question, the idle dialog and the text beginning with
    // "Written" together mean that the render has finished.
    ASSERT_TRUE (qtest::pumpUntil ([&]
                                   { return currentAlert() == nullptr && !dialog.isBusy() && dialog.getResultText().startsWith ("Written"); },
                                   30000))
        << dialog.getResultText();
    EXPECT_NE (output.loadFileAsString(), "precious master");
}

//==============================================================================
namespace
{
/** A window with the transport bar and a choice box, as in the application:
    the shortcuts listen ahead of whichever control has the focus. */
struct ShortcutWindow : public juce::Component
{
    ShortcutWindow (qapp::FilePlayer& player, qapp::AudioRoute& route, QuelaraProcessor& processorToUse)
        : transport (player, route, nullptr)
        , processor (processorToUse)
    {
        choice.addItemList ({ "one", "two", "three" }, 1);
        // The middle item is selected so that an arrow taken by the box shows in either direction:
        // from 2, left would give 1 and right would give 3.
        choice.setSelectedId (2, juce::dontSendNotification);
        text.setText ("typed");
        addAndMakeVisible (transport);
        addAndMakeVisible (choice);
        addAndMakeVisible (text);
        transport.setBounds (0, 0, 1180, qapp::TransportBar::preferredHeight);
        choice.setBounds (10, 80, 100, 24);
        text.setBounds (120, 80, 100, 24);
        setSize (1180, 120);

        qapp::Shortcuts::Actions actions;
        actions.playPause = [this]
        { transport.togglePlay(); };
        actions.toStart = [this]
        { transport.returnToStart(); };
        actions.toggleLoop = [this]
        { transport.toggleLoop(); };
        actions.seekBy = [this] (double seconds)
        { transport.seekBy (seconds); };
        // Open and export only count their calls, so their keys can be tested without a dialog
        // coming up.
        actions.open = [this]
        { ++opened; };
        actions.exportFile = [this]
        { ++exported; };
        actions.toggleBypass = [this]
        {
            auto* bypass = processor.apvts.getParameter ("bypass");
            // The value is normalised, so anything above 0.5 reads as on, and the opposite end is
            // written: 1 becomes 0 and 0 becomes 1.
            bypass->setValueNotifyingHost (bypass->getValue() > 0.5f ? 0.0f : 1.0f);
        };
        shortcuts = std::make_unique<qapp::Shortcuts> (*this, actions);
    }

    // The result is passed on unchanged, so a key that the shortcuts do not take is reported as
    // unused and can travel further.
    bool keyPressed (const juce::KeyPress& key) override { return shortcuts->handle (key); }

    qapp::TransportBar transport;
    // Held by reference: the test creates the processor before the window, so it is destroyed
    // after it.
    QuelaraProcessor& processor;
    juce::ComboBox choice;
    juce::TextEditor text;
    // Declared after the controls and therefore destroyed before them, since its callbacks reach
    // into the transport and the processor.
    std::unique_ptr<qapp::Shortcuts> shortcuts;
    int opened = 0, exported = 0;
};
} // namespace

// Loop, bypass and play are each switched on and off again, which lets the last part, where the
// same keys are typed as text, expect all three to be off.
TEST_F (Safety, ShortcutsActOnTheTransportAndTheProcessor)
{
    auto processor = qtest::makeProcessor();
    qapp::FilePlayer player;
    qapp::AudioRoute route (*processor, player);
    ShortcutWindow window (player, route, *processor);
    // The window needs a peer of its own for press to work, and being on the desktop gives it one.
    window.addToDesktop (0);
    window.setVisible (true);
    // Twenty seconds leave room for two steps of five seconds forward without meeting the end of
    // the file.
    window.transport.openFile (writeTone ("Keys Mix.wav", 20.0));
    // The file is still being checked when openFile returns, so the player is asked about it only
    // after that has ended.
    ASSERT_TRUE (qtest::pumpUntil ([&]
                                   { return !window.transport.isCheckingFile(); }));
    ASSERT_TRUE (player.hasFile());

    // A choice box with the focus would take the arrow keys for itself.
    window.choice.grabKeyboardFocus();
    ASSERT_TRUE (qtest::pumpUntil ([&]
                                   { return window.choice.hasKeyboardFocus (true); }));
    qtest::pumpMessages (50); // the focus change reaches the shortcuts

    // Reads the parameter's raw value at each call, so the checks see what the processor has and
    // not what a button shows.
    const auto bypass = [&]
    { return processor->apvts.getRawParameterValue ("bypass")->load() > 0.5f; };

    // Each arrow moves by five seconds, so the position goes from 0 to 5, 10 and back to 5.
    // Playback has not started, so nothing else moves it and the narrow tolerance holds.
    press (window, juce::KeyPress (juce::KeyPress::rightKey));
    EXPECT_NEAR (player.getPositionInSeconds(), 5.0, 1.0e-6);
    press (window, juce::KeyPress (juce::KeyPress::rightKey));
    EXPECT_NEAR (player.getPositionInSeconds(), 10.0, 1.0e-6);
    press (window, juce::KeyPress (juce::KeyPress::leftKey));
    EXPECT_NEAR (player.getPositionInSeconds(), 5.0, 1.0e-6);
    EXPECT_EQ (window.choice.getSelectedId(), 2) << "the choice box did not get the arrows";

    press (window, juce::KeyPress (juce::KeyPress::homeKey));
    EXPECT_EQ (player.getPositionInSeconds(), 0.0);

    // Both cases of the letter act alike: the small one turns the loop on and the capital turns it
    // off.
    press (window, juce::KeyPress ('l'));
    EXPECT_TRUE (player.isLooping());
    press (window, juce::KeyPress ('L'));
    EXPECT_FALSE (player.isLooping());

    EXPECT_FALSE (bypass());
    press (window, juce::KeyPress ('b'));
    EXPECT_TRUE (bypass());
    press (window, juce::KeyPress ('b'));
    EXPECT_FALSE (bypass());

    press (window, juce::KeyPress (' '));
    EXPECT_TRUE (player.isPlaying());
    press (window, juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_FALSE (player.isPlaying());

    // The text character is 0 here, so the shortcut has to be recognised by its key code and
    // modifier.
    press (window, juce::KeyPress ('o', juce::ModifierKeys::commandModifier, 0));
    press (window, juce::KeyPress ('e', juce::ModifierKeys::commandModifier, 0));
    EXPECT_EQ (window.opened, 1);
    EXPECT_EQ (window.exported, 1);

    // Keys with other modifiers are not shortcuts.
    press (window, juce::KeyPress ('b', juce::ModifierKeys::commandModifier, 0));
    EXPECT_FALSE (bypass());

    // Where text is typed, the keys are the text's.
    window.text.grabKeyboardFocus();
    ASSERT_TRUE (qtest::pumpUntil ([&]
                                   { return window.text.hasKeyboardFocus (true); }));
    qtest::pumpMessages (50);
    window.text.moveCaretToEnd();
    // The third argument is the character that the editor inserts; a key code alone would type
    // nothing. With the caret after "typed", the letter b, a blank and the letter l give "typedb
    // l".
    press (window, juce::KeyPress ('b', {}, 'b'));
    press (window, juce::KeyPress (' ', {}, ' '));
    press (window, juce::KeyPress ('l', {}, 'l'));
    EXPECT_EQ (window.text.getText(), "typedb l");
    EXPECT_FALSE (bypass());
    EXPECT_FALSE (player.isPlaying());
    EXPECT_FALSE (player.isLooping());
}

// The controls are found by walking the component trees, so one added later is covered without a
// change here.
TEST_F (Safety, EveryControlHasATooltip)
{
    auto processor = qtest::makeProcessor();
    qapp::FilePlayer player;
    qapp::AudioRoute route (*processor, player);
    qapp::TransportBar transport (player, route, nullptr);
    // The form is only looked at and never exports, so its state can be any bytes.
    qapp::ExportDialog form (
        writeTone ("Tip Mix.wav", 0.2), []
        { return juce::MemoryBlock ("state", 5); },
        nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    ASSERT_NE (editor, nullptr);

    // The editor at rest, before and after its tooltips: nothing is drawn differently.
    const auto before = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    qapp::addControlTooltips (*editor);
    const auto after = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    int changed = 0;

    // Both snapshots cover the same bounds at scale 1, so a pixel position means the same place in
    // each.
    for (int y = 0; y < before.getHeight(); ++y)
        for (int x = 0; x < before.getWidth(); ++x)
            changed += before.getPixelAt (x, y) != after.getPixelAt (x, y) ? 1 : 0;

    // The spectrum's sweep moves between two snapshots; nothing else may.
    EXPECT_LT (changed, 20) << "pixels changed";

    // Every control: buttons, choice boxes, knobs and text fields, wherever they are.
    std::function<void (juce::Component&, juce::StringArray&)> collect = [&] (juce::Component& c, juce::StringArray& missing)
    {
        // A text field directly inside a label is the label's in-place editor and not a control of
        // its own, so it is left out.
        const bool isControl = dynamic_cast<juce::Button*> (&c) != nullptr || dynamic_cast<juce::ComboBox*> (&c) != nullptr || dynamic_cast<juce::Slider*> (&c) != nullptr || (dynamic_cast<juce::TextEditor*> (&c) != nullptr && dynamic_cast<juce::Label*> (c.getParentComponent()) == nullptr) || dynamic_cast<qapp::PositionBar*> (&c) != nullptr;

        if (isControl)
        {
            auto* client = dynamic_cast<juce::TooltipClient*> (&c);

            // A control fails both when it cannot offer a tooltip and when its tooltip is empty.
            // It is listed by its ID, else its name, else its type, so that the failure message
            // can identify it.
            if (client == nullptr || client->getTooltip().isEmpty())
                missing.add (c.getComponentID().isNotEmpty() ? c.getComponentID() : (c.getName().isNotEmpty() ? c.getName() : juce::String (typeid (c).name())));

            if (dynamic_cast<juce::ComboBox*> (&c) != nullptr || dynamic_cast<juce::Slider*> (&c) != nullptr)
                return; // their inner parts show the control's tooltip
        }

        for (auto* child : c.getChildren())
            collect (*child, missing);
    };

    // Only the editor was given tooltips by a call in this test; the transport and the form have
    // to bring their own.
    for (auto* component : std::initializer_list<juce::Component*>{ editor.get(), &transport, &form })
    {
        juce::StringArray missing;
        collect (*component, missing);
        EXPECT_TRUE (missing.isEmpty()) << missing.joinIntoString (", ");
    }

    // They name the control and its shortcut.
    EXPECT_EQ (qapp::controlTooltip ("bypass"), "BYPASS: hear the original, loudness-matched with MATCH (B)");
    // The start of the ID selects the band: lo, mid and hi give LOW, MID and HIGH. Only the
    // beginning is compared, which leaves the rest of the wording free.
    EXPECT_TRUE (qapp::controlTooltip ("loThr").startsWith ("LOW band THRESHOLD")) << qapp::controlTooltip ("loThr");
    EXPECT_TRUE (qapp::controlTooltip ("hiRatio").startsWith ("HIGH band RATIO")) << qapp::controlTooltip ("hiRatio");
    EXPECT_TRUE (qapp::controlTooltip ("midSolo").startsWith ("MID band SOLO")) << qapp::controlTooltip ("midSolo");

    for (const auto& [text, key] : { std::pair{ "PLAY", "(space bar)" }, std::pair{ "OPEN", "(Ctrl+O)" }, std::pair{ "LOOP", "(L)" }, std::pair{ "|<", "(Home)" }, std::pair{ "EXPORT...", "(Ctrl+E)" } })
    {
        auto* button = buttonNamed (transport, text);
        ASSERT_NE (button, nullptr) << text;
        EXPECT_TRUE (button->getTooltip().endsWith (key)) << button->getTooltip();
    }
}

TEST_F (Safety, TheFileDialogTakesATypedPathWithOneReturn)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's own file dialog is used here";

    const auto file = writeTone ("Typed Path.wav", 0.2);
    const auto subfolder = testFolder().getChildFile ("typed folder");
    subfolder.createDirectory();

    for (const auto mode : { qapp::FileDialog::Mode::open, qapp::FileDialog::Mode::save })
    {
        qapp::FileDialog dialog ("Choose", juce::File::getSpecialLocation (juce::File::tempDirectory), "*.wav", mode);
        // Empty until the callback runs, and new for each mode, so an answer from the open pass
        // cannot satisfy the save pass.
        std::optional<juce::File> answer;
        dialog.launch ([&] (const juce::File& chosen)
                       { answer = chosen; });
        ASSERT_NE (dialog.getWindow(), nullptr);

        juce::TextEditor* field = nullptr;
        std::function<void (juce::Component&)> find = [&] (juce::Component& c)
        {
            // Requiring the browser as the direct parent separates the file name field from text
            // editors held by its other parts.
            if (auto* editor = dynamic_cast<juce::TextEditor*> (&c); editor != nullptr && dynamic_cast<juce::FileBrowserComponent*> (c.getParentComponent()) != nullptr)
                field = editor;

            for (auto* child : c.getChildren())
                find (*child);
        };
        find (*dialog.getWindow());
        ASSERT_NE (field, nullptr);
        // The argument false demands the focus on the field itself, not on a child of it.
        ASSERT_TRUE (qtest::pumpUntil ([&]
                                       { return field->hasKeyboardFocus (false); }))
            << "the file name field takes the keys at once";

        // A typed folder opens it and keeps the dialog up.
        field->setText (subfolder.getFullPathName());
        field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // Without this wait the next check could pass merely because the callback had not run yet.
        qtest::pumpMessages (100);
        EXPECT_FALSE (answer.has_value());

        // A typed file with one Return is the answer.
        const auto typed = mode == qapp::FileDialog::Mode::open ? file : testFolder().getChildFile ("new master.wav");
        // When opening, the typed path is the tone written above; when saving, it is a name that
        // this test never creates.
        field->setText (typed.getFullPathName());
        field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (qtest::pumpUntil ([&]
                                       { return answer.has_value(); }));
        EXPECT_EQ (*answer, typed);
        EXPECT_FALSE (dialog.getWindow()->isVisible());
        // A modal component left behind would block the input of windows in later tests.
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "nothing stays modal";
    }
}

// The first form is gone before the second is built from the same settings, so the choices can
// only have travelled through the PropertySet.
TEST_F (Safety, TheExportFormRemembersItsChoices)
{
    const auto input = writeTone ("Memory Mix.wav", 0.3);
    juce::PropertySet settings;
    const auto state = []
    {
        juce::MemoryBlock block;
        QuelaraProcessor processor;
        processor.getStateInformation (block);
        return block;
    };

    {
        qapp::ExportDialog first (input, state, &settings);
        // The format is remembered through the extension: the next form offers .flac, where one
        // with empty settings offers .wav.
        first.setOutputFile (testFolder().getChildFile ("Memory Mix-master.flac"));
        auto* bits = dynamic_cast<juce::ComboBox*> (first.findChildWithID ("bits"));
        ASSERT_NE (bits, nullptr);
        // The synchronous notification lets the form react to each choice before the next one is
        // made.
        bits->setSelectedId (1, juce::sendNotificationSync); // 16-bit
        dynamic_cast<juce::ComboBox*> (first.findChildWithID ("dither"))->setSelectedId (2, juce::sendNotificationSync);

        // The rate is chosen only where its box is enabled, which is why it is checked below only
        // where a resampler is available.
        if (auto* rate = dynamic_cast<juce::ComboBox*> (first.findChildWithID ("rate")); rate->isEnabled())
            rate->setSelectedId (3, juce::sendNotificationSync); // 48 kHz

        dynamic_cast<juce::Button*> (first.findChildWithID ("targetOn"))->setToggleState (true, juce::sendNotificationSync);
        dynamic_cast<juce::Slider*> (first.findChildWithID ("target"))->setValue (-16.5, juce::sendNotificationSync);
        // An output left by an earlier run would bring up the replace question, and the export
        // would wait for a click that never comes.
        testFolder().getChildFile ("Memory Mix-master.flac").deleteFile();
        first.startExport();
        // Any final text ends the wait, whether the export succeeded or not, because the checks
        // that follow concern only the remembered choices.
        ASSERT_TRUE (qtest::pumpUntil ([&]
                                       { return !first.isBusy() && first.getResultText().isNotEmpty() && !first.getResultText().startsWith ("Rendering"); },
                                       30000));
    }

    // The form lives only for this statement; its settings are copied out before it is destroyed.
    const auto remembered = qapp::ExportDialog (input, state, &settings).getSettings();
    EXPECT_EQ (remembered.output.getFileExtension(), ".flac");
    EXPECT_EQ (remembered.output.getFileName(), "Memory Mix-master.flac");
    EXPECT_EQ (remembered.bits, qrender::BitDepth::int16);
    EXPECT_EQ (remembered.dither, qrender::DitherMode::shaped);
    ASSERT_TRUE (remembered.targetLufs.has_value());
    EXPECT_DOUBLE_EQ (*remembered.targetLufs, -16.5);

    if (qrender::Resampler::isAvailable())
    {
        ASSERT_TRUE (remembered.sampleRate.has_value());
        EXPECT_EQ (*remembered.sampleRate, 48000.0);
    }

    // A new settings file offers the defaults.
    juce::PropertySet fresh;
    const auto defaults = qapp::ExportDialog (input, state, &fresh).getSettings();
    EXPECT_EQ (defaults.output.getFileExtension(), ".wav");
    EXPECT_EQ (defaults.bits, qrender::BitDepth::int24);
    EXPECT_FALSE (defaults.targetLufs.has_value());
}
