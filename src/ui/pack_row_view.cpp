/*
 * Shows one PackRow and turns a press on its button into downloadClicked() with that row. setRow()
 * and setPreparation() each store their part and then call updateControls(), which weighs both, so
 * they may come in either order.
 */
#include "ui/pack_row_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "ui/widgets/theme.h"

namespace quorvane {

namespace {
// Compared letter for letter with the row's state text: for a row that is not a demo, rewording
// one side alone would hide the button.
const QString downloadable = QStringLiteral("нужно скачать");
constexpr int progressSteps = 1000;
}  // namespace

PackRowView::PackRowView(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    pair_ = new QLabel(this);
    state_ = new QLabel(this);
    download_ = new QPushButton(QStringLiteral("Скачать"), this);
    // Keeps Return in a surrounding dialog from pressing this button.
    download_->setAutoDefault(false);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, progressSteps);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(100);
    row->addWidget(pair_);
    row->addStretch(1);
    row->addWidget(state_);
    row->addWidget(download_);
    row->addWidget(progress_);
    // row_ is read at the press, so the signal carries the row set last.
    connect(download_, &QPushButton::clicked, this, [this] { emit downloadClicked(row_); });
    updateControls();
}

void PackRowView::setRow(const PackRow& row) {
    row_ = row;
    pair_->setText(row.from.name + QStringLiteral(" → ") + row.to.name);
    state_->setText(row.state);
    Theme::setForeground(
        state_, Theme::tone(row.installed ? Theme::Tone::green : Theme::Tone::orange, palette()));
    download_->setAccessibleName(QStringLiteral("Скачать пакет ") + pair_->text());
    updateControls();
}

void PackRowView::setPreparation(const std::optional<LangPair>& pair,
                                 std::optional<double> progress) {
    preparing_ = pair;
    progressValue_ = progress;
    updateControls();
}

void PackRowView::updateControls() {
    // A demo pack may be replaced by the real one.
    const bool offered = (!row_.installed && row_.state == downloadable) || row_.demo;
    const bool preparingThis = preparing_ && *preparing_ == row_.pair();
    download_->setVisible(offered && !preparingThis);
    // One preparation at a time: the others wait for it to end.
    download_->setEnabled(!preparing_);
    progress_->setVisible(preparingThis);
    // An absent value counts as 0 and the rest is held within 0 to 1: 0.375 gives 375 steps, 1.2
    // gives 1000.
    progress_->setValue(qRound(std::clamp(progressValue_.value_or(0.0), 0.0, 1.0) * progressSteps));
}

}  // namespace quorvane
