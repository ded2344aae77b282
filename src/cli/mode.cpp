/*
 * Maps the argument list to one Mode and holds the usage text. selectMode() tries its rules in
 * order of precedence and keeps no state, so the entry functions can call it again and get the
 * same answer. --snapshot and --selftest are searched for anywhere after the program path, while
 * the other options must come first. Arguments that match no rule leave the default, the window.
 */
#include "cli/mode.h"

namespace quorvane {

Mode selectMode(const QStringList& args) {
    Mode mode;
    const int snapshot = args.indexOf(QStringLiteral("--snapshot"), 1);
    // This comes before the self-test rule, so "--selftest m a.wav --snapshot x.png" is a
    // snapshot. Without a path after it, control falls through to the rules below.
    if (snapshot >= 0 && snapshot + 1 < args.size()) {
        mode.kind = Mode::Kind::snapshot;
        mode.snapshotPath = args.at(snapshot + 1);
        return mode;
    }
    const int selfTest = args.indexOf(QStringLiteral("--selftest"), 1);
    if (selfTest >= 0) {
        mode.kind = Mode::Kind::selfTest;
        // A bare --selftest still selects this mode, with an empty list.
        mode.selfTestArgs = args.mid(selfTest + 1);
        return mode;
    }
    if (args.size() == 2 && args.at(1) == QStringLiteral("--help")) {
        mode.kind = Mode::Kind::help;
    } else if (args.size() == 2 && args.at(1) == QStringLiteral("--version")) {
        mode.kind = Mode::Kind::version;
    } else if (args.size() == 2 && args.at(1) == QStringLiteral("--ptt-check")) {
        mode.kind = Mode::Kind::pttCheck;
    } else if ((args.size() == 3 || args.size() == 4) && args.at(1) == QStringLiteral("--say")) {
        mode.kind = Mode::Kind::say;
        mode.sayText = args.at(2);
        // The text has to be one argument: unquoted, "--say all ships" speaks "all" with "ships"
        // as its language.
        mode.sayLang = args.size() == 4 ? args.at(3) : QString();
    } else if (args.size() >= 2 && args.at(1) == QStringLiteral("--import-model")) {
        // "--import-model dir --type q8_0" makes five elements with the program path. The type's
        // value is not checked here; ImportModel::run() rejects an unknown one.
        const bool typed = args.size() == 5 && args.at(3) == QStringLiteral("--type");
        if (args.size() == 3 || typed) {
            mode.kind = Mode::Kind::importModel;
            mode.importFolder = args.at(2);
            mode.importType = typed ? args.at(4) : QString();
        } else {
            mode.kind = Mode::Kind::help;
        }
    }
    return mode;
}

QString usageText() {
    // Written out with fputs, since printLine() would escape the line breaks; hence the newline at
    // the end.
    return QStringLiteral(
        "Quorvane: listens to a marine VHF channel, transcribes and translates it into Russian,\n"
        "flags distress calls, and speaks the skipper's replies into the radio.\n"
        "\n"
        "usage:\n"
        "  quorvane                                     open the window\n"
        "  quorvane --selftest <modelFolder> <audio> [lang]\n"
        "                                               transcribe, translate and check an audio "
        "file\n"
        "  quorvane --selftest download <variant>       download a Whisper model variant\n"
        "  quorvane --selftest download openai/whisper-small\n"
        "                                               download and import a hub model (also\n"
        "                                               openai/whisper-tiny, openai/whisper-base)\n"
        "  quorvane --snapshot <file.png>               render the main window with sample "
        "content\n"
        "  quorvane --ptt-check                         key the configured transmitter for 0.5 s\n"
        "  quorvane --say <text> [lang]                 speak a text into the radio as a reply "
        "goes out\n"
        "  quorvane --import-model <folder> [--type f16|q8_0|q5_0]\n"
        "                                               import a Whisper model folder "
        "(transformers\n"
        "                                               layout) into the models folder\n"
        "  quorvane --help | --version\n");
}

}  // namespace quorvane
