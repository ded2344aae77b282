#pragma once

#include <QString>

#include "base/user_error.h"

namespace quorvane {

// The translator's own refusal. Errors of the translation engine itself are passed on as they
// are (mt::Error).
class TranslatorError : public UserError {
  public:
    enum class Kind { notInstalled };

    // `pair` names the languages: "English → Русский".
    static TranslatorError notInstalled(const QString& pair) {
        return TranslatorError(Kind::notInstalled, pair);
    }

    Kind kind() const { return kind_; }

  private:
    TranslatorError(Kind kind, const QString& pair)
        : UserError(
              QStringLiteral("Нет языкового пакета ") + pair +
                  QStringLiteral(". Откройте «Модели и языки» и скачайте его (один раз, нужен "
                                 "интернет)."),
              pair),
          kind_(kind) {}

    Kind kind_;
};

}  // namespace quorvane
