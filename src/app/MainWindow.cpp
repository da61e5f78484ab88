/*
 * Builds the application's main window around the framework's plug-in holder. The holder owns the
 * processor and the audio device, an audio route wraps the processor so that it hears the file
 * player or the device input, and the content component stacks notice, editor and transport bar.
 * Size changes run both ways: the window's constrainer checks a drag before the content lays
 * itself out, and a change of the editor's own size makes the content resize the window. Content,
 * route and processor depend on each other in that order, so closing and resetting first detach
 * the route from the audio callback, then destroy them from the content down. Menu choices, dialog
 * answers and the export window's closing arrive later, so they hold safe pointers to the window.
 */
#include "app/MainWindow.h"

#include "app/AudioOutputCheck.h"
#include "app/Confirmation.h"
#include "app/CrashReport.h"
#include "app/ControlTooltips.h"
#include "app/ExportDialog.h"
#include "app/Palette.h"
#include "app/Tooltips.h"
#include "app/TransportBar.h"
#include "editor/QuelaraEditor.h"

// The framework's plug-in holder: the audio device, the settings and the
// processor's saved state, shared with its own standalone window.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace qapp
{
namespace
{
/** The framework's notice that the input is muted, with its Settings button. */
class InputNotice : public juce::Component
{
public:
    // AppContent adds exactly this height to the window while the notice shows, so layout and size
    // checks must both use this constant.
    static constexpr int height = 30;

    explicit InputNotice (std::function<void()> showSettings)
    {
        // paint() covers the whole area, line and background together, which an opaque component
        // must do.
        setOpaque (true);
        notice.setColour (juce::Label::textColourId, juce::Colours::black);
        settingsButton.onClick = std::move (showSettings);
        addAndMakeVisible (notice);
        addAndMakeVisible (settingsButton);
    }

    void paint (juce::Graphics& g) override
    {
        // removeFromBottom takes the one pixel line off the rectangle, so the second fill covers
        // the remaining 29 pixels and leaves the line alone.
        auto r = getLocalBounds();
        g.setColour (juce::Colours::darkgoldenrod);
        g.fillRect (r.removeFromBottom (1));
        g.setColour (juce::Colours::lightgoldenrodyellow);
        g.fillRect (r);
    }

    void resized() override
    {
        // Five pixels off each side of the 30 leave a row 20 high; the button takes 70 from its
        // right end and the text gets the rest.
        auto r = getLocalBounds().reduced (5);
        settingsButton.setBounds (r.removeFromRight (70));
        notice.setBounds (r);
    }

private:
    juce::Label notice{ "notification", "Audio input is muted to avoid feedback loop" };
    juce::TextButton settingsButton{ "Settings..." };
};
} // namespace

//==============================================================================
/** The window's content: the input notice (while the input is muted), the
    editor, and the transport bar, which scales with the editor: it is laid
    out at the editor's logical width and drawn at the editor's scale. It
    takes the editor's size plus the bars; the window's size is checked with
    the editor's size limits, the bar included. */
class AppContent : public juce::Component,
                   private juce::ComponentListener,
                   private juce::Value::Listener
{
public:
    AppContent (juce::StandalonePluginHolder& holderToUse, FilePlayer& player, AudioRoute& route, ReferenceTrack& reference)
        : holder (holderToUse)
        , notice ([this]
                  { holder.showAudioSettingsDialog(); })
        , transport (player, route, holderToUse.settings.get(), &reference)
    {
        auto& processor = *holder.processor;
        // A processor without an editor of its own gets the framework's generic one. Both kinds
        // are owned here, and the destructor has to report the deletion to the processor.
        editor.reset (processor.hasEditor() ? processor.createEditorIfNeeded() : new juce::GenericAudioProcessorEditor (processor));

        // Added without being shown: resized() decides on each layout whether the notice is
        // visible.
        addChildComponent (notice);
        addAndMakeVisible (transport);

        if (editor != nullptr)
        {
            editor->addComponentListener (this);
            addAndMakeVisible (editor.get());
            addControlTooltips (*editor);

            // The window has its own resize grip, at its corner below the
            // transport bar; the editor's would sit between the two.
            editor->setResizable (editor->isResizable(), false);

            // The bar updates on the editor's ticks rather than on a timer
            // of its own, which would wake the message thread as often again.
            if (auto* quelaraEditor = dynamic_cast<QuelaraEditor*> (editor.get()))
            {
                // The callback captures this content and uses its transport bar, so the destructor
                // clears it before anything is taken apart.
                quelaraEditor->onTick = [this]
                {
                    transport.tick();
                    crashReport::watchWindows();
                    Tooltips::watchWindows();
                };
                transport.setTickedByOwner (true);
            }
        }

        setOpaque (true);
        // referTo shares the holder's value instead of copying it, so muting or unmuting from the
        // settings dialog reaches valueChanged() and changes the content's height.
        inputMuted.referTo (holder.getMuteInputValue());
        inputMuted.addListener (this);
        transport.hasAudioOutput = [this]
        { return qapp::hasAudioOutput (holder.deviceManager); };
        // Comes last because the size depends on the editor being a child and on the mute value
        // being connected.
        updateSize();
    }

    ~AppContent() override
    {
        if (editor != nullptr)
        {
            // The tick is cut first, then the listener, so that neither can call into this content
            // while the editor goes.
            if (auto* quelaraEditor = dynamic_cast<QuelaraEditor*> (editor.get()))
                quelaraEditor->onTick = nullptr;

            editor->removeComponentListener (this);
            // The processor keeps a pointer to its active editor and must be told before the
            // editor is deleted; the holder's processor therefore has to outlive this content.
            holder.processor->editorBeingDeleted (editor.get());
            editor = nullptr;
        }
    }

    TransportBar& getTransport() { return transport; }

    // Null without an editor, and possibly null with one; the window's constrainer then falls back
    // to its plain limits.
    juce::ComponentBoundsConstrainer* getEditorConstrainer() const
    {
        return editor != nullptr ? editor->getConstrainer() : nullptr;
    }

    /** The height of the notice above the editor (0 without it). */
    int getNoticeHeight() const { return showsNotice() ? InputNotice::height : 0; }

    /** The transport bar's scale and height for an editor of this width. */
    static float barScaleFor (int editorWidth) { return (float) editorWidth / (float) QuelaraEditor::logicalWidth; }
    // The bar shrinks and grows in step with the editor: at half the logical width it gets half
    // its preferred height, rounded to whole pixels.
    static int barHeightFor (int editorWidth) { return juce::roundToInt ((float) TransportBar::preferredHeight * barScaleFor (editorWidth)); }

    /** The space around the editor: the bars above and below it, for an editor of this width. */
    juce::BorderSize<int> getBars (int editorWidth) const
    {
        return { getNoticeHeight(), 0, barHeightFor (editorWidth), 0 };
    }

    void paint (juce::Graphics& g) override { g.fillAll (palette::background); }

    // Works from the outside in: the notice takes the top, the bar's height is set aside at the
    // bottom, and the editor is offered what remains. The editor may settle on another size, so
    // the bar is placed last, against the area the editor really covers.
    void resized() override
    {
        auto r = getLocalBounds();
        notice.setVisible (showsNotice());

        if (showsNotice())
            notice.setBounds (r.removeFromTop (InputNotice::height));

        auto barTop = r.getBottom() - barHeightFor (r.getWidth());
        r.setBottom (barTop);

        if (editor != nullptr)
        {
            // The editor may carry a scaling transform, and its bounds are set in coordinates
            // before that transform. At a scale of 0.5, a place 30 pixels down in this component
            // becomes 60 in the editor's bounds.
            const auto position = r.getTopLeft().toFloat().transformedBy (editor->getTransform().inverted());

            // When the editor itself started the change, it is just moved into place; giving it a
            // size here would override the one it has just taken. Otherwise the free area is
            // converted to the editor's own units and passed through its constrainer.
            if (editorResizing)
                editor->setTopLeftPosition (position.roundToInt());
            else
                editor->setBoundsConstrained (editor->getLocalArea (this, r.toFloat()).withPosition (position).toNearestInt());

            // Read back after the constrainer has had its say, and in this component's units, so
            // that the bar touches the editor's bottom edge and matches its width.
            const auto shown = getLocalArea (editor.get(), editor->getLocalBounds());
            barTop = shown.getBottom();
            r = r.withX (shown.getX()).withWidth (shown.getWidth());
        }

        // The bar at the editor's logical width, scaled like the editor.
        transport.setBounds (0, 0, QuelaraEditor::logicalWidth, TransportBar::preferredHeight);
        // The scale comes from the editor's shown width and is applied before the move, so the
        // offset is in unscaled pixels of this component.
        transport.setTransform (juce::AffineTransform::scale (barScaleFor (r.getWidth())).translated ((float) r.getX(), (float) barTop));
    }

private:
    /** The notice stays while the input is muted, whatever QUELARA hears,
        so that switching between FILE and INPUT keeps the window's size. */
    bool showsNotice() const
    {
        // Both are needed: a device setup that could feed back, and the mute switched on. Unmuting
        // removes the notice and its 30 pixels.
        return holder.getProcessorHasPotentialFeedbackLoop() && (bool) inputMuted.getValue();
    }

    void updateSize()
    {
        if (editor == nullptr)
            return;

        // The editor's size as it appears here, its transform included. The editor leads and the
        // content follows: its height is the editor's plus the notice and the bar.
        const auto editorArea = getLocalArea (editor.get(), editor->getLocalBounds());
        const auto bars = getBars (editorArea.getWidth());
        setSize (editorArea.getWidth(), editorArea.getHeight() + bars.getTopAndBottom());
        // setSize() calls resized() just when the size differs, but the editor may have moved or
        // changed its transform within the same size, so the layout is run regardless.
        resized();
    }

    void componentMovedOrResized (juce::Component&, bool, bool) override
    {
        // Placing the editor in resized() can bring this callback back in. The setter restores the
        // earlier value, so the flag stays true through nested calls and clears when the outermost
        // one returns; the nesting ends once the editor no longer moves.
        const juce::ScopedValueSetter<bool> scope (editorResizing, true);
        updateSize();
    }

    // Here the editor keeps its size and the content grows or shrinks by the notice's height; the
    // window follows, because it resizes with its content.
    void valueChanged (juce::Value&) override { updateSize(); }

    juce::StandalonePluginHolder& holder;
    InputNotice notice;
    TransportBar transport;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Value inputMuted;
    bool editorResizing = false;
};

//==============================================================================
/** Checks a window size with the editor's size rules, less the window frame
    and the bars around the editor. */
struct MainWindow::DecoratorConstrainer : public juce::ComponentBoundsConstrainer
{
    explicit DecoratorConstrainer (MainWindow& ownerToUse)
        : owner (ownerToUse)
    {
    }

    void checkBounds (juce::Rectangle<int>& bounds,
                      const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits,
                      bool isStretchingTop,
                      bool isStretchingLeft,
                      bool isStretchingBottom,
                      bool isStretchingRight) override
    {
        auto* content = dynamic_cast<AppContent*> (owner.getContentComponent());
        auto* decorated = content != nullptr ? content->getEditorConstrainer() : nullptr;

        if (decorated == nullptr)
        {
            ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft, isStretchingBottom, isStretchingRight);
            return;
        }

        // The native frame around the window. It counts as empty while the window has no peer or
        // the peer does not know its frame yet.
        const auto frame = [&]() -> juce::BorderSize<int>
        {
            if (auto* peer = owner.getPeer())
                if (const auto frameSize = peer->getFrameSizeIfPresent())
                    return *frameSize;

            return {};
        }();

        // The editor and the transport bar below it scale together: their
        // height is the width times (editor height + bar height) / editor width.
        const double heightPerWidth = (double) (QuelaraEditor::logicalHeight + TransportBar::preferredHeight) / (double) QuelaraEditor::logicalWidth;
        // The limits of the editor and bar together, derived from the editor's width limits alone.
        // Taking a logical editor of 1000 by 600 and a bar of 50 as an example, heightPerWidth is
        // 0.65, a minimum width of 500 gives a minimum height of 325, and the fixed ratio of width
        // to height is 1 / 0.65, about 1.54.
        juce::ComponentBoundsConstrainer scaled;
        scaled.setSizeLimits (decorated->getMinimumWidth(),
                              juce::roundToInt (decorated->getMinimumWidth() * heightPerWidth),
                              decorated->getMaximumWidth(),
                              juce::roundToInt (decorated->getMaximumWidth() * heightPerWidth));
        scaled.setFixedAspectRatio (1.0 / heightPerWidth);

        // What lies around the scaled area: native frame, the window's own border with its title
        // bar, and the notice, whose height is fixed and must stay out of the ratio.
        const auto border = frame.addedTo (owner.getContentComponentBorder()).addedTo (juce::BorderSize<int> (content->getNoticeHeight(), 0, 0, 0));
        const auto requested = bounds;
        border.subtractFrom (bounds);
        // The previous bounds lose the same border, so that old and new sizes are compared like
        // for like.
        scaled.checkBounds (bounds, border.subtractedFrom (previousBounds), limits, isStretchingTop, isStretchingLeft, isStretchingBottom, isStretchingRight);
        border.addTo (bounds);
        // The check may also shift the rectangle, for instance to centre it when one edge is
        // dragged. Only its size is kept; the position goes back to the requested one and is then
        // corrected for the dragged edges.
        bounds = bounds.withPosition (requested.getPosition());

        // The edge opposite the dragged one must stay still. These calls move the rectangle
        // without resizing it: with the right edge at 900 and an accepted width of 700, dragging
        // the left edge puts x at 200.
        if (isStretchingTop && !isStretchingBottom)
            bounds = bounds.withBottomY (previousBounds.getBottom());

        if (!isStretchingTop && isStretchingBottom)
            bounds = bounds.withY (previousBounds.getY());

        if (isStretchingLeft && !isStretchingRight)
            bounds = bounds.withRightX (previousBounds.getRight());

        if (!isStretchingLeft && isStretchingRight)
            bounds = bounds.withX (previousBounds.getX());
    }

    MainWindow& owner;
};

//==============================================================================
MainWindow::MainWindow (const juce::String& title, juce::PropertySet* settings)
    : DocumentWindow (title,
                      juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::minimiseButton | DocumentWindow::closeButton)
    , baseTitle (title)
    , decorator (std::make_unique<DecoratorConstrainer> (*this))
{
    // Set before the content exists; until then the constrainer finds no AppContent and applies
    // its plain limits.
    setConstrainer (decorator.get());
    setTitleBarButtonsRequired (DocumentWindow::minimiseButton | DocumentWindow::closeButton, false);
    // Called on Component because the button is a child beside the content, in the title bar, and
    // not the window's content component.
    Component::addAndMakeVisible (optionsButton);
    optionsButton.setTriggeredOnMouseDown (true);
    optionsButton.onClick = [this]
    { showOptionsMenu(); };

    // The second argument leaves the settings in the caller's ownership, so they must outlive this
    // window. The holder creates the processor, which the route and the content need next.
    holder = std::make_unique<juce::StandalonePluginHolder> (settings, false);

    // From here on the processor hears what the route gives it: the file or
    // the device input.
    route = std::make_unique<AudioRoute> (*holder->processor, player);
    route->setReferencePlayer (&reference.getPlayer());
    // Two different players: holder->player is the framework's, which drives a processor from the
    // audio device, while the plain player is the file player the route draws on.
    holder->player.setProcessor (route.get());

    createContent();

    // The window already has its final size here, as it took it from the content.
    const auto width = getWidth();
    const auto height = getHeight();
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    juce::Rectangle<int> area;

    constexpr int unset = -100;
    const auto x = settings != nullptr ? settings->getIntValue ("windowX", unset) : unset;
    const auto y = settings != nullptr ? settings->getIntValue ("windowY", unset) : unset;

    if (x != unset && y != unset)
    {
        // Keeps a saved position on the display. On one from 0 to 1920, a window 1200 wide saved
        // at x 1000 is moved to 720, the last place where it fits. The inner jmax serves a window
        // wider than the display: the upper limit would fall below the lower one, so the window
        // starts at the left edge instead.
        const auto limits = displays.getDisplayForRect ({ x, y, width, height })->userArea;
        area = { juce::jlimit (limits.getX(), juce::jmax (limits.getX(), limits.getRight() - width), x),
                 juce::jlimit (limits.getY(), juce::jmax (limits.getY(), limits.getBottom() - height), y),
                 width,
                 height };
    }
    else
    {
        const auto display = displays.getPrimaryDisplay()->userArea;
        area = { display.getCentreX() - width / 2, display.getCentreY() - height / 2, width, height };
    }

    setBoundsConstrained (area);

    // The grip at the window's corner, below the transport bar.
    if (auto* editor = holder->processor->getActiveEditor())
        setResizable (editor->isResizable(), true);

    tooltips = std::make_unique<Tooltips> (700);
    shortcuts = std::make_unique<Shortcuts> (*this, shortcutActions());
}

MainWindow::~MainWindow()
{
    // Shortcuts and tooltips go first, since the shortcut actions reach for the content and the
    // processor that closeDown() destroys.
    shortcuts = nullptr;
    tooltips = nullptr;
    closeDown();
    exportWindow = nullptr;
}

// Leaves the window without processor, route and content. A further call returns at once, as the
// holder is gone by then; getProcessor() and saveState() must not be called afterwards.
void MainWindow::closeDown()
{
    if (holder == nullptr)
        return;

    // An export in progress is cancelled and its thread joined first: its
    // form goes (the window around it stays until the main window goes).
    if (exportWindow != nullptr)
        exportWindow->clearContentComponent();

    // The position has to be stored while the holder, through which the settings are reached,
    // still exists.
    if (auto* props = holder->settings.get())
    {
        props->setValue ("windowX", getX());
        props->setValue ("windowY", getY());
    }

    // The audio callback lets go of the route first. Then the content goes, which refers to the
    // route and needs the processor to delete its editor, then the route, which refers to the
    // processor, and the holder with the processor last.
    holder->player.setProcessor (nullptr);
    clearContentComponent();
    route = nullptr;
    holder = nullptr;
    player.close();
}

juce::AudioProcessor& MainWindow::getProcessor() { return *holder->processor; }

// Needs the holder and the route to exist, and runs again after a reset, so whatever hangs on the
// transport bar's callbacks has to be connected here.
void MainWindow::createContent()
{
    auto* content = new AppContent (*holder, player, *route, reference);
    content->getTransport().onExport = [this] (const juce::File& input)
    { showExport (input); };
    content->getTransport().onFileChanged = [this]
    { updateTitle(); };
    // The window owns the content from here on, and true makes it follow each change of the
    // content's size.
    setContentOwned (content, true);
    updateTitle();
}

// Null while there is no content, as during a reset or after closing. Ask again at each use rather
// than keeping the pointer, because a reset builds a new bar.
TransportBar* MainWindow::getTransport() const
{
    auto* content = dynamic_cast<AppContent*> (getContentComponent());
    return content != nullptr ? &content->getTransport() : nullptr;
}

void MainWindow::updateTitle()
{
    // The separator is given as UTF-8 bytes, which a juce::String does not accept from a plain
    // literal, hence the explicit pointer type.
    setName (player.hasFile() ? baseTitle + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 ")) + player.getFile().getFileName() : baseTitle);
}

Shortcuts::Actions MainWindow::shortcutActions()
{
    // Wraps an action so that the transport bar is looked up when the key is pressed. The
    // shortcuts outlive a reset, and a bar captured here would be gone after it.
    const auto onTransport = [this] (std::function<void (TransportBar&)> action)
    {
        return [this, action]
        {
            if (auto* transport = getTransport())
                action (*transport);
        };
    };

    Shortcuts::Actions actions;
    actions.playPause = onTransport ([] (TransportBar& t)
                                     { t.togglePlay(); });
    actions.toStart = onTransport ([] (TransportBar& t)
                                   { t.returnToStart(); });
    actions.toggleLoop = onTransport ([] (TransportBar& t)
                                      { t.toggleLoop(); });
    actions.open = onTransport ([] (TransportBar& t)
                                { t.chooseFile(); });
    actions.exportFile = onTransport ([] (TransportBar& t)
                                      { t.exportOpenFile(); });
    actions.seekBy = [this] (double seconds)
    {
        if (auto* transport = getTransport())
            transport->seekBy (seconds);
    };
    actions.toggleBypass = [this]
    {
        // Finds the parameter by its ID in the current processor, so this too keeps working after
        // a reset. Values are normalised: above 0.5 counts as on and becomes 0, anything else
        // becomes 1. The gesture marks the change as one complete user action for listeners.
        for (auto* parameter : getProcessor().getParameters())
        {
            if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter); withId != nullptr && withId->getParameterID() == "bypass")
            {
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (parameter->getValue() > 0.5f ? 0.0f : 1.0f);
                parameter->endChangeGesture();
            }
        }
    };
    return actions;
}

bool MainWindow::isExporting() const
{
    return exportWindow != nullptr && exportWindow->isBusy();
}

// Quits at once when no export runs; otherwise it just asks, and the answer's callback does the
// quitting. The caller must not expect the application to be closing on return.
void MainWindow::quitWhenAllowed()
{
    if (!isExporting())
    {
        saveState();
        juce::JUCEApplicationBase::quit();
        return;
    }

    // A second request while the question is open brings that question forward instead of asking
    // twice.
    if (quitQuestion != nullptr)
    {
        quitQuestion->toFront (true);
        return;
    }

    quitQuestion = askBeforeActing ("Quit QUELARA?",
                                    "An export is running. Stop it and quit?",
                                    "Stop and quit",
                                    "Keep exporting",
                                    this,
                                    [safe = juce::Component::SafePointer<MainWindow> (this)] (bool stop)
                                    {
                                        if (safe == nullptr)
                                            return;

                                        // Cleared for either answer, so that a later attempt to
                                        // quit can ask again.
                                        safe->quitQuestion = nullptr;

                                        if (!stop)
                                            return;

                                        // The export stops and its thread ends before the state is saved.
                                        safe->exportWindow = nullptr;
                                        // Same order as without an export: the state is stored
                                        // before the quit is requested.
                                        safe->saveState();
                                        juce::JUCEApplicationBase::quit();
                                    });
}

void MainWindow::openFile (const juce::File& file)
{
    if (auto* content = dynamic_cast<AppContent*> (getContentComponent()))
        content->getTransport().openFile (file);
}

void MainWindow::saveState() { holder->savePluginState(); }

void MainWindow::closeButtonPressed()
{
    quitWhenAllowed();
}

void MainWindow::resized()
{
    DocumentWindow::resized();
    // Placed in the title bar after the base class has laid out the window; the height follows the
    // bar, so a bar of 26 gives a button of 18.
    optionsButton.setBounds (8, 6, 60, getTitleBarHeight() - 8);
}

bool MainWindow::keyPressed (const juce::KeyPress& key)
{
    // The shortcuts get the key first and the window sees what they leave. They are null early in
    // construction and during destruction.
    if (shortcuts != nullptr && shortcuts->handle (key))
        return true;

    return DocumentWindow::keyPressed (key);
}

// One file at a time: a drag of several is refused here, and filesDropped() checks the count again
// before opening.
bool MainWindow::isInterestedInFileDrag (const juce::StringArray& files) { return files.size() == 1; }

void MainWindow::filesDropped (const juce::StringArray& files, int, int)
{
    if (files.size() == 1)
        openFile (juce::File (files[0]));
}

void MainWindow::showOptionsMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, TRANS ("Audio/MIDI Settings..."));
    menu.addSeparator();
    menu.addItem (2, TRANS ("Save current state..."));
    menu.addItem (3, TRANS ("Load a saved state..."));
    menu.addSeparator();
    menu.addItem (4, TRANS ("Reset to default state"));
    // Returns immediately. The chosen item's ID arrives later, or 0 when the menu is dismissed,
    // and the IDs must match the cases in handleMenuResult().
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&optionsButton),
                        [safe = juce::Component::SafePointer<MainWindow> (this)] (int result)
                        {
                            if (safe != nullptr && result != 0)
                                safe->handleMenuResult (result);
                        });
}

void MainWindow::handleMenuResult (int result)
{
    switch (result)
    {
        case 1:
            holder->showAudioSettingsDialog();
            break;
        case 2:
            holder->askUserToSaveState();
            break;
        case 3:
            holder->askUserToLoadState();
            break;
        case 4:
            resetToDefaultState();
            break;
        default:
            break;
    }
}

void MainWindow::resetToDefaultState()
{
    // A new processor with no saved state, as the framework's own window
    // does it; the open file and the source stay.
    const auto source = route->getSource();
    // Taken down in the same order as in closeDown(): audio callback, content, route, processor.
    // The file player is left alone, which is why the open file survives.
    holder->player.setProcessor (nullptr);
    clearContentComponent();
    route = nullptr;
    holder->deletePlugin();

    // The framework keeps the processor's saved state under this key; without removing it, the old
    // state would remain stored beside the fresh processor.
    if (auto* props = holder->settings.get())
        props->removeValue ("filterState");

    holder->createPlugin();
    route = std::make_unique<AudioRoute> (*holder->processor, player);
    route->setReferencePlayer (&reference.getPlayer());
    // The source is restored before the content is built, so the new transport bar meets the route
    // in its final state. The audio callback gets the route last, once everything is in place.
    route->setSource (source);
    createContent();
    holder->player.setProcessor (route.get());
}

void MainWindow::showExport (const juce::File& input)
{
    // A running export is never replaced, its window is just brought forward; an idle one gives
    // way to a new window for this input.
    if (exportWindow != nullptr && exportWindow->isBusy())
    {
        exportWindow->toFront (true);
        return;
    }

    exportWindow = std::make_unique<ExportWindow> (
        input,
        [this]
        {
            // Reads the processor's state at the time of the call, through the holder, so it also
            // fits a processor created by a later reset.
            juce::MemoryBlock state;
            holder->processor->getStateInformation (state);
            return state;
        },
        holder->settings.get(),
        [this]
        { juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainWindow> (this)]
                                           {
                                                                                                 if (safe != nullptr)
                                                                                                     safe->exportWindow = nullptr; }); });
    exportWindow->centreAroundComponent (this, exportWindow->getWidth(), exportWindow->getHeight());
    exportWindow->setVisible (true);
}
} // namespace qapp
