#pragma once
// TProfileEditor: the modal editor of one replication profile: its folders, the encoder with its settings and
// DSP chain, the copy rules, the source filters and the naming of destination folders and files. The settings
// window hands it a profile row and its own configuration store (EditProfile does all of it). The row is loaded into
// the controls each time the window is shown and written back only by "OK" after the folders pass the checks the
// command line makes too (ProfileValidation.h).
//
// Ownership: the row and the configuration store belong to the caller; the editor owns its converter (its own
// library instance, created on the first show, never shared with the worker) and its choosers, which live for one
// use each. The last chosen source and destination folders go into the caller's store at once, whatever the
// window's result; the caller saves them with its next save.
//
// Threads: window thread only.

#include "ApplicationSettings.h"
#include "FramelessWindow.h"
#include "RowButtonData.h"
#include "RowButtonList.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStringList>
#include <QToolButton>

#include <memory>
#include <vector>

class TConverterLibrary;

// Opens the profile editor modally for Row with the settings window's configuration store. True when the user
// confirmed with OK and the folders passed the checks (Row then holds the edited profile); false when the editor
// was cancelled or closed (Row unchanged). A new profile (empty source folder) first asks for its folders.
bool EditProfile(TRowButtonData& Row, TApplicationSettings& Settings, QWidget* Parent = nullptr);

class TProfileEditor : public TFramelessWindow {
    Q_OBJECT
public:
    explicit TProfileEditor(QWidget* Parent = nullptr);
    ~TProfileEditor() override;

    TRowButtonData* RowButtonData() const { return FRowButtonData; }
    void SetRowButtonData(TRowButtonData* Value) { FRowButtonData = Value; }
    TApplicationSettings* AppSettings() const { return FAppSettings; }
    void SetAppSettings(TApplicationSettings* Value) { FAppSettings = Value; }
    TConverterLibrary* Converter() const { return FConverter.get(); }
    QString CurrentTargetExt() const { return FCurrentTargetExt; }
    bool CanClose() const { return FCanClose; }
    const QStringList& AvailableDSPList() const { return FAvailableDSPList; }
    const QStringList& DSPImageIndexList() const { return FDSPImageIndexList; }

    // One item of a pick list: its text and the value it stores (none for the empty item).
    struct TPickItem {
        const char* Text;
        int32_t Value; // -1: no value
    };
    static const std::vector<TPickItem>& SampleRateItems();
    static const std::vector<TPickItem>& BitDepthItems();
    static const std::vector<TPickItem>& ChannelItems();
    // One item of a pattern menu: its name, caption and the pattern it puts into the field (none for a separator).
    struct TPatternItem {
        const char* Name;
        const char* Caption;
        const char* Pattern;
    };
    static const std::vector<TPatternItem>& FolderPatternItems();
    static const std::vector<TPatternItem>& FilePatternItems();

    // The steps of the window, as its events run them; public so that the window can be driven step by step.
    void Load();
    void ApplyEnablingRules();
    // The folder checks of "OK"; asks whether to create a missing folder. False keeps the window open.
    bool ValidateFolders();
    void Save();
    void OKClicked();
    void CancelClicked();
    void CloseButtonClicked();
    void SourceFolderButtonClicked();
    void DestinationFolderButtonClicked();
    void CodecButtonClicked();
    void ExtensionChooserClicked();

    // The three lists' actions: Action on the selected row, or a double click on Row.
    void DSPAction(TActionType Action);
    void DSPDoubleClicked(int Row);
    void FolderAction(TActionType Action);
    void FolderDoubleClicked(int Row);
    void TagFilterAction(TActionType Action);
    void TagFilterDoubleClicked(int Row);
    // The lists as their profile texts.
    QString DSPSettingsText() const;
    QString FolderFilterListText() const;
    QString TagFilterListText() const;

    // The message of a codec dialog that failed.
    static QString CodecDialogErrorText(const QString& Codec);
    // The message of a chosen folder outside the source folder; Prefix is the source folder with a trailing "/".
    static QString NotASubFolderText(const QString& Chosen, const QString& Prefix);

    // Folders
    QLabel* FFoldersHeadingLabel;
    QGroupBox* FFoldersGroup;
    QLabel* LabelSourceFolder;
    QLineEdit* FSourceFolderEdit;
    QToolButton* FSourceFolderButton;
    QLabel* LabelDestinationFolder;
    QLineEdit* FDestinationFolderEdit;
    QToolButton* FDestinationFolderButton;
    // Pages, their tabs on the left
    QLabel* FSettingsHeadingLabel;
    QButtonGroup* TabGroup;
    QList<QToolButton*> Tabs;
    QStackedWidget* PageControl;
    QList<QWidget*> Pages;
    QList<QLabel*> PageHeaders;
    // "Conversion"
    QLineEdit* FCodecEdit;
    QToolButton* FCodecButton;
    QLineEdit* FCodecSettingsEdit;
    QLineEdit* FTargetExtEdit;
    TRowButtonList* FDSPList;
    // "File copying"
    QCheckBox* FCopySameExtensionSwitch;
    QCheckBox* FBitrateLimitSwitch;
    QSpinBox* FBitrateLimitEdit;
    QLabel* LabelKbps;
    // What the device plays: a copy above either is converted (item value 0: any).
    QLabel* LabelCopyRateLimit;
    QComboBox* FCopyRateLimitList;
    QLabel* LabelCopyBitDepthLimit;
    QComboBox* FCopyBitDepthLimitList;
    QCheckBox* FCopyAncilliarySwitch;
    QLabel* LabelAncilliaryExtensions;
    QLineEdit* FAncilliaryExtensionsEdit;
    // "Source filter"
    QCheckBox* FPropertiesFilterSwitch;
    QLabel* LabelAllowedExtensions;
    QLineEdit* FAllowedExtensionsEdit;
    QToolButton* FExtensionChooserButton;
    QLabel* LabelSampleRate;
    QComboBox* FMinSampleRateList;
    QLabel* LabelSampleRateTo;
    QComboBox* FMaxSampleRateList;
    QLabel* LabelBitDepth;
    QComboBox* FMinBitDepthList;
    QLabel* LabelBitDepthTo;
    QComboBox* FMaxBitDepthList;
    QLabel* LabelChannels;
    QComboBox* FMinChannelsList;
    QLabel* LabelChannelsTo;
    QComboBox* FMaxChannelsList;
    QCheckBox* FDateFilterSwitch;
    QDateEdit* FMinDatePicker;
    QLabel* LabelDateTo;
    QDateEdit* FMaxDatePicker;
    QCheckBox* FTagFilterSwitch;
    QRadioButton* FTagFilterAllowRadio;
    QRadioButton* FTagFilterBlockRadio;
    TRowButtonList* FTagFilterList;
    // "Sub-folders"
    QCheckBox* FFolderFilterSwitch;
    QRadioButton* FFolderFilterAllowRadio;
    QRadioButton* FFolderFilterBlockRadio;
    TRowButtonList* FFolderFilterList;
    // "Folder/filename"
    QGroupBox* GroupBoxFolderNames;
    QRadioButton* FSameFolderNamesRadio;
    QRadioButton* FCustomFolderNamesRadio;
    QLineEdit* FFolderNameFormatEdit;
    QToolButton* FFolderPatternButton;
    QGroupBox* GroupBoxFileNames;
    QRadioButton* FSameFileNamesRadio;
    QRadioButton* FCustomFileNamesRadio;
    QLineEdit* FFileNameFormatEdit;
    QToolButton* FFilePatternButton;
    QCheckBox* FSafeNamesSwitch;
    QMenu* FFolderPatternMenu;
    QMenu* FFilePatternMenu;
    // Buttons
    QPushButton* FOKButton;
    QPushButton* FCancelButton;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void BuildFolders();
    void BuildPages();
    QWidget* AddPage(const QString& Caption, const QString& Header, const QIcon& Picture);
    void BuildConversionPage(QWidget* Page);
    void BuildCopyingPage(QWidget* Page);
    void BuildSourceFilterPage(QWidget* Page);
    void BuildSubFoldersPage(QWidget* Page);
    void BuildNamingPage(QWidget* Page);
    void BuildLists();
    void ShowTargetExt();
    void FillDSPList();
    void FillFolderList();
    void FillTagFilterList();
    // A chosen sub-folder as its path relative to the source folder; empty (after telling the user) when it lies
    // outside.
    QString RelativeSubFolder(const QString& Chosen);
    QString ChooseSubFolder(const QString& StartFolder);
    TRowButtonData DSPRow(const QString& Name, const QString& Settings) const;
    static TRowButtonData FolderRow(const QString& Folder);
    static TRowButtonData TagFilterRow(const QString& Entry);
    int DSPImagePosition(const QString& Name) const;
    // Runs the tag filter chooser on Entry; true with the new entry on OK.
    bool ChooseTagFilter(QString& Entry);

    TRowButtonData* FRowButtonData = nullptr;
    std::unique_ptr<TConverterLibrary> FConverter;
    QString FDefaultDSPName;
    QStringList FAvailableDSPList;
    QStringList FDSPImageIndexList;
    bool FCanClose = true;
    TApplicationSettings* FAppSettings = nullptr;
    QString FCurrentTargetExt;
    // A folder question of the load was cancelled: the window closes once the load has finished.
    bool FCloseRequested = false;
    // The dates as loaded, so that a date left alone keeps its stored time of day.
    QDate FLoadedMinDate;
    QDate FLoadedMaxDate;
};
