#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qapp
{
/** Asks before something that cannot be undone (replacing a file, stopping
    an export). Only a click on the button that acts says yes: no key does.
    Return and Escape give the safe answer, and typed letters nothing (the
    framework's own question boxes answer to the first letter of each
    button's text, and to Return with the first button).

    The box is modal and deletes itself; onAnswer gets true when the user
    clicked the acting button. Returns the box, for tests. */
juce::AlertWindow* askBeforeActing (const juce::String& title,
                                    const juce::String& message,
                                    const juce::String& actText,
                                    const juce::String& keepText,
                                    juce::Component* associatedComponent,
                                    std::function<void (bool act)> onAnswer);
} // namespace qapp
