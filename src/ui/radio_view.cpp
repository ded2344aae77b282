/*
 * Builds the radio settings dialog from three panels and keeps its fields in step with AppState.
 * Data goes round in a circle: an edit writes a setting, the setting's change notice calls
 * update(), and update() rewrites the fields and decides which rows, prompts and errors are
 * visible. The radio model list adds a second path, where a search filters the rows and
 * showChosenRig() finds the chosen model again among those left. The fields must exist before
 * update() runs, so the constructor builds first, then subscribes, then fills.
 */
#include "ui/radio_view.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app_state.h"
#include "core/radio_models.h"
#include "ui/setting_link.h"
#include "ui/sheet_fields.h"
#include "ui/widgets/code_picker.h"
#include "ui/widgets/panel.h"
#include "ui/widgets/theme.h"

namespace quorvane {

using namespace SheetFields;

namespace {

// Each list item carries the model number for the choice and a prepared search text for the
// filter, besides the text it displays.
constexpr int rigNumberRole = Qt::UserRole;
constexpr int rigSearchRole = Qt::UserRole + 1;
constexpr int rigRowsShown = 7;

// What a search is compared with: the words of a model's text in lower case, each after a
// line break, so that a search word is looked for at the start of a word ("m" finds "IC-M710"
// but not every "Icom"). A model name counts as its parts ("ic", "m710") and as one word
// without its hyphens and slashes ("icm710"), so "ic7300" finds "IC-7300" as well as "7300".
QString searchable(const QString& text) {
    // Static, so the pattern is compiled once and not for each model in the list.
    static const QRegularExpression parts(QStringLiteral("[-/()]"));
    QStringList words;
    for (const QString& token : text.toCaseFolded().split(u' ', Qt::SkipEmptyParts)) {
        QString joined = token;
        joined.remove(u'-').remove(u'/');
        // A plain word goes in twice, which does no harm to a search. "Icom IC-M710" gives icom,
        // icom, icm710, ic, m710. The number at the end of the listed text is a word too, so a
        // model can also be found by its number.
        words << joined << token.split(parts, Qt::SkipEmptyParts);
    }
    // The break in front gives the first word the same mark as the others; without it the maker's
    // name would not be found.
    return u'\n' + words.join(u'\n');
}

// Keeps the models that have a word starting with each word of the search, in any order.
class RigFilter : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // Brings the typed words to the form searchable() stores: lower case, without hyphens and
    // slashes. "IC-M7" becomes "icm7", which begins the stored "icm710". The two functions must
    // change together, or words with a hyphen stop matching.
    void setSearch(const QString& text) {
        words_.clear();
        for (const QString& word : text.toCaseFolded().split(u' ', Qt::SkipEmptyParts)) {
            QString bare = word;
            bare.remove(u'-').remove(u'/');
            // A lone hyphen leaves nothing to look for, so it is dropped.
            if (!bare.isEmpty()) words_ << bare;
        }
        // The proxy keeps its earlier verdicts until it is told that the rule has changed.
        invalidateFilter();
    }

  protected:
    // One word without a match rejects the row. With no search words the loop does not run and the
    // whole list is shown.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        const QString text = sourceModel()->index(row, 0, parent).data(rigSearchRole).toString();
        for (const QString& word : words_) {
            if (!text.contains(u'\n' + word)) return false;
        }
        return true;
    }

  private:
    QStringList words_;
};

// The two methods that key through a line of a serial port. The codes must be spelled as in the
// list in buildKeying().
bool isSerial(const QString& method) {
    return method == QLatin1String("rts") || method == QLatin1String("dtr");
}

}  // namespace

// Used for the list rows and for the line under them, so both name a model alike, as in "Icom
// IC-M710 — № 30003". The search text is made from it as well: changing the wording changes what a
// search can find.
QString RadioView::rigText(int number, const QString& maker, const QString& name) {
    return QStringLiteral("%1 %2 — № %3").arg(maker, name).arg(number);
}

// The builder passed to frame() creates the fields that update() dereferences, so the first
// update() comes at the very end.
RadioView::RadioView(AppState* app, QWidget* parent) : QDialog(parent), app_(app) {
    SheetFields::frame(
        this, QStringLiteral("Радиостанция"),
        [this] {
            return QList<QWidget*>{buildKeying(), buildReception(), buildWatch()};
        },
        &done_);

    // Neither of these is a setting: they announce the texts for the red line and for the result
    // of the transmitter check, which update() reads from working().
    for (auto signal : {&AppState::pttProblemChanged, &AppState::transmitterCheckChanged})
        connect(app_, signal, this, &RadioView::update);
    // These are the settings update() reads. One that is added there but not here would keep its
    // old value on screen when it changes elsewhere.
    followSettings(app_, this,
                   {Setting::pttMethod, Setting::pttPort, Setting::pttAddress, Setting::pttLeadIn,
                    Setting::pttTail, Setting::txLimit, Setting::channelWait, Setting::alertRepeat,
                    Setting::pttRigModel, Setting::logbookRetention, Setting::radioFrontEnd,
                    Setting::liveTranscript, Setting::livePassInterval, Setting::resumeListening},
                   [this] { update(); });
    update();
}

// Creates the rows for all keying methods at once. update() later shows those the chosen method
// uses, so switching methods hides fields but does not destroy them.
QWidget* RadioView::buildKeying() {
    auto* box = new Panel(QStringLiteral("Передача"), 4, this);
    QVBoxLayout* body = box->body();
    body->setSpacing(8);

    pttMethod_ = new CodePicker(QStringLiteral("Как включается передача"), box);
    // The second of each pair is the code that is stored in the setting and compared in update().
    // "vox" and "manual" match none of the tests there, so they show no extra rows.
    const QList<std::pair<QString, QString>> methods = {
        {QStringLiteral("VOX — рация включает передачу сама, по звуку"), QStringLiteral("vox")},
        {QStringLiteral("Вручную — я держу PTT на рации сам"), QStringLiteral("manual")},
        {QStringLiteral("CAT — порт управления рации (Hamlib)"), QStringLiteral("cat")},
        {QStringLiteral("Линия RTS последовательного порта"), QStringLiteral("rts")},
        {QStringLiteral("Линия DTR последовательного порта"), QStringLiteral("dtr")},
        {QStringLiteral("GPIO звуковой карты CM108 (USB)"), QStringLiteral("cm108")},
        {QStringLiteral("rigctld по сети"), QStringLiteral("rigctld")},
    };
    for (const auto& [text, code] : methods) pttMethod_->addCode(text, code);
    body->addWidget(formRow(box, QStringLiteral("Передача"), pttMethod_));
    connect(pttMethod_, &CodePicker::codeChosen, this, assignSetting(app_, Setting::pttMethod));

    // The radio model, from the list of the Hamlib the program is built with.
    rigRow_ = new QWidget(box);
    auto* rigColumn = new QVBoxLayout(rigRow_);
    rigColumn->setContentsMargins(0, 0, 0, 0);
    rigColumn->setSpacing(4);
    auto* rigCaption = new QLabel(QStringLiteral("Модель радиостанции"), rigRow_);
    rigSearch_ = new QLineEdit(rigRow_);
    rigSearch_->setPlaceholderText(
        QStringLiteral("Поиск: производитель или модель, например Icom M802"));
    rigSearch_->setAccessibleName(QStringLiteral("Поиск модели радиостанции"));
    rigSearch_->setClearButtonEnabled(true);
    rigCaption->setBuddy(rigSearch_);
    rigs_ = new QStandardItemModel(this);
    for (const RadioModel& model : RadioModels::all()) {
        auto* item = new QStandardItem(rigText(model.number, model.maker, model.name));
        item->setData(model.number, rigNumberRole);
        item->setData(searchable(item->text()), rigSearchRole);
        item->setEditable(false);
        rigs_->appendRow(item);
    }
    auto* filter = new RigFilter(this);
    filter->setSourceModel(rigs_);
    rigFilter_ = filter;
    rigList_ = new QListView(rigRow_);
    rigList_->setModel(rigFilter_);
    rigList_->setAccessibleName(QStringLiteral("Модели радиостанций Hamlib"));
    // Lets the view measure one row and use that height for the rest, which matters in a long
    // list.
    rigList_->setUniformItemSizes(true);
    rigList_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Seven lines of text and 12 pixels more: with a font 17 pixels high, 7 * 17 + 12 = 131.
    rigList_->setFixedHeight(rigList_->fontMetrics().height() * rigRowsShown + 12);
    rigChoice_ = callout(rigRow_, QString(), true);
    rigColumn->addWidget(rigCaption);
    rigColumn->addWidget(rigSearch_);
    rigColumn->addWidget(rigList_);
    rigColumn->addWidget(rigChoice_);
    body->addWidget(rigRow_);
    connect(rigSearch_, &QLineEdit::textChanged, this, [this, filter](const QString& text) {
        // The filter must run before showChosenRig(), which looks for the chosen model among the
        // rows that are left and selects it again once it reappears.
        filter->setSearch(text);
        showChosenRig();
    });
    // A click or Return on a row chooses that model; moving through the list does not, and
    // neither does a search that hides the chosen row.
    const auto choose = [this](const QModelIndex& index) {
        if (!index.isValid()) return;
        // The index belongs to the filter, not to the source model. The proxy passes data through
        // for any role, so it needs no mapping.
        const int number = index.data(rigNumberRole).toInt();
        // One mouse action can send both clicked and activated, depending on the desktop; the
        // comparison stops the second one from writing the setting again.
        if (number != app_->settings().pttRigModel())
            app_->settings().set(Setting::pttRigModel, number);
    };
    connect(rigList_, &QListView::clicked, this, choose);
    connect(rigList_, &QListView::activated, this, choose);

    pttPort_ = new QLineEdit(box);
    pttPort_->setAccessibleName(QStringLiteral("Порт управления передатчиком"));
    // The label comes back through the last argument because update() rewords it for a sound card
    // device.
    portRow_ = formRow(box, QStringLiteral("Порт"), pttPort_, &portLabel_);
    body->addWidget(portRow_);
    // Stored when editing ends rather than at each key, so a half-typed path does not become the
    // setting. Leaving the field unchanged also ends an edit, hence the comparison. Spaces around
    // the path are dropped.
    connect(pttPort_, &QLineEdit::editingFinished, this, [this] {
        if (pttPort_->text().trimmed() != app_->settings().pttPort())
            app_->settings().set(Setting::pttPort, pttPort_->text().trimmed());
    });

    pttAddress_ = new QLineEdit(box);
    pttAddress_->setPlaceholderText(RadioModels::defaultRigctldAddress());
    pttAddress_->setAccessibleName(QStringLiteral("Адрес rigctld"));
    addressRow_ = formRow(box, QStringLiteral("Адрес rigctld (хост:порт)"), pttAddress_);
    body->addWidget(addressRow_);
    connect(pttAddress_, &QLineEdit::editingFinished, this, [this] {
        const QString address = pttAddress_->text().trimmed();
        if (address != app_->settings().pttAddress())
            app_->settings().set(Setting::pttAddress, address);
    });

    auto* timing = new QHBoxLayout;
    leadIn_ = seconds(box, Setting::pttLeadIn, QStringLiteral("Упреждение перед речью"));
    tail_ = seconds(box, Setting::pttTail, QStringLiteral("Удержание после речи"));
    txLimit_ = seconds(box, Setting::txLimit, QStringLiteral("Предел передачи"));
    // The pairs copy the pointers, so the three fields must have been created by now.
    const QList<std::pair<QString, QDoubleSpinBox*>> times = {
        {QStringLiteral("Упреждение"), leadIn_},
        {QStringLiteral("удержание"), tail_},
        {QStringLiteral("предел"), txLimit_}};
    for (const auto& [text, field] : times) {
        auto* label = new QLabel(text, box);
        label->setBuddy(field);
        timing->addWidget(label);
        timing->addWidget(field);
    }
    timing->addStretch(1);
    check_ = new QPushButton(QStringLiteral("Проверить"), box);
    check_->setAccessibleName(QStringLiteral("Проверить передатчик: включить на полсекунды"));
    check_->setToolTip(QStringLiteral("Включить передатчик на полсекунды"));
    timing->addWidget(check_);
    body->addLayout(timing);
    connect(leadIn_, &QDoubleSpinBox::valueChanged, this, assignSetting(app_, Setting::pttLeadIn));
    connect(tail_, &QDoubleSpinBox::valueChanged, this, assignSetting(app_, Setting::pttTail));
    connect(txLimit_, &QDoubleSpinBox::valueChanged, this, assignSetting(app_, Setting::txLimit));
    connect(check_, &QPushButton::clicked, app_, &AppState::checkTransmitter);

    pttNeeds_ = callout(box, QString(), true);
    body->addWidget(pttNeeds_);
    // Created empty, like the two lines around it; update() fills them and hides those without
    // text.
    pttProblem_ = callout(box, QString(), false);
    pttProblem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setForeground(pttProblem_, Theme::tone(Theme::Tone::red, palette()));
    body->addWidget(pttProblem_);
    checkText_ = callout(box, QString(), true);
    checkText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(checkText_);

    channelWait_ = seconds(box, Setting::channelWait, QStringLiteral("Ждать тишины в канале"));
    auto* waitRow = new QHBoxLayout;
    auto* waitLabel = new QLabel(QStringLiteral("Если канал занят, ждать тишины до"), box);
    waitLabel->setBuddy(channelWait_);
    waitRow->addWidget(waitLabel);
    waitRow->addWidget(channelWait_);
    waitRow->addStretch(1);
    body->addLayout(waitRow);
    connect(channelWait_, &QDoubleSpinBox::valueChanged, this,
            assignSetting(app_, Setting::channelWait));
    return box;
}

// Builds the receive options. The check boxes are bound to toggled, which setChecked() in code
// emits too, so whoever sets them from a setting has to block their signals, as update() does.
QWidget* RadioView::buildReception() {
    auto* box = new Panel(QStringLiteral("Приём"), 4, this);
    QVBoxLayout* body = box->body();
    body->setSpacing(8);
    frontEnd_ = new QCheckBox(
        QStringLiteral("Очищать приём: полоса 300–3400 Гц, шумоподавление, плавная громкость"),
        box);
    frontEnd_->setAccessibleName(QStringLiteral("Обработка принятого звука"));
    body->addWidget(frontEnd_);
    connect(frontEnd_, &QCheckBox::toggled, this, assignSetting(app_, Setting::radioFrontEnd));
    // The call in progress, recognised while it is spoken.
    auto* live = new QHBoxLayout;
    live->setSpacing(8);
    liveTranscript_ =
        new QCheckBox(QStringLiteral("Показывать приём по ходу вызова, распознавая каждые"), box);
    liveTranscript_->setAccessibleName(QStringLiteral("Живая расшифровка вызова"));
    // Sits in the same row because it completes the sentence of the check box before it. It can be
    // edited only while the live transcript is on.
    livePassInterval_ = seconds(box, Setting::livePassInterval,
                                QStringLiteral("Как часто распознавать идущий вызов"));
    live->addWidget(liveTranscript_);
    live->addWidget(livePassInterval_);
    live->addStretch(1);
    body->addLayout(live);
    connect(liveTranscript_, &QCheckBox::toggled, this,
            assignSetting(app_, Setting::liveTranscript));
    connect(livePassInterval_, &QDoubleSpinBox::valueChanged, this,
            assignSetting(app_, Setting::livePassInterval));
    resumeListening_ = new QCheckBox(
        QStringLiteral(
            "Если программа закрылась во время прослушивания, при запуске слушать снова"),
        box);
    resumeListening_->setAccessibleName(QStringLiteral("Продолжать прослушивание после запуска"));
    body->addWidget(resumeListening_);
    connect(resumeListening_, &QCheckBox::toggled, this,
            assignSetting(app_, Setting::resumeListening));
    return box;
}

QWidget* RadioView::buildWatch() {
    auto* box = new Panel(QStringLiteral("Тревоги и журнал"), 4, this);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    alertRepeat_ = seconds(box, Setting::alertRepeat, QStringLiteral("Повтор сигнала тревоги"));
    retention_ = new QSpinBox(box);
    // The limits come from the setting's own description, so the field and the setting share one
    // range. The range is read without a test, so this setting must keep one.
    const SettingRange retention = *describe(Setting::logbookRetention).range;
    retention_->setRange(int(retention.minimum), int(retention.maximum));
    retention_->setSuffix(QStringLiteral(" дн."));
    // Qt shows this text in place of the lowest value of the range.
    retention_->setSpecialValueText(QStringLiteral("всегда"));
    retention_->setAccessibleName(QStringLiteral("Сколько хранить журнал"));
    // Without this, typing 365 would report 3, then 36, then 365, and each would be stored as the
    // retention. Now the value is reported once, when Return is pressed or the field is left.
    retention_->setKeyboardTracking(false);
    const QList<std::pair<QString, QWidget*>> rows = {
        {QStringLiteral("Повторять сигнал тревоги каждые"), alertRepeat_},
        {QStringLiteral("Хранить записи журнала"), retention_}};
    int r = 0;
    for (const auto& [text, field] : rows) {
        auto* label = new QLabel(text, box);
        label->setBuddy(field);
        grid->addWidget(label, r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(field, r, 1, Qt::AlignLeft | Qt::AlignVCenter);
        ++r;
    }
    // One width for the fields, so that they line up as a column.
    int fieldWidth = 0;
    // Measured in full before any width is set: hints of 90 and 110 give both fields at least 110.
    for (const auto& row : rows) fieldWidth = std::max(fieldWidth, row.second->sizeHint().width());
    for (const auto& row : rows) row.second->setMinimumWidth(fieldWidth);
    // An empty third column takes the spare width, which keeps the fields next to their labels.
    grid->setColumnStretch(2, 1);
    box->body()->addLayout(grid);
    connect(alertRepeat_, &QDoubleSpinBox::valueChanged, this,
            assignSetting(app_, Setting::alertRepeat));
    connect(retention_, &QSpinBox::valueChanged, this,
            assignSetting(app_, Setting::logbookRetention));
    return box;
}

// Redraws the whole sheet from the settings and from working(), whatever has changed. It hides
// QWidget::update(), so within this class the name means refilling the fields, not asking for a
// repaint.
void RadioView::update() {
    const Settings& s = app_->settings();
    const QString method = s.pttMethod();
    pttMethod_->setCode(method);
    const bool cat = method == QLatin1String("cat");
    const bool serial = isSerial(method);
    const bool cm108 = method == QLatin1String("cm108");
    const bool network = method == QLatin1String("rigctld");
    // The methods where the program switches the transmitter itself. With VOX the radio does it
    // and with "manual" the operator, so there is nothing to time or to check.
    const bool keyed = cat || serial || cm108 || network;
    rigRow_->setVisible(cat);
    // One field and one setting serve as the serial port and as the sound card device, so the path
    // typed for one method is still there after switching to another.
    portRow_->setVisible(cat || serial || cm108);
    portLabel_->setText(cm108 ? QStringLiteral("Устройство звуковой карты")
                              : QStringLiteral("Последовательный порт"));
    pttPort_->setPlaceholderText(cm108 ? QStringLiteral("/dev/hidraw0")
                                       : QStringLiteral("/dev/ttyUSB0"));
    addressRow_->setVisible(network);
    showChosenRig();
    setQuietly(pttPort_, s.pttPort());
    setQuietly(pttAddress_, s.pttAddress());
    setQuietly(leadIn_, s.pttLeadIn());
    setQuietly(tail_, s.pttTail());
    setQuietly(txLimit_, s.txLimit());
    // Lead-in and tail depend on keying by the program. The transmission limit is left enabled for
    // every method.
    leadIn_->setEnabled(keyed);
    tail_->setEnabled(keyed);

    // What the method still needs is asked for; only what was given and is wrong is an error.
    QString needs;
    // CAT is tested for the model alone: once one is chosen, `needs` stays empty and a missing
    // port is left to pttProblem. For a serial line or CM108 an empty port is what is asked for.
    if (cat && s.pttRigModel() == 0) {
        needs = QStringLiteral(
            "Выберите модель радиостанции в списке и укажите порт, к "
            "которому подключён её кабель управления.");
    } else if ((serial || cm108) && s.pttPort().isEmpty()) {
        needs = cm108 ? QStringLiteral("Укажите устройство звуковой карты, например /dev/hidraw0.")
                      : QStringLiteral("Укажите последовательный порт, например /dev/ttyUSB0.");
    }
    const QString& problem = app_->working().pttProblem;
    pttNeeds_->setText(needs);
    pttNeeds_->setVisible(!needs.isEmpty());
    pttProblem_->setText(problem);
    // A prompt takes the place of the error. With RTS just chosen and no port given, the request
    // for a port is shown and the red line stays hidden even if there is a problem text.
    pttProblem_->setVisible(needs.isEmpty() && !problem.isEmpty());
    // Not disabled while the check runs: the focus would jump on to the next field (a second
    // press is answered in the status line).
    check_->setEnabled(keyed && problem.isEmpty());
    const QString& check = app_->working().transmitterCheck;
    checkText_->setText(check);
    // An earlier check result gives way to a problem, so the two are not shown together.
    checkText_->setVisible(!check.isEmpty() && problem.isEmpty());

    setQuietly(channelWait_, s.channelWait());
    setQuietly(alertRepeat_, s.alertRepeat());
    setQuietly(retention_, s.logbookRetention());
    for (auto [box, on] :
         {std::pair{frontEnd_, s.radioFrontEnd()}, std::pair{liveTranscript_, s.liveTranscript()},
          std::pair{resumeListening_, s.resumeListening()}}) {
        // setChecked() would emit toggled and write the setting while it is being displayed. The
        // blocker lasts for one pass of the loop, so the box reports the user's own clicks again
        // right after.
        const QSignalBlocker blocker(box);
        box->setChecked(on);
    }
    setQuietly(livePassInterval_, s.livePassInterval());
    livePassInterval_->setEnabled(s.liveTranscript());
    // Comes last, when the visible rows and the texts of the labels are settled.
    fitHeight();
}

// Writes the line under the list from the setting alone, so it names the chosen model even while a
// search hides its row. The selection in the list then follows if the row is there.
void RadioView::showChosenRig() {
    const int number = app_->settings().pttRigModel();
    const RadioModel* model = RadioModels::find(number);
    // Zero stands for no choice and is tested before the lookup result is used. Another number may
    // still be unknown to the list, and then the pointer is null and the number itself is shown.
    if (number == 0) {
        rigChoice_->setText(QStringLiteral("Модель не выбрана"));
    } else if (model) {
        rigChoice_->setText(QStringLiteral("Выбрана: ") +
                            rigText(model->number, model->maker, model->name));
    } else {
        rigChoice_->setText(
            QStringLiteral("Выбрана модель № %1, которой нет в списке Hamlib").arg(number));
    }
    // The chosen model's row, when the search shows it.
    QModelIndex row;
    // Walks the filtered rows, not the source model, so a hidden model is not found and the index
    // stays invalid.
    for (int i = 0; i < rigFilter_->rowCount(); ++i) {
        const QModelIndex index = rigFilter_->index(i, 0);
        if (index.data(rigNumberRole).toInt() == number) row = index;
    }
    if (row.isValid()) {
        // Moves the current row together with the selection. It emits neither clicked nor
        // activated, so showing the choice does not store it again.
        rigList_->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
        rigList_->scrollTo(row);
    } else {
        // Drops the current row too, so that no other model looks chosen. The setting stays as it
        // is.
        rigList_->selectionModel()->clear();
    }
}

// The qualified name in the body is needed: inside the class a plain fitHeight() finds this method
// and would call itself.
void RadioView::fitHeight() {
    // The width is fixed; the height follows what is shown.
    SheetFields::fitHeight(this);
}

}  // namespace quorvane
