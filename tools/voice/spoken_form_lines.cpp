// The texts of the intelligibility measurement (tools/voice/intelligibility.py):
//   spoken_form_lines < lines.tsv
//     each input line "<lang>\t<text>" gives one output line: the text as the voice reads it
//     on air;
//   spoken_form_lines --requests <lang> <marina> <boat> <callsign>
//     prints the enter and leave requests the reply box composes in that language, one a line.

#include <iostream>
#include <string>

#include "language/request_templates.h"
#include "language/spoken_form.h"

namespace {

QString oneLine(QString text) {
    return text.replace(u'\n', u' ');
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvane;
    if (argc == 6 && std::string(argv[1]) == "--requests") {
        const QString lang = QString::fromUtf8(argv[2]);
        const RequestFields fields{QString::fromUtf8(argv[3]), QString::fromUtf8(argv[4]),
                                   QString::fromUtf8(argv[5])};
        for (Scenario s : {Scenario::enter, Scenario::leave}) {
            const RequestTemplates::Request r = RequestTemplates::build(s, lang, fields);
            std::cout << r.languageCode.toStdString() << '\t' << oneLine(r.text).toStdString()
                      << '\n';
        }
        return 0;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto tab = line.find('\t');
        const QString lang = QString::fromStdString(line.substr(0, tab));
        const QString text =
            tab == std::string::npos ? QString() : QString::fromStdString(line.substr(tab + 1));
        std::cout << SpokenForm::forRadio(text, lang).toStdString() << '\n';
    }
    return 0;
}
