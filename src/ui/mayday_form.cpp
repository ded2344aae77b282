/*
 * Builds the Mayday fields and keeps them in step with the Mayday details in AppState, in both
 * directions. Any edit makes publish() gather all the fields into one new MaydayDetails and hand
 * it over; a change reported by the state makes follow() write the details back into the fields.
 * Two flags keep these from setting each other off: following_ silences publish() while fields are
 * being filled, and publishing_ silences follow() while the form's own change is handed over. The
 * state holds signed decimal degrees, while the fields show degrees, minutes to a tenth and a
 * hemisphere.
 */
#include "ui/mayday_form.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

#include "core/app_state.h"
#include "language/request_templates.h"
#include "ui/widgets/theme.h"

namespace quorvane {

namespace {

using Position = MaydayDetails::Position;

// The buddy ties the label to its field for keyboard mnemonics and screen readers. The caller
// places the label in the grid.
QLabel* caption(QWidget* parent, const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text, parent);
    Theme::setSecondary(label);
    label->setBuddy(buddy);
    return label;
}

QSpinBox* whole(QWidget* parent, int maximum, const QString& suffix, const QString& name) {
    auto* box = new QSpinBox(parent);
    box->setRange(0, maximum);
    box->setSuffix(suffix);
    box->setAccessibleName(name);
    // Each keystroke counts as a change: typing 45 publishes 4 and then 45, so the state does not
    // wait for the field to lose the focus.
    box->setKeyboardTracking(true);
    return box;
}

// Takes a point and a comma alike as the decimal separator: a skipper on a Russian desktop may
// type either, and a separator refused in silence would put a wrong position on air.
class DecimalSpinBox : public QDoubleSpinBox {
  public:
    using QDoubleSpinBox::QDoubleSpinBox;

    // The text is changed in place, so the field itself shows the locale's separator after either
    // key.
    QValidator::State validate(QString& text, int& pos) const override {
        sameSeparator(text);
        return QDoubleSpinBox::validate(text, pos);
    }
    // Converts its own copy, since the text is const here; without it a text that passed
    // validate() in one form could be read differently in another.
    double valueFromText(const QString& text) const override {
        QString t = text;
        sameSeparator(t);
        return QDoubleSpinBox::valueFromText(t);
    }

  private:
    // On a locale with a decimal comma 12.5 becomes 12,5; on one with a point 12,5 becomes 12.5.
    // The separator the locale uses is left alone. The text includes the suffix, so a suffix with
    // a point or comma in it would be rewritten too and no longer be recognised.
    void sameSeparator(QString& text) const {
        const QString point = locale().decimalPoint();
        for (const QChar separator : {QLatin1Char('.'), QLatin1Char(',')}) {
            if (QString(separator) != point) text.replace(separator, point);
        }
    }
};

QDoubleSpinBox* tenths(QWidget* parent, double maximum, const QString& suffix,
                       const QString& name) {
    auto* box = new DecimalSpinBox(parent);
    box->setRange(0.0, maximum);
    box->setDecimals(1);
    box->setSingleStep(0.1);
    box->setSuffix(suffix);
    box->setAccessibleName(name);
    return box;
}

// The item data is the sign that publish() multiplies by. The order matters as well: follow()
// picks index 0 for the positive side and 1 for the negative.
QComboBox* hemisphere(QWidget* parent, const QString& positive, const QString& negative,
                      const QString& name) {
    auto* box = new QComboBox(parent);
    box->addItem(positive, 1);
    box->addItem(negative, -1);
    box->setAccessibleName(name);
    return box;
}

}  // namespace

MaydayForm::MaydayForm(AppState* app, QWidget* parent) : QWidget(parent), app_(app) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);

    // Where: latitude and longitude, or a bearing and distance from a place.
    positionKind_ = new QComboBox(this);
    // The enum value travels as item data, so the entries can be reordered or reworded without
    // touching publish() or follow().
    positionKind_->addItem(QStringLiteral("не указана"), int(Position::unknown));
    positionKind_->addItem(QStringLiteral("широта и долгота"), int(Position::coordinates));
    // Short enough for the closed box at the column's width; the place field below names the
    // landmark.
    positionKind_->addItem(QStringLiteral("пеленг и расстояние"), int(Position::bearing));
    positionKind_->setAccessibleName(QStringLiteral("Позиция"));
    grid->addWidget(caption(this, QStringLiteral("Позиция"), positionKind_), 0, 0);
    grid->addWidget(positionKind_, 0, 1);

    coordinates_ = new QWidget(this);
    auto* coordinateRows = new QGridLayout(coordinates_);
    coordinateRows->setContentsMargins(0, 0, 0, 0);
    coordinateRows->setHorizontalSpacing(4);
    coordinateRows->setVerticalSpacing(6);
    latDegrees_ = whole(coordinates_, 90, QStringLiteral("°"), QStringLiteral("Широта, градусы"));
    // The maximum of 59.9 is the last tenth before a full degree, so the minutes never reach 60.
    latMinutes_ = tenths(coordinates_, 59.9, QStringLiteral("′"), QStringLiteral("Широта, минуты"));
    latHemisphere_ = hemisphere(coordinates_, QStringLiteral("с. ш."), QStringLiteral("ю. ш."),
                                QStringLiteral("Северная или южная широта"));
    lonDegrees_ = whole(coordinates_, 180, QStringLiteral("°"), QStringLiteral("Долгота, градусы"));
    lonMinutes_ =
        tenths(coordinates_, 59.9, QStringLiteral("′"), QStringLiteral("Долгота, минуты"));
    lonHemisphere_ = hemisphere(coordinates_, QStringLiteral("в. д."), QStringLiteral("з. д."),
                                QStringLiteral("Восточная или западная долгота"));
    coordinateRows->addWidget(latDegrees_, 0, 0);
    coordinateRows->addWidget(latMinutes_, 0, 1);
    coordinateRows->addWidget(latHemisphere_, 0, 2);
    coordinateRows->addWidget(lonDegrees_, 1, 0);
    coordinateRows->addWidget(lonMinutes_, 1, 1);
    coordinateRows->addWidget(lonHemisphere_, 1, 2);
    coordinateRows->setColumnStretch(0, 1);
    coordinateRows->setColumnStretch(1, 1);
    // This block and the bearing block have rows of their own in the grid. A hidden one takes up
    // no room, and at most one is shown, according to the position kind.
    grid->addWidget(coordinates_, 1, 1);

    bearingRow_ = new QWidget(this);
    auto* bearingRows = new QGridLayout(bearingRow_);
    bearingRows->setContentsMargins(0, 0, 0, 0);
    bearingRows->setHorizontalSpacing(4);
    bearingRows->setVerticalSpacing(6);
    bearing_ = whole(bearingRow_, 359, QStringLiteral("°"),
                     QStringLiteral("Пеленг от ориентира на лодку, градусы"));
    // Stepping up from 359 goes to 0 and down from 0 to 359, as on a compass.
    bearing_->setWrapping(true);
    distance_ =
        tenths(bearingRow_, 999.9, QStringLiteral(" миль"), QStringLiteral("Расстояние, мили"));
    place_ = new QLineEdit(bearingRow_);
    place_->setPlaceholderText(QStringLiteral("ориентир: порт, мыс, остров"));
    place_->setAccessibleName(QStringLiteral("Ориентир"));
    bearingRows->addWidget(bearing_, 0, 0);
    bearingRows->addWidget(distance_, 0, 1);
    bearingRows->addWidget(place_, 1, 0, 1, 2);
    grid->addWidget(bearingRow_, 2, 1);

    // What happened: a kind from the list, and in his own words.
    distress_ = new QComboBox(this);
    // The -1 stands for no choice: publish() leaves the distress unset for it, and follow()
    // selects this entry when the state has none.
    distress_->addItem(QStringLiteral("— выберите —"), -1);
    for (Distress d : RequestTemplates::distressKinds()) {
        distress_->addItem(RequestTemplates::distressTitle(d), int(d));
    }
    distress_->setAccessibleName(QStringLiteral("Что случилось"));
    grid->addWidget(caption(this, QStringLiteral("Что случилось"), distress_), 3, 0);
    grid->addWidget(distress_, 3, 1);
    details_ = new QLineEdit(this);
    details_->setPlaceholderText(QStringLiteral("подробности по-русски"));
    details_->setToolTip(QStringLiteral("Подробности по-русски: в вызов они войдут в переводе"));
    details_->setAccessibleName(QStringLiteral("Подробности"));
    grid->addWidget(details_, 4, 1);

    persons_ = whole(this, 999, QString(), QStringLiteral("Людей на борту"));
    // Qt shows this text in place of the minimum, here 0. Zero thus means that the number was not
    // given, and publish() leaves it unset.
    persons_->setSpecialValueText(QStringLiteral("не указано"));
    grid->addWidget(caption(this, QStringLiteral("Людей на борту"), persons_), 5, 0);
    grid->addWidget(persons_, 5, 1);
    grid->setColumnStretch(1, 1);

    // Long entries must not widen the control column: the pop-ups take the width they get.
    for (QComboBox* box : {positionKind_, distress_}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(10);
    }

    // Connected after the lists are filled, because adding the first entry to a combo box changes
    // its index and would publish a half-built form.
    const auto changed = [this] { publish(); };
    connect(positionKind_, &QComboBox::currentIndexChanged, this, changed);
    for (QSpinBox* box : {latDegrees_, lonDegrees_, bearing_, persons_}) {
        connect(box, &QSpinBox::valueChanged, this, changed);
    }
    for (QDoubleSpinBox* box : {latMinutes_, lonMinutes_, distance_}) {
        connect(box, &QDoubleSpinBox::valueChanged, this, changed);
    }
    for (QComboBox* box : {latHemisphere_, lonHemisphere_, distress_}) {
        connect(box, &QComboBox::currentIndexChanged, this, changed);
    }
    // textEdited comes from the user's typing and not from setText(), unlike the signals above,
    // which also fire when follow() sets a value.
    for (QLineEdit* edit : {place_, details_}) connect(edit, &QLineEdit::textEdited, this, changed);
    connect(app_, &AppState::maydayDetailsChanged, this, &MaydayForm::follow);
    // Takes over what the state already holds and sets which position block is visible at the
    // start.
    follow();
}

// Sends every field whatever the position kind, so coordinates entered earlier are still in the
// state after a switch to a bearing and back.
void MaydayForm::publish() {
    if (following_) return;
    MaydayDetails d;
    d.position = Position(positionKind_->currentData().toInt());
    // For 59° 30.0′ south this is (59 + 30.0 / 60) × -1 = -59.5; north and east stay positive.
    d.latitude = (latDegrees_->value() + latMinutes_->value() / 60.0) *
                 latHemisphere_->currentData().toInt();
    d.longitude = (lonDegrees_->value() + lonMinutes_->value() / 60.0) *
                  lonHemisphere_->currentData().toInt();
    d.bearing = bearing_->value();
    d.distance = distance_->value();
    d.place = place_->text();
    if (const int kind = distress_->currentData().toInt(); kind >= 0) d.distress = Distress(kind);
    d.details = details_->text();
    if (persons_->value() > 0) d.persons = persons_->value();
    // Set here as well as in follow(), because follow() returns at once for a change that comes
    // from this form.
    coordinates_->setVisible(d.position == Position::coordinates);
    bearingRow_->setVisible(d.position == Position::bearing);
    // Its own change is not written back: that would reformat a field while it is typed in.
    publishing_ = true;
    // The flag is up just for the length of this call, so it covers a change signal that is
    // emitted before the call returns.
    app_->setMaydayDetails(d);
    publishing_ = false;
}

// Setting a box to a new value fires its change signal. Without following_ the first such signal
// would publish a mix of new and old fields over the very details being read through d.
void MaydayForm::follow() {
    if (publishing_) return;
    const MaydayDetails& d = app_->working().mayday;
    following_ = true;
    const auto setIndex = [](QComboBox* box, int data) {
        const int index = box->findData(data);
        // A value that is not in the list leaves the box as it was; index -1 would empty it.
        if (index >= 0) box->setCurrentIndex(index);
    };
    const auto split = [](double value, QSpinBox* degrees, QDoubleSpinBox* minutes,
                          QComboBox* side) {
        const double magnitude = std::fabs(value);
        // Rounds the whole angle to tenths of a minute, 600 to a degree, before splitting it. So
        // 59.9999 gives 35999.94, rounded to 36000, which is 60° 0.0′; rounding the minutes alone
        // would give 59° 60.0′. For -59.5 it is 35700: 59 degrees, and a remainder of 300 that
        // makes 30.0 minutes.
        const long tenths = std::lround(magnitude * 600.0);
        degrees->setValue(int(tenths / 600));
        minutes->setValue(double(tenths % 600) / 10.0);
        side->setCurrentIndex(value < 0 ? 1 : 0);
    };
    setIndex(positionKind_, int(d.position));
    split(d.latitude, latDegrees_, latMinutes_, latHemisphere_);
    split(d.longitude, lonDegrees_, lonMinutes_, lonHemisphere_);
    bearing_->setValue(d.bearing);
    distance_->setValue(d.distance);
    // Setting a text, even the same one, moves the cursor to the end and clears the undo history,
    // so an equal text is left alone.
    if (place_->text() != d.place) place_->setText(d.place);
    setIndex(distress_, d.distress ? int(*d.distress) : -1);
    if (details_->text() != d.details) details_->setText(d.details);
    // A missing number becomes 0, which the box shows as its special text.
    persons_->setValue(d.persons.value_or(0));
    coordinates_->setVisible(d.position == Position::coordinates);
    bearingRow_->setVisible(d.position == Position::bearing);
    // Lowered last, after all the setters have fired their signals; from here on edits are
    // published again.
    following_ = false;
}

}  // namespace quorvane
