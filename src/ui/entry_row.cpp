#include "ui/entry_row.h"

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QToolTip>
#include <QVBoxLayout>

#include "language/alert_detector.h"
#include "language/word_confidence.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"

namespace quorvane {

namespace {

// Labels that wrap get a policy that lets them grow in height, as their height depends on the
// width they are given.
QLabel* makeLabel(QWidget* parent, Theme::TextStyle style, bool wrap) {
    auto* label = new QLabel(parent);
    label->setFont(Theme::font(style));
    // Plain text keeps markup-like characters in an entry from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Selection by mouse only: rows are not tab stops (the list itself is).
    label->setFocusPolicy(Qt::NoFocus);
    label->setContextMenuPolicy(Qt::DefaultContextMenu);
    if (wrap) label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    return label;
}

// The text part of a word, without the punctuation around it ("14." -> "14").
QString core(const QString& word) {
    qsizetype begin = 0, end = word.size();
    while (begin < end && !word[begin].isLetterOrNumber()) ++begin;
    while (end > begin && !word[end - 1].isLetterOrNumber()) --end;
    return word.mid(begin, end - begin);
}

// Words drawn lighter than their line: as much lighter as stays legible (Theme::legible);
// where that leaves too little of a difference to see (red on the alert wash is near the limit
// already), they are set in italics as well.
struct Shade {
    QColor color;
    bool italic = false;
};

Shade lighterShade(const QColor& base, const QColor& window, qreal towardsWindow) {
    const QColor shown = Theme::legible(Theme::blend(base, window, towardsWindow), window);
    return {shown, Theme::contrast(shown, window) > Theme::contrast(base, window) * 0.8};
}

QString shadeStyle(const Shade& shade) {
    return QStringLiteral("color:%1%2")
        .arg(shade.color.name(QColor::HexRgb),
             shade.italic ? QStringLiteral(";font-style:italic") : QString());
}

// `words` joined by spaces as rich text, the word at i drawn in `lighter` as a link named by
// marks[i] when that is not negative (no underline: the colour is the mark).
QString markedText(const QStringList& words, const QList<int>& marks, const Shade& lighter) {
    QStringList parts;
    parts.reserve(words.size());
    const QString style = shadeStyle(lighter) + QStringLiteral(";text-decoration:none");
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString word = words[i].toHtmlEscaped();
        parts << (marks.value(i, -1) < 0 ? word
                                         : QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>")
                                               .arg(marks[i])
                                               .arg(style, word));
    }
    return parts.join(QLatin1Char(' '));
}

void setText(QLabel* label, const QString& plain, const QString& marked) {
    if (marked.isEmpty()) {
        label->setTextFormat(Qt::PlainText);
        label->setText(plain);
    } else {
        label->setTextFormat(Qt::RichText);
        label->setText(marked);
    }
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
    progress_ = makeLabel(this, Theme::TextStyle::caption, false);
    progress_->setText(QStringLiteral("идёт приём…"));
    header->addWidget(time_);
    header->addWidget(language_);
    header->addWidget(progress_);
    header->addWidget(reasons_, 1);
    header->addStretch(0);
    column->addLayout(header);

    main_ = makeLabel(this, Theme::TextStyle::title3, true);
    source_ = makeLabel(this, Theme::TextStyle::callout, true);
    for (QLabel* label : {main_, source_}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
        label->setOpenExternalLinks(false);
        connect(label, &QLabel::linkHovered, this,
                [this, label](const QString& link) { showDoubt(label, link); });
    }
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
    progress_->setVisible(entry.inProgress);
    doubts_.clear();
    doubtAt_.clear();
    const QStringList words = WordConfidence::words(entry.original);
    if (entry.wordProbabilities.size() == std::size_t(words.size())) {
        for (qsizetype i = 0; i < words.size(); ++i) {
            const float p = entry.wordProbabilities[std::size_t(i)];
            const bool doubtful = WordConfidence::isDoubtful(words[i], p);
            doubtAt_.append(doubtful ? int(doubts_.size()) : -1);
            if (doubtful) doubts_.append({words[i], p, WordConfidence::isFigure(words[i])});
        }
    }
    showTexts();
    source_->setVisible(entry.translated.has_value() && !entry.inProgress);
    if (red_) {
        acknowledge_->setVisible(entry.awaitsAnswer());
        acknowledged_->setVisible(entry.acknowledged.has_value());
        acknowledged_->setText(entry.acknowledged
                                   ? QStringLiteral("принято в ") + timeText(*entry.acknowledged)
                                   : QString());
        play_->setVisible(entry.hasClip());
    }
    setAccessibleName(plainText());
    setAccessibleDescription(doubtSummary(entry.original, entry.wordProbabilities));
}

QString EntryRow::doubtSummary(const QString& original, const std::vector<float>& probabilities) {
    const QStringList words = WordConfidence::words(original);
    if (probabilities.size() != std::size_t(words.size())) return {};
    QStringList doubts;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const float p = probabilities[std::size_t(i)];
        if (WordConfidence::isDoubtful(words[i], p))
            doubts << QStringLiteral("%1 (%2\u00A0%)").arg(words[i]).arg(qRound(p * 100));
    }
    return doubts.isEmpty()
               ? QString()
               : QStringLiteral("Распознано неуверенно: ") + doubts.join(QStringLiteral(", "));
}

void EntryRow::showTexts() {
    if (entry_.inProgress) {
        showInProgress();
        return;
    }
    // Halfway to the background on the large line; less on the small one, which is light
    // already and has to stay legible.
    const QColor window = palette().color(QPalette::Window);
    const auto lighter = [&](QLabel* label) {
        return lighterShade(Theme::over(label->palette().color(QPalette::WindowText), window),
                            window, label == main_ ? 0.55 : 0.4);
    };
    const QStringList words = WordConfidence::words(entry_.original);
    const auto original = [&](QLabel* label) {
        return doubts_.isEmpty() ? QString() : markedText(words, doubtAt_, lighter(label));
    };
    if (!entry_.translated) {
        setText(main_, entry_.original, original(main_));
        source_->clear();
        return;
    }
    setText(source_, entry_.original, original(source_));
    // The translation repeats numbers and call signs as they are: the same ones are doubtful
    // there too, and the skipper reads that line first.
    const QStringList translated = WordConfidence::words(*entry_.translated);
    QList<int> marks(translated.size(), -1);
    bool any = false;
    for (qsizetype i = 0; i < translated.size(); ++i) {
        const QString c = core(translated[i]);
        if (c.isEmpty()) continue;
        for (qsizetype d = 0; d < doubts_.size(); ++d) {
            if (doubts_[d].figure && core(doubts_[d].word) == c) {
                marks[i] = int(d);
                any = true;
                break;
            }
        }
    }
    setText(main_, *entry_.translated,
            any ? markedText(translated, marks, lighter(main_)) : QString());
}

QString EntryRow::doubtText(int index) const {
    if (index < 0 || index >= doubts_.size()) return {};
    const Doubt& d = doubts_[index];
    const QString text = QStringLiteral("Распознано неуверенно: вероятность %1\u00A0%")
                             .arg(qRound(d.probability * 100));
    return d.figure ? text + QStringLiteral(" — переспросите") : text;
}

void EntryRow::showDoubt(QLabel* label, const QString& link) {
    bool ok = false;
    const int index = link.toInt(&ok);
    const QString text = ok ? doubtText(index) : QString();
    // The label's own tooltip as well: the help event the toolkit sends after a pause then
    // shows the same text instead of travelling on to the list, which would hide it.
    label->setToolTip(text);
    if (text.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(QCursor::pos(), text, label);
    }
}

void EntryRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !entry_.id.isNull()) showTexts();
}

void EntryRow::showInProgress() {
    const Entry& entry = entry_;
    // Grey: nothing here is final yet. The unconfirmed words may still change, so lighter.
    const QPalette& pal = palette();
    const QColor window = pal.color(QPalette::Window);
    // Both legible: in the transcript the grey of the heard words is a dark one, so that the
    // tail can still be lighter; on the alert wash red is near the limit already, so the tail is
    // told by its italics there.
    const Shade confirmed =
        red_ ? Shade{Theme::ink(Theme::Ink::red, pal)}
             : Shade{Theme::legible(Theme::blend(pal.color(QPalette::WindowText), window, 0.3),
                                    window)};
    const Shade tail = red_ ? lighterShade(confirmed.color, window, 0.5)
                            : Shade{Theme::ink(Theme::Ink::secondary, pal)};
    const auto span = [](const QString& text, const Shade& shade) {
        return QStringLiteral("<span style=\"%1\">%2</span>")
            .arg(shadeStyle(shade), text.toHtmlEscaped());
    };
    QString html = span(entry.original, confirmed);
    if (!entry.unconfirmed.isEmpty()) {
        if (!entry.original.isEmpty()) html += QLatin1Char(' ');
        html += span(entry.unconfirmed, tail);
    }
    main_->setTextFormat(Qt::RichText);
    main_->setText(html);
    source_->clear();
}

void EntryRow::applyLook() {
    using Theme::Ink;
    Theme::setInk(time_, Ink::secondary);
    Theme::setInk(language_, Ink::secondary);
    Theme::setInk(reasons_, Ink::red);
    Theme::setInk(progress_, Ink::secondary);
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
    showTexts();
}

QString EntryRow::plainText() const {
    if (entry_.inProgress)
        return (entry_.original + QLatin1Char(' ') + entry_.unconfirmed).trimmed();
    if (entry_.translated) return *entry_.translated + QLatin1Char('\n') + entry_.original;
    return entry_.original;
}

bool EntryRow::hasSelectedText() const {
    for (const QLabel* label : {time_, language_, reasons_, progress_, main_, source_}) {
        if (label->hasSelectedText()) return true;
    }
    return false;
}

int EntryRow::heightForWidth(int width) const {
    return layout()->totalHeightForWidth(width);
}

}  // namespace quorvane
