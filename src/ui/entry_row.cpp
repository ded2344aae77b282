#include "ui/entry_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "language/alert_detector.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"

namespace quorvane {

namespace {

QLabel* makeLabel(QWidget* parent, Theme::TextStyle style, bool wrap) {
    auto* label = new QLabel(parent);
    label->setFont(Theme::font(style));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Selection by mouse only: rows are not tab stops (the list itself is).
    label->setFocusPolicy(Qt::NoFocus);
    label->setContextMenuPolicy(Qt::DefaultContextMenu);
    if (wrap) label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    return label;
}

}  // namespace

EntryRow::EntryRow(bool red, QWidget* parent) : QWidget(parent), red_(red) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    time_ = makeLabel(this, Theme::TextStyle::caption, false);
    language_ = makeLabel(this, Theme::TextStyle::caption, false);
    reasons_ = makeLabel(this, Theme::TextStyle::caption, true);
    reasons_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    header->addWidget(time_);
    header->addWidget(language_);
    header->addWidget(reasons_, 1);
    header->addStretch(0);
    column->addLayout(header);

    main_ = makeLabel(this, Theme::TextStyle::title3, true);
    source_ = makeLabel(this, Theme::TextStyle::callout, true);
    column->addWidget(main_);
    column->addWidget(source_);
    if (red_) {
        // One height whether the button or the time of the answer is shown, so that a row
        // keeps its place when it is acknowledged.
        auto* actions = new QWidget(this);
        auto* row = new QHBoxLayout(actions);
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(10);
        acknowledge_ = new TintButton(TintButton::Look::bordered, actions);
        acknowledge_->setText(QStringLiteral("Принято"));
        acknowledge_->setSymbol(Symbol::check);
        acknowledge_->setAccessibleName(QStringLiteral("Принято: тревога услышана"));
        acknowledged_ = makeLabel(actions, Theme::TextStyle::caption, false);
        play_ = new TintButton(TintButton::Look::borderless, actions);
        play_->setText(QStringLiteral("Воспроизвести"));
        play_->setSymbol(Symbol::play);
        play_->setAccessibleName(QStringLiteral("Воспроизвести принятый звук"));
        for (TintButton* button : {acknowledge_, play_}) button->setFocusPolicy(Qt::NoFocus);
        row->addWidget(acknowledge_);
        row->addWidget(acknowledged_);
        row->addWidget(play_);
        row->addStretch(1);
        actions->setFixedHeight(acknowledge_->sizeHint().height() + 4);
        column->addWidget(actions);
        connect(acknowledge_, &QPushButton::clicked, this,
                [this] { emit acknowledgeClicked(entry_.id); });
        connect(play_, &QPushButton::clicked, this, [this] { emit playClicked(entry_.id); });
    }
    applyLook();
}

QString EntryRow::timeText(const QDateTime& time) {
    // The locale's short format, without seconds where it has them (the C locale does).
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    static const QRegularExpression seconds(QStringLiteral("[:.]s{1,2}"));
    format.remove(seconds);
    return QLocale().toString(time.time(), format);
}

void EntryRow::setEntry(const Entry& entry) {
    entry_ = entry;
    time_->setText(timeText(entry.time));
    language_->setText(entry.languageName);
    const QString reasons = AlertDetector::reasonTitles(entry.reasons).join(QStringLiteral(", "));
    if (red_) {
        reasons_->setText(reasons);
    } else {
        // U+26A0 with the text-presentation selector, so that fonts draw the plain sign.
        reasons_->setText(QStringLiteral("\u26A0\uFE0E ") + reasons);
    }
    reasons_->setVisible(!entry.reasons.isEmpty());
    if (entry.translated) {
        main_->setText(*entry.translated);
        source_->setText(entry.original);
        source_->setVisible(true);
    } else {
        main_->setText(entry.original);
        source_->clear();
        source_->setVisible(false);
    }
    if (red_) {
        acknowledge_->setVisible(entry.awaitsAnswer());
        acknowledged_->setVisible(entry.acknowledged.has_value());
        acknowledged_->setText(entry.acknowledged
                                   ? QStringLiteral("принято в ") + timeText(*entry.acknowledged)
                                   : QString());
        play_->setVisible(entry.hasClip());
    }
    setAccessibleName(plainText());
}

void EntryRow::applyLook() {
    using Theme::Ink;
    Theme::setInk(time_, Ink::secondary);
    Theme::setInk(language_, Ink::secondary);
    Theme::setInk(reasons_, Ink::red);
    QFont reasonsFont = Theme::font(Theme::TextStyle::caption);
    reasonsFont.setBold(red_);
    reasons_->setFont(reasonsFont);

    QFont mainFont = Theme::font(Theme::TextStyle::title3);
    mainFont.setBold(red_);
    main_->setFont(mainFont);
    if (red_) {
        Theme::setInk(main_, Ink::red);
        Theme::setInk(source_, Ink::fadedRed);
        acknowledge_->setTint(Theme::Tone::red);
        play_->setTint(Theme::Tone::red);
        Theme::setInk(acknowledged_, Ink::secondary);
    } else {
        Theme::setInk(main_, Ink::primary);
        Theme::setInk(source_, Ink::secondary);
    }
}

QString EntryRow::plainText() const {
    if (entry_.translated) return *entry_.translated + QLatin1Char('\n') + entry_.original;
    return entry_.original;
}

bool EntryRow::hasSelectedText() const {
    for (const QLabel* label : {time_, language_, reasons_, main_, source_}) {
        if (label->hasSelectedText()) return true;
    }
    return false;
}

int EntryRow::heightForWidth(int width) const {
    return layout()->totalHeightForWidth(width);
}

}  // namespace quorvane
