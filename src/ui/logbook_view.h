#pragma once

#include <QDialog>

class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace quorvane {

class AppState;
class LogbookTableModel;
struct LogbookQuery;

// The radio logbook window: a search by text and by a range of days, the rows found (the newest
// first), the playing of a row's clip, and the export of what the search covers as CSV or as a
// printable HTML report. A window of its own beside the main one (listening goes on). It shows
// AppState's logbookResults, logbookProblem and status line; the search fields are all it keeps.
// It searches when it is shown.
class LogbookView : public QDialog {
    Q_OBJECT
  public:
    explicit LogbookView(AppState* app, QWidget* parent = nullptr);

    QLineEdit* textField() const { return text_; }
    QDateEdit* fromDate() const { return from_; }
    QDateEdit* toDate() const { return to_; }
    QPushButton* searchButton() const { return search_; }
    QTableView* table() const { return table_; }
    LogbookTableModel* model() const { return model_; }
    QPushButton* playButton() const { return play_; }
    QPushButton* csvButton() const { return csv_; }
    QPushButton* htmlButton() const { return html_; }
    QLabel* problemText() const { return problem_; }
    QLabel* countText() const { return count_; }
    QLabel* statusText() const { return status_; }

    // What the fields ask for: the text, from the start of the first day to the end of the
    // last (local days, as UTC times).
    LogbookQuery query() const;
    void search();
    // Exports what the fields cover into `file`; the status line says how many rows.
    void exportTo(const QString& file, bool html);
    // Plays the clip of the selected row.
    void playSelected();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void chooseExport(bool html);
    void updateSelection();
    void updateResults();

    AppState* app_;
    QLineEdit* text_;
    QDateEdit* from_;
    QDateEdit* to_;
    QPushButton* search_;
    QLabel* problem_;
    QTableView* table_;
    LogbookTableModel* model_;
    QLabel* count_;
    QLabel* status_;
    QPushButton* play_;
    QPushButton* csv_;
    QPushButton* html_;
    QPushButton* close_;
};

}  // namespace quorvane
