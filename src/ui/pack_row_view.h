#pragma once

#include <QWidget>

#include <optional>

#include "core/pack_row.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace quorvane {

// One row of the language-pack table: "from → to", the state text (green when installed,
// orange otherwise) and, for a pair that can be downloaded, "Скачать" — or, while that pair is
// being prepared, its progress.
class PackRowView : public QWidget {
    Q_OBJECT
  public:
    explicit PackRowView(QWidget* parent = nullptr);

    void setRow(const PackRow& row);
    const PackRow& row() const { return row_; }
    // Which pair is being prepared (none: absent) and how far it is.
    void setPreparation(const std::optional<LangPair>& pair, std::optional<double> progress);

    QLabel* pairLabel() const { return pair_; }
    QLabel* stateLabel() const { return state_; }
    QPushButton* downloadButton() const { return download_; }
    QProgressBar* progressBar() const { return progress_; }

  signals:
    void downloadClicked(const quorvane::PackRow& row);

  private:
    void updateControls();

    PackRow row_;
    std::optional<LangPair> preparing_;
    std::optional<double> progressValue_;
    QLabel* pair_;
    QLabel* state_;
    QPushButton* download_;
    QProgressBar* progress_;
};

}  // namespace quorvane
