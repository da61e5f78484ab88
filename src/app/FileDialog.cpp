/*
 * Asks for a file through the system's own dialog where there is one, and otherwise through a
 * browser window built from JUCE components. On the browser route the answer is given by closing
 * the modal box with a result code, and the modal callback runs later and collects the chosen file
 * from the Browser. By then the dialog may have been destroyed or launched again, so the callback
 * checks both before it touches anything.
 */
#include "app/FileDialog.h"

namespace qapp
{
struct FileDialog::Browser : private juce::Timer
{
    Browser (const juce::String& title, const juce::File& start, const juce::String& patterns, Mode modeToUse)
        : mode (modeToUse)
        , filter (patterns, "*", "Audio files")
        , browser ((mode == Mode::open ? juce::FileBrowserComponent::openMode : juce::FileBrowserComponent::saveMode) | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::doNotClearFileNameOnRootChange,
                   start,
                   &filter,
                   nullptr)
        , box (title, {}, browser, false, juce::Colours::darkgrey)
    {
        // The name field is found by searching the browser's direct children. It stays null when
        // no text editor is among them, and the code that follows allows for that.
        for (auto* child : browser.getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                nameField = editor;

        // Takes over the field's Return handler, so that typedReturn alone decides what Return
        // does.
        if (nameField != nullptr)
            nameField->onReturnKey = [this]
            { typedReturn(); };
    }

    ~Browser() override { stopTimer(); }

    /** Puts the keyboard focus into the file name field once the window is
        on screen (a window that is not mapped yet cannot take it), so that
        a path can be typed at once. */
    void focusNameField()
    {
        // A fresh count for each launch: ticks 1 to 40 may grab the focus and tick 41 stops the
        // timer, so the attempts last about two seconds.
        attempts = 0;
        startTimer (50);
    }

    void timerCallback() override
    {
        // Ends as soon as the field has the focus, so that later ticks cannot pull it back from
        // another control.
        if (nameField == nullptr || nameField->hasKeyboardFocus (false) || ++attempts > 40)
        {
            stopTimer();
            return;
        }

        if (box.isShowing())
            nameField->grabKeyboardFocus();
    }

    /** The file name field's Return: a typed file is the answer, a typed
        folder is opened, and without text the file picked in the list is the answer. */
    void typedReturn()
    {
        // A path pasted with quotes around it works as well.
        const auto text = nameField->getText().trim().unquoted();

        if (text.isEmpty())
        {
            const auto picked = browser.getSelectedFile (0);

            // Anything but an existing file leaves the dialog open.
            if (picked.existsAsFile())
                choose (picked);

            return;
        }

        // A relative name is taken from the folder on show, an absolute path as it stands: with
        // /music open, "mix.wav" means /music/mix.wav, while "/tmp/a.wav" stays /tmp/a.wav.
        const auto typed = browser.getRoot().getChildFile (text);

        if (typed.isDirectory())
        {
            browser.setRoot (typed);
            // The browser was told to keep the name when its root changes, so the text is cleared
            // here; otherwise a second Return would look for the same name inside the new folder.
            nameField->clear();
            return;
        }

        // A file to save need not exist yet, but its folder must. Unusable text stays in the field
        // and the dialog stays open.
        const bool usable = mode == Mode::open ? typed.existsAsFile() : typed.getParentDirectory().isDirectory();

        if (usable)
            choose (typed);
    }

    void choose (const juce::File& file)
    {
        // Set before the box closes, because the modal callback reads it; the nonzero code marks
        // an answer.
        chosen = file;
        box.exitModalState (1);
    }

    // The order of these members matters: browser is built from mode and filter, and box refers to
    // browser, so each must outlive the ones after it.
    Mode mode;
    juce::WildcardFileFilter filter;
    juce::FileBrowserComponent browser;
    juce::FileChooserDialogBox box;
    juce::TextEditor* nameField = nullptr;
    juce::File chosen;
    int attempts = 0;
};

FileDialog::FileDialog (const juce::String& titleToUse, const juce::File& startToUse, const juce::String& patternsToUse, Mode modeToUse)
    : title (titleToUse)
    , start (startToUse)
    , patterns (patternsToUse)
    , mode (modeToUse)
{
}

FileDialog::~FileDialog()
{
    // Expires the token first, so that the callback of the box closed below returns without an
    // answer.
    alive.reset();

    if (browser != nullptr)
        browser->box.exitModalState (0);

    browser = nullptr;
}

juce::Component* FileDialog::getWindow() const
{
    return browser != nullptr ? &browser->box : nullptr;
}

void FileDialog::launch (std::function<void (const juce::File&)> onChosen)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
    {
        // Kept as a member because the chooser must live until its asynchronous dialog has
        // answered.
        native = std::make_unique<juce::FileChooser> (title, start, patterns);
        const auto flags = (mode == Mode::open ? juce::FileBrowserComponent::openMode : juce::FileBrowserComponent::saveMode) | juce::FileBrowserComponent::canSelectFiles;
        native->launchAsync (flags, [onChosen = std::move (onChosen)] (const juce::FileChooser& chooser)
                             {
                                 if (onChosen)
                                     onChosen (chooser.getResult()); });
        return;
    }

    // Closes a window left from an earlier launch. Its callback then finds a different browser in
    // place and does not call the earlier onChosen.
    if (browser != nullptr)
        browser->box.exitModalState (0);

    browser = std::make_unique<Browser> (title, start, patterns, mode);
    auto& box = browser->box;
    box.centreWithDefaultSize (nullptr);
    box.enterModalState (true,
                         juce::ModalCallbackFunction::create ([this, shown = browser.get(), alive = std::weak_ptr<bool> (alive), onChosen = std::move (onChosen)] (int result)
                                                              {
                                                                  // Called later, once the dialog has closed; its
                                                                  // owner may be gone by then.
                                                                  if (alive.expired() || browser.get() != shown)
                                                                      return;

                                                                  // The list's double click and the OK button
                                                                  // answer through the browser's selection.
                                                                  juce::File answer;

                                                                  // A typed or picked file in chosen goes before the
                                                                  // selection; code 0 leaves the answer empty, which
                                                                  // tells onChosen of a cancel.
                                                                  if (result != 0)
                                                                      answer = browser->chosen != juce::File() ? browser->chosen : browser->browser.getSelectedFile (0);

                                                                  browser->box.setVisible (false);

                                                                  if (onChosen)
                                                                      onChosen (answer); }),
                         false);

    browser->focusNameField();
}
} // namespace qapp
