#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qapp
{
/** The application's keyboard shortcuts, in its main window:

    | key          | action                                   |
    |--------------|------------------------------------------|
    | space        | play or pause                            |
    | Home         | back to the start                        |
    | L            | loop on or off                           |
    | Left, Right  | 5 seconds back or on                     |
    | Ctrl+O       | open a file                              |
    | Ctrl+E       | export                                   |
    | B            | QUELARA's bypass on or off               |

    A key goes first to the control that has the keyboard focus, and a
    choice box, say, would take the arrow keys. So the shortcuts listen on
    whichever control of the window has the focus, ahead of it, except where
    text is typed (a text field takes every key); the window itself passes
    the keys that reach it to handle(). */
class Shortcuts : private juce::KeyListener,
                  private juce::FocusChangeListener
{
public:
    struct Actions
    {
        std::function<void()> playPause, toStart, toggleLoop, open, exportFile, toggleBypass;
        std::function<void (double seconds)> seekBy;
    };

    static constexpr double seekStep = 5.0;

    Shortcuts (juce::Component& window, Actions actions);
    ~Shortcuts() override;

    /** Acts on a shortcut; false when the key is none. */
    bool handle (const juce::KeyPress& key);

    /** The text a control's tooltip adds for its shortcut, e.g. " (space bar)". */
    static juce::String hint (const juce::String& keyName) { return " (" + keyName + ")"; }

private:
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void globalFocusChanged (juce::Component* focused) override;
    void listenTo (juce::Component* component);

    juce::Component& window;
    Actions actions;
    juce::Component::SafePointer<juce::Component> listened;
};
} // namespace qapp
