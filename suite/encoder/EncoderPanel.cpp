#include "EncoderPanel.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>

namespace sxenc {

namespace {

bool TakesValue(const TPanelMode& mode)
{
    return !mode.option.isEmpty() && !mode.values.isEmpty();
}

QString DefaultValue(const TPanelMode& mode)
{
    return mode.values.isEmpty() ? QString() : mode.values.value(mode.defaultIndex);
}

} // namespace

TEncoderPanel::TEncoderPanel(const TEncoderDescription& description, QWidget* parent)
    : TSxSettingsPanel(parent), FDescription(description)
{
    setFixedSize(450, 128);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 4, 8, 4);

    auto* caption = new QLabel(description.caption, this);
    QFont bold = caption->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    caption->setFont(bold);
    caption->setStyleSheet(QStringLiteral("color: grey"));
    grid->addWidget(caption, 0, 0, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("Target:"), this), 1, 0);
    auto* modes = new QHBoxLayout;
    FModes = new QButtonGroup(this);
    for (size_t i = 0; i < description.modes.size(); ++i) {
        auto* button = new QRadioButton(description.modes[i].caption, this);
        FModes->addButton(button, int(i));
        modes->addWidget(button);
        FValues.push_back(DefaultValue(description.modes[i]));
    }
    modes->addStretch();
    grid->addLayout(modes, 1, 1);

    grid->addWidget(new QLabel(QStringLiteral("Value:"), this), 2, 0);
    FValue = new QComboBox(this);
    FValue->setEditable(true);
    grid->addWidget(FValue, 2, 1);

    grid->addWidget(new QLabel(QStringLiteral("Other options:"), this), 3, 0);
    FOther = new QLineEdit(this);
    grid->addWidget(FOther, 3, 1);

    QObject::connect(FModes, &QButtonGroup::idClicked, this, [this](int mode) { ModeChanged(mode); });
    SetSettingsText(QString());
}

void TEncoderPanel::ModeChanged(int mode)
{
    const int previous = FValue->property("mode").toInt();
    if (previous >= 0 && size_t(previous) < FValues.size() && FValue->isEnabled())
        FValues[size_t(previous)] = FValue->currentText();
    const TPanelMode& m = FDescription.modes[size_t(mode)];
    FValue->clear();
    FValue->addItems(m.values);
    FValue->setEnabled(!m.values.isEmpty());
    FValue->setCurrentText(FValues[size_t(mode)]);
    FValue->setProperty("mode", mode);
    if (QAbstractButton* button = FModes->button(mode))
        button->setChecked(true);
}

void TEncoderPanel::SetSettingsText(const QString& settings)
{
    for (size_t i = 0; i < FDescription.modes.size(); ++i)
        FValues[i] = DefaultValue(FDescription.modes[i]);
    int mode = FDescription.defaultMode;
    QString other = settings.trimmed();
    std::vector<TOption> options;
    QString error;
    // A text the option table does not read stays whole in "Other options", so nothing the user wrote is lost;
    // the encoder reports what is wrong with it when it starts.
    const bool readable = ParseOptions(settings, FDescription.options, options, error);
    if (readable) {
        int found = -1;
        size_t at = 0;
        for (size_t i = 0; i < options.size(); ++i) {
            for (size_t m = 0; m < FDescription.modes.size(); ++m) {
                const TPanelMode& pm = FDescription.modes[m];
                const bool match = pm.flagValues ? pm.values.contains(options[i].name)
                                                 : !pm.option.isEmpty() && options[i].name == pm.option;
                if (match) {
                    found = int(m);
                    at = i;
                }
            }
        }
        if (found >= 0) {
            mode = found;
            const TPanelMode& pm = FDescription.modes[size_t(found)];
            FValues[size_t(found)] = pm.flagValues ? options[at].name : options[at].value;
            options.erase(options.begin() + qsizetype(at));
        }
        QStringList words;
        for (const TOption& o : options) {
            words << o.name;
            const bool takesValue =
                std::any_of(FDescription.options.begin(), FDescription.options.end(),
                            [&](const TOptionSpec& s) { return s.names.first() == o.name && s.takesValue; });
            if (takesValue)
                words << o.value;
        }
        other = JoinWords(words);
    }
    FValue->setProperty("mode", -1);
    ModeChanged(mode);
    FOther->setText(other);
    if (!readable) {
        // No mode is chosen for a text the panel cannot read, so taking the panel back returns that text as it
        // was given; choosing a mode adds that mode's option in front of it.
        FModes->setExclusive(false);
        if (QAbstractButton* button = FModes->checkedButton())
            button->setChecked(false);
        FModes->setExclusive(true);
    }
}

QString TEncoderPanel::SettingsText() const
{
    QStringList words;
    const int mode = FModes->checkedId();
    if (mode >= 0 && size_t(mode) < FDescription.modes.size()) {
        const TPanelMode& pm = FDescription.modes[size_t(mode)];
        const QString value = FValue->currentText().trimmed();
        if (pm.flagValues) {
            if (!value.isEmpty())
                words << value;
        } else if (!pm.option.isEmpty()) {
            words << pm.option;
            if (TakesValue(pm))
                words << value;
        }
    }
    // The mode goes last: it was the last of its kind in the text the panel read, and with these encoders a later
    // option overrides an earlier one ("-b 128 -q 5" is a quality setting for Ogg Vorbis, "-q 5 -b 128" a bitrate).
    const QString modePart = JoinWords(words);
    const QString other = FOther->text().trimmed();
    if (other.isEmpty() || modePart.isEmpty())
        return other + modePart;
    return other + u' ' + modePart;
}

} // namespace sxenc
