#include "app/Confirmation.h"

namespace qapp
{
namespace
{
enum Answer
{
    keep = 0,
    act = 1
};

/** The framework's question box with keys of its own: Return and Escape
    keep, every other key does nothing. The buttons have no shortcuts (the
    framework's buttons answer to a shortcut when its key is let go, through
    a listener on the whole window). */
class SafeQuestion : public juce::AlertWindow
{
public:
    using juce::AlertWindow::AlertWindow;

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::escapeKey))
            exitModalState (keep);

        return true;
    }
};
} // namespace

juce::AlertWindow* askBeforeActing (const juce::String& title,
                                    const juce::String& message,
                                    const juce::String& actText,
                                    const juce::String& keepText,
                                    juce::Component* associatedComponent,
                                    std::function<void (bool act)> onAnswer)
{
    auto box = std::make_unique<SafeQuestion> (title, message, juce::MessageBoxIconType::QuestionIcon, associatedComponent);
    box->addButton (actText, act);
    box->addButton (keepText, keep);

    // No button takes the keyboard focus, so that every key reaches the box.
    for (auto* child : box->getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child))
        {
            button->setWantsKeyboardFocus (false);
            button->setName (button->getButtonText() == actText ? "act" : "keep");
        }
    }

    box->setWantsKeyboardFocus (true);
    auto* shown = box.release();
    shown->enterModalState (true,
                            juce::ModalCallbackFunction::create ([onAnswer = std::move (onAnswer)] (int result)
                                                                 {
                                                                     if (onAnswer)
                                                                         onAnswer (result == act); }),
                            true);
    return shown;
}
} // namespace qapp
