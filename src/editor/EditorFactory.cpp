// The processor's editor is made in the editor's layer: the processor shell
// below it only declares createEditor.

#include "core/QuelaraProcessor.h"
#include "editor/QuelaraEditor.h"

juce::AudioProcessorEditor* QuelaraProcessor::createEditor()
{
    return new QuelaraEditor (*this);
}
