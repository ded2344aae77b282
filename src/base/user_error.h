#pragma once

#include <QString>

#include <stdexcept>
#include <utility>

namespace quorvane {

// An error the user is told about. description() is the Russian sentence for the status line;
// detail() is what the failing part itself said (a system, library or server message, a
// setting's value), empty where there is nothing beyond the description. what() holds the
// description in UTF-8. Each service library derives its own errors from this one, with a kind
// or reason for the callers that act on the cause; the engines keep their plain exceptions and
// know nothing of it.
class UserError : public std::runtime_error {
  public:
    explicit UserError(const QString& description, QString detail = {})
        : std::runtime_error(description.toStdString()),
          description_(description),
          detail_(std::move(detail)) {}

    const QString& description() const { return description_; }
    const QString& detail() const { return detail_; }

  private:
    QString description_;
    QString detail_;
};

}  // namespace quorvane
