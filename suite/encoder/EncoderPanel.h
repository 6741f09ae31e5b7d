#pragma once
// The settings panel an encoder plug-in places in a window of the host: a heading, the encoder's modes as radio
// buttons, the value of the chosen mode (offered values, or any typed text), and a line for every other option.
// Reading the panel gives a settings text that means what the text it was shown with meant: options the mode row
// does not show are kept in "Other options", in their order.
//
// Lives on the host's GUI thread, as a child of the host's widget; the plug-in deletes it when the host takes
// the settings back (or the host's widget goes first, which Qt's parent ownership covers).

#include "Encoders.h"
#include "SuitePanel.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;

namespace sxenc {

class TEncoderPanel final : public TSxSettingsPanel {
public:
    TEncoderPanel(const TEncoderDescription& description, QWidget* parent);

    void SetSettingsText(const QString& settings) override;
    QString SettingsText() const override;

private:
    void ModeChanged(int mode);

    const TEncoderDescription& FDescription;
    QButtonGroup* FModes = nullptr;
    QComboBox* FValue = nullptr;
    QLineEdit* FOther = nullptr;
    std::vector<QString> FValues; // the value last shown for each mode, so switching back finds it again
};

} // namespace sxenc
