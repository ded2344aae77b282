#include "ui/widgets/rounded_text_editor.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ui/widgets/theme.h"

namespace quorvane {

namespace {
constexpr qreal cornerRadius = 8;
constexpr int padding = 6;
// The document's own margin is part of the padding (a plain-text document with no margin draws
// its first column under the left edge).
constexpr int documentMargin = 3;
}  // namespace

RoundedTextEditor::RoundedTextEditor(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    const int outer = padding - documentMargin;
    layout->setContentsMargins(outer, outer, outer, outer);
    editor_ = new QPlainTextEdit(this);
    editor_->setFrameShape(QFrame::NoFrame);
    // The editor's own background is hidden: the rounded rectangle is the background.
    editor_->setAutoFillBackground(false);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setBackgroundVisible(false);
    editor_->document()->setDocumentMargin(documentMargin);
    editor_->setTabChangesFocus(true);
    editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->installEventFilter(this);
    // The box decides the height (its minimum, or what the layout gives it), not the editor's
    // own generous size hint.
    editor_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(editor_);
}

QSize RoundedTextEditor::sizeHint() const {
    // Four lines of text and the padding, or the minimum when that is more.
    const int lines = QFontMetrics(editor_->font()).lineSpacing() * 4 + 2 * padding;
    return {200, std::max(lines, minimumHeight())};
}

bool RoundedTextEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_ &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void RoundedTextEditor::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    p.fillPath(path, pal.color(QPalette::Base));
    const bool focused = editor_->hasFocus();
    QPen pen(focused ? pal.color(QPalette::Highlight) : Theme::separator(pal), focused ? 1.5 : 1);
    p.setPen(pen);
    p.drawPath(path);
}

}  // namespace quorvane
