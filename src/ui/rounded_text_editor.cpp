/*
 * Wraps a plain text editor in a widget that paints the rounded background and border itself. The
 * inner editor is kept transparent and sits inside a fixed padding; an event filter on it reports
 * focus changes, so the border, whose colour and width depend on the editor's focus, is redrawn.
 */
#include "ui/rounded_text_editor.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ui/theme.h"

namespace quorvane {

namespace {
constexpr qreal cornerRadius = 8;
constexpr int padding = 6;
}  // namespace

RoundedTextEditor::RoundedTextEditor(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    editor_ = new QPlainTextEdit(this);
    editor_->setFrameShape(QFrame::NoFrame);
    // The editor's own background is hidden: the rounded rectangle is the background.
    editor_->setAutoFillBackground(false);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setBackgroundVisible(false);
    editor_->document()->setDocumentMargin(0);
    editor_->setTabChangesFocus(true);
    editor_->installEventFilter(this);
    layout->addWidget(editor_);
}

bool RoundedTextEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();
    }
    // Passed on, not consumed, so the editor still handles its own focus change.
    return QWidget::eventFilter(watched, event);
}

void RoundedTextEditor::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    QPainterPath path;
    // The half-pixel inset centres a 1-pixel pen on the pixel grid, inside the widget: 100 by 40
    // gives a 99 by 39 path.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    p.fillPath(path, pal.color(QPalette::Base));
    const bool focused = editor_->hasFocus();
    QPen pen(focused ? pal.color(QPalette::Highlight) : Theme::separator(pal), focused ? 1.5 : 1);
    p.setPen(pen);
    p.drawPath(path);
}

}  // namespace quorvane
