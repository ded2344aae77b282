/*
 * A dialog that searches, plays and exports the radio logbook. The text and date fields are turned
 * into a LogbookQuery that goes to AppState; the answer does not come back as a return value but
 * through signals: the table model resets itself, and that reset updates the count, the problem
 * line and the play button. Showing the window starts a search, so the table is filled without a
 * click. Exports build their query from the same fields, and status messages go straight from
 * AppState to the bottom line.
 */
#include "ui/logbook_view.h"

#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>

#include "core/app_state.h"
#include "logbook/logbook_entry.h"
#include "ui/logbook_table_model.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/theme.h"

namespace quorvane {

namespace {
constexpr int firstDaysShown = 7;  // the window opens on the last week
}  // namespace

LogbookView::LogbookView(AppState* app, QWidget* parent) : QDialog(parent), app_(app) {
    setWindowTitle(QStringLiteral("Радиожурнал"));
    setWindowFlag(Qt::Window);
    resize(1000, 560);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Радиожурнал"), this);
    title->setFont(Theme::font(Theme::TextStyle::title2));
    column->addWidget(title);

    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    problem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setForeground(problem_, Theme::tone(Theme::Tone::red, palette()));
    column->addWidget(problem_);

    auto* fields = new QHBoxLayout;
    text_ = new QLineEdit(this);
    text_->setPlaceholderText(QStringLiteral("Слово из текста или перевода"));
    text_->setAccessibleName(QStringLiteral("Искать в тексте"));
    text_->setClearButtonEnabled(true);
    const QDate today = QDate::currentDate();
    const auto dateEdit = [this](const QDate& date, const QString& name) {
        auto* edit = new QDateEdit(date, this);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        edit->setAccessibleName(name);
        return edit;
    };
    // The range includes today, hence the 1: on the 7th of May the first day is 1 - 7 = -6 days
    // away, the 1st, which makes seven days.
    from_ = dateEdit(today.addDays(1 - firstDaysShown), QStringLiteral("С даты"));
    to_ = dateEdit(today, QStringLiteral("По дату"));
    search_ = new QPushButton(QStringLiteral("Найти"), this);
    search_->setDefault(true);
    auto* fromLabel = new QLabel(QStringLiteral("с"), this);
    fromLabel->setBuddy(from_);
    auto* toLabel = new QLabel(QStringLiteral("по"), this);
    toLabel->setBuddy(to_);
    fields->addWidget(text_, 1);
    fields->addWidget(fromLabel);
    fields->addWidget(from_);
    fields->addWidget(toLabel);
    fields->addWidget(to_);
    fields->addWidget(search_);
    column->addLayout(fields);

    model_ = new LogbookTableModel(app_, this);
    table_ = new QTableView(this);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(true);
    table_->setAlternatingRowColors(true);
    table_->verticalHeader()->hide();
    // Row heights follow their contents, so wrapped originals and translations are shown in full.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->setAccessibleName(QStringLiteral("Записи журнала"));
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    // The two long texts share the width that the other columns leave. Modes of single columns can
    // be set only once the header has sections, so this has to follow setModel.
    header->setSectionResizeMode(LogbookTableModel::original, QHeaderView::Stretch);
    header->setSectionResizeMode(LogbookTableModel::translation, QHeaderView::Stretch);
    const QFontMetrics fm = fontMetrics();
    // The sample has the shape of LogbookTableModel::timeText; if that format grows, this width
    // and that of the acknowledgement column must grow too.
    table_->setColumnWidth(LogbookTableModel::time, fm.horizontalAdvance("2024-05-01 12:34") + 16);
    table_->setColumnWidth(LogbookTableModel::direction, fm.horizontalAdvance("Направление") + 16);
    table_->setColumnWidth(LogbookTableModel::language, fm.horizontalAdvance("Язык") + 20);
    table_->setColumnWidth(LogbookTableModel::alert, 120);
    table_->setColumnWidth(LogbookTableModel::acknowledged,
                           fm.horizontalAdvance("2024-05-01 12:34") + 16);
    column->addWidget(table_, 1);

    auto* bottom = new QHBoxLayout;
    play_ = new QPushButton(Icons::symbol(Symbol::play, palette().color(QPalette::ButtonText)),
                            QStringLiteral(" Воспроизвести"), this);
    play_->setAccessibleName(QStringLiteral("Воспроизвести звук записи"));
    count_ = new QLabel(this);
    Theme::setSecondary(count_);
    csv_ = new QPushButton(QStringLiteral("Выгрузить CSV…"), this);
    csv_->setToolTip(QStringLiteral("Записи за выбранные дни — таблица для Excel или LibreOffice"));
    html_ = new QPushButton(QStringLiteral("Отчёт для печати…"), this);
    html_->setToolTip(QStringLiteral("Записи за выбранные дни — страница HTML для печати"));
    close_ = new QPushButton(QStringLiteral("Закрыть"), this);
    bottom->addWidget(play_);
    bottom->addWidget(count_, 1);
    bottom->addWidget(csv_);
    bottom->addWidget(html_);
    bottom->addWidget(close_);
    column->addLayout(bottom);
    // The window's own status line: how the logbook's exports, searches and clips went (the
    // main window's line, which may be hidden behind this one, carries everything else).
    status_ = new QLabel(this);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setWordWrap(true);
    Theme::setSecondary(status_);
    column->addWidget(status_);
    // Push buttons in a dialog are auto-default, so one that gets the focus would take the Enter
    // key over from the search button.
    for (QPushButton* button : {play_, csv_, html_, close_}) button->setAutoDefault(false);

    connect(search_, &QPushButton::clicked, this, &LogbookView::search);
    connect(text_, &QLineEdit::returnPressed, this, &LogbookView::search);
    connect(play_, &QPushButton::clicked, this, &LogbookView::playSelected);
    connect(table_, &QAbstractItemView::doubleClicked, this, &LogbookView::playSelected);
    connect(csv_, &QPushButton::clicked, this, [this] { chooseExport(false); });
    connect(html_, &QPushButton::clicked, this, [this] { chooseExport(true); });
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    // setModel gives the table a new selection model, so this connection must come after it; made
    // earlier, it would not hear of selections in this table.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LogbookView::updateSelection);
    // Listening to the model rather than to AppState's results signal means that the table has
    // already been reset when the rows are counted.
    connect(model_, &QAbstractItemModel::modelReset, this, &LogbookView::updateResults);
    connect(app_, &AppState::logbookProblemChanged, this, &LogbookView::updateResults);
    connect(app_, &AppState::logbookStatusChanged, status_, &QLabel::setText);
    // The signal reports later changes only; a status set before this window existed is read here.
    status_->setText(app_->working().logbookStatus);
    updateResults();
}

// Days are picked in local time while the query carries UTC. The end is midnight after the last
// day, so that day is covered whole: from the 1st to the 7th of May, three hours ahead of UTC,
// gives 30 April 21:00 to 7 May 21:00. Adding a day to the date, not 24 hours to the time, stays
// right when the clocks change. Dates entered in reverse order are swapped, and the limit keeps
// its default, on which updateResults relies.
LogbookQuery LogbookView::query() const {
    LogbookQuery q;
    q.text = text_->text().trimmed();
    QDate first = from_->date(), last = to_->date();
    if (first > last) std::swap(first, last);
    q.from = QDateTime(first, QTime(0, 0)).toUTC();
    q.to = QDateTime(last.addDays(1), QTime(0, 0)).toUTC();
    return q;
}

void LogbookView::search() {
    app_->searchLogbook(query());
}

// The query is made anew from the fields, so an export follows what they say now, even if no
// search has been run since they were changed.
void LogbookView::exportTo(const QString& file, bool html) {
    app_->exportLogbook(file, query(), html);
}

void LogbookView::chooseExport(bool html) {
    // The documents folder when there is one, the home folder otherwise (never the folder the
    // program was started from).
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    // Gives a name such as "радиожурнал-2024-05-07.csv", dated by the day of the export and not by
    // the range of days exported.
    const QString name = QStringLiteral("радиожурнал-%1.%2")
                             .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")),
                                  html ? QStringLiteral("html") : QStringLiteral("csv"));
    const QString file = QFileDialog::getSaveFileName(
        this,
        html ? QStringLiteral("Отчёт журнала для печати") : QStringLiteral("Выгрузка журнала"),
        QDir(folder).filePath(name),
        html ? QStringLiteral("Страница HTML (*.html)") : QStringLiteral("Таблица CSV (*.csv)"));
    // A cancelled dialog returns an empty name, and nothing is written.
    if (!file.isEmpty()) exportTo(file, html);
}

// Serves the button and a double click alike. The button is disabled for an entry without a clip,
// but a double click can land on one, so the clip flag is checked here again. Single selection
// means that the first row is the only one.
void LogbookView::playSelected() {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const QModelIndex row = rows.first();
    if (!row.data(LogbookTableModel::HasClipRole).toBool()) return;
    app_->playLogbookClip(row.data(LogbookTableModel::IdRole).toLongLong());
}

// Keeps the play button enabled only while the selected entry has a clip; with no selection it is
// disabled.
void LogbookView::updateSelection() {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    play_->setEnabled(!rows.isEmpty() &&
                      rows.first().data(LogbookTableModel::HasClipRole).toBool());
}

// Runs after each model reset, on a change of the logbook problem and once from the constructor,
// so it must cope with an empty table.
void LogbookView::updateResults() {
    const int n = model_->rowCount();
    if (n == 0) {
        count_->setText(QStringLiteral("Записей не найдено"));
    } else if (n >= LogbookQuery{}.limit) {
        // A result as long as the default limit was probably cut off there, so the reader is asked
        // to narrow the search. A search that finds exactly that many entries gets this text too.
        count_->setText(QStringLiteral("Показаны последние %1 записей — уточните поиск").arg(n));
    } else {
        count_->setText(QStringLiteral("Найдено записей: %1").arg(n));
    }
    problem_->setText(app_->working().logbookProblem);
    // Hidden when there is nothing to report, so that the empty label takes no room above the
    // fields.
    problem_->setVisible(!app_->working().logbookProblem.isEmpty());
    // A reset clears the selection without emitting selectionChanged, so without this call the
    // play button would keep the state of a row that is gone.
    updateSelection();
}

// Opening the window again repeats the search with the fields as they were left, which brings in
// entries logged in the meantime.
void LogbookView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    search();
}

}  // namespace quorvane
