#pragma once

#include <QPointer>
#include <QWidget>

class QSplitter;

namespace quorvane {

class AlertBanner;
class AlertPane;
class AppState;
class ControlPanel;
class DemoNotice;
class LogbookView;
class RadioView;
class SettingsView;
class StatusBar;
class TranscriptPane;

// The main window's root: the transcript and alert panes in a vertical split on the left, the
// control column on the right, the status bar along the bottom, the models and languages sheet
// while `showSettings` is true, the radio sheet while `showRadio` is, and the logbook window
// while `showLogbook` is. The flags are the only things the window keeps of its own.
class MainWindow : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    Q_PROPERTY(bool showRadio READ showRadio WRITE setShowRadio NOTIFY showRadioChanged)
    Q_PROPERTY(bool showLogbook READ showLogbook WRITE setShowLogbook NOTIFY showLogbookChanged)
  public:
    static constexpr QSize defaultSize{1240, 780};
    // The window's minimum size is what its parts need, so that it follows the font: the
    // control column's width, the panes' minimum heights and a pane width of this many lines of
    // the font's height. At a 9-point font that is about 750 × 520, with the alert banner.
    static constexpr qreal paneMinimumWidthInLines = 24;
    static constexpr int transcriptMinimumHeight = 220;
    static constexpr int alertsMinimumHeight = 150;
    static constexpr int alertsIdealHeight = 220;

    explicit MainWindow(AppState* app, QWidget* parent = nullptr);

    bool showSettings() const { return showSettings_; }
    void setShowSettings(bool show);
    // The open sheet, while showSettings is true.
    SettingsView* settingsView() const;
    bool showRadio() const { return showRadio_; }
    void setShowRadio(bool show);
    // The open radio sheet, while showRadio is true.
    RadioView* radioView() const;
    bool showLogbook() const { return showLogbook_; }
    void setShowLogbook(bool show);
    // The open logbook window, while showLogbook is true.
    LogbookView* logbookView() const;

    QSplitter* splitter() const { return splitter_; }
    TranscriptPane* transcriptPane() const { return transcript_; }
    AlertPane* alertPane() const { return alerts_; }
    ControlPanel* controlPanel() const { return controls_; }
    StatusBar* statusBar() const { return status_; }
    DemoNotice* demoNotice() const { return demoNotice_; }
    AlertBanner* alertBanner() const { return banner_; }

  signals:
    void showSettingsChanged(bool show);
    void showRadioChanged(bool show);
    void showLogbookChanged(bool show);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void fitPaneWidth();
    void setUpShortcuts();
    void setUpTabOrder();

    AppState* app_;
    bool showSettings_ = false;
    QPointer<SettingsView> sheet_;
    bool showRadio_ = false;
    QPointer<RadioView> radio_;
    bool showLogbook_ = false;
    QPointer<LogbookView> logbook_;
    QSplitter* splitter_;
    TranscriptPane* transcript_;
    AlertPane* alerts_;
    ControlPanel* controls_;
    DemoNotice* demoNotice_;
    AlertBanner* banner_;
    StatusBar* status_;
};

}  // namespace quorvane
