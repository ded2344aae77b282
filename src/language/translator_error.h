#pragma once

#include <QString>

#include <exception>
#include <string>

namespace quorvane {

// The translator's own refusal. Errors of the translation engine itself are passed on as they
// are (mt::Error).
class TranslatorError : public std::exception {
  public:
    enum class Kind { notInstalled };

    // `pair` names the languages: "English → Русский".
    static TranslatorError notInstalled(const QString& pair) {
        return TranslatorError(Kind::notInstalled, pair);
    }

    Kind kind() const { return kind_; }
    const QString& text() const { return text_; }
    QString description() const {
        return QStringLiteral("Нет языкового пакета ") + text_ +
               QStringLiteral(
                   ". Откройте «Модели и языки» и скачайте его (один раз, нужен "
                   "интернет).");
    }
    const char* what() const noexcept override { return what_.c_str(); }

  private:
    TranslatorError(Kind kind, QString text)
        : kind_(kind), text_(std::move(text)), what_(description().toStdString()) {}

    Kind kind_;
    QString text_;
    std::string what_;
};

}  // namespace quorvane
