/*
 * Puts the main window together, then opens and closes its three secondary windows, binds the
 * shortcuts and sets the Tab order. The constructor creates the parts from top to bottom and hands
 * each the same AppState; the shortcuts and the Tab order come after that because they reach into
 * finished parts. Buttons in the control column and shortcuts both end in the setShow methods, so
 * a window opens the same way from either. Each setShow method keeps a flag and a QPointer in step
 * and announces the change with a signal.
 */
#include "ui/main_window.h"

#include "ui/widgets/code_picker.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_state.h"
#include "ui/alert_banner.h"
#include "ui/alert_pane.h"
#include "ui/control_panel.h"
#include "ui/demo_notice.h"
#include "ui/device_picker.h"
#include "ui/devices_box.h"
#include "ui/entry_list_view.h"
#include "ui/languages_box.h"
#include "ui/logbook_view.h"
#include "ui/radio_view.h"
#include "ui/reply_box.h"
#include "ui/settings_view.h"
#include "ui/status_bar.h"
#include "ui/transcript_pane.h"
#include "ui/widgets/divider.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"

namespace quorvane {

namespace {

// The split's divider: a hairline with a few pixels on each side to grab it by.
class HairlineHandle : public QSplitterHandle {
  public:
    using QSplitterHandle::QSplitterHandle;

  protected:
    // Draws a horizontal line, so it suits a vertical split. With the handle 5 pixels high the
    // line is at row 5 / 2 = 2, leaving two pixels above and two below it.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, height() / 2, width(), 1), Theme::separator(palette()));
    }
};

// QSplitter makes its handles through the virtual createHandle, and overriding that is the way to
// get a handle with its own painting.
class PaneSplitter : public QSplitter {
  public:
    PaneSplitter(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
        setHandleWidth(5);
        // Without this a pane dragged below its minimum height would snap shut; the minimum
        // heights set in MainWindow hold against dragging because of it.
        setChildrenCollapsible(false);
    }

  protected:
    QSplitterHandle* createHandle() override { return new HairlineHandle(orientation(), this); }
};

}  // namespace

// The state is kept as a plain pointer and handed on to the parts, so it has to outlive the
// window. The parts have the window or the splitter as their parent, and Qt deletes them with it.
MainWindow::MainWindow(AppState* app, QWidget* parent) : QWidget(parent), app_(app) {
    setWindowTitle(QStringLiteral("Quorvane"));
    setWindowIcon(Icons::applicationIcon());
    // Some desktops hand Qt a placeholder colour that fades into the text fields.
    Theme::derivePalette(this, Theme::withLegiblePlaceholder);
    resize(defaultSize);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A waiting alert is said across the whole window, above everything else, and the desktop
    // is asked to flash the window until the skipper comes to it.
    banner_ = new AlertBanner(app_, this);
    column->addWidget(banner_);
    // Qt does nothing here when the window is already the active one.
    connect(banner_, &AlertBanner::attentionNeeded, this, [this] { QApplication::alert(this); });
    auto* row = new QHBoxLayout;
    row->setSpacing(0);

    splitter_ = new PaneSplitter(Qt::Vertical, this);
    transcript_ = new TranscriptPane(app_, splitter_);
    alerts_ = new AlertPane(app_, splitter_);
    transcript_->setMinimumHeight(transcriptMinimumHeight);
    alerts_->setMinimumHeight(alertsMinimumHeight);
    splitter_->addWidget(transcript_);
    splitter_->addWidget(alerts_);
    // Index 0 is the transcript and 1 the alerts, in the order they were added. When the window
    // grows, the extra height goes to the transcript and the alert pane keeps its own.
    splitter_->setStretchFactor(0, 1);
    fitPaneWidth();
    splitter_->setStretchFactor(1, 0);
    controls_ = new ControlPanel(app_, this);
    row->addWidget(splitter_, 1);
    row->addWidget(new Divider(Qt::Vertical, this));
    row->addWidget(controls_);
    column->addLayout(row, 1);

    // A first start runs on the demo model: said where it cannot be missed, until a real model
    // is in use.
    demoNotice_ = new DemoNotice(app_, true, this);
    demoNotice_->setContentsMargins(12, 6, 12, 6);
    column->addWidget(demoNotice_);

    status_ = new StatusBar(app_, this);
    column->addWidget(status_);

    connect(controls_, &ControlPanel::settingsRequested, this, [this] { setShowSettings(true); });
    connect(controls_, &ControlPanel::radioRequested, this, [this] { setShowRadio(true); });
    connect(controls_, &ControlPanel::logbookRequested, this, [this] { setShowLogbook(true); });
    setUpShortcuts();
    // Comes after every part exists: the chain takes widgets from the controls, both panes and the
    // banner, and Qt refuses to link widgets that are not yet in the same window.
    setUpTabOrder();

    // The alert pane starts at its ideal height; the transcript takes the rest.
    const int available =
        defaultSize.height() - status_->sizeHint().height() - splitter_->handleWidth();
    // With a status bar 25 pixels high this is 780 - 25 - 5 = 750, split into 530 and 220. The
    // banner and the demo notice are not counted; when the sum differs from the real height,
    // QSplitter treats the two numbers as proportions.
    splitter_->setSizes({available - alertsIdealHeight, alertsIdealHeight});
}

// A font 15 pixels high gives 15 × 24 = 360 pixels. Needs transcript_, so the constructor calls it
// after creating the panes.
void MainWindow::fitPaneWidth() {
    // On the transcript, not the split: the split's own minimum then also covers what the alert
    // pane's header needs while alerts wait.
    transcript_->setMinimumWidth(qRound(QFontMetricsF(font()).height() * paneMinimumWidthInLines));
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The check on the type also protects the constructor: setting the title sends a change event
    // here before transcript_ has been given a value.
    if (event->type() == QEvent::FontChange) fitPaneWidth();
}

// Null while no sheet is open, and also once Qt has deleted the sheet, since sheet_ is a QPointer.
SettingsView* MainWindow::settingsView() const {
    return sheet_;
}

// Closing can start at either end. If the user closes the sheet, its finished signal calls this
// with false; the sheet is hidden by then and is not closed again. If code calls this with false,
// close() sends finished, and that nested call returns at the first line because the flag is
// already down. Either way showSettingsChanged is emitted once.
void MainWindow::setShowSettings(bool show) {
    if (show == showSettings_) return;
    showSettings_ = show;
    if (show) {
        sheet_ = new SettingsView(app_, this);
        sheet_->setAttribute(Qt::WA_DeleteOnClose);
        connect(sheet_, &QDialog::finished, this, [this] { setShowSettings(false); });
        // open() makes the sheet modal to this window and returns at once, so the signal below
        // goes out while the sheet is still up.
        sheet_->open();
    } else if (sheet_) {
        SettingsView* sheet = sheet_;
        // Cleared before close(), so that whoever asks for the sheet during the closing gets null
        // and not a sheet about to be deleted.
        sheet_ = nullptr;
        if (sheet->isVisible()) sheet->close();
    }
    emit showSettingsChanged(show);
}

RadioView* MainWindow::radioView() const {
    return radio_;
}

// Works as setShowSettings does, with its own flag and pointer, so both sheets follow the same
// order: flag, window, signal.
void MainWindow::setShowRadio(bool show) {
    if (show == showRadio_) return;
    showRadio_ = show;
    if (show) {
        radio_ = new RadioView(app_, this);
        radio_->setAttribute(Qt::WA_DeleteOnClose);
        connect(radio_, &QDialog::finished, this, [this] { setShowRadio(false); });
        radio_->open();
    } else if (radio_) {
        RadioView* sheet = radio_;
        radio_ = nullptr;
        if (sheet->isVisible()) sheet->close();
    }
    emit showRadioChanged(show);
}

LogbookView* MainWindow::logbookView() const {
    return logbook_;
}

// Differs from the two sheets in one case: asking again while the window is open brings it to the
// front, as it may lie behind the main one. No signal is emitted then, since the flag has not
// changed.
void MainWindow::setShowLogbook(bool show) {
    if (show == showLogbook_) {
        if (show && logbook_) logbook_->raise();
        return;
    }
    showLogbook_ = show;
    if (show) {
        logbook_ = new LogbookView(app_, this);
        logbook_->setAttribute(Qt::WA_DeleteOnClose);
        connect(logbook_, &QDialog::finished, this, [this] { setShowLogbook(false); });
        // show() and not open(): the logbook is not made modal by it, and the main window stays
        // usable.
        logbook_->show();
    } else if (logbook_) {
        LogbookView* window = logbook_;
        logbook_ = nullptr;
        if (window->isVisible()) window->close();
    }
    emit showLogbookChanged(show);
}

void MainWindow::setUpShortcuts() {
    DevicesBox* devices = controls_->devicesBox();
    // The shortcuts belong to the window and work wherever the focus is in it. The action takes no
    // arguments, and this is the connection's context, so it cannot run after the window is gone.
    auto bind = [this](const QKeySequence& keys, auto action) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    // Goes through the button, so the key does what a press does, and nothing while the button is
    // disabled.
    bind(QKeySequence(Qt::CTRL | Qt::Key_L), [devices] { devices->listenButton()->click(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_R), [devices] {
        if (devices->recordButton()->isEnabled()) devices->recordButton()->click();
    });
    bind(QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { setShowSettings(true); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_J), [this] { setShowLogbook(true); });
    // The alarm is heard: every waiting alert is answered and the sound stops.
    bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), [this] { app_->acknowledgeAllAlerts(); });
    devices->listenButton()->setToolTip(QStringLiteral("Слушать эфир или остановить (Ctrl+L)"));
    devices->recordButton()->setToolTip(
        QStringLiteral("Записать свою речь по-русски или закончить запись (Ctrl+R)"));
}

void MainWindow::setUpTabOrder() {
    // The control column first (that is where the skipper works), then the two lists.
    DevicesBox* d = controls_->devicesBox();
    // The widgets come from the boxes' accessors, so a field added to one of the boxes has to be
    // added to the chain as well to get a set place in it.
    LanguagesBox* l = controls_->languagesBox();
    ReplyBox* r = controls_->replyBox();
    const QList<QWidget*> chain = {d->radioInputPicker()->comboBox(),
                                   d->myMicPicker()->comboBox(),
                                   d->outputPicker()->comboBox(),
                                   d->listenButton(),
                                   d->recordButton(),
                                   d->refreshButton(),
                                   l->airPicker(),
                                   l->targetPicker(),
                                   r->marinaField(),
                                   r->boatField(),
                                   r->callsignField(),
                                   r->requestLangPicker(),
                                   r->scenarioPicker(),
                                   r->transmitButton(),
                                   r->composeButton(),
                                   r->stopButton(),
                                   r->outgoingEditor(),
                                   r->quickPhrasesButton(),
                                   controls_->settingsButton(),
                                   controls_->radioButton(),
                                   controls_->logbookButton(),
                                   transcript_->clearButton(),
                                   transcript_->list(),
                                   alerts_->acknowledgeAllButton(),
                                   alerts_->clearButton(),
                                   alerts_->list(),
                                   banner_->playButton(),
                                   banner_->acknowledgeButton()};
    // Links neighbours in order: first with second, second with third. The bound i + 1 keeps the
    // last step inside the list.
    for (int i = 0; i + 1 < chain.size(); ++i) setTabOrder(chain.at(i), chain.at(i + 1));
    for (QWidget* w : chain) {
        // Tab skips a widget with no focus policy, whatever its place in the chain. A widget that
        // already has a policy keeps it.
        if (w->focusPolicy() == Qt::NoFocus) w->setFocusPolicy(Qt::StrongFocus);
    }
}

}  // namespace quorvane
