// The status line's text for every kind of error the pipelines pass on: the program's own errors
// show their Russian description as it is, the engines' and unexpected ones are put into a
// Russian sentence.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "adapters/transcriber.h"
#include "adapters/translator_error.h"
#include "audio/audio_error.h"
#include "audio/speaker_error.h"
#include "core/error_text.h"
#include "download/download_error.h"
#include "engine/mt/translator_model.h"
#include "engine/whisper/whisper.h"
#include "logbook/logbook_error.h"
#include "models/model_download.h"
#include "packs/pack_error.h"
#include "radio/ptt_error.h"
#include "support/qt_printers.h"

namespace {

using namespace quorvane;

// One row of the table below. The error is held as an exception_ptr so that unrelated types, down
// to a plain int, fit the same field.
struct Case {
    const char* name;
    std::exception_ptr error;
    QString shown;
};

TEST(ErrorText, ShowsTheProgramsOwnDescriptionAndWrapsTheRest) {
    // PackError, DownloadError and ModelDownloadError carry the text given here and must show it
    // unchanged, while the transcriber's description and detail are joined by a colon. An engine's
    // error gets a Russian lead before its own message. bad_alloc is a std::exception too, so it
    // must be told apart from the general case that gives «Внутренняя ошибка: oops». The int has
    // no what() to show and a null pointer must not be rethrown; both end in the same fallback
    // text.
    const Case cases[] = {
        {"audio", std::make_exception_ptr(AudioError::noServer()),
         "Нет связи со звуковым сервером (PulseAudio или PipeWire не запущен)"},
        {"speaker", std::make_exception_ptr(SpeakerError::deviceLost()),
         "Устройство вывода отключилось во время передачи"},
        {"translator",
         std::make_exception_ptr(TranslatorError::notInstalled("Английский → Русский")),
         "Нет языкового пакета Английский → Русский. Откройте «Модели и языки» и скачайте его "
         "(один "
         "раз, нужен интернет)."},
        {"ptt", std::make_exception_ptr(PttError::refused("RPRT -9")),
         "Радиостанция не включила передачу: RPRT -9"},
        {"logbook", std::make_exception_ptr(LogbookError::diskFull("/x/log.sqlite", "full")),
         "Нет места на диске для журнала /x/log.sqlite; записи пока хранятся в памяти"},
        {"pack",
         std::make_exception_ptr(PackError(PackError::Reason::notAPack, "Архив пакета пуст")),
         "Архив пакета пуст"},
        {"download",
         std::make_exception_ptr(
             DownloadError(DownloadError::Reason::cancelled, "загрузка отменена")),
         "загрузка отменена"},
        {"model download", std::make_exception_ptr(ModelDownloadError("неизвестная модель «x»")),
         "неизвестная модель «x»"},
        {"transcriber",
         std::make_exception_ptr(TranscriberError(TranscriberError::Kind::recognition,
                                                  "Распознавание не удалось", "bad language")),
         "Распознавание не удалось: bad language"},
        {"whisper engine", std::make_exception_ptr(whisper::Error("bad tensor")),
         "Ошибка модели распознавания: bad tensor"},
        {"mt engine", std::make_exception_ptr(mt::Error("no vocabulary")),
         "Ошибка модели перевода: no vocabulary"},
        {"memory", std::make_exception_ptr(std::bad_alloc()), "Не хватает памяти"},
        {"other", std::make_exception_ptr(std::logic_error("oops")), "Внутренняя ошибка: oops"},
        {"not an exception", std::make_exception_ptr(42), "Неизвестная ошибка"},
        {"none", nullptr, "Неизвестная ошибка"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
    // which one failed.
    for (const Case& c : cases) EXPECT_EQ(errorText(c.error), c.shown) << c.name;
}

TEST(ErrorText, KeepsTheTechnicalDetailApartFromTheDescription) {
    // The full text expected in the table above ends in the same RPRT -9; detail() must return
    // that part alone.
    const PttError refused = PttError::refused("RPRT -9");
    EXPECT_EQ(refused.detail(), "RPRT -9");
    // what() returns plain bytes, so this also checks that the Cyrillic description is stored
    // there as UTF-8.
    EXPECT_EQ(QString::fromUtf8(refused.what()), refused.description());

    const TranscriberError failed(TranscriberError::Kind::damagedModel, "Файл модели повреждён",
                                  "bad magic");
    EXPECT_EQ(failed.detail(), "bad magic");
    // The detail may be left out; detail() is then empty instead of repeating the description.
    const TranscriberError noModel(TranscriberError::Kind::noModel, "Нет модели");
    EXPECT_EQ(noModel.description(), "Нет модели");
    EXPECT_TRUE(noModel.detail().isEmpty());
}

}  // namespace
