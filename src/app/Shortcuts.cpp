/*
 * Turns key presses into calls of the supplied actions. Keys arrive through handle(), called
 * either directly or by the key listener that moves to each newly focused control in the window.
 * Desktop focus changes drive that move, so the listener has to be registered for as long as the
 * object lives.
 */
#include "app/Shortcuts.h"

namespace qapp
{
namespace
{
/** The key without modifiers; letters in either case (the system may give
    the key code of a letter key as either). */
bool isPlainKey (const juce::KeyPress& key, int keyCode)
{
    if (key.getModifiers().withoutMouseButtons() != juce::ModifierKeys())
        return false;

    const auto code = key.getKeyCode();

    // Both sides are lowered, so 'L' matches key code 'l' as well; codes from 128 up must match
    // exactly.
    if (code < 128 && keyCode < 128)
        return juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) code) == juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) keyCode);

    return code == keyCode;
}

bool isCommandKey (const juce::KeyPress& key, juce::juce_wchar letter)
{
    return key == juce::KeyPress (letter, juce::ModifierKeys::commandModifier, 0);
}

void call (const std::function<void()>& action)
{
    if (action)
        action();
}
} // namespace

Shortcuts::Shortcuts (juce::Component& windowToUse, Actions actionsToUse)
    : window (windowToUse)
    , actions (std::move (actionsToUse))
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    // A control may already have the focus, and no change would be reported for it.
    listenTo (juce::Component::getCurrentlyFocusedComponent());
}

Shortcuts::~Shortcuts()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    listenTo (nullptr);
}

bool Shortcuts::handle (const juce::KeyPress& key)
{
    if (isPlainKey (key, juce::KeyPress::spaceKey))
        call (actions.playPause);
    else if (isPlainKey (key, juce::KeyPress::homeKey))
        call (actions.toStart);
    else if (isPlainKey (key, 'L'))
        call (actions.toggleLoop);
    else if (isPlainKey (key, 'B'))
        call (actions.toggleBypass);
    else if (isPlainKey (key, juce::KeyPress::leftKey) || isPlainKey (key, juce::KeyPress::rightKey))
    {
        if (actions.seekBy)
            actions.seekBy (key.isKeyCode (juce::KeyPress::leftKey) ? -seekStep : seekStep);
    }
    else if (isCommandKey (key, 'o'))
        call (actions.open);
    else if (isCommandKey (key, 'e'))
        call (actions.exportFile);
    else
        return false;

    // A recognised key counts as handled even when its action is empty.
    return true;
}

bool Shortcuts::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    return handle (key);
}

void Shortcuts::globalFocusChanged (juce::Component* focused)
{
    listenTo (focused);
}

void Shortcuts::listenTo (juce::Component* component)
{
    // At most one control carries the listener. The safe pointer turns null when that control is
    // deleted, so a deleted one is not touched here.
    if (listened != nullptr)
        listened->removeKeyListener (this);

    listened = nullptr;

    // Only controls inside the window, and never where text is typed. The
    // window itself hands its keys to handle().
    if (component == nullptr || component == &window || !window.isParentOf (component))
        return;

    if (dynamic_cast<juce::TextEditor*> (component) != nullptr)
        return;

    listened = component;
    component->addKeyListener (this);
}
} // namespace qapp
